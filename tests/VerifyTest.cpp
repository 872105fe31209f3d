// Proven copies: every copy read back and checked against its source's XXH3-128, each
// source read for its hash once however many destinations copy it and whichever way the
// walk copies it; a copy that reads back wrong fails its check, is made once more and
// checked again.
#include "ChecksumList.h"
#include "ContentHash.h"
#include "CopyRun.h"
#include "Fd.h"
#include "FileSystemType.h"
#include "OpenFiles.h"
#include "SysCalls.h"
#include "TestSupport.h"
#include "UserTexts.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace fanout;
using namespace fanout::test;
namespace tx = fanout::texts;

namespace {

// Counts the bytes every pread gives; optionally flips the first byte of what a read at
// offset 0 of a file of size spoilSize gives, but only for descriptors opened read-only
// in a destination (a stick that returns a wrong byte).
struct CountReads : ISysCalls {
    std::atomic<std::uint64_t> bytes{0};
    std::string spoilIn; // a destination folder, or empty
    std::atomic<int> spoils{-1}; // how many reads more are spoilt; negative: every one
    ssize_t PRead(int fd, void* buf, size_t len, off_t at) override
    {
        const ssize_t n = ISysCalls::PRead(fd, buf, len, at);
        if (n > 0) {
            bytes += static_cast<std::uint64_t>(n);
            if (!spoilIn.empty() && at == 0) {
                char link[64], path[4096];
                std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
                const ssize_t k = ::readlink(link, path, sizeof path - 1);
                if (k > 0 && std::string(path, static_cast<std::size_t>(k)).rfind(spoilIn, 0) == 0 &&
                    spoils.fetch_sub(1) != 0)
                    static_cast<char*>(buf)[0] ^= 1;
            }
        }
        return n;
    }
};

// A run of sources into dests under overwrite, the job as adjust makes it.
template <class Adjust>
TRunResult Ran(const std::vector<std::string>& sources, const std::vector<std::string>& dests, Adjust&& adjust)
{
    TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
    TRecordingDisplay display;
    TCopyJob job{sources, dests, sfOverwrite, false};
    adjust(job);
    return RunCopy(job, prompt, display);
}

TRunResult Verified(const std::vector<std::string>& sources, const std::vector<std::string>& dests,
                    TReadSharing sharing = TReadSharing::WhereItHelps)
{
    return Ran(sources, dests, [&](TCopyJob& job) {
        job.Verify = true;
        job.ShareReads = sharing;
    });
}

} // namespace

TEST(Verify, HashIsXxh3Of128BitsAsXxh128sumPrintsIt)
{
    THasher h;
    EXPECT_EQ(HexOf(h.Digest()), "99aa06d3014798d86001c324468d497f") << "the empty input";
    h.Update("abc", 3);
    const THash128 abc = h.Digest();
    h.Reset();
    h.Update("a", 1);
    h.Update("bc", 2);
    EXPECT_EQ(h.Digest(), abc) << "fed in pieces";
    h.Reset();
    h.UpdateZeros(3);
    const THash128 zeros = h.Digest();
    h.Reset();
    h.Update("\0\0\0", 3);
    EXPECT_EQ(h.Digest(), zeros);
}

