// Every destination at once: threads follow the devices and stay bounded, questions from
// workers reach the run's thread one at a time and whole, "to all" answers the rest, a
// fault on one worker's destination stays there, the report reads the same every time,
// and a large file is read once for all destinations.
#include "CopyRun.h"
#include "SysCalls.h"
#include "TestSupport.h"
#include "UserTexts.h"
#include "WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <climits>
#include <unistd.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sched.h>
#include <set>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>

using namespace fanout;
using namespace fanout::test;
namespace tx = fanout::texts;

namespace {

std::vector<std::string> Dests(const TTempDir& t, int n)
{
    std::vector<std::string> dests;
    for (int i = 0; i < n; ++i) {
        dests.push_back(t / ("d" + std::to_string(i)));
        MakeDirs(dests.back());
    }
    return dests;
}

// Answers the same-name question from a script, checking each comes on the run's thread
// and that no two overlap.
struct TQuestions : IUserPrompt {
    std::thread::id runThread = std::this_thread::get_id();
    std::vector<TAnswer> answers;
    std::vector<std::string> asked;
    std::atomic<int> inside{0};
    bool overlapped = false, offThread = false;
    void Notice(const std::string&) override {}
    bool AskYesNo(const std::string&) override { return false; }
    bool ConfirmWarning(const std::string&) override { return false; }
    void Warning(const std::string&, const std::string&) override {}
    TAnswer AskYesNoAll(const std::string& text) override
    {
        overlapped |= inside.fetch_add(1) != 0;
        offThread |= std::this_thread::get_id() != runThread;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        asked.push_back(text);
        TAnswer a = answers.size() > asked.size() - 1 ? answers[asked.size() - 1] : TAnswer::No;
        inside.fetch_sub(1);
        return a;
    }
};

} // namespace

TEST(WorkerPool, ThreadsFollowDevicesAndStayBounded)
{
    struct Row {
        std::vector<dev_t> devices;
        std::size_t threads;
    };
    std::vector<dev_t> hundredOnOne(100, 7), hundredApart, fourApart{1, 2, 3, 4};
    for (dev_t d = 0; d < 100; ++d)
        hundredApart.push_back(d + 1);
    for (const Row& row :
         {Row{hundredOnOne, TWorkerPool::PerDevice()}, Row{hundredApart, 64}, Row{fourApart, 4}, Row{{5}, 1}}) {
        TWorkerPool pool(row.devices);
        EXPECT_EQ(pool.Threads(), row.threads) << row.devices.size() << " destinations";
        std::mutex m;
        std::multiset<std::size_t> seen;
        pool.ForEach([](std::size_t) { return true; },
                     [&](std::size_t d) {
                         std::lock_guard lock(m);
                         seen.insert(d);
                     },
                     {});
        EXPECT_EQ(seen.size(), row.devices.size()) << "each destination exactly once";
        EXPECT_EQ(std::set<std::size_t>(seen.begin(), seen.end()).size(), row.devices.size());
    }
}

// Workers per device follow the processors the run may use: two on one or two, four
// on eight or more.
TEST(WorkerPool, WorkersPerDeviceFollowTheProcessors)
{
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    const int have = CPU_COUNT(&all);
    for (int want : {1, 2, 6, 8, 16}) {
        if (want > have)
            continue;
        std::size_t got = 0;
        std::thread([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < want; ++cpu)
                if (CPU_ISSET(cpu, &all)) {
                    CPU_SET(cpu, &some);
                    ++taken;
                }
            if (::sched_setaffinity(0, sizeof some, &some) == 0)
                got = TWorkerPool::PerDevice();
        }).join();
        EXPECT_EQ(got, static_cast<std::size_t>(std::clamp(want / 2, 2, 4))) << want << " processors";
    }
}

