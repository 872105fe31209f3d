// Counting what emptying would remove, for the warning of the empty-now command: the
// count is what EmptyFolder then deletes, links are counted and not followed, another
// destination and a mount inside are not counted, the limit stops the walk.
#include "EmptyCount.h"
#include "Emptying.h"
#include "FolderTree.h"
#include "TestSupport.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fanout;
using namespace fanout::test;

namespace {

// Every entry below folder, not following links.
std::uint64_t EntriesBelow(const std::string& folder)
{
    std::uint64_t n = 0;
    for (const std::string& name : Names(folder)) {
        ++n;
        struct stat st {};
        const std::string path = folder + "/" + name;
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            n += EntriesBelow(path);
    }
    return n;
}

} // namespace

TEST(CountToEmpty, CountsWhatEmptyingRemoves)
{
    TTempDir t;
    MakeDirs(t / "d/b/e");
    MakeDirs(t / "d/empty");
    WriteFile(t / "d/a", "a");
    WriteFile(t / "d/b/c", "c");
    WriteFile(t / "d/b/e/f", "f");
    MakeDirs(t / "outside/x");
    WriteFile(t / "outside/x/y", "");
    ASSERT_EQ(::symlink((t / "outside").c_str(), (t / "d/link").c_str()), 0);
    ASSERT_EQ(::symlink("..", (t / "d/b/loop").c_str()), 0);
    std::string deep = t / "d/deep";
    for (int i = 0; i < 40; ++i) // deeper than the folders a walk keeps open
        deep += "/l";
    MakeDirs(deep);

    const TEmptyCount count = CountToEmpty(t / "d", {}, 1'000'000);
    EXPECT_TRUE(count.Complete);
    EXPECT_EQ(count.Error, 0);
    // a, b, b/c, b/e, b/e/f, b/loop, empty, link, deep and its 40 levels.
    EXPECT_EQ(count.Items, 9u + 40u);
    EXPECT_EQ(count.Items, EntriesBelow(t / "d"));

    TScriptedPrompt prompt;
    TRunContext run(prompt);
    EmptyFolder(t / "d", {}, run);
    EXPECT_TRUE(run.Failures.empty());
    EXPECT_TRUE(Names(t / "d").empty()) << "the count was of what emptying removed";
    EXPECT_EQ(Names(t / "outside/x"), std::vector<std::string>{"y"}) << "the link was not followed";
}

TEST(CountToEmpty, AnotherDestinationInsideIsCountedOnce)
{
    TTempDir t;
    MakeDirs(t / "d/inner/sub");
    WriteFile(t / "d/inner/sub/f", "");
    WriteFile(t / "d/inner/g", "");
    WriteFile(t / "d/h", "");
    const TKeepSet keep = KeepSetOf({t / "d", t / "d/inner"});
    // Emptying d empties inner too (it stays): what it holds is counted once, under d.
    TEmptyCounter counter(keep);
    EXPECT_EQ(counter.Count(t / "d", 100).Items, 4u) << "h, and inner's sub, sub/f and g";
    EXPECT_EQ(counter.Count(t / "d/inner", 100).Items, 0u) << "emptied with d already";
    EXPECT_EQ(CountToEmpty(t / "d/inner", keep, 100).Items, 3u) << "on its own";
    // Through a link the user listed, as emptying opens it.
    ASSERT_EQ(::symlink((t / "d").c_str(), (t / "listed").c_str()), 0);
    EXPECT_EQ(CountToEmpty(t / "listed", keep, 100).Items, 4u);
}

TEST(CountToEmpty, LimitAndMissingFolder)
{
    TTempDir t;
    MakeDirs(t / "d/sub");
    for (int i = 0; i < 10; ++i)
        WriteFile(t / ("d/sub/f" + std::to_string(i)), "");
    const TEmptyCount limited = CountToEmpty(t / "d", {}, 4);
    EXPECT_EQ(limited.Items, 4u);
    EXPECT_FALSE(limited.Complete);
    const TEmptyCount exact = CountToEmpty(t / "d", {}, 11);
    EXPECT_EQ(exact.Items, 11u);
    EXPECT_TRUE(exact.Complete) << "a limit reached by the last item is no shortfall";

    const TEmptyCount missing = CountToEmpty(t / "absent", {}, 10);
    EXPECT_EQ(missing.Items, 0u);
    EXPECT_TRUE(missing.Complete);
    EXPECT_EQ(missing.Error, 0);
    WriteFile(t / "file", "");
    const TEmptyCount notFolder = CountToEmpty(t / "file", {}, 10);
    EXPECT_EQ(notFolder.Error, ENOTDIR);
    EXPECT_FALSE(notFolder.Complete);
}

TEST(CountToEmpty, AMountInsideIsNotCounted)
{
    TTempDir t;
    MakeDirs(t / "d/mnt");
    WriteFile(t / "d/a", "");
    if (::mount("tmpfs", (t / "d/mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    WriteFile(t / "d/mnt/inside", "");
    const TEmptyCount count = CountToEmpty(t / "d", {}, 100);
    ::umount((t / "d/mnt").c_str());
    EXPECT_EQ(count.Items, 1u) << "a; the mount point stays and what it holds is another file system's";
}