// Each source is read for its hash once, and each copy read back once: whether every
// destination copies it in the kernel or its chunks are read once for all, and for a
// sparse file (its holes hashed as the zeros they read as).
TEST(Verify, EachSourceReadOnceEachCopyReadBackOnce)
{
    for (TReadSharing sharing : {TReadSharing::Never, TReadSharing::Always}) {
        TTempDir t;
        MakeDirs(t / "src");
        WriteFile(t / "src/big", std::string(3 << 20, 'b') + "end");
        WriteFile(t / "src/small", "small");
        {
            TFd sparse(::open((t / "src/sparse").c_str(), O_WRONLY | O_CREAT, 0644));
            ASSERT_EQ(::pwrite(sparse.Get(), "x", 1, 5 << 20), 1);
            ASSERT_EQ(::ftruncate(sparse.Get(), 9 << 20), 0);
        }
        const std::uint64_t size = (3 << 20) + 3 + 5 + (9 << 20);
        std::vector<std::string> dests;
        for (const char* d : {"d1", "d2", "d3", "d4"}) {
            MakeDirs(t / d);
            dests.push_back(t / d);
        }
        CountReads reads;
        TRunResult r;
        {
            ScopedCalls seam(&reads);
            r = Verified({t / "src"}, dests, sharing);
        }
        EXPECT_EQ(r.Status, TRunStatus::Done) << (r.Failures.empty() ? "" : r.Failures[0].Reason);
        for (const TDestinationTally& tally : r.Summary.Destinations) {
            EXPECT_EQ(tally.Verified, 3u);
            EXPECT_TRUE(tally.Checked);
            EXPECT_TRUE(tally.Flushed) << "checking implies the flush";
        }
        // Four copies read back whole; the source read once: whole for its hash beside the
        // kernel copies, or its data extents alone as its chunks are shared (the small
        // file, copied in the kernel, is read for its hash).
        const std::uint64_t readBack = 4 * size;
        if (sharing == TReadSharing::Never) {
            EXPECT_EQ(reads.bytes.load(), readBack + size);
        } else {
            EXPECT_GT(reads.bytes.load(), readBack + (3 << 20) + 3 + 5);
            EXPECT_LE(reads.bytes.load(), readBack + (3 << 20) + 3 + 5 + (1 << 20));
        }
        EXPECT_EQ(ReadFile(t / "d3/src/sparse"), ReadFile(t / "src/sparse"));
    }
}

// A copy that reads back wrong (the seam flips a byte of what one destination's reads
// give) fails its check with both hashes; it is made once more and checked again, still
// wrong; the other destination's copies pass.
TEST(Verify, ACopyThatReadsBackWrongFailsItsCheck)
{
    TTempDir t;
    MakeDirs(t / "src");
    MakeDirs(t / "good");
    MakeDirs(t / "bad");
    WriteFile(t / "src/a", "content of a");
    CountReads reads;
    reads.spoilIn = t / "bad/";
    TRunResult r;
    {
        ScopedCalls seam(&reads);
        r = Verified({t / "src/a"}, {t / "good", t / "bad"});
    }
    EXPECT_EQ(r.Status, TRunStatus::Failures);
    ASSERT_EQ(r.Failures.size(), 1u);
    EXPECT_EQ(r.Failures[0].Item, t / "bad/a");
    THasher h;
    h.Update("content of a", 12);
    const std::string source = HexOf(h.Digest());
    h.Reset();
    h.Update("bontent of a", 12);
    const std::string spoiled = HexOf(h.Digest());
    EXPECT_EQ(r.Failures[0].Reason, std::string(tx::kReasonVerifyFailed) +
                                         tx::FormatArgs(tx::kVerifyHashes, {source, spoiled}) +
                                         tx::kVerifyAgainDiffers);
    EXPECT_EQ(r.Summary.Destinations[0].Verified, 1u);
    EXPECT_EQ(r.Summary.Destinations[0].Failed, 0u);
    EXPECT_EQ(r.Summary.Destinations[1].Verified, 0u);
    EXPECT_EQ(r.Summary.Destinations[1].Failed, 1u);
    EXPECT_EQ(ReadFile(t / "bad/a"), "content of a") << "what is stored is the copy made once more";
}

// Under overwrite a copy replaces the file there only once it has read back equal: its
// partial file is checked before it is renamed over the old one. A copy wrong both times
// leaves the old file as it was, and no partial file; one wrong only the first time is
// placed once proven, the failure saying so.
TEST(Verify, AFileIsReplacedOnlyByACopyThatReadsBackEqual)
{
    struct TCase {
        const char* what;
        int spoils;
        std::string stored;
        const char* const& after;
    };
    const TCase cases[] = {
        {"wrong both times", -1, "old", tx::kVerifyAgainDiffersKept},
        {"wrong the first time", 1, "content of a", tx::kVerifyAgainEqual},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TTempDir t;
        MakeDirs(t / "src");
        MakeDirs(t / "bad");
        WriteFile(t / "src/a", "content of a");
        WriteFile(t / "bad/a", "old");
        CountReads reads;
        reads.spoilIn = t / "bad/";
        reads.spoils = c.spoils;
        TRunResult r;
        {
            ScopedCalls seam(&reads);
            r = Verified({t / "src/a"}, {t / "bad"});
        }
        EXPECT_EQ(r.Status, TRunStatus::Failures);
        ASSERT_EQ(r.Failures.size(), 1u);
        EXPECT_EQ(r.Failures[0].Item, t / "bad/a");
        THasher h;
        h.Update("content of a", 12);
        const std::string source = HexOf(h.Digest());
        h.Reset();
        h.Update("bontent of a", 12);
        EXPECT_EQ(r.Failures[0].Reason, std::string(tx::kReasonVerifyFailed) +
                                             tx::FormatArgs(tx::kVerifyHashes, {source, HexOf(h.Digest())}) + c.after);
        EXPECT_EQ(ReadFile(t / "bad/a"), c.stored);
        EXPECT_EQ(Names(t / "bad"), std::vector<std::string>{"a"}) << "no partial file left";
        EXPECT_EQ(r.Summary.Destinations[0].Verified, 0u);
        EXPECT_EQ(r.Summary.Destinations[0].Replaced, 0u);
    }
}