TEST(FanOut, QuestionsComeWholeOnTheRunsThreadAndToAllAnswersTheRest)
{
    struct Row {
        std::vector<TAnswer> answers;
        std::size_t asked;    // questions the user sees
        std::size_t replaced; // of the 4 destinations × 3 files
    };
    for (const Row& row : {Row{{TAnswer::YesToAll}, 1, 12}, Row{{TAnswer::No, TAnswer::NoToAll}, 2, 0},
                           Row{{TAnswer::Yes, TAnswer::Yes, TAnswer::YesToAll}, 3, 12}}) {
        TTempDir t;
        MakeDirs(t / "src");
        auto dests = Dests(t, 4);
        for (const char* f : {"a", "b", "c"}) {
            WriteFile(t / "src/" + f, "new");
            for (const auto& d : dests) {
                MakeDirs(d + "/src");
                WriteFile(d + "/src/" + f, "old");
            }
        }
        TQuestions prompt;
        prompt.answers = row.answers;
        TRecordingDisplay display;
        TRunResult r = RunCopy({{t / "src"}, dests, sfAsk, false}, prompt, display);
        EXPECT_EQ(r.Status, TRunStatus::Done);
        EXPECT_FALSE(prompt.overlapped) << "one question at a time";
        EXPECT_FALSE(prompt.offThread) << "asked on the thread that started the run";
        EXPECT_EQ(prompt.asked.size(), row.asked);
        std::size_t replaced = 0;
        for (const auto& d : dests)
            for (const char* f : {"a", "b", "c"})
                replaced += ReadFile(d + "/src/" + f) == "new";
        EXPECT_EQ(replaced, row.replaced);
        for (const std::string& q : prompt.asked)
            EXPECT_EQ(q.rfind("文件", 0), 0u) << "whole: " << q;
    }
}

TEST(FanOut, AFaultOnOneWorkersDestinationStaysThereAndTheReportIsStable)
{
    TTempDir t;
    MakeDirs(t / "src/sub");
    for (int i = 0; i < 20; ++i)
        WriteFile(t / "src/sub/f" + std::to_string(i), std::string(i * 1000, 'x'));
    WriteFile(t / "src/big", std::string(3 << 20, 'b'));
    // Creating files fails with EIO in destination d2 only, whichever thread writes it.
    struct OneBadDisk : ISysCalls {
        ino_t badIno = 0;
        std::atomic<int> offMainThread{0};
        std::thread::id main = std::this_thread::get_id();
        int OpenAt(int dirFd, const char* path, int flags, mode_t mode) override
        {
            if (CreatesFile(flags) && dirFd >= 0 && UnderBad(dirFd)) {
                if (std::this_thread::get_id() != main)
                    ++offMainThread;
                errno = EIO;
                return -1;
            }
            return ISysCalls::OpenAt(dirFd, path, flags, mode);
        }
        bool UnderBad(int dirFd)
        {
            // The destination folder or any folder below it that the run made.
            for (int fd = ::dup(dirFd), depth = 0; fd >= 0 && depth < 8; ++depth) {
                struct stat st {};
                ::fstat(fd, &st);
                if (st.st_ino == badIno) {
                    ::close(fd);
                    return true;
                }
                int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY);
                ::close(fd);
                fd = up;
                if (depth == 7 && fd >= 0)
                    ::close(fd);
            }
            return false;
        }
    } calls;
    std::vector<std::vector<std::string>> reports;
    for (int round = 0; round < 4; ++round) {
        TTempDir r;
        auto dests = Dests(r, 4);
        struct stat st {};
        ::stat(dests[2].c_str(), &st);
        calls.badIno = st.st_ino;
        TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
        TRecordingDisplay display;
        TRunResult result;
        {
            ScopedCalls scoped(&calls);
            result = RunCopy({{t / "src"}, dests, sfOverwrite, false}, prompt, display);
        }
        EXPECT_EQ(result.Status, TRunStatus::Failures);
        for (int d : {0, 1, 3})
            EXPECT_EQ(Names(dests[d] + "/src/sub").size(), 20u) << "destination " << d;
        std::vector<std::string> lines;
        for (const TFailure& f : result.Failures) {
            EXPECT_EQ(f.Item.rfind(dests[2], 0), 0u) << f.Item;
            lines.push_back(f.Item.substr(r.Path().size()) + ": " + f.Reason);
        }
        EXPECT_EQ(lines.size(), 21u);
        reports.push_back(lines);
    }
    EXPECT_GT(calls.offMainThread.load(), 0) << "the fault was met on a worker";
    for (const auto& report : reports)
        EXPECT_EQ(report, reports.front()) << "the same input reads the same";
}

