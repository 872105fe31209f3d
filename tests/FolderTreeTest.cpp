// The tree walkers: folder copy and emptying.
#include "CopyRun.h"
#include "Emptying.h"
#include "FolderTree.h"
#include "TestSupport.h"
#include "UserTexts.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

using namespace fanout;
using namespace fanout::test;
namespace tx = fanout::texts;

namespace {
// Gives the process's working directory, or an empty string when getcwd fails, for example on a
// path longer than PATH_MAX; the copy test compares it before and after the walk.
std::string Cwd()
{
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? buf : "";
}
} // namespace

// The source holds a hidden folder, an empty folder, a read-only folder, an odd name and a link to
// its own parent. The link must arrive as a link with the same target, not as a copy of what it
// points at.
TEST(CopyFolderTree, CopiesEverythingAndKeepsTheWorkingDirectory)
{
    TTempDir t;
    MakeDirs(t / "src/e");
    MakeDirs(t / "src/.hidden");
    MakeDirs(t / "src/ro");
    WriteFile(t / "src/a.txt", "a");
    WriteFile(t / "src/.hidden/h", "h");
    WriteFile(t / "src/ro/r", "r");
    ::chmod((t / "src/ro").c_str(), 0555);
    // This name holds a raw high byte and a newline, so any step that treats names as text lines
    // would lose it.
    std::string odd = std::string("bad\xff") + "name\nwith newline";
    WriteFile(t / ("src/" + odd), "odd");
    ASSERT_EQ(::symlink("..", (t / "src/loop").c_str()), 0); // would recurse forever if followed
    const std::string before = Cwd();

    TScriptedPrompt prompt;
    TRunContext run(prompt);
    // The source is written with a trailing slash, yet its contents still land under dst/src. With
    // no existing targets, sfRename has nothing to rename.
    EXPECT_TRUE(CopyFolderTree(t / "src/", t / "dst/src", sfRename, run));
    EXPECT_TRUE(run.Failures.empty());
    EXPECT_EQ(Cwd(), before);
    EXPECT_EQ(ReadFile(t / "dst/src/a.txt"), "a");
    EXPECT_TRUE(IsFolder(t / "dst/src/e"));
    EXPECT_EQ(ReadFile(t / "dst/src/.hidden/h"), "h");
    EXPECT_EQ(ReadFile(t / "dst/src/ro/r"), "r");
    EXPECT_EQ(ReadFile(t / ("dst/src/" + odd)), "odd");
    // readlink does not end the text with a null byte; the zeroed 16-byte buffer supplies one
    // after the two-character target, so EXPECT_STREQ can compare it.
    char link[16] = {};
    ASSERT_GT(::readlink((t / "dst/src/loop").c_str(), link, sizeof link), 0);
    EXPECT_STREQ(link, "..");
}

TEST(CopyFolderTree, AsksOncePerExistingTargetWithItsFullPath)
{
    TTempDir t;
    MakeDirs(t / "src/sub");
    MakeDirs(t / "dst/sub");
    for (const char* f : {"a", "b", "sub/c"}) {
        WriteFile(t / "src/" + f, "new");
        WriteFile(t / "dst/" + f, "old");
    }
    WriteFile(t / "src/fresh", "new");
    TScriptedPrompt prompt;
    // The answers are yes, no, yes, in walk order. The file "fresh" has no target, so it gets no
    // question.
    prompt.Expect(TPromptKind::Ask, tx::AskOverwrite(t / "dst/a"), true)
        .Expect(TPromptKind::Ask, tx::AskOverwrite(t / "dst/b"), false)
        .Expect(TPromptKind::Ask, tx::AskOverwrite(t / "dst/sub/c"), true);
    TRunContext run(prompt);
    CopyFolderTree(t / "src", t / "dst", sfAsk, run);
    EXPECT_EQ(ReadFile(t / "dst/a"), "new");
    EXPECT_EQ(ReadFile(t / "dst/b"), "old");
    EXPECT_EQ(ReadFile(t / "dst/sub/c"), "new");
    EXPECT_EQ(ReadFile(t / "dst/fresh"), "new");
}

// A FIFO is reported by its source path rather than opened, because opening a FIFO with no writer
// would block. The ordinary file beside it is still copied.
TEST(CopyFolderTree, SpecialFilesAreListedNotOpened)
{
    TTempDir t;
    MakeDirs(t / "src");
    ASSERT_EQ(::mkfifo((t / "src/pipe").c_str(), 0644), 0);
    WriteFile(t / "src/f", "f");
    TScriptedPrompt prompt;
    TRunContext run(prompt);
    CopyFolderTree(t / "src", t / "dst", sfOverwrite, run);
    ASSERT_EQ(run.Failures.size(), 1u);
    EXPECT_EQ(run.Failures[0].Item, t / "src/pipe");
    EXPECT_EQ(ReadFile(t / "dst/f"), "f");
}

