// The space check before a run: destinations grouped by file system, what the run may add
// against what is free, never an all-clear where the copy would not fit, what emptying
// first frees counted only where it is really freed, and the warning's text.
#include "Plan.h"
#include "SpaceCheck.h"
#include "TestSupport.h"
#include "UserTexts.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace fanout;
using namespace fanout::test;
namespace tx = fanout::texts;

namespace {

// A small tmpfs for the length of a test.
class TTmpfs {
public:
    TTmpfs(const std::string& at, const std::string& size) : at_(at)
    {
        MakeDirs(at);
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0)
            mounted_ = true;
        else
            why_ = std::strerror(errno);
    }
    ~TTmpfs()
    {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }
    std::string operator/(const std::string& rel) const { return at_ + "/" + rel; }
    std::uint64_t Free() const
    {
        struct statvfs vfs {};
        ::statvfs(at_.c_str(), &vfs);
        return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    }

private:
    std::string at_;
    bool mounted_ = false;
    std::string why_;
};

std::vector<std::string> DestinationsOf(const std::vector<TSpaceShortfall>& shortfalls)
{
    std::vector<std::string> out;
    for (const TSpaceShortfall& s : shortfalls)
        out.push_back(s.Destination);
    return out;
}

} // namespace

// Two destinations on one small file system need twice the room; one on a large disk
// beside them is not short; short ones come in list order, whatever the grouping.
TEST(SpaceCheck, GroupsDestinationsByFileSystem)
{
    TTempDir t;
    TTmpfs small(t / "small", "1m");
    if (!small.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (" << small.Why() << ")";
    MakeDirs(small / "a");
    MakeDirs(small / "b");
    MakeDirs(t / "big");
    WriteFile(t / "src.bin", std::string(600 * 1024, 'x'));
    const TPlan plan = BuildPlan({t / "src.bin"});
    const std::uint64_t each = 600 * 1024 + 4096; // the bytes, and one page for the entry

    struct TRow {
        std::vector<std::string> Destinations;
        std::vector<std::string> Short;
        std::uint64_t Needed;
    } rows[] = {
        {{small / "a"}, {}, 0},
        {{small / "a", small / "b"}, {small / "a", small / "b"}, 2 * each},
        {{small / "a", t / "big", small / "b"}, {small / "a", small / "b"}, 2 * each},
        {{t / "big", small / "b", t / "big/."}, {}, 0},
    };
    for (const TRow& row : rows) {
        const auto shortfalls = CheckSpace(plan, row.Destinations);
        EXPECT_EQ(DestinationsOf(shortfalls), row.Short) << row.Destinations.size() << " destinations";
        for (const TSpaceShortfall& s : shortfalls) {
            EXPECT_EQ(s.Needed, row.Needed) << s.Destination;
            EXPECT_EQ(s.Free, small.Free()) << s.Destination;
        }
    }
}

// A file system that reports no size (ramfs; a tmpfs mounted without a limit) has free
// space unknown, not none: no destination there is ever short, with or without emptying.
TEST(SpaceCheck, AFileSystemWithoutASizeIsNeverShort)
{
    TTempDir t;
    WriteFile(t / "src.bin", std::string(100 * 1024, 'x'));
    const TPlan plan = BuildPlan({t / "src.bin"});
    int tried = 0;
    for (const auto& [type, options] : {std::pair<const char*, const char*>{"ramfs", ""}, {"tmpfs", "size=0"}}) {
        const std::string at = t / type;
        MakeDirs(at);
        if (::mount(type, at.c_str(), type, 0, options) != 0)
            continue;
        struct statvfs vfs {};
        ::statvfs(at.c_str(), &vfs);
        if (vfs.f_blocks == 0) {
            ++tried;
            MakeDirs(at + "/d");
            WriteFile(at + "/d/old", "old");
            EXPECT_EQ(DestinationsOf(CheckSpace(plan, {at + "/d"})), std::vector<std::string>{}) << type;
            EXPECT_EQ(DestinationsOf(CheckSpace(plan, {at + "/d"}, true)), std::vector<std::string>{}) << type;
        }
        ::umount2(at.c_str(), MNT_DETACH);
    }
    if (tried == 0)
        GTEST_SKIP() << "cannot mount a file system without a size here (ramfs, or tmpfs size=0)";
}

// Guards against an all-clear for a copy that does not fit: a tree of small files takes
// a page each on tmpfs, far more than its bytes. With the space left one page short of
// what the copy really took, the check must warn.
TEST(SpaceCheck, NeverPassesACopyThatDoesNotFit)
{
    TTempDir t;
    TTmpfs small(t / "small", "2m");
    if (!small.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (" << small.Why() << ")";
    for (int f = 0; f < 6; ++f) {
        MakeDirs(t / "src/f" + std::to_string(f) + "/deeper");
        for (int i = 0; i < 12; ++i)
            WriteFile(t / "src/f" + std::to_string(f) + "/" + std::to_string(i), std::string(i * 700 + 1, 'x'));
        ASSERT_EQ(::symlink("0", (t / "src/f" + std::to_string(f) + "/link").c_str()), 0);
    }
    const TPlan plan = BuildPlan({t / "src"});

    const std::uint64_t before = small.Free();
    ASSERT_EQ(std::system(("cp -a '" + t / "src" + "' '" + small / "measure" + "'").c_str()), 0);
    const std::uint64_t taken = before - small.Free();
    ASSERT_EQ(std::system(("rm -rf '" + small / "measure" + "'").c_str()), 0);
    ASSERT_EQ(small.Free(), before);
    // Fill the disk until one page less than the copy took is free.
    MakeDirs(small / "d");
    WriteFile(small / "filler", std::string(before - taken + 4096, 'f'));
    ASSERT_LT(small.Free(), taken);
    ASSERT_NE(std::system(("cp -a '" + t / "src" + "' '" + small / "d/src" + "' 2>/dev/null").c_str()), 0)
        << "the fixture: the copy must not fit";

    const auto shortfalls = CheckSpace(plan, {small / "d"});
    ASSERT_EQ(DestinationsOf(shortfalls), std::vector<std::string>{small / "d"});
    EXPECT_GE(shortfalls[0].Needed, taken);
}

// With emptying first, what a destination holds is freed before it is filled again; but
// only for that destination, only blocks no other name keeps, and a listed destination
// inside another is counted once.
TEST(SpaceCheck, EmptyingFirstCountsWhatItFrees)
{
    TTempDir t;
    TTmpfs small(t / "small", "1m");
    if (!small.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (" << small.Why() << ")";
    WriteFile(t / "src.bin", std::string(500 * 1024, 'x'));
    const TPlan plan = BuildPlan({t / "src.bin"});
    MakeDirs(small / "old/inner");
    MakeDirs(small / "fresh");
    MakeDirs(small / "linked");
    WriteFile(small / "old/inner/last-week.bin", std::string(700 * 1024, 'o'));

    struct TRow {
        const char* What;
        std::vector<std::string> Destinations;
        bool EmptyFirst;
        std::vector<std::string> Short;
    } rows[] = {
        {"refreshed in place", {small / "old"}, true, {}},
        {"without emptying it does not fit", {small / "old"}, false, {small / "old"}},
        {"the freed room pays for its own destination only", {small / "old", small / "fresh"}, true,
         {small / "old", small / "fresh"}},
        {"a nested destination's content is freed once", {small / "old", small / "old/inner"}, true,
         {small / "old", small / "old/inner"}},
    };
    for (const TRow& row : rows)
        EXPECT_EQ(DestinationsOf(CheckSpace(plan, row.Destinations, row.EmptyFirst)), row.Short) << row.What;

    // A file another name keeps alive frees nothing.
    ASSERT_EQ(::rename((small / "old/inner/last-week.bin").c_str(), (small / "linked/last-week.bin").c_str()), 0);
    ASSERT_EQ(::link((small / "linked/last-week.bin").c_str(), (small / "old/hard-link.bin").c_str()), 0);
    EXPECT_EQ(DestinationsOf(CheckSpace(plan, {small / "old"}, true)), std::vector<std::string>{small / "old"})
        << "a hard-linked file stays on the disk";
}

TEST(SpaceCheck, WarningNamesEachShortDestinationWithNeededAndFree)
{
    const std::vector<TSpaceShortfall> shortfalls = {
        {"/media/stick-1/", 1258291, 1048576},      // 1.2 MiB needed, 1.0 MiB free
        {"/media/caf\xe9 %s/", 3 * 1073741824ull + 1, 3 * 1073741824ull - 1},
    };
    EXPECT_EQ(SpaceWarningText(shortfalls), std::string(tx::kSpaceShortHead) +
                                                "\n/media/stick-1/：需要 1.2 MiB，可用 1.0 MiB"
                                                "\n/media/caf\\xE9 %s/：需要 3.1 GiB，可用 2.9 GiB\n" +
                                                tx::kSpaceShortAsk);
}

TEST(SpaceCheck, BytesRoundNeededUpAndFreeDown)
{
    struct TRow {
        std::uint64_t Bytes;
        const char* Down;
        const char* Up;
    } rows[] = {
        {0, "0 B", "0 B"},
        {1023, "1023 B", "1023 B"},
        {1024, "1.0 KiB", "1.0 KiB"},
        {1025, "1.0 KiB", "1.1 KiB"},
        {1536, "1.5 KiB", "1.5 KiB"},
        {1048575, "1023.9 KiB", "1024.0 KiB"},
        {1048576, "1.0 MiB", "1.0 MiB"},
        {5ull << 30, "5.0 GiB", "5.0 GiB"},
        {(5ull << 40) + 1, "5.0 TiB", "5.1 TiB"},
        {UINT64_MAX, "15.9 EiB", "16.0 EiB"},
    };
    for (const TRow& row : rows) {
        EXPECT_EQ(tx::BytesRounded(row.Bytes, false), row.Down) << row.Bytes;
        EXPECT_EQ(tx::BytesRounded(row.Bytes, true), row.Up) << row.Bytes;
    }
}
