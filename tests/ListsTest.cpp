// Path lists, subfolder expansion and list files.
#include "Intake.h"
#include "ListFile.h"
#include "PathList.h"
#include "SubfolderExpansion.h"
#include "TestSupport.h"
#include "UserTexts.h"

#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

using namespace fanout;
using namespace fanout::test;
namespace tx = fanout::texts;

TEST(PathList, DuplicateRuleRemoveAndAppend)
{
    TPathList list;
    EXPECT_TRUE(list.Add("/srv/a.txt"));
    EXPECT_FALSE(list.Add("/srv/a.txt"));
    EXPECT_TRUE(list.Add("/srv/A.txt")) << "names are case-sensitive";
    EXPECT_TRUE(list.Add("/data"));
    EXPECT_TRUE(list.Add("/data/")) << "with and without the slash are two entries";
    // With four entries the valid indices run 0 to 3, so both -1 and 4 are refused and nothing is
    // removed.
    EXPECT_FALSE(list.RemoveAt(-1));
    EXPECT_FALSE(list.RemoveAt(4));
    EXPECT_EQ(list.size(), 4u);

    list.Append("/srv/a.txt"); // drops are appended without the check
    EXPECT_EQ(list.size(), 5u);
    // Before this removal the list holds /srv/a.txt, /srv/A.txt, /data, /data/ and the appended
    // /srv/a.txt; dropping index 0 moves that copy to index 3, where Contains still finds it.
    EXPECT_TRUE(list.RemoveAt(0));
    EXPECT_TRUE(list.Contains("/srv/a.txt")) << "the appended copy is still listed";
    EXPECT_TRUE(list.RemoveAt(3));
    EXPECT_FALSE(list.Contains("/srv/a.txt"));
    // Once no copy remains, Add accepts the name again, so the duplicate check looks only at what
    // is listed now.
    EXPECT_TRUE(list.Add("/srv/a.txt"));
    list.Clear();
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(list.Contains("/data"));
}

TEST(PathList, SourceFolderGetsSlashRootGetsNotice)
{
    TPathList list;
    TScriptedPrompt prompt;
    // The notice is scripted before the calls, because adding the root "/" below raises it and
    // returns false, leaving only "/work/".
    prompt.Expect(TPromptKind::Notice, tx::kDriveRefused);
    EXPECT_TRUE(AddSourceFolder(list, "/work", prompt));
    EXPECT_FALSE(AddSourceFolder(list, "/", prompt));
    EXPECT_EQ(list.Items(), std::vector<std::string>{"/work/"});
}