// Under a low limit on open files (64, soft and hard) a checked run to ten destinations
// fits what it holds open to the limit, whichever way the walk copies: every copy made
// and checked, none failing for want of a descriptor. In a child, so the limit binds the
// run and nothing else.
TEST(Verify, TenDestinationsFitSixtyFourDescriptors)
{
    for (TReadSharing sharing : {TReadSharing::Never, TReadSharing::Always}) {
        SCOPED_TRACE(sharing == TReadSharing::Never ? "each destination copies" : "read once for all");
        TTempDir t;
        for (int f = 0; f < 40; ++f) {
            MakeDirs(t / ("src/" + std::to_string(f % 4) + "/deep/er"));
            WriteFile(t / ("src/" + std::to_string(f % 4) + "/deep/er/f" + std::to_string(f)), std::string(20000 + f, 'x'));
            WriteFile(t / ("src/" + std::to_string(f % 4) + "/g" + std::to_string(f)), "g");
        }
        std::vector<std::string> dests;
        for (int d = 0; d < 10; ++d) {
            dests.push_back(t / ("d" + std::to_string(d)));
            MakeDirs(dests.back());
        }
        const pid_t child = ::fork();
        if (child == 0) {
            struct rlimit low {64, 64};
            ::setrlimit(RLIMIT_NOFILE, &low);
            const TRunResult r = Verified({t / "src"}, dests, sharing);
            for (const TFailure& f : r.Failures)
                std::fprintf(stderr, "%s: %s\n", f.Item.c_str(), f.Reason.c_str());
            std::uint64_t verified = 0;
            for (const TDestinationTally& tally : r.Summary.Destinations)
                verified += tally.Verified;
            ::_exit(r.Status == TRunStatus::Done && r.Failures.empty() ? (verified == 10 * 80 ? 0 : 11) : 10);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "the child died (signal " << WTERMSIG(status) << ")";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "10: files failed (on stderr), 11: not every copy checked";
        EXPECT_EQ(ReadFile(dests.back() + "/src/3/deep/er/f39"), std::string(20039, 'x'));
    }
}

// The shares of descriptors: within the limit wherever the least a walk needs fits, and
// the most each may hold where the limit is high.
TEST(Verify, DescriptorSharesStayWithinTheLimit)
{
    for (std::size_t limit : {64u, 100u, 256u, 1024u, 1u << 20})
        for (std::size_t dests : {1u, 5u, 10u, 60u})
            for (std::size_t lanes : {1u, 2u, 8u})
                for (bool checks : {false, true}) {
                    SCOPED_TRACE("limit " + std::to_string(limit) + ", " + std::to_string(dests) + " destinations, " +
                                 std::to_string(lanes) + " lanes" + (checks ? ", checked" : ""));
                    const TDescriptorShares s = ShareDescriptorsUnder(limit, dests, lanes, checks, 256, 8, 16);
                    TDescriptorShares least;
                    least.Folders = 2;
                    const std::size_t aside = DescriptorsKeptAside(limit);
                    if (DescriptorsHeld(least, dests, lanes, checks) + aside <= limit) {
                        EXPECT_LE(DescriptorsHeld(s, dests, lanes, checks) + aside, limit);
                    }
                    EXPECT_GE(s.Folders, 2u);
                    EXPECT_GE(s.SourceFiles, 1u);
                    EXPECT_GE(s.FilesInFlight, 1u);
                    if (!checks) {
                        EXPECT_EQ(s.ChecksHeld, 0u);
                    }
                    if (limit == 1u << 20) {
                        EXPECT_EQ(s.Folders, 16u);
                        EXPECT_EQ(s.SourceFiles, 256u);
                        EXPECT_EQ(s.ChecksHeld, checks ? 8u : 0u);
                        EXPECT_EQ(s.FilesInFlight, 16u);
                    }
                }
}

// The lines xxh128sum -c reads: "HEX  path", the path as bytes; one with a newline
// escaped as coreutils escapes it, the line starting with a backslash.
TEST(Checksums, LinesInTheFormXxh128sumReads)
{
    const THash128 h{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
    const std::string hex = "0123456789abcdeffedcba9876543210";
    struct Row { std::string path, line; };
    const Row rows[] = {
        {"a", hex + "  a\n"},
        {"sub/with space", hex + "  sub/with space\n"},
        {"back\\slash", hex + "  back\\slash\n"},
        {"caf\xE9", hex + "  caf\xE9\n"},
        {"new\nline", "\\" + hex + "  new\\nline\n"},
        {"both\\and\nnewline", "\\" + hex + "  both\\\\and\\nnewline\n"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ChecksumLine(row.path, h), row.line) << row.path;
    EXPECT_EQ(ChecksumList({{"a", h}, {"b", h}}), hex + "  a\n" + hex + "  b\n");
}

// A retry's lines merged into the list the run wrote: each file once, a file copied again
// in its old line's place, new ones after, escaped names told apart from plain ones.
TEST(Checksums, MergedListHoldsEachFileOnceWithItsNewestLine)
{
    const THash128 a{1, 1}, b{2, 2};
    const std::string ha = HexOf(a), hb = HexOf(b);
    struct Row {
        const char* name;
        std::string old;
        TSumLines fresh;
        std::string want;
    };
    const Row rows[] = {
        {"no list yet", "", {{"x", a}, {"d/y", b}}, ha + "  x\n" + hb + "  d/y\n"},
        {"new lines after the old", ha + "  x\n", {{"y", b}}, ha + "  x\n" + hb + "  y\n"},
        {"a file again: its line in place", ha + "  x\n" + ha + "  y\n", {{"x", b}},
         hb + "  x\n" + ha + "  y\n"},
        {"an old list without its last newline", ha + "  x", {{"y", b}}, ha + "  x\n" + hb + "  y\n"},
        {"an escaped name is another file than its plain spelling", ha + "  new\\nline\n", {{"new\nline", b}},
         ha + "  new\\nline\n" + "\\" + hb + "  new\\nline\n"},
        {"an escaped name again", "\\" + ha + "  new\\nline\n", {{"new\nline", b}},
         "\\" + hb + "  new\\nline\n"},
        {"nothing fresh: the list as it was", ha + "  x\n", {}, ha + "  x\n"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(MergedChecksumList(row.old, row.fresh), row.want) << row.name;
}

// Without --verify each list line is still the hash of that destination's own copy: a
// source rewritten in place (same size, its time put back) once the first copy is placed
// leaves no destination a line that its copy fails; a copy nothing can vouch for any more
// is a failure, "changed while copied", whichever destination the walk reached first.
TEST(Checksums, EachLineIsTheHashOfThatDestinationsCopy)
{
    // Rewrites the source once the first copy is in place.
    struct RewriteAfterFirstCopy : TWatchPlaced {
        std::string source;
        std::atomic<bool> rewritten{false};
        void Placed(const char* to) override
        {
            if (std::string(to) != "a.txt" || rewritten.exchange(true))
                return;
            struct stat st {};
            ::stat(source.c_str(), &st);
            const int fd = ::open(source.c_str(), O_WRONLY | O_CLOEXEC);
            const bool wrote = fd >= 0 && ::pwrite(fd, "version two", 11, 0) == 11;
            if (fd >= 0)
                ::close(fd);
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            EXPECT_TRUE(wrote && ::utimensat(AT_FDCWD, source.c_str(), times, 0) == 0);
        }
    };
    TTempDir t;
    WriteFile(t / "a.txt", "version one");
    MakeDirs(t / "d1");
    MakeDirs(t / "d2");
    RewriteAfterFirstCopy calls;
    calls.source = t / "a.txt";
    TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
    TRecordingDisplay display;
    TCopyJob job{{t / "a.txt"}, {t / "d1", t / "d2"}, sfOverwrite, false};
    job.Checksums = "SUMS";
    TRunResult r;
    {
        ScopedCalls scoped(&calls);
        r = RunCopy(job, prompt, display);
    }
    ASSERT_TRUE(calls.rewritten.load());
    ASSERT_EQ(r.Summary.Destinations.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string dest = t / (i == 0 ? "d1" : "d2");
        const std::string sums = Exists(dest + "/SUMS") ? ReadFile(dest + "/SUMS") : std::string();
        if (r.Summary.Destinations[i].Failed == 1) {
            EXPECT_EQ(sums.find("a.txt"), std::string::npos) << dest << ": a line for a copy that failed";
            continue;
        }
        TFd copy(::open((dest + "/a.txt").c_str(), O_RDONLY | O_CLOEXEC));
        THash128 own;
        ASSERT_EQ(HashFile(copy.Get(), own), 0);
        EXPECT_EQ(sums, ChecksumLine("a.txt", own)) << dest << " holds " << ReadFile(dest + "/a.txt");
    }
    for (const TFailure& f : r.Failures)
        EXPECT_EQ(f.Reason, tx::kReasonChanged) << f.Item;
}

// A writer that rewrites a block in place while the source is copied and puts its time
// back (touch -r, rsync --inplace -t) leaves the size and modification time as they were,
// but not the change time: the copy made meanwhile is "changed while copied", never
// verified, whichever way the walk reads the source (each destination on its own, or
// once for all of them).
TEST(Verify, ASourceRewrittenInPlaceWithItsTimePutBackIsChanged)
{
    // After the first read of the source's data, rewrites its last byte and puts the time back.
    struct RewriteWhileRead : ISysCalls {
        std::string source;
        std::atomic<bool> rewritten{false};
        void After(int fd)
        {
            char link[64], path[4096];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            const ssize_t k = ::readlink(link, path, sizeof path - 1);
            if (k <= 0 || std::string(path, static_cast<std::size_t>(k)) != source || rewritten.exchange(true))
                return;
            struct stat st {};
            ::fstat(fd, &st);
            const int out = ::open(source.c_str(), O_WRONLY | O_CLOEXEC);
            const bool wrote = out >= 0 && ::pwrite(out, "!", 1, st.st_size - 1) == 1;
            if (out >= 0)
                ::close(out);
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            EXPECT_TRUE(wrote && ::utimensat(AT_FDCWD, source.c_str(), times, 0) == 0);
        }
        ssize_t PRead(int fd, void* buf, size_t len, off_t at) override
        {
            const ssize_t n = ISysCalls::PRead(fd, buf, len, at);
            After(fd);
            return n;
        }
        ssize_t Read(int fd, void* buf, size_t len) override
        {
            const ssize_t n = ISysCalls::Read(fd, buf, len);
            After(fd);
            return n;
        }
        ssize_t CopyFileRange(int in, off_t* inAt, int out, off_t* outAt, size_t len) override
        {
            const ssize_t n = ISysCalls::CopyFileRange(in, inAt, out, outAt, len);
            After(in);
            return n;
        }
    };
    for (TReadSharing sharing : {TReadSharing::Never, TReadSharing::Always}) {
        TTempDir t;
        WriteFile(t / "big", std::string(3 << 20, 'x'));
        MakeDirs(t / "d1");
        MakeDirs(t / "d2");
        RewriteWhileRead calls;
        calls.source = t / "big";
        TRunResult r;
        {
            ScopedCalls scoped(&calls);
            r = Verified({t / "big"}, {t / "d1", t / "d2"}, sharing);
        }
        ASSERT_TRUE(calls.rewritten.load());
        EXPECT_NE(r.Status, TRunStatus::Done) << static_cast<int>(sharing);
        ASSERT_EQ(r.Summary.Destinations.size(), 2u);
        EXPECT_EQ(r.Summary.Destinations[0].Verified, 0u) << static_cast<int>(sharing) << ": copied while rewritten";
        bool changed = false;
        for (const TFailure& f : r.Failures)
            changed = changed || (f.Item == t / "big" && f.Reason == tx::kReasonChanged);
        EXPECT_TRUE(changed) << static_cast<int>(sharing);
    }
}

// Before a copy is read back its data is on the device: where the flush of the whole file
// system reaches every file, each copy's data alone is written out (no journal commit per
// file), and the file system is flushed once at the end.
TEST(Verify, EachCopysDataIsFlushedBeforeItIsReadBack)
{
    struct CountFlushes : ISysCalls {
        std::atomic<int> data{0}, full{0}, whole{0};
        std::mutex lock;
        std::string dests; // what the destinations' paths start with
        std::set<std::string> flushed;
        std::vector<std::string> readUnflushed;
        static std::string PathOf(int fd)
        {
            char link[64], path[4096];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            const ssize_t k = ::readlink(link, path, sizeof path - 1);
            return k > 0 ? std::string(path, static_cast<std::size_t>(k)) : std::string();
        }
        int FlushData(int fd) override
        {
            {
                std::lock_guard hold(lock);
                flushed.insert(PathOf(fd));
            }
            return ++data, ISysCalls::FlushData(fd);
        }
        ssize_t PRead(int fd, void* buf, size_t len, off_t at) override
        {
            if (at == 0) {
                const std::string path = PathOf(fd);
                std::lock_guard hold(lock);
                if (path.rfind(dests, 0) == 0 && !flushed.count(path))
                    readUnflushed.push_back(path);
            }
            return ISysCalls::PRead(fd, buf, len, at);
        }
        int FSync(int fd) override { return ++full, ISysCalls::FSync(fd); }
        int SyncFs(int fd) override { return ++whole, ISysCalls::SyncFs(fd); }
    } flushes;
    TTempDir t;
    MakeDirs(t / "src");
    MakeDirs(t / "d1");
    MakeDirs(t / "d2");
    WriteFile(t / "src/a", "a");
    WriteFile(t / "src/b", "bb");
    flushes.dests = t / "d";
    TRunResult r;
    {
        ScopedCalls seam(&flushes);
        r = Verified({t / "src"}, {t / "d1", t / "d2"});
    }
    EXPECT_EQ(r.Status, TRunStatus::Done);
    EXPECT_EQ(flushes.data.load(), 4) << "each copy's data";
    EXPECT_EQ(flushes.full.load(), 0);
    EXPECT_EQ(flushes.whole.load(), 2) << "each destination once at the end";
    EXPECT_EQ(flushes.flushed.size(), 4u);
    EXPECT_TRUE(flushes.readUnflushed.empty()) << "read back before its data was flushed: " << flushes.readUnflushed[0];
}

// A copy is read back from its device: its pages are dropped from the page cache first,
// so that none is cached at its first read; one page the cache must keep (mapped here)
// has it read past the cache instead. Either way the hash is the file's, and a direct
// read never asks for more than the file holds (the kernel would zero-fill the rest).
TEST(Verify, ACopyIsReadBackFromItsDevice)
{
    TTempDir t;
    struct statfs fs {};
    ASSERT_EQ(::statfs(t.Path().c_str(), &fs), 0);
    if (static_cast<unsigned long>(fs.f_type) == fstype::kTmpfs)
        GTEST_SKIP() << "the temporary folder is on tmpfs: its pages are the files, there is no device";
    std::string data(3 << 20, 'x');
    for (std::size_t i = 0; i < data.size(); i += 4096)
        data[i] = static_cast<char>(i / 4096);
    for (const auto& [name, size] : {std::pair{"big", data.size()}, std::pair{"small", std::size_t{5000}}})
        WriteFile(t / name, data.substr(0, size));
    ::sync();
    struct WatchReads : ISysCalls {
        long cachedAtStart = -1; // pages in the cache at the first read, where the kernel tells
        bool direct = false;     // the reads bypassed the cache
        size_t longest = 0;
        ssize_t PRead(int fd, void* buf, size_t len, off_t at) override
        {
            if (at == 0) {
                std::uint64_t range[2] = {0, 0}, pages[5] = {};
                cachedAtStart = ::syscall(451, fd, range, pages, 0) == 0 ? static_cast<long>(pages[0]) : -1;
                direct = (::fcntl(fd, F_GETFL) & O_DIRECT) != 0;
            }
            longest = std::max(longest, len);
            return ISysCalls::PRead(fd, buf, len, at);
        }
    };
    THasher h;
    h.Update(data.data(), data.size());
    const THash128 whole = h.Digest();
    {
        TFd fd(::open((t / "big").c_str(), O_RDONLY | O_CLOEXEC));
        WatchReads reads;
        THash128 got;
        {
            ScopedCalls seam(&reads);
            ASSERT_EQ(HashFile(fd.Get(), got, true), 0);
        }
        EXPECT_EQ(got, whole);
        if (reads.cachedAtStart < 0)
            GTEST_SKIP() << "this kernel cannot count a file's cached pages (cachestat, Linux 6.5)";
        EXPECT_EQ(reads.cachedAtStart, 0) << "pages of the copy still cached at its first read";
        EXPECT_FALSE(reads.direct) << "read past a cache that holds none of it";
    }
    for (const auto& [name, size] : {std::pair{"big", data.size()}, std::pair{"small", std::size_t{5000}}}) {
        SCOPED_TRACE(name);
        TFd fd(::open((t / name).c_str(), O_RDONLY | O_CLOEXEC));
        void* map = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd.Get(), 0);
        ASSERT_NE(map, MAP_FAILED);
        ASSERT_EQ(static_cast<const char*>(map)[0], data[0]); // a page the cache must keep
        WatchReads reads;
        THash128 got;
        {
            ScopedCalls seam(&reads);
            ASSERT_EQ(HashFile(fd.Get(), got, true), 0);
        }
        ::munmap(map, 4096);
        THasher part;
        part.Update(data.data(), size);
        EXPECT_EQ(got, part.Digest());
        if (!reads.direct)
            GTEST_SKIP() << "the temporary folder's file system refuses O_DIRECT";
        EXPECT_LE(reads.longest, (size + 4095) / 4096 * 4096) << "a direct read asked past the end";
    }
}

namespace {

TRunResult CheckedOnly(const std::vector<std::string>& sources, const std::vector<std::string>& dests,
                       const TPauseGate* pause = nullptr)
{
    return Ran(sources, dests, [&](TCopyJob& job) {
        job.VerifyOnly = true;
        job.Pause = pause;
    });
}

} // namespace

// The check of copies already there is the run's own walk: a tree far deeper than the
// descriptors the process may hold is checked as the copy handles it, what stands where a
// file's copy should be is named for what it is, and a paused check waits.
TEST(CheckOnly, DeepTreesLinksAndPauseAsTheCopyWalksThem)
{
    TTempDir t;
    std::string deep = t / "src";
    const int depth = 700;
    for (int i = 0; i < depth; ++i)
        deep += "/d";
    MakeDirs(deep);
    WriteFile(deep + "/leaf", "leaf");
    WriteFile(t / "src/top", "top");
    for (const char* d : {"c1", "c2"})
        MakeDirs(t / d);
    ASSERT_EQ(Ran({t / "src"}, {t / "c1", t / "c2"}, [](TCopyJob&) {}).Status, TRunStatus::Done);

    struct rlimit old {};
    ::getrlimit(RLIMIT_NOFILE, &old);
    struct rlimit low = old;
    low.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const TRunResult equal = CheckedOnly({t / "src"}, {t / "c1", t / "c2"});
    EXPECT_EQ(equal.Status, TRunStatus::Done) << (equal.Failures.empty() ? "" : FailureLine(equal.Failures[0]));
    ASSERT_EQ(equal.Summary.Destinations.size(), 2u);
    EXPECT_EQ(equal.Summary.Destinations[0].Verified, 2u);

    // A link where a file's copy should be is called a link, not a pipe or a device.
    ::unlink((t / "c2/src/top").c_str());
    ASSERT_EQ(::symlink("elsewhere", (t / "c2/src/top").c_str()), 0);
    TPauseGate pause;
    pause.Pause();
    std::atomic<bool> finished{false};
    std::thread resume([&] {
        pause.AwaitHeld(1); // the check holds at the gate before it looks at anything
        EXPECT_FALSE(finished.load());
        pause.Resume();
    });
    const TRunResult linked = CheckedOnly({t / "src"}, {t / "c1", t / "c2"}, &pause);
    finished = true;
    resume.join();
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(linked.Status, TRunStatus::Failures);
    auto f = std::find_if(linked.Failures.begin(), linked.Failures.end(),
                          [&](const TFailure& g) { return g.Item == t / "c2/src/top"; });
    ASSERT_NE(f, linked.Failures.end());
    EXPECT_EQ(f->Reason, tx::kReasonCopyIsLink);
    EXPECT_FALSE(f->SourceSide) << "the source is blamed";
}
