#include "DrivesRow.h"

#include "DriveWatch.h"
#include "fanout/Files.h"
#include "fanout/Texts.h"
#include "Mnemonics.h"
#include "RunController.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QMetaObject>

#include <thread>
#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
#include <QPushButton>

namespace fanout::ui {

struct TDrivesRow::TDriveRun {
    ~TDriveRun()
    {
        if (Releasing.joinable())
            Releasing.join();
    }
    unsigned long long Id = 0; // which run of the row, for what comes back from Releasing
    drives::TDrive Drive;
    std::thread Releasing; // unmounts and releases the drive, off the window's thread
    std::unique_ptr<TRunController> Run; // none for a drive left out
    bool Removed = false;
    bool Ended = false;
    TDestinationProgress Row; // on the board
    std::uint64_t Bytes = 0, Files = 0; // its run's whole
    double Seconds = 0;
};

QString DriveNote(const drives::TDrive& drive)
{
    return QString::fromStdString(
        texts::FormatArgs(texts::kDriveLabelSize, {drives::DisplayName(drive), texts::Bytes(drive.Size)}));
}

TDrivesRow::TDrivesRow(THost host, QWidget* parent)
    : QWidget(parent), host_(std::move(host)), quiet_(std::make_unique<TQuestionsOnlyPrompt>(*host_.Prompt))
{
    setObjectName("DrivesRow");
    // The commands on one line, the counts and the last drive's line under them while
    // there are any.
    auto* lines = new QVBoxLayout(this);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    lines->addLayout(row);
    add_ = new QPushButton(this);
    add_->setObjectName("BtnAddDrives");
    watch_ = new QPushButton(this);
    watch_->setObjectName("BtnWatchDrives");
    watch_->setCheckable(true);
    powerOff_ = new QCheckBox(this);
    powerOff_->setObjectName("CbPowerOff");
    figures_ = new QLabel(this);
    figures_->setObjectName("LabelDrives");
    figures_->setTextFormat(Qt::PlainText);
    // Two lines at most, each elided to the row's width (whole in the tip): a line that
    // wrapped (a long one, and Chinese wraps anywhere) took the height the destination
    // list needs to make room for the board.
    figures_->setWordWrap(false);
    figures_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    figures_->hide();
    row->addWidget(add_);
    row->addWidget(watch_);
    row->addWidget(powerOff_);
    row->addStretch(1);
    lines->addWidget(figures_);
    Retranslate();
    connect(add_, &QPushButton::clicked, this, &TDrivesRow::AddDrivesClick);
    connect(watch_, &QPushButton::clicked, this, &TDrivesRow::WatchClick);
}

TDrivesRow::~TDrivesRow()
{
    if (adding_.joinable())
        adding_.join(); // what it would tell is dropped with the row
    watcher_.reset();
    runs_.clear(); // each run is stopped and waited for
}

void TDrivesRow::Retranslate()
{
    SetCaption(add_, QString::fromUtf8(texts::kAddDrives), '1');
    SetCaption(watch_, QString::fromUtf8(Watching() ? texts::kDriveWatchStop : texts::kDriveWatchOption), '2');
    SetCaption(powerOff_, QString::fromUtf8(texts::kDriveWatchPowerOff), '3');
}

bool TDrivesRow::Watching() const { return watcher_ != nullptr; }

int TDrivesRow::DrivesCopying() const
{
    return static_cast<int>(std::count_if(runs_.begin(), runs_.end(), [](const TDriveRun& r) { return !r.Ended; }));
}

// Listing and mounting are calls to the drives' service, each of which may take seconds
// (a slow or failing stick): they are made off the window's thread, and the two buttons
// wait meanwhile.
void TDrivesRow::AddDrivesClick()
{
    if (adding_.joinable())
        return;
    std::vector<std::string> sources;
    for (const Path& s : host_.Sources())
        sources.push_back(s);
    add_->setEnabled(false);
    watch_->setEnabled(false);
    adding_ = std::thread([this, sources = std::move(sources)] {
        TMounting found;
        std::vector<drives::TDrive> offered;
        found.Listed = drives::OfferedDrives(sources, offered, found.Error);
        if (found.Listed)
            for (drives::TDrive& d : offered) {
                std::string error;
                if (drives::Mount(d, error))
                    found.Mounted.push_back(d);
                else
                    found.Failures += (found.Failures.empty() ? "" : "\n") + error;
            }
        QMetaObject::invokeMethod(
            this, [this, found = std::move(found)] { DrivesMounted(found); }, Qt::QueuedConnection);
    });
}

bool TDrivesRow::Adding() const { return adding_.joinable(); }

void TDrivesRow::DrivesMounted(const TMounting& found)
{
    adding_.join();
    add_->setEnabled(!Watching());
    watch_->setEnabled(true);
    if (!found.Listed) {
        host_.Prompt->Warning(found.Error, {});
        return;
    }
    if (!found.Mounted.empty())
        host_.AddDestinations(found.Mounted);
    if (!found.Failures.empty())
        host_.Prompt->Warning(found.Failures, {});
    else if (found.Mounted.empty())
        host_.Prompt->Notice(texts::kNoDrives);
}

void TDrivesRow::WatchClick(bool on)
{
    if (on && !Watching())
        StartWatch();
    else if (!on && Watching())
        EndWatch();
    watch_->setChecked(Watching());
    Retranslate();
}

void TDrivesRow::StartWatch()
{
    job_ = host_.Job();
    if (job_.Sources.empty()) {
        host_.Prompt->Notice(texts::kNothingToCopy);
        return;
    }
    std::vector<std::string> sources(job_.Sources.begin(), job_.Sources.end());
    // Emptying first: one warning for the mode, naming the drives there now, before any is
    // touched; later ones are emptied alike.
    if (job_.EmptyFirst) {
        std::vector<drives::TDrive> present;
        std::string error;
        if (!drives::OfferedDrives(sources, present, error)) {
            host_.Prompt->Warning(error, {});
            return;
        }
        std::string names;
        for (const drives::TDrive& d : present)
            names += (names.empty() ? "" : "\n") + DriveNote(d).toStdString() + " (" + d.Device + ")";
        if (!host_.Prompt->ConfirmWarning(
                texts::FormatArgs(texts::kDriveWatchEmptyWarning, {names.empty() ? texts::kDriveWatchNoneYet : names})))
            return;
    }
    drives::TDriveWatch::TEvents events;
    events.Arrived = [this](const drives::TDrive& d) { Arrived(d); };
    events.NotMounted = [this](const drives::TDrive& d, const std::string& error) { NotMounted(d, error); };
    events.Removed = [this](const std::string& objectPath) { Removed(objectPath); };
    events.ReadOnly = [this](const drives::TDrive& d) { LeftOut(d, texts::kDriveReadOnly); };
    auto watcher = std::make_unique<drives::TDriveWatch>(sources, events);
    std::string error;
    if (!watcher->Start(true, error)) {
        host_.Prompt->Warning(error, {});
        return;
    }
    watcher_ = std::move(watcher);
    done_ = failed_ = pulled_ = 0;
    lastLine_.clear();
    add_->setEnabled(false);
    powerOff_->setEnabled(false);
    host_.ModeChanged(true);
    Say(texts::kWatchWaitingWindow);
    ShowFigures();
}

void TDrivesRow::EndWatch()
{
    watcher_.reset();
    for (TDriveRun& run : runs_)
        if (run.Run && run.Run->Running())
            run.Run->Stop();
    runs_.clear(); // waits for each; their ends are told no more
    add_->setEnabled(true);
    powerOff_->setEnabled(true);
    host_.ModeChanged(false);
    ShowFigures();
}

void TDrivesRow::Arrived(const drives::TDrive& drive)
{
    TDriveRun& run = runs_.emplace_back();
    run.Id = ++runsMade_;
    run.Drive = drive;
    run.Run = std::make_unique<TRunController>(*quiet_);
    connect(run.Run.get(), &TRunController::Ended, this, [this, &run] { RunEnded(run); });
    Say(texts::FormatArgs(texts::kDriveStarted, {drives::DisplayName(drive), drive.Device, texts::Bytes(drive.Size),
                                                 drive.MountPoints.front()}));
    connect(run.Run.get(), &TRunController::ProgressChanged, this, [this, &run](const TRunProgress& progress) {
        if (progress.PerDestination.empty())
            return;
        run.Row = progress.PerDestination.front();
        // Done is not yet safe to pull: the drive is written out and released first.
        if (run.Row.State == TDestinationState::Done)
            run.Row.State = TDestinationState::Flushing;
        run.Bytes = progress.BytesTotal;
        run.Files = progress.FilesTotal;
        run.Seconds = progress.Seconds;
        ShowBoard();
    });
    TCopyJob job = job_;
    job.Destinations = {WithTrailingSlash(drive.MountPoints.front())};
    job.Flush = true; // safe to pull once it says done
    run.Row.Destination = job.Destinations.front();
    if (host_.Note)
        host_.Note(run.Row.Destination, DriveNote(drive));
    run.Run->StartCopy(job);
    ShowFigures();
    ShowBoard();
}

void TDrivesRow::ShowBoard()
{
    if (!host_.Board)
        return;
    TRunProgress board;
    for (const TDriveRun& run : runs_) {
        board.PerDestination.push_back(run.Row);
        board.BytesTotal += run.Bytes;
        board.FilesTotal += run.Files;
        board.Seconds = std::max(board.Seconds, run.Seconds);
        const TDestinationState state = run.Row.State;
        if (state == TDestinationState::Done || state == TDestinationState::Failed ||
            state == TDestinationState::Stopped)
            ++board.DestinationsDone;
    }
    host_.Board(board);
}

void TDrivesRow::LeftOut(const drives::TDrive& drive, const char* reason)
{
    // On the board among the drives, in the order they came, and in no count.
    TDriveRun& run = runs_.emplace_back();
    run.Id = ++runsMade_;
    run.Drive = drive;
    run.Ended = true;
    run.Row.Destination = drive.MountPoints.empty() ? drive.Device : WithTrailingSlash(drive.MountPoints.front());
    run.Row.LeftOut = reason;
    if (host_.Note)
        host_.Note(run.Row.Destination, DriveNote(drive));
    Say(texts::FormatArgs(texts::kDriveLeftOut, {drives::DisplayName(drive), drive.Device, reason}));
    ShowFigures();
    ShowBoard();
}

void TDrivesRow::NotMounted(const drives::TDrive& drive, const std::string& error)
{
    ++failed_;
    Say(texts::FormatArgs(texts::kDriveFailed, {drives::DisplayName(drive), drive.Device, error}));
    ShowFigures();
}

void TDrivesRow::Removed(const std::string& objectPath)
{
    for (TDriveRun& run : runs_)
        if (run.Drive.ObjectPath == objectPath && !run.Ended) {
            run.Removed = true;
            ++pulled_;
            run.Run->Stop();
        }
}

void TDrivesRow::RunEnded(TDriveRun& run)
{
    run.Ended = true;
    const TRunResult& result = run.Run->LastResult();
    std::string reason;
    switch (result.Status) {
    case TRunStatus::Done: break;
    case TRunStatus::Stopped: reason = texts::kStateStopped; break;
    case TRunStatus::NothingToCopy: reason = texts::kNothingToCopy; break;
    case TRunStatus::Failures:
    case TRunStatus::Refused:
        reason = texts::FormatArgs(texts::kDriveItemsFailed, {std::to_string(result.Failures.size())});
        if (!result.Failures.empty())
            reason += ": " + DisplayPath(result.Failures.front().Item) + ": " + result.Failures.front().Reason;
        break;
    }
    if (!run.Removed && watcher_) {
        watcher_->Forget(run.Drive.ObjectPath);
        // The drive's service may take its time (writing out what is cached): the window
        // goes on meanwhile, and the drive counts as done once it can be pulled out.
        const bool powerOff = powerOff_->isChecked();
        run.Releasing = std::thread([this, drive = run.Drive, id = run.Id, reason, powerOff] {
            std::string error, why = reason;
            if (!drives::Unmount(drive, error) || !drives::Release(drive, powerOff, error))
                why = why.empty() ? error : why;
            QMetaObject::invokeMethod(
                this,
                [this, id, why] {
                    for (TDriveRun& r : runs_)
                        if (r.Id == id)
                            Released(r, why);
                },
                Qt::QueuedConnection);
        });
        return;
    }
    Released(run, reason);
}

void TDrivesRow::Released(TDriveRun& run, std::string reason)
{
    if (run.Removed)
        reason = texts::kDriveRemoved; // a drive pulled out fails for that, whatever its files met first
    if (reason.empty()) {
        ++done_;
        Say(texts::FormatArgs(texts::kDriveDone, {drives::DisplayName(run.Drive), run.Drive.Device}));
        run.Row.State = TDestinationState::Done;
        run.Row.SafeToRemove = true;
    } else {
        ++failed_;
        Say(texts::FormatArgs(texts::kDriveFailed, {drives::DisplayName(run.Drive), run.Drive.Device, reason}));
        run.Row.State = TDestinationState::Failed;
        run.Row.SafeToRemove = false;
        run.Row.FirstFailure = reason;
        run.Row.Failures = std::max<std::size_t>(1, run.Run->LastResult().Failures.size());
    }
    ShowFigures();
    ShowBoard();
}

void TDrivesRow::Say(const std::string& line)
{
    lastLine_ = QString::fromStdString(line);
    figures_->setToolTip(lastLine_);
}

void TDrivesRow::ShowFigures()
{
    QStringList lines;
    if (Watching() || done_ + failed_ > 0)
        lines << QString::fromStdString(texts::FormatArgs(
            texts::kDriveWatchFigures, {std::to_string(done_), std::to_string(failed_),
                                        std::to_string(Watching() ? DrivesCopying() : 0)}));
    if (Watching())
        lines << lastLine_;
    figuresText_ = lines.join('\n');
    const QFontMetrics metrics = figures_->fontMetrics();
    const int width = std::max(figures_->width(), 1);
    for (QString& line : lines)
        line = metrics.elidedText(line, Qt::ElideMiddle, width);
    figures_->setText(lines.join('\n'));
    figures_->setVisible(!lines.isEmpty());
}

void TDrivesRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    ShowFigures();
}

} // namespace fanout::ui