// What a typed or handed-over name becomes in a list, the same in the window and the CLI.
TEST(Intake, NamesAreCleanedTheSameWayEverywhere)
{
    // Each case gives a typed name, the folder it is taken from (empty: none), and its listed
    // form: repeated slashes and "." parts go, ".." stays, a trailing slash survives, and a
    // relative name is joined to the folder, so "D/" from /home/u becomes "/home/u/D/".
    const struct {
        const char* name;
        const char* here;
        const char* listed;
    } cases[] = {
        {"a//b/./c/", "", "a/b/c/"},  {"./D/.", "", "D"},         {"D/", "/home/u", "/home/u/D/"},
        {"/x/../y", "/home/u", "/x/../y"}, {".", "", "."},        {"//", "", "/"},
        {"./", "/srv", "/srv/"},       {"a/.hidden/./b", "", "a/.hidden/b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ListPathOf(c.name, c.here), c.listed) << c.name << " from " << c.here;
}

// Named inputs: the root refused with the notice, a folder with its "/", a missing name an
// error; drops onto the destinations pass files over and keep folders for expansion.
TEST(Intake, NamedAndDroppedInputs)
{
    TTempDir t;
    WriteFile(t / "f", "");
    MakeDirs(t / "d");
    TPathList sources;
    TScriptedPrompt prompt;
    prompt.Expect(TPromptKind::Notice, tx::kDriveRefused);
    // The root gets the drive notice and is marked refused rather than added.
    EXPECT_TRUE(AddNamedSource(sources, "/", prompt).Refused);
    EXPECT_TRUE(AddNamedSource(sources, t / "d", prompt).Added);
    EXPECT_TRUE(AddNamedSource(sources, t / "f", prompt).Added);
    EXPECT_FALSE(AddNamedSource(sources, t / "f", prompt).Added) << "a duplicate is left out";
    EXPECT_EQ(AddNamedSource(sources, t / "none", prompt).Error, ENOENT);
    // Only the folder was given its slash; the file stays as named, and the refused, duplicate and
    // missing names left nothing behind.
    EXPECT_EQ(sources.Items(), (std::vector<std::string>{t / "d/", t / "f"}));

    // A destination must be a folder: a file gives ENOTDIR and a missing name ENOENT, and neither
    // yields a folder.
    EXPECT_EQ(NamedDestination(t / "d").Folder, t / "d/");
    EXPECT_EQ(NamedDestination(t / "f").Error, ENOTDIR);
    EXPECT_EQ(NamedDestination(t / "none").Error, ENOENT);

    TPathList dests;
    // A second drive notice is scripted for the "/" in the drop below.
    prompt.Expect(TPromptKind::Notice, tx::kDriveRefused);
    // With the flag false the drop returns nothing: the root is refused, the file is passed over,
    // and the folder is listed with its slash.
    EXPECT_TRUE(DropOnDestinations(dests, {"/", t / "f", t / "d"}, false, prompt).empty());
    EXPECT_EQ(dests.Items(), std::vector<std::string>{t / "d/"});
    // With the flag true the dropped folder comes back in the result for expansion, here d/, which
    // the drop before already listed.
    EXPECT_EQ(DropOnDestinations(dests, {t / "d"}, true, prompt), std::vector<std::string>{t / "d/"});
}

class Expansion : public ::testing::Test {
protected:
    TTempDir t;
    // root ends with a slash, so Rel strips it whole and the root folder itself shows as the empty
    // string.
    std::string root = t.Path() + "/t/";
    void SetUp() override
    {
        for (const char* d : {"t/b/c", "t/a", "t/.h/inner", "t/lost+found/x", "t/.Trash-1000/y", "t/elsewhere"})
            MakeDirs(t / d);
        // A link to a folder inside the tree, which the expected lists show is neither listed nor
        // entered.
        MakeLink((t / "t/a").c_str(), t / "t/b/link");
    }
    std::vector<std::string> Rel(const TDirList& list)
    {
        std::vector<std::string> out;
        for (auto& p : list.Items())
            out.push_back(p.substr(root.size()));
        return out;
    }
};

TEST_F(Expansion, DepthFirstInNameOrderWithoutSystemFolders)
{
    TDirList list;
    int hooks = 0;
    IndexDisk(list, root, [&] { ++hooks; });
    // The root comes first, then each folder followed by its own subfolders, names in byte order
    // (".h" before "a"); lost+found, .Trash-1000 and the link are left out.
    EXPECT_EQ(Rel(list), (std::vector<std::string>{"", ".h/", ".h/inner/", "a/", "b/", "b/c/", "elsewhere/"}));
    // The hook runs once per listed folder: seven entries, seven calls.
    EXPECT_EQ(hooks, 7);
}

// A mount point below the folder (here a bind mount) is neither listed nor entered, at
// any depth limit, and is named once for the notice.
TEST_F(Expansion, StaysOnTheFolderFileSystem)
{
    MakeDirs(root + "b/mnt");
    MakeDirs(root + "outside/deeper");
    if (::mount((root + "outside").c_str(), (root + "b/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mounts are not allowed here (" << std::strerror(errno) << ")";
    TDirList all, two;
    std::vector<Path> left, leftTwo;
    IndexDisk(all, root, {}, &left);
    IndexDisk2(two, root, 2, {}, &leftTwo);
    ::umount2((root + "b/mnt").c_str(), MNT_DETACH);
    for (const auto& p : all.Items())
        EXPECT_EQ(p.find("mnt"), std::string::npos) << p;
    for (const auto& p : two.Items())
        EXPECT_EQ(p.find("mnt"), std::string::npos) << p;
    // The mount point is named once, with its slash, whether the walk is unlimited or stops at
    // depth 2.
    EXPECT_EQ(left, std::vector<Path>{root + "b/mnt/"});
    EXPECT_EQ(leftTwo, std::vector<Path>{root + "b/mnt/"});
    // The notice is the fixed heading followed by each left-out mount point on its own line.
    EXPECT_EQ(MountsLeftOutNotice(left), std::string(texts::kMountsLeftOut) + "\n" + root + "b/mnt/");
}

TEST_F(Expansion, LevelsAndAlreadyListed)
{
    TDirList one;
    IndexDisk2(one, root, 1);
    // Depth 1 lists the root and its direct subfolders only; depth 0 lists just the root, and a
    // negative depth lists nothing.
    EXPECT_EQ(Rel(one), (std::vector<std::string>{"", ".h/", "a/", "b/", "elsewhere/"}));
    TDirList zero;
    IndexDisk2(zero, root, 0);
    EXPECT_EQ(Rel(zero), std::vector<std::string>{""});
    TDirList negative;
    IndexDisk2(negative, root, -1);
    EXPECT_TRUE(negative.empty());

    // Indexing into a list that already holds entries appends only the new folders, after the old
    // ones, so .h/inner/ and b/c/ land at the end rather than in walk order.
    IndexDisk(one, root);
    EXPECT_EQ(Rel(one), (std::vector<std::string>{"", ".h/", "a/", "b/", "elsewhere/", ".h/inner/", "b/c/"}));
}

TEST(ListFileFormat, WritesEveryEntryWithCrLf)
{
    // Every entry, the last included, ends in CR LF, and bytes that are not valid text are written
    // as they are.
    EXPECT_EQ(ListFileBytes({"/a/one", "/b/two/"}), "/a/one\r\n/b/two/\r\n");
    EXPECT_EQ(ListFileBytes({std::string("/bad\xff")}), "/bad\xff\r\n");
}

TEST(ListFileFormat, ReadsAllLineEndings)
{
    using V = std::vector<std::string>;
    struct Row { std::string bytes; V lines; };
    // CR LF, LF and lone CR each end a line, a last line without an ending still counts, and an
    // empty line between two others is kept as "".
    const Row rows[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {std::string("a\r\nb\0c\r\nd", 9), {"a", std::string("b\0c", 3), "d"}}, // for the imports to refuse
        {"", {}},
        // A UTF-8 byte order mark counts only at the very start.
        {"\xEF\xBB\xBF/a\r\n/b\r\n", {"/a", "/b"}},
        {"\xEF\xBB\xBF", {}},
        {"\xEF\xBB\xBF\xEF\xBB\xBF/a", {"\xEF\xBB\xBF/a"}},
        {"/a\n\xEF\xBB\xBF/b", {"/a", "\xEF\xBB\xBF/b"}},
        {"\xEF\xBB/a", {"\xEF\xBB/a"}},
    };
    // Each row's bytes are shown on failure, so the broken case is named.
    for (const Row& row : rows)
        EXPECT_EQ(ParseListFile(row.bytes), row.lines) << row.bytes;
}

TEST(ListFileFiles, ExportAndBothImports)
{
    TTempDir t;
    MakeDirs(t / "d1");
    MakeDirs(t / "d2");
    WriteFile(t / "f", "");

    TScriptedPrompt prompt;
    prompt.Expect(TPromptKind::Notice, tx::kFileListEmpty);
    bool asked = false;
    // An empty list gets the given notice and returns false before the dialog callback is ever
    // called.
    EXPECT_FALSE(ExportList(TPathList{}, tx::kFileListEmpty, prompt, [&] {
        asked = true;
        return std::optional<std::string>();
    }));
    EXPECT_FALSE(asked) << "an empty list opens no dialog";

    TPathList sources;
    sources.Add(t / "f");
    sources.Add(t / "d1/");
    ASSERT_TRUE(ExportList(sources, tx::kFileListEmpty, prompt, [&] { return std::optional(t / "file.lst"); }));
    // Entries are written in list order, each with CR LF.
    EXPECT_EQ(ReadFile(t / "file.lst"), t / "f\r\n" + t / "d1/\r\n");

    // Saved by an editor that starts files with a byte order mark; blank lines are no entries.
    WriteFile(t / "src.lst", "\xEF\xBB\xBF" + t / "f\n" + t / "missing\n\n" + t / "d1\n" + t / "f\n" +
                                 t / "gone\xff\n");
    TFileList files;
    prompt.Expect(TPromptKind::Notice, tx::kFilesMissing);
    bool missing = false;
    // Two are added, f and d1: the blank line is skipped, the second f is a duplicate, and the
    // missing and the 0xFF-ending names are counted as missing.
    EXPECT_EQ(ImportFileList(files, t / "src.lst", prompt, &missing), 2);
    EXPECT_TRUE(missing);
    EXPECT_EQ(files.Items(), (std::vector<std::string>{t / "f", t / "d1"}));
    // The details name each missing entry on its own line, with the 0xFF byte written out as the
    // text \xFF.
    EXPECT_EQ(prompt.LastDetails, t / "missing\n" + t / "gone\\xFF") << "each missing entry named, shown safely";

    TDirList dirs;
    dirs.Add(t / "d1");
    WriteFile(t / "only-listed.lst", t / "d1\r\n\r\n");
    // Every entry is already listed, so nothing is added, nothing is missing and no notice is
    // raised.
    EXPECT_EQ(ImportDirList(dirs, t / "only-listed.lst", prompt, {}, &missing), 0); // no notice expected
    EXPECT_FALSE(missing);
    prompt.Expect(TPromptKind::Notice, tx::kFilesMissing);
    // Re-importing the same file adds nothing, yet its missing entries raise the notice again.
    EXPECT_EQ(ImportFileList(files, t / "src.lst", prompt, &missing), 0) << "nothing new, and the notice again";

    WriteFile(t / "dir.lst", t / "d2\r\n" + t / "gone\r\n" + t / "f\r\n");
    prompt.Expect(TPromptKind::Notice, tx::kDirsMissing);
    int added = 0;
    // Only d2 is added, and the callback runs once for it; gone is absent and f is a file, so both
    // count as missing.
    EXPECT_EQ(ImportDirList(dirs, t / "dir.lst", prompt, [&] { ++added; }, &missing), 1);
    EXPECT_TRUE(missing);
    EXPECT_EQ(added, 1);
    EXPECT_EQ(prompt.LastDetails, t / "gone\n" + t / "f") << "a file is no folder to copy into";
    EXPECT_EQ(dirs.Items(), (std::vector<std::string>{t / "d1", t / "d2"})) << "kept as written, no slash added";
}

// A line holding a NUL byte names no path: cut at the NUL it would name another file. It is
// refused and named in its own notice, and the lines around it are taken.
TEST(ListFileFiles, ALineWithANulByteIsRefusedAndNamed)
{
    TTempDir t;
    MakeDirs(t / "d1");
    MakeDirs(t / "d1x");
    WriteFile(t / "f", "");
    WriteFile(t / "fx", "");
    // The middle line holds a NUL between fx and tail, so cut at the NUL it would name the
    // existing file fx.
    WriteFile(t / "src.lst", t / "f\r\n" + t / "fx" + std::string(1, '\0') + "tail\r\n" + t / "d1\r\n");
    TScriptedPrompt prompt;
    prompt.Expect(TPromptKind::Notice, tx::kListLinesWithNul);
    TFileList files;
    bool missing = false;
    // The NUL line is refused, yet f and d1 around it are taken, and the refusal also sets
    // missing.
    EXPECT_EQ(ImportFileList(files, t / "src.lst", prompt, &missing), 2);
    EXPECT_TRUE(missing);
    EXPECT_EQ(files.Items(), (std::vector<std::string>{t / "f", t / "d1"})) << "not " << t / "fx";
    EXPECT_EQ(prompt.LastDetails, t / "fx\\x00tail");

    WriteFile(t / "dir.lst", t / "d1" + std::string(1, '\0') + "x\r\n" + t / "gone\r\n" + t / "d1x\r\n");
    prompt.Expect(TPromptKind::Notice, tx::kDirsMissing);
    prompt.Expect(TPromptKind::Notice, tx::kListLinesWithNul);
    TDirList dirs;
    // Only d1x is added; the missing-folders notice comes first and the NUL notice last, so
    // LastDetails holds the NUL line with the NUL written as \x00.
    EXPECT_EQ(ImportDirList(dirs, t / "dir.lst", prompt, {}, &missing), 1);
    EXPECT_TRUE(missing);
    EXPECT_EQ(dirs.Items(), std::vector<std::string>{t / "d1x"});
    EXPECT_EQ(prompt.LastDetails, t / "d1\\x00x");
}

TEST(ListFileFiles, DetailsJoinTheNoticeWhereAPromptHasNoPlaceForThem)
{
    // This prompt provides only the plain calls, so NoticeDetails falls back to its base
    // behaviour.
    struct TextOnly : IUserPrompt {
        std::vector<std::string> shown;
        void Notice(const std::string& text) override { shown.push_back(text); }
        bool AskYesNo(const std::string&) override { return false; }
        bool ConfirmWarning(const std::string&) override { return false; }
        void Warning(const std::string&, const std::string&) override {}
    } prompt;
    prompt.NoticeDetails("head", "/a\n/b");
    prompt.NoticeDetails("alone", "");
    // Details are joined to the head after a newline; with empty details the head is shown alone.
    EXPECT_EQ(prompt.shown, (std::vector<std::string>{"head\n/a\n/b", "alone"}));
}

TEST(ListFileFiles, ErrorsNameTheFileAndKeepWhatWasThere)
{
    TTempDir t;
    TFileList list;
    list.Add("/x");
    try {
        TScriptedPrompt silent;
        // Opening an absent list file throws, and the message carries the path and the system
        // reason.
        ImportFileList(list, t / "absent.lst", silent);
        FAIL() << "no error";
    } catch (const TFileError& e) {
        EXPECT_NE(std::string(e.what()).find(t / "absent.lst"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos);
    }
    // The failed import left the earlier entry alone.
    EXPECT_EQ(list.size(), 1u);

    WriteFile(t / "blocker", "");
    // Writing below a plain file and writing onto a folder both throw TFileError.
    EXPECT_THROW(WriteListFile(t / "blocker/out.lst", {"/x"}), TFileError);
    MakeDirs(t / "isdir.lst");
    EXPECT_THROW(WriteListFile(t / "isdir.lst", {"/x"}), TFileError);
}