TEST(FanOut, ALargeFileIsReadOnceForAllDestinations)
{
    TTempDir t;
    const std::string content(5 << 20, 'r');
    WriteFile(t / "big", content);
    auto dests = Dests(t, 4);
    struct Counter : ISysCalls {
        std::atomic<std::uint64_t> read{0};
        int sourceIno = 0;
        ssize_t PRead(int fd, void* b, size_t n, off_t at) override
        {
            ssize_t got = ISysCalls::PRead(fd, b, n, at);
            if (got > 0)
                read += static_cast<std::uint64_t>(got);
            return got;
        }
        ssize_t CopyFileRange(int i, off_t* io, int o, off_t* oo, size_t n) override
        {
            ssize_t got = ISysCalls::CopyFileRange(i, io, o, oo, n);
            if (got > 0)
                read += static_cast<std::uint64_t>(got);
            return got;
        }
    } counter;
    TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
    TRecordingDisplay display;
    {
        ScopedCalls scoped(&counter);
        TCopyJob job{{t / "big"}, dests, sfOverwrite, false};
        job.ShareReads = TReadSharing::Always; // as for a slow source; a local one is left to the kernel
        EXPECT_EQ(RunCopy(job, prompt, display).Status, TRunStatus::Done);
    }
    EXPECT_EQ(counter.read.load(), content.size());
    for (const auto& d : dests)
        EXPECT_EQ(ReadFile(d + "/big"), content);
}

// Destinations that keep in step (as for a slow source) share one open of each small
// file; on a fast source each worker's destinations walk on their own, so a file is
// opened once per worker.
TEST(FanOut, EachSmallFileIsOpenedOncePerWalk)
{
    struct Row {
        TReadSharing share;
        int opens;
    } rows[] = {{TReadSharing::Always, 1}, {TReadSharing::WhereItHelps, int(TWorkerPool::PerDevice())}};
    for (const Row& row : rows) {
        TTempDir t;
        MakeDirs(t / "src/sub");
        for (int i = 0; i < 40; ++i)
            WriteFile(t / ("src/sub/f" + std::to_string(i)), std::string(static_cast<std::size_t>(i) * 100, 'x'));
        auto dests = Dests(t, 4);
        struct Counter : ISysCalls {
            std::mutex lock;
            std::map<std::string, int> opens;
            int OpenAt(int dir, const char* name, int flags, mode_t mode) override
            {
                if ((flags & O_ACCMODE) == O_RDONLY && !(flags & O_DIRECTORY) && name[0] == 'f') {
                    std::lock_guard<std::mutex> hold(lock);
                    ++opens[name];
                }
                return ISysCalls::OpenAt(dir, name, flags, mode);
            }
        } counter;
        TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
        TRecordingDisplay display;
        {
            ScopedCalls scoped(&counter);
            TCopyJob job{{t / "src"}, dests, sfOverwrite, false};
            job.ShareReads = row.share;
            EXPECT_EQ(RunCopy(job, prompt, display).Status, TRunStatus::Done);
        }
        ASSERT_EQ(counter.opens.size(), 40u);
        for (const auto& [name, count] : counter.opens)
            EXPECT_EQ(count, row.opens) << name;
        for (const auto& d : dests)
            EXPECT_EQ(ReadFile(d + "/src/sub/f39"), std::string(3900, 'x'));
    }
}

