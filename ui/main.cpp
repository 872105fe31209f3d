// Start-up: the application, its title and version, the main window, the event loop.
#include "Unit1.h"
#include "UserTexts.h"
#include "Version.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s (file version %s)\n", fanout::texts::kAppTitle, FANOUT_PRODUCT_VERSION, FANOUT_FILE_VERSION);
            return 0;
        }
    QApplication app(argc, argv);
    QApplication::setApplicationName(fanout::texts::kAppTitle);
    QApplication::setApplicationDisplayName(fanout::texts::kAppTitle);
    QApplication::setApplicationVersion(FANOUT_PRODUCT_VERSION);
    app.setProperty("fileVersion", FANOUT_FILE_VERSION);
    QApplication::setWindowIcon(QIcon(":/icons/fanout.svg"));
    QApplication::setDesktopFileName("fanout");

    fanout::ui::TForm1 form1;
    form1.show();
    return app.exec();
}
