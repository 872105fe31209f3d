// How fanout-cli shows a run: a live line on a terminal, "N%" lines, or JSON rows on
// standard output for programs; and one closing line per destination.
#pragma once

#include "fanout/Run.h"

#include <chrono>
#include <string>

namespace fanout::cli {

enum class TProgressMode { Auto, Plain, Json, None };

class TTerminalDisplay : public IRunDisplay {
public:
    // checking: the run reads its copies back, and the entry rows say whether each was equal.
    explicit TTerminalDisplay(TProgressMode mode, bool checking = false);
    void RunStarted() override;
    void ShowProgress(int percent) override;
    void RunEnded() override;
    void Progress(const TRunProgress& progress) override;
    void Finished(const TRunSummary& summary) override;
    // In json mode, one row per entry and destination.
    bool WantsEntries() const override { return mode_ == TProgressMode::Json; }
    void Entry(const TEntryEvent& event) override;

    // The last JSON row: the run's result and every failure (json mode only).
    void Result(const TRunResult& result, int exitStatus);

private:
    void LiveLine(const TRunProgress& progress);
    void ClearLine();

    TProgressMode mode_;
    bool live_ = false;      // a live line is shown on stderr
    bool lineShown_ = false;
    std::chrono::steady_clock::time_point lastLine_{};
    int percent_ = 0;
    bool checking_ = false;
};

} // namespace fanout::cli
