#include "Unit2.h"

#include "PathText.h"
#include "UserTexts.h"
#include "ui_Unit2.h"

#include <QDir>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

namespace fanout::ui {

TForm2::TForm2(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TForm2>())
{
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    InstallModel();
    connect(ui_->CheckBox1, &QCheckBox::toggled, this, &TForm2::CheckBox1Click);
    connect(ui_->CheckBox2, &QCheckBox::toggled, this, &TForm2::CheckBox2Click);
    connect(ui_->BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    ui_->ComboBox1->setCurrentText("1");
    ui_->ComboBox1->lineEdit()->installEventFilter(this);
    FormCreate();
}

TForm2::~TForm2() = default;

void TForm2::FormCreate() { setWindowTitle(QString::fromUtf8(texts::kPickerCaption)); }

void TForm2::InstallModel()
{
    auto* model = new QFileSystemModel(this);
    // Watching every expanded folder costs inotify handles; the tree is refreshed at each show instead.
    model->setOption(QFileSystemModel::DontWatchForChanges);
    model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model->setRootPath("/");
    QAbstractItemModel* old = ui_->ShellTreeView1->model();
    ui_->ShellTreeView1->setModel(model);
    for (int column = 1; column < model->columnCount(); ++column)
        ui_->ShellTreeView1->hideColumn(column);
    if (old && old != model)
        old->deleteLater();
    model_ = model;
}

void TForm2::FormShow()
{
    if (!shownOnce_) {
        shownOnce_ = true;
        SelectPath(PathFromQt(QDir::homePath()));
        ui_->ShellTreeView1->expand(ui_->ShellTreeView1->currentIndex());
        return;
    }
    // A fresh model shows folders made since the last use; keep the selection and the top row.
    const QString selected = model_->filePath(ui_->ShellTreeView1->currentIndex());
    const QString top = model_->filePath(ui_->ShellTreeView1->indexAt(QPoint(0, 0)));
    InstallModel();
    if (!selected.isEmpty())
        SelectPath(PathFromQt(selected));
    if (!top.isEmpty()) {
        QModelIndex topIndex = model_->index(top);
        QTimer::singleShot(0, this, [this, topIndex] {
            ui_->ShellTreeView1->scrollTo(topIndex, QAbstractItemView::PositionAtTop);
        });
    }
}

void TForm2::SelectPath(const Path& folder)
{
    QModelIndex index = model_->index(QString::fromStdString(folder));
    if (!index.isValid())
        return;
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        ui_->ShellTreeView1->expand(up);
    ui_->ShellTreeView1->setCurrentIndex(index);
    ui_->ShellTreeView1->scrollTo(index);
}

Path TForm2::SelectedPath() const
{
    QModelIndex index = ui_->ShellTreeView1->currentIndex();
    if (!index.isValid())
        return {};
    return PathFromQt(model_->filePath(index));
}

void TForm2::CheckBox1Click() { ui_->CheckBox2->setChecked(!ui_->CheckBox1->isChecked()); }

void TForm2::CheckBox2Click()
{
    ui_->CheckBox1->setChecked(!ui_->CheckBox2->isChecked());
    ui_->ComboBox1->setEnabled(ui_->CheckBox2->isChecked());
}

bool TForm2::ComboBox1KeyPress(QKeyEvent* key)
{
    const QString text = key->text();
    if (text.isEmpty())
        return false; // navigation and editing keys without text pass
    if (text == QString(QChar(8)))
        return false;
    for (QChar c : text)
        if (c < '0' || c > '9')
            return true;
    return false;
}

void TForm2::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

bool TForm2::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui_->ComboBox1->lineEdit() && event->type() == QEvent::KeyPress)
        return ComboBox1KeyPress(static_cast<QKeyEvent*>(event));
    return QDialog::eventFilter(watched, event);
}

} // namespace fanout::ui
