// Start-up: the application, its title and version, Qt's texts in the window's language,
// the main window with the files and folders named on the command line (or, when a window
// is open already, those names handed to it), the event loop.
#include "fanout/Files.h"
#include "fanout/Texts.h"
#include "Language.h"
#include "SingleInstance.h"
#include "Unit1.h"
#include "Version.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void PrintUsage(std::FILE* to)
{
    std::fprintf(to, "%s\n  --version   %s\n  --help      %s\n", fanout::texts::kWindowUsage, fanout::texts::kHelpVersion,
                 fanout::texts::kHelpHelp);
}

} // namespace

int main(int argc, char** argv)
{
    // The language first, for --help too; Qt's own setlocale(LC_ALL, "") then keeps what
    // UseEnvironmentLocale chose.
    fanout::UseEnvironmentLocale();
    fanout::texts::SetUpLanguage();
    // Answered before any window system is needed.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s (file version %s)\n", fanout::texts::kAppTitle, FANOUT_PRODUCT_VERSION, FANOUT_FILE_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            PrintUsage(stdout);
            return 0;
        }
    }
    fanout::RaiseOpenFileLimit(); // many destinations each keep a few folders open
    QApplication app(argc, argv); // takes out Qt's own options (-style, -platform, ...)
    QApplication::setApplicationName(fanout::texts::kAppTitle);
    QApplication::setApplicationDisplayName(fanout::texts::kAppTitle);
    QApplication::setApplicationVersion(FANOUT_PRODUCT_VERSION);
    app.setProperty("fileVersion", FANOUT_FILE_VERSION);
    QApplication::setWindowIcon(QIcon(":/icons/fanout.svg"));
    QApplication::setDesktopFileName("fanout");

    QTranslator qtTexts;
    if (fanout::ui::LoadQtTranslation(qtTexts, fanout::ui::UiLanguage()))
        QApplication::installTranslator(&qtTexts);

    // What is left are the names a file manager's "Open With" passes (Exec=fanout %F),
    // as bytes; "--" ends the options.
    std::vector<std::string> named;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options && std::strcmp(arg, "--") == 0) {
            options = false;
        } else if (options && arg[0] == '-' && arg[1] != '\0') {
            std::fprintf(stderr, "fanout: unknown option %s\n", arg);
            PrintUsage(stderr);
            return 2;
        } else {
            named.emplace_back(arg);
        }
    }

    // One window per user: a window already open takes the names and comes to the front.
    QDBusConnection bus = QDBusConnection::sessionBus();
    fanout::ui::TSingleInstance instance(bus);
    if (bus.isConnected() && !instance.Register() && fanout::ui::HandOver(bus, fanout::ui::CommandLinePaths(named)))
        return 0;

    fanout::ui::TForm1 form1;
    instance.Received = [&form1](const std::vector<fanout::Path>& paths) { form1.AddHandedOver(paths); };
    form1.show();
    // Once the window is up, so that a notice about a name shows over it.
    if (!named.empty())
        QTimer::singleShot(0, &form1, [&form1, named] { form1.AddCommandLineSources(named); });
    return app.exec();
}
