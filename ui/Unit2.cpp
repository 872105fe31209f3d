#include "Unit2.h"

#include "fanout/Texts.h"
#include "Mnemonics.h"
#include "PathText.h"
#include "Retranslate.h"
#include "ScreenReader.h"
#include "ui_Unit2.h"

#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QTimer>

namespace fanout::ui {

TForm2::TForm2(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TForm2>())
{
    ui_->setupUi(this);
    Retranslate(this);
    SetCaption(ui_->CheckBox1, ui_->CheckBox1->text(), 'A');
    SetCaption(ui_->CheckBox2, ui_->CheckBox2->text(), 'L');
    NameForScreenReaders(*ui_);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // A fixed dialog border: the designed size, or more where the font needs it.
    setFixedSize(size().expandedTo(minimumSizeHint()));

    scrollTimer_ = new QTimer(this);
    scrollTimer_->setSingleShot(true);
    scrollTimer_->setInterval(0);
    connect(scrollTimer_, &QTimer::timeout, this, &TForm2::ScrollSelectionIntoView);
    // Any touch of the tree by the user ends the keeping in view.
    ui_->ShellTreeView1->installEventFilter(this);
    ui_->ShellTreeView1->viewport()->installEventFilter(this);
    ui_->ShellTreeView1->verticalScrollBar()->installEventFilter(this);
    InstallModel();

    connect(ui_->CheckBox1, &QCheckBox::toggled, this, &TForm2::CheckBox1Click);
    connect(ui_->CheckBox2, &QCheckBox::toggled, this, &TForm2::CheckBox2Click);
    connect(ui_->BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    ui_->ComboBox1->setCurrentText("1");
    // Typed keys reach the combo box, which hands them to its line edit directly, so the
    // key filter sits on the combo box. The validator also refuses pasted letters.
    ui_->ComboBox1->installEventFilter(this);
    ui_->ComboBox1->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), ui_->ComboBox1));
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
    // Folders arrive from a background thread and are sorted later, moving the rows below them.
    connect(model, &QFileSystemModel::directoryLoaded, this, &TForm2::KeepSelectionInView);
    connect(model, &QAbstractItemModel::rowsInserted, this, &TForm2::KeepSelectionInView);
    connect(model, &QAbstractItemModel::layoutChanged, this, &TForm2::KeepSelectionInView);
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
        keepTop_ = QPersistentModelIndex();
    } else {
        // A fresh model shows folders made since the last use; keep the selection and the top row.
        const QString selected = model_->filePath(ui_->ShellTreeView1->currentIndex());
        const QString top = model_->filePath(ui_->ShellTreeView1->indexAt(QPoint(0, 0)));
        InstallModel();
        if (!selected.isEmpty())
            SelectPath(PathFromQt(selected));
        keepTop_ = top.isEmpty() ? QPersistentModelIndex() : QPersistentModelIndex(model_->index(top));
    }
    keepInView_ = true;
    KeepSelectionInView();
}

void TForm2::KeepSelectionInView()
{
    if (keepInView_)
        scrollTimer_->start();
}

void TForm2::ScrollSelectionIntoView()
{
    if (!keepInView_ || !isVisible())
        return;
    QTreeView* tree = ui_->ShellTreeView1;
    const QModelIndex current = tree->currentIndex();
    if (keepTop_.isValid()) {
        tree->scrollTo(keepTop_, QAbstractItemView::PositionAtTop);
        if (current.isValid())
            tree->scrollTo(current, QAbstractItemView::EnsureVisible);
    } else if (current.isValid()) {
        tree->scrollTo(current, QAbstractItemView::PositionAtCenter);
    }
}

void TForm2::SelectPath(const Path& folder)
{
    QModelIndex index = model_->index(QFile::decodeName(QByteArray::fromStdString(folder)));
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
    // Keys that type nothing pass: navigation, backspace (character 8), Enter and Escape for
    // the dialog's buttons, and shortcuts such as Ctrl+V, whose result the validator checks.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString text = key->text();
    for (QChar c : text)
        if (c.category() != QChar::Other_Control && (c < '0' || c > '9'))
            return true;
    return false;
}

void TForm2::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TForm2::hideEvent(QHideEvent* event)
{
    keepInView_ = false;
    QDialog::hideEvent(event);
}

bool TForm2::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui_->ComboBox1 && event->type() == QEvent::KeyPress)
        return ComboBox1KeyPress(static_cast<QKeyEvent*>(event));
    if (watched != ui_->ComboBox1) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
            keepInView_ = false;
            break;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace fanout::ui