// On a source quick to read, each worker's destinations walk on their own: a slow one
// holds back no other, which shows done while the slow one still copies.
TEST(FanOut, ASlowDestinationHoldsBackNoOther)
{
    TTempDir t;
    MakeDirs(t / "src/sub");
    for (int i = 0; i < 12; ++i)
        WriteFile(t / ("src/sub/f" + std::to_string(i)), std::string(2000, 'x'));
    auto dests = Dests(t, 2);
    // The slow destination's first write waits until the fast one is reported done: if
    // the fast one had to wait for the slow one, it would never be (the wait gives up
    // after a while and the test fails), whatever the machine's speed.
    struct TLatch {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        void Open()
        {
            std::lock_guard hold(m);
            open = true;
            cv.notify_all();
        }
        bool Wait()
        {
            std::unique_lock hold(m);
            return cv.wait_for(hold, std::chrono::seconds(20), [&] { return open; });
        }
    } fastDone;
    struct Slow : ISysCalls {
        std::string slowDir;
        TLatch* latch = nullptr;
        std::atomic<bool> waited{false}, timedOut{false};
        bool Under(int fd) const
        {
            char link[PATH_MAX] = {};
            const std::string proc = "/proc/self/fd/" + std::to_string(fd);
            return ::readlink(proc.c_str(), link, sizeof link - 1) > 0 && std::string(link).rfind(slowDir + "/", 0) == 0;
        }
        void Hold(int fd)
        {
            if (Under(fd) && !waited.exchange(true) && !latch->Wait())
                timedOut = true;
        }
        ssize_t CopyFileRange(int in, off_t* inAt, int out, off_t* outAt, size_t n) override
        {
            Hold(out);
            return ISysCalls::CopyFileRange(in, inAt, out, outAt, n);
        }
        ssize_t PWrite(int fd, const void* b, size_t n, off_t at) override
        {
            Hold(fd);
            return ISysCalls::PWrite(fd, b, n, at);
        }
    } slow;
    slow.slowDir = dests[1];
    slow.latch = &fastDone;
    struct TWatch : TRecordingDisplay {
        TLatch* latch = nullptr;
        bool fastDoneFirst = false;
        void Progress(const TRunProgress& p) override
        {
            if (p.PerDestination.size() == 2 && p.PerDestination[0].State == TDestinationState::Done &&
                p.PerDestination[1].State == TDestinationState::Copying) {
                fastDoneFirst = true;
                latch->Open();
            }
        }
    } display;
    display.latch = &fastDone;
    TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
    TRunResult r;
    {
        ScopedCalls scoped(&slow);
        r = RunCopy({{t / "src"}, dests, sfOverwrite, false}, prompt, display);
    }
    EXPECT_EQ(r.Status, TRunStatus::Done);
    EXPECT_TRUE(slow.waited.load()) << "the slow destination was written";
    EXPECT_FALSE(slow.timedOut.load()) << "the fast destination was not reported done while the slow one waited";
    EXPECT_TRUE(display.fastDoneFirst);
    for (const auto& d : dests)
        EXPECT_EQ(Names(d + "/src/sub").size(), 12u);
}

// A source file that cannot be opened is listed once, and counts as failed in every
// destination, however the destinations read it.
TEST(FanOut, AnUnreadableSourceFileIsListedOnceAndFailsInEachDestination)
{
    struct Row {
        TReadSharing share;
        std::size_t size;
    } rows[] = {{TReadSharing::Never, 100}, {TReadSharing::Always, 100}, {TReadSharing::Always, 2 << 20}};
    for (const Row& row : rows) {
        TTempDir t;
        MakeDirs(t / "src");
        WriteFile(t / "src/bad", std::string(row.size, 'b'));
        WriteFile(t / "src/good", "good");
        auto dests = Dests(t, 4);
        struct Refuser : ISysCalls {
            int OpenAt(int dir, const char* name, int flags, mode_t mode) override
            {
                if (std::string(name) == "bad" && !(flags & O_DIRECTORY)) {
                    errno = EACCES;
                    return -1;
                }
                return ISysCalls::OpenAt(dir, name, flags, mode);
            }
        } refuser;
        TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
        TRecordingDisplay display;
        TRunResult r;
        {
            ScopedCalls scoped(&refuser);
            TCopyJob job{{t / "src"}, dests, sfOverwrite, false};
            job.ShareReads = row.share;
            r = RunCopy(job, prompt, display);
        }
        const std::string label = std::to_string(int(row.share)) + "/" + std::to_string(row.size);
        ASSERT_EQ(r.Failures.size(), 1u) << label;
        EXPECT_EQ(r.Failures[0].Item, t / "src/bad") << label;
        ASSERT_EQ(r.Summary.Destinations.size(), 4u);
        for (const TDestinationTally& tally : r.Summary.Destinations) {
            EXPECT_EQ(tally.Failed, 1u) << label << " " << tally.Destination;
            EXPECT_EQ(tally.Copied, 2u) << label << " the folder and the good file";
        }
        for (const auto& d : dests)
            EXPECT_EQ(Names(d + "/src"), std::vector<std::string>{"good"}) << label;
    }
}

