// The read-back of a destination's copies beside its copying: the worker that places a
// copy hands it over and goes on with the next files, while a thread of the destination's
// own writes out each copy's data (where that is the rule: FlushAtCheck), reads it back
// from its device and compares it with its source's hash. The
// outcomes are recorded by the worker, in the order the copies were handed over, before
// anything else it records, so reports and entry rows keep walk order.
#pragma once

#include "CopyCheck.h"
#include "Fd.h"
#include "PolicyCopy.h"
#include "RunContext.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace fanout {

class TReadBack final : public ICopyChecks {
public:
    // Copies handed over and not yet recorded, at most: the worker waits for the oldest
    // check when there are this many (each holds two descriptors, nothing more).
    static constexpr std::size_t kInFlight = 8;

    explicit TReadBack(TRunContext& run);
    // At most most copies held (1 to kInFlight), as the run's descriptors allow.
    void HoldAtMost(std::size_t most);
    // Discards whatever is still in flight, recording nothing.
    ~TReadBack() override;
    TReadBack(const TReadBack&) = delete;
    TReadBack& operator=(const TReadBack&) = delete;

    // Hands over the copy just placed under choice.Name in folder (result Copied, its data
    // flushed) of the source open as in (its fstat src): its outcome is recorded later,
    // by Settle or a later HandOver. False when it cannot be held (no descriptor left):
    // then the caller checks and records it itself.
    bool HandOver(int in, const struct stat& src, const TTargetFolder& folder, const TTargetChoice& choice,
                  const TCopyResult& result, const std::string& name, const Path& sourceShown) override;
    // Records every copy handed over, in order, waiting for their checks. Called again
    // while it records (a record that notes an entry), it returns at once.
    void Settle() override;

private:
    struct TTicket {
        TFd In, Folder;
        struct stat Src {};
        dev_t Dev = 0;
        Path Shown;
        TTargetChoice Choice;
        TCopyResult Result;
        std::string Name;
        Path SourceShown;
        bool Checked = false;
        TCopyCheck Check;
    };

    void Checking();
    // Records the oldest ticket; with wait, once it is checked, otherwise only if it is.
    bool RecordOldest(bool wait);

    TRunContext& run_;
    std::mutex lock_;
    std::condition_variable handed_, checked_;
    std::deque<std::unique_ptr<TTicket>> tickets_; // handed over, oldest first
    std::size_t most_ = kInFlight;
    std::size_t taken_ = 0; // of those at the front, how many the checking thread has taken
    bool quit_ = false;
    bool recording_ = false; // the worker's own: Settle within a record
    std::thread thread_;
};

// With run's read-back, hands the copy just placed over to it; otherwise checks it now
// (CheckPlacedCopy) and records it (RecordOutcome). Arguments as for those two.
TEntryResult RecordPlacedCopy(int in, const struct stat& src, TTargetFolder& folder, const TTargetChoice& choice,
                              TCopyResult result, const std::string& name, const Path& sourceShown,
                              TRunContext& run);

} // namespace fanout
