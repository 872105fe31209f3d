// Pausing a run: the gate holds the run's threads asleep at the next chunk, file or source;
// a paused run writes nothing more until it is resumed, then ends as a run never paused
// would; a stop while paused stops. Every wait here is on a condition, none on time.
#include "CopyRun.h"
#include "PauseGate.h"
#include "SysCalls.h"
#include "TestSupport.h"

#include <atomic>
#include <thread>

using namespace fanout;
using namespace fanout::test;

TEST(PauseGate, OpenGateLetsThroughAndAPausedOneHoldsUntilResumed)
{
    TPauseGate gate;
    gate.Pass(nullptr); // open: returns at once
    EXPECT_FALSE(gate.Paused());
    gate.Pause();
    gate.Pause(); // twice is once
    EXPECT_TRUE(gate.Paused());
    std::atomic<bool> through{false};
    std::thread waiter([&] {
        gate.Pass(nullptr);
        through = true;
    });
    gate.AwaitHeld(1);
    EXPECT_FALSE(through.load());
    EXPECT_EQ(gate.Held(), 1u);
    gate.Resume();
    waiter.join();
    EXPECT_TRUE(through.load());
    EXPECT_EQ(gate.Held(), 0u);
    EXPECT_FALSE(gate.Paused());
}

TEST(PauseGate, AStopWhilePausedLetsTheWaitersGo)
{
    TPauseGate gate;
    std::atomic<bool> stop{false};
    gate.Pause();
    std::thread a([&] { gate.Pass(&stop); }), b([&] { gate.Pass(&stop); });
    gate.AwaitHeld(2);
    gate.Wake(); // a wake without a stop: they stay
    stop = true;
    gate.Wake();
    a.join();
    b.join();
    EXPECT_TRUE(gate.Paused()) << "a stop ends the waiting, not the pause";
}

namespace {

// Copies data in small pieces, so a file is many chunks; pauses the gate at the Nth data
// call (after making it), and counts the data calls made while the gate is paused.
struct PausingCalls : ISysCalls {
    TPauseGate& gate;
    int pauseAt;
    std::atomic<int> calls{0};
    std::atomic<int> whilePaused{0};
    PausingCalls(TPauseGate& g, int n) : gate(g), pauseAt(n) {}
    void Note()
    {
        if (gate.Paused())
            ++whilePaused;
        if (++calls == pauseAt)
            gate.Pause();
    }
    ssize_t PWrite(int fd, const void* b, size_t n, off_t at) override
    {
        ssize_t r = ISysCalls::PWrite(fd, b, std::min<size_t>(n, 64 << 10), at);
        Note();
        return r;
    }
    ssize_t CopyFileRange(int i, off_t* io, int o, off_t* oo, size_t n) override
    {
        ssize_t r = ISysCalls::CopyFileRange(i, io, o, oo, std::min<size_t>(n, 64 << 10));
        Note();
        return r;
    }
    // A file read once for all is read in pieces too, each written to every destination.
    ssize_t PRead(int fd, void* b, size_t n, off_t at) override
    {
        return ISysCalls::PRead(fd, b, std::min<size_t>(n, 64 << 10), at);
    }
};

struct Row {
    const char* name;
    int destinations;
    TReadSharing sharing;
    // The data call that pauses the run; 0: paused before it starts. Read once for all, a
    // chunk is written by every destination before the next is read: the pause comes at
    // a chunk's last write.
    int pauseAt;
};

} // namespace

TEST(PausedRun, CopiesNothingMoreUntilResumed)
{
    const Row rows[] = {
        {"one destination, paused mid-file", 1, TReadSharing::Never, 3},
        {"one destination, paused between files", 1, TReadSharing::Never, 16},
        {"read once for three, paused after its second chunk", 3, TReadSharing::Always, 6},
        {"three destinations, paused before the start", 3, TReadSharing::Never, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TTempDir t;
        MakeDirs(t / "src");
        std::string big(1 << 20, '\0');
        for (std::size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>(i * 7 + i / 4096);
        WriteFile(t / "src/a.bin", big.substr(0, 1 << 20)); // 16 pieces of 64 KiB
        WriteFile(t / "src/b.bin", big);
        std::vector<Path> dests;
        for (int d = 0; d < row.destinations; ++d) {
            dests.push_back(t / ("d" + std::to_string(d)) + "/");
            MakeDirs(dests.back());
        }
        TPauseGate gate;
        if (row.pauseAt == 0)
            gate.Pause();
        PausingCalls calls(gate, row.pauseAt);
        ScopedCalls scoped(&calls);
        TCopyJob job{{t / "src"}, dests, sfOverwrite, false};
        job.Pause = &gate;
        job.ShareReads = row.sharing;
        TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
        TRecordingDisplay display;
        TRunResult result;
        std::thread run([&] { result = RunCopy(job, prompt, display); });
        gate.AwaitHeld(1);
        // The run is asleep at the gate: what it wrote stays as it was.
        const int wrote = calls.calls.load();
        EXPECT_EQ(calls.whilePaused.load(), 0);
        EXPECT_EQ(wrote, row.pauseAt);
        gate.Resume();
        run.join();
        EXPECT_EQ(result.Status, TRunStatus::Done);
        for (const Path& d : dests) {
            EXPECT_EQ(ReadFile(d + "src/a.bin"), big.substr(0, 1 << 20));
            EXPECT_EQ(ReadFile(d + "src/b.bin"), big);
        }
    }
}

TEST(PausedRun, AStopWhilePausedStopsAndLeavesNoPartialFile)
{
    TTempDir t;
    MakeDirs(t / "d");
    WriteFile(t / "big.bin", std::string(1 << 20, 'x'));
    TPauseGate gate;
    PausingCalls calls(gate, 2);
    ScopedCalls scoped(&calls);
    std::atomic<bool> stop{false};
    TCopyJob job{{t / "big.bin"}, {t / "d/"}, sfOverwrite, false};
    job.Pause = &gate;
    job.Stop = &stop;
    TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
    TRecordingDisplay display;
    TRunResult result;
    std::thread run([&] { result = RunCopy(job, prompt, display); });
    gate.AwaitHeld(1);
    stop = true;
    gate.Wake();
    run.join();
    EXPECT_EQ(result.Status, TRunStatus::Stopped);
    EXPECT_EQ(calls.calls.load(), 2);
    EXPECT_EQ(Names(t / "d"), std::vector<std::string>{}) << "the file in progress is discarded";
}