TEST(FanOut, TheSameNameQuestionCarriesBothFiles)
{
    TTempDir t;
    MakeDirs(t / "src");
    WriteFile(t / "src/a.txt", "new content");
    auto dests = Dests(t, 2);
    MakeDirs(dests[1] + "/src");
    WriteFile(dests[1] + "/src/a.txt", "old");
    struct TFacts : TQuestions {
        std::vector<TSameName> seen;
        TAnswer AskSameName(const std::string& text, const TSameName& facts) override
        {
            seen.push_back(facts);
            return AskYesNoAll(text);
        }
    } prompt;
    TRecordingDisplay display;
    TCopyJob job{{t / "src"}, dests, sfAsk, false};
    RunCopy(job, prompt, display);
    ASSERT_EQ(prompt.seen.size(), 1u);
    const TSameName& f = prompt.seen[0];
    EXPECT_EQ(f.Target, dests[1] + "/src/a.txt");
    EXPECT_EQ(f.Source, t / "src/a.txt");
    EXPECT_TRUE(f.TargetKnown && f.SourceKnown);
    EXPECT_EQ(f.TargetSize, 3u);
    EXPECT_EQ(f.SourceSize, 11u);
    EXPECT_EQ(ReadFile(dests[1] + "/src/a.txt"), "old") << "answered No";
}

