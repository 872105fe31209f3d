// The removable drives, in a row under the destination list. "Add removable drives" adds
// every drive UDisks2 offers (mounting those not mounted) to the destination list, shown as
// its mount point with its label and size beside it. "Copy to each drive as it is plugged
// in" runs until it is pressed again: every offered drive, there now or plugged in later,
// is mounted and copied to with the window's lists and options, each in a run of its own,
// flushed, then unmounted and powered off (when asked) or ejected, so it can be pulled at
// once; how many are done, failed and being copied stays in view. A drive pulled out
// mid-copy fails for that, the others go on; one that cannot be written to (read-only) is
// on the board as left out, with why. Where UDisks2 is not running, both say so.
#pragma once

#include "Drives.h"
#include "fanout/Run.h"

#include <QWidget>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;

namespace fanout::drives {
class TDriveWatch;
}

namespace fanout::ui {

class TRunController;

class TDrivesRow : public QWidget {
    Q_OBJECT
public:
    struct THost {
        // The window's prompt: the mode's warning, the runs' questions, the drives' errors.
        IUserPrompt* Prompt = nullptr;
        std::function<std::vector<Path>()> Sources;
        // Adds drives (mounted) to the destination list.
        std::function<void(const std::vector<drives::TDrive>&)> AddDestinations;
        // The run the window's lists and options describe; its destinations are replaced.
        std::function<TCopyJob()> Job;
        // The plug-in mode began (true) or ended: the window keeps its inputs meanwhile.
        std::function<void(bool)> ModeChanged;
        // The board of the mode's drives, one row each in the order they came, each with
        // its label and size beside it (Notes), as it changes.
        std::function<void(const TRunProgress&)> Board;
        std::function<void(const Path&, const QString&)> Note;
    };
    TDrivesRow(THost host, QWidget* parent);
    // Drives being copied to are stopped and waited for.
    ~TDrivesRow() override;

    QPushButton* AddButton() const { return add_; }
    QPushButton* WatchButton() const { return watch_; }
    QCheckBox* PowerOffBox() const { return powerOff_; }
    QLabel* Figures() const { return figures_; }
    bool Watching() const;
    int DrivesDone() const { return done_; }
    int DrivesFailed() const { return failed_; }
    int DrivesCopying() const;
    // Drives pulled out while they were being copied to, this mode.
    int DrivesPulled() const { return pulled_; }
    // The last drive that ended, and how (its line as fanout-cli says it).
    const QString& LastLine() const { return lastLine_; }

    // Mounts every drive offered and adds it to the destinations, off the window's thread.
    void AddDrivesClick();
    // Drives are being listed and mounted for AddDrivesClick.
    bool Adding() const;
    void WatchClick(bool on);
    // Captions in the language in use.
    void Retranslate();
    // The counts and the last drive's line, as the row shows them before eliding.
    const QString& FiguresText() const { return figuresText_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct TDriveRun;
    // What listing and mounting the offered drives found.
    struct TMounting {
        bool Listed = false;
        std::vector<drives::TDrive> Mounted;
        std::string Error, Failures;
    };
    void DrivesMounted(const TMounting& found);
    void StartWatch();
    void EndWatch();
    void Arrived(const drives::TDrive& drive);
    void NotMounted(const drives::TDrive& drive, const std::string& error);
    // A drive the mode does not write to (read-only), said so with why.
    void LeftOut(const drives::TDrive& drive, const char* reason);
    void Removed(const std::string& objectPath);
    void RunEnded(TDriveRun& run);
    // The drive is unmounted and released (or why not): it counts as done or failed.
    void Released(TDriveRun& run, std::string reason);
    void Say(const std::string& line);
    void ShowFigures();
    void ShowBoard();

    THost host_;
    QPushButton* add_ = nullptr;
    QPushButton* watch_ = nullptr;
    QCheckBox* powerOff_ = nullptr;
    QLabel* figures_ = nullptr;
    std::unique_ptr<TQuestionsOnlyPrompt> quiet_; // a drive's run: the drive's line and the counts say how it ended
    std::unique_ptr<drives::TDriveWatch> watcher_;
    std::list<TDriveRun> runs_;
    std::thread adding_; // AddDrivesClick's listing and mounting
    TCopyJob job_;
    int done_ = 0, failed_ = 0, pulled_ = 0;
    unsigned long long runsMade_ = 0;
    QString lastLine_;
    QString figuresText_;
};

// A drive as the destination list shows it beside its mount point: "label, size".
QString DriveNote(const drives::TDrive& drive);

} // namespace fanout::ui