// dst/sub is a link to another folder. The link is the one failure, nothing is written through it,
// and the top-level file still copies.
TEST(CopyFolderTree, ALinkedFolderInTheDestinationIsNotWrittenThrough)
{
    TTempDir t;
    MakeDirs(t / "src/sub");
    WriteFile(t / "src/sub/passwd", "mine");
    WriteFile(t / "src/top", "t");
    MakeDirs(t / "elsewhere");
    WriteFile(t / "elsewhere/passwd", "theirs");
    MakeDirs(t / "dst");
    ASSERT_EQ(::symlink((t / "elsewhere").c_str(), (t / "dst/sub").c_str()), 0);
    TScriptedPrompt prompt;
    TRunContext run(prompt);
    CopyFolderTree(t / "src", t / "dst", sfOverwrite, run);
    ASSERT_EQ(run.Failures.size(), 1u);
    EXPECT_EQ(run.Failures[0].Item, t / "dst/sub");
    EXPECT_EQ(ReadFile(t / "elsewhere/passwd"), "theirs");
    EXPECT_EQ(ReadFile(t / "dst/top"), "t");
}

// Kept folders stay but are emptied. "nested" survives only as the parent of a kept folder. The
// read-only file is still removed, since removing a file depends on its folder's permissions, not
// its own.
TEST(EmptyFolder, KeepsListedDestinationsWithOrWithoutSlash)
{
    TTempDir t;
    MakeDirs(t / "dst/sub");
    MakeDirs(t / "dst/other");
    MakeDirs(t / "dst/nested/kept");
    WriteFile(t / "dst/sub/x", "");
    WriteFile(t / "dst/other/y", "");
    WriteFile(t / "dst/z", "");
    WriteFile(t / "dst/nested/kept/w", "");
    WriteFile(t / "dst/ro", "");
    ::chmod((t / "dst/ro").c_str(), 0444);
    TScriptedPrompt prompt;
    TRunContext run(prompt);
    EmptyFolder(t / "dst", KeepSetOf({t / "dst", t / "dst/sub/", t / "dst/nested/kept"}), run);
    EXPECT_TRUE(run.Failures.empty());
    EXPECT_EQ(Names(t / "dst"), (std::vector<std::string>{"nested", "sub"}));
    EXPECT_TRUE(Names(t / "dst/sub").empty());
    EXPECT_EQ(Names(t / "dst/nested"), std::vector<std::string>{"kept"});
    EXPECT_TRUE(Names(t / "dst/nested/kept").empty());
}

TEST(EmptyFolder, TheFolderItselfStaysEvenWhenNotKept)
{
    TTempDir t;
    MakeDirs(t / "x/y");
    TScriptedPrompt prompt;
    TRunContext run(prompt);
    // The keep set is empty, yet the folder named itself is not removed.
    EmptyFolder(t / "x", {}, run);
    EXPECT_TRUE(IsFolder(t / "x"));
    EXPECT_TRUE(Names(t / "x").empty());
}

TEST(EmptyFolder, LinksAreRemovedNeverFollowed)
{
    TTempDir t;
    MakeDirs(t / "outside/deep");
    WriteFile(t / "outside/deep/precious", "p");
    WriteFile(t / "outside/file", "p");
    MakeDirs(t / "dst/sub");
    // Both links are removed as links; their targets outside the folder must stay untouched.
    ASSERT_EQ(::symlink((t / "outside").c_str(), (t / "dst/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink((t / "outside/file").c_str(), (t / "dst/sub/filelink").c_str()), 0);
    std::string odd = std::string("\xfe\n");
    WriteFile(t / ("dst/" + odd), "");
    TScriptedPrompt prompt;
    TRunContext run(prompt);
    EmptyFolder(t / "dst/", {}, run);
    EXPECT_TRUE(run.Failures.empty());
    EXPECT_TRUE(Names(t / "dst").empty());
    EXPECT_EQ(ReadFile(t / "outside/deep/precious"), "p");
    EXPECT_EQ(ReadFile(t / "outside/file"), "p");
}

TEST(EmptyFolder, MissingFolderAndRoot)
{
    TScriptedPrompt prompt;
    TRunContext run(prompt);
    // A missing folder is nothing to empty and adds no failure. The root, however, is refused and
    // recorded once.
    EmptyFolder("/nonexistent-fanout-folder/", {}, run);
    EXPECT_TRUE(run.Failures.empty());
    EmptyFolder("/", {}, run);
    ASSERT_EQ(run.Failures.size(), 1u);
    EXPECT_EQ(run.Failures[0].Reason, tx::kReasonRootRefused);
}

TEST(EmptyFolder, ALinkedDestinationIsEmptiedWhereItPoints)
{
    TTempDir t;
    MakeDirs(t / "real/sub");
    ASSERT_EQ(::symlink((t / "real").c_str(), (t / "alias").c_str()), 0);
    TScriptedPrompt prompt;
    TRunContext run(prompt);
    // The folder is named through a link with a slash, so the contents of the folder it points to
    // are removed, while the link itself stays.
    EmptyFolder(t / "alias/", KeepSetOf({t / "alias/"}), run);
    EXPECT_TRUE(Names(t / "real").empty());
    EXPECT_TRUE(Exists(t / "alias"));
}