// A folder the run makes has the source's bits from the start, write and search for the
// owner added only where the source lacks them (and marked so); they are taken away when
// its content is in, and a later run finishes a folder a killed run left marked.
TEST(FanOut, FoldersGetTheirBitsAsTheyAreMade)
{
    struct TSeen : ISysCalls {
        std::vector<mode_t> FolderModes; // of the target folder, as each file is created in it
        int OpenAt(int dirFd, const char* path, int flags, mode_t mode) override
        {
            struct stat st {};
            if (CreatesFile(flags) && ::fstat(dirFd, &st) == 0)
                FolderModes.push_back(st.st_mode & 07777);
            return ISysCalls::OpenAt(dirFd, path, flags, mode);
        }
    };
    const mode_t umaskWas = ::umask(022);
    for (mode_t source : {mode_t(0750), mode_t(0555)}) {
        TTempDir t;
        MakeDirs(t / "s");
        WriteFile(t / "s/f", "f");
        ::chmod((t / "s").c_str(), source);
        MakeDirs(t / "d");
        TSeen seen;
        TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
        TRecordingDisplay display;
        {
            ScopedCalls scoped(&seen);
            RunCopy({{t / "s"}, {t / "d"}, sfOverwrite, false}, prompt, display);
        }
        ASSERT_FALSE(seen.FolderModes.empty());
        EXPECT_EQ(seen.FolderModes.front(), source | 0300) << std::oct << source;
        struct stat st {};
        ASSERT_EQ(::stat((t / "d/s").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, source) << std::oct << source;
        EXPECT_LT(::getxattr((t / "d/s").c_str(), "user.fanout.unfinished", nullptr, 0), 0);
    }
    // What a run killed inside a 0555 folder leaves: the folder at 0755, marked.
    TTempDir t;
    MakeDirs(t / "s");
    WriteFile(t / "s/f", "f");
    ::chmod((t / "s").c_str(), 0555);
    MakeDirs(t / "d/s");
    ::chmod((t / "d/s").c_str(), 0755);
    if (::setxattr((t / "d/s").c_str(), "user.fanout.unfinished", "", 0, 0) != 0) {
        ::umask(umaskWas);
        GTEST_SKIP() << "the file system here keeps no user attributes (" << std::strerror(errno) << ")";
    }
    TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
    TRecordingDisplay display;
    RunCopy({{t / "s"}, {t / "d"}, sfSkip, false}, prompt, display);
    struct stat st {};
    ASSERT_EQ(::stat((t / "d/s").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0555u) << "a later run mends the folder it left";
    EXPECT_LT(::getxattr((t / "d/s").c_str(), "user.fanout.unfinished", nullptr, 0), 0);
    ::umask(umaskWas);
}

// A user (not root, whose override hides it) finishes a folder whose source gives the owner
// no write: the mark comes off before the narrow bits go on. Root runs it as nobody, in a child.
TEST(FanOut, AUserFinishesAFolderItMayNotWriteAfterwards)
{
    TTempDir t;
    MakeDirs(t / "s");
    WriteFile(t / "s/f", "f");
    MakeDirs(t / "d");
    if (::setxattr((t / "d").c_str(), "user.fanout.probe", "", 0, 0) != 0)
        GTEST_SKIP() << "the file system here keeps no user attributes (" << std::strerror(errno) << ")";
    ::removexattr((t / "d").c_str(), "user.fanout.probe");
    ::chmod((t / "s").c_str(), 0555);
    const bool root = ::geteuid() == 0;
    if (root) {
        ::chmod(t.Path().c_str(), 0755);
        for (const char* rel : {"s", "s/f", "d"})
            ASSERT_EQ(::lchown((t / rel).c_str(), 65534, 65534), 0) << rel;
    }
    pid_t child = ::fork();
    if (child == 0) {
        // Leaving uid 0 for good takes every capability with it.
        if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                     ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(20);
        TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
        TRecordingDisplay display;
        TRunResult r = RunCopy({{t / "s"}, {t / "d"}, sfOverwrite, false}, prompt, display);
        if (r.Status != TRunStatus::Done || !r.Failures.empty())
            ::_exit(10);
        struct stat st {};
        if (::stat((t / "d/s").c_str(), &st) != 0 || (st.st_mode & 07777) != 0555)
            ::_exit(11);
        ::_exit(::getxattr((t / "d/s").c_str(), "user.fanout.unfinished", nullptr, 0) < 0 ? 0 : 12);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died (signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "20: could not become nobody, 10: the copy failed, 11: the folder's bits are not the source's, "
           "12: the folder is still marked unfinished";
    ::chmod((t / "d/s").c_str(), 0755);
    ::chmod((t / "s").c_str(), 0755);
}

// With --sync where flushing the file system does not reach the files (FUSE passes syncfs
// on to no daemon), each copy is flushed as it is placed: a failed flush is that file's
// failure, it is not placed, and the destination is not reported written to disk.
TEST(FanOut, FlushEachFileWhereTheFileSystemFlushDoesNotReach)
{
    struct TFuseLike : ISysCalls {
        bool Fuse = true;
        std::atomic<int> Flushes{0};
        int FStatFs(int fd, struct statfs* fs) override
        {
            int r = ISysCalls::FStatFs(fd, fs);
            if (r == 0 && Fuse)
                fs->f_type = 0x65735546;
            return r;
        }
        int FSync(int fd) override
        {
            if (++Flushes == 2) {
                errno = EIO;
                return -1;
            }
            return ISysCalls::FSync(fd);
        }
    };
    for (bool fuse : {true, false}) {
        TTempDir t;
        MakeDirs(t / "s");
        for (const char* name : {"a", "b", "c"})
            WriteFile(t / "s" + "/" + name, name);
        MakeDirs(t / "d");
        TFuseLike calls;
        calls.Fuse = fuse;
        TCopyJob job{{t / "s"}, {t / "d"}, sfOverwrite, false};
        job.Flush = true;
        TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
        TRecordingDisplay display;
        TRunResult result;
        {
            ScopedCalls scoped(&calls);
            result = RunCopy(job, prompt, display);
        }
        ASSERT_EQ(result.Summary.Destinations.size(), 1u);
        if (!fuse) {
            EXPECT_EQ(calls.Flushes.load(), 0) << "syncfs is enough here";
            EXPECT_TRUE(result.Summary.Destinations[0].Flushed);
            continue;
        }
        EXPECT_EQ(calls.Flushes.load(), 3);
        EXPECT_EQ(result.Status, TRunStatus::Failures);
        ASSERT_EQ(result.Failures.size(), 1u);
        EXPECT_EQ(result.Failures[0].Error, EIO);
        EXPECT_EQ(Names(t / "d/s").size(), 2u) << "the file whose flush failed is not placed, nor left half-written";
        EXPECT_FALSE(result.Summary.Destinations[0].Flushed);
    }
}

// A stop that comes between two listed sources ends the run as stopped, at the source
// not begun, never as done.
TEST(FanOut, AStopBetweenTwoSourcesIsAStop)
{
    TTempDir t;
    WriteFile(t / "a.txt", "a");
    WriteFile(t / "b.txt", "b");
    MakeDirs(t / "d");
    std::atomic<bool> stop{false};
    TStopOncePlaced calls(stop, "a.txt");
    TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
    TRecordingDisplay display;
    TRunResult r;
    {
        ScopedCalls scoped(&calls);
        r = RunCopy({{t / "a.txt", t / "b.txt"}, {t / "d"}, sfOverwrite, false, &stop}, prompt, display);
    }
    EXPECT_EQ(r.Status, TRunStatus::Stopped);
    EXPECT_EQ(r.StoppedAt, t / "b.txt");
    EXPECT_EQ(Names(t / "d"), std::vector<std::string>{"a.txt"});
    ASSERT_EQ(r.Summary.Destinations.size(), 1u);
    EXPECT_EQ(r.Summary.Destinations[0].NotDone, 1u);
}
