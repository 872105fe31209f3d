// The file-system layer: path text, enumeration, existence tests and the one-file copy.
#include "FileSystem.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

using namespace fanout;
using namespace fanout::test;

// Per the rows, the extension is the text from the last dot of the final name, so "a.tar.gz" gives
// ".gz". A name starting with a dot is its own extension, and a dot in a folder name is ignored.
TEST(PathText, NamePartsAndRoot)
{
    struct Row { const char* path; const char* name; const char* ext; };
    for (Row r : {Row{"/d/a.tar.gz", "a.tar.gz", ".gz"}, Row{"/d/readme", "readme", ""}, Row{"/d/.cfg", ".cfg", ".cfg"},
                  Row{"/x.y/readme", "readme", ""}, Row{"plain", "plain", ""}}) {
        EXPECT_EQ(FileNamePart(r.path), r.name) << r.path;
        EXPECT_EQ(FileExtPart(r.path), r.ext) << r.path;
    }
    // A slash is added only when one is missing.
    EXPECT_EQ(WithTrailingSlash("/a"), "/a/");
    EXPECT_EQ(WithTrailingSlash("/a/"), "/a/");
    // A path of only slashes counts as the root. The empty string does not.
    EXPECT_TRUE(IsDriveRoot("/"));
    EXPECT_TRUE(IsDriveRoot("//"));
    EXPECT_FALSE(IsDriveRoot("/a/"));
    EXPECT_FALSE(IsDriveRoot(""));
    // Repeated trailing slashes are stripped before the last name is taken.
    EXPECT_EQ(LastNameOf("/a/data//"), "data");
    EXPECT_EQ(ParentOf("/a/b/"), "/a");
    // The parent of a top-level entry is "/" rather than empty.
    EXPECT_EQ(ParentOf("/a"), "/");
}

// Readable multibyte text passes through unchanged. A newline is shown as \n, and bytes that do
// not form valid text are shown as \x with two uppercase hex digits each.
TEST(PathText, DisplayEscapesWhatCannotBeRead)
{
    EXPECT_EQ(DisplayPath("/d/报告.txt"), "/d/报告.txt");
    EXPECT_EQ(DisplayPath(std::string("/d/a\xff" "b\nc")), "/d/a\\xFFb\\nc");
    EXPECT_EQ(DisplayPath(std::string("/d/\xe6\x8a")), "/d/\\xE6\\x8A"); // a cut-off sequence
}

// IsFile and IsFolder judge where a link points, so a link to a folder is a folder and a dangling
// link is neither. NameTaken sees the link itself, so the dangling name is still taken.
TEST(FileTests, FollowLinksAsTheUserNamedThem)
{
    TTempDir t;
    WriteFile(t / "f", "x");
    MakeDirs(t / "d");
    ASSERT_EQ(::symlink((t / "d").c_str(), (t / "link").c_str()), 0);
    ASSERT_EQ(::symlink((t / "gone").c_str(), (t / "dangling").c_str()), 0);
    EXPECT_TRUE(IsFile(t / "f"));
    EXPECT_FALSE(IsFolder(t / "f"));
    EXPECT_TRUE(IsFolder(t / "d"));
    EXPECT_FALSE(IsFile(t / "d"));
    EXPECT_TRUE(IsFolder(t / "link"));
    EXPECT_FALSE(IsFile(t / "dangling"));
    EXPECT_TRUE(NameTaken(t / "dangling"));
    EXPECT_FALSE(NameTaken(t / "nothing"));
}

TEST(Enumeration, SortedWithAttributesAndMask)
{
    TTempDir t;
    for (const char* d : {"b", ".hidden", "lost+found", ".Trash-1000", "a"})
        MakeDirs(t / d);
    WriteFile(t / "c.txt", "");
    ASSERT_EQ(::symlink((t / "a").c_str(), (t / "alink").c_str()), 0);

    TListing all = ListEntries(t.Path(), faAnyFile);
    ASSERT_TRUE(all.Ok());
    std::vector<std::string> names;
    for (auto& e : all.Entries)
        names.push_back(e.Name);
    // The expected order is byte order, so ".Trash-1000" (uppercase T) sorts before ".hidden" and
    // "lost+found" comes last.
    EXPECT_EQ(names, (std::vector<std::string>{".Trash-1000", ".hidden", "a", "alink", "b", "c.txt", "lost+found"}));
    EXPECT_EQ(all.Entries[0].Attr, faDirectory | faHidden | faSysFile);
    EXPECT_EQ(all.Entries[1].Attr, faDirectory | faHidden);
    EXPECT_EQ(all.Entries[3].Kind, TEntryKind::Link);
    // The listing reports the link as a link even though it points to a folder, unlike IsFolder
    // above.
    EXPECT_EQ(all.Entries[3].Attr & faDirectory, 0u) << "a link is never a folder entry";
    EXPECT_EQ(all.Entries[5].Attr, static_cast<std::uint32_t>(faArchive));

    // With this mask, ".Trash-1000" and "lost+found" drop out while ".hidden" and the plain file
    // "c.txt" stay.
    TListing plain = ListEntries(t.Path(), faDirectory | faHidden);
    names.clear();
    for (auto& e : plain.Entries)
        names.push_back(e.Name);
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a", "alink", "b", "c.txt"}));

    // A folder that cannot be listed yields a listing whose Ok() is false rather than an empty
    // success.
    EXPECT_FALSE(ListEntries(t / "missing", faAnyFile).Ok());
}

TEST(MakeFolder, CreatesParents)
{
    TTempDir t;
    // Zero means success, and a trailing slash is accepted. A nonzero result is expected when a
    // path part is a file.
    EXPECT_EQ(MakeFolderPath(t / "x/y/z/"), 0);
    EXPECT_TRUE(IsFolder(t / "x/y/z"));
    WriteFile(t / "file", "");
    EXPECT_NE(MakeFolderPath(t / "file/sub"), 0);
}

class CopyOneFileTest : public ::testing::Test {
protected:
    TTempDir t;
    std::string src = t / "src.bin";
    std::string dst = t / "dst.bin";
    void SetUp() override { WriteFile(src, std::string(300000, 'S')); }
    // Leftovers collects names in the temporary folder that start with kPartialPrefix, that is,
    // partial copies left behind.
    std::vector<std::string> Leftovers()
    {
        std::vector<std::string> out;
        for (auto& n : Names(t.Path()))
            if (n.rfind(kPartialPrefix, 0) == 0)
                out.push_back(n);
        return out;
    }
};

TEST_F(CopyOneFileTest, CopiesContentModeAndTime)
{
    ::chmod(src.c_str(), 0640);
    // utimes takes access time first and modification time second, so the copy must carry
    // modification time 1200000000.
    struct timeval times[2] = {{1000000000, 0}, {1200000000, 0}};
    ASSERT_EQ(::utimes(src.c_str(), times), 0);
    EXPECT_EQ(CopyOneFile(src, dst, false).Outcome, TCopyOutcome::Copied);
    EXPECT_EQ(ReadFile(dst), ReadFile(src));
    struct stat st {};
    ::stat(dst.c_str(), &st);
    // Only permission bits (07777) are compared, so the file-type bits do not matter.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, 1200000000);
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(CopyOneFileTest, ExistingTargetRules)
{
    WriteFile(dst, "old");
    // With the third argument true, an existing target gives TargetExists and keeps its content.
    EXPECT_EQ(CopyOneFile(src, dst, true).Outcome, TCopyOutcome::TargetExists);
    EXPECT_EQ(ReadFile(dst), "old");

    // Same-file detection covers the same path and a hard link under another name, so identity is
    // judged by the file, not the name.
    EXPECT_EQ(CopyOneFile(src, src, false).Outcome, TCopyOutcome::SameFile);
    EXPECT_EQ(ReadFile(src).size(), 300000u) << "a file copied onto itself is never truncated";
    ASSERT_EQ(::link(src.c_str(), (t / "hard").c_str()), 0);
    EXPECT_EQ(CopyOneFile(src, t / "hard", false).Outcome, TCopyOutcome::SameFile);

    ::chmod(dst.c_str(), 0444);
    auto readOnly = CopyOneFile(src, dst, false);
    EXPECT_EQ(readOnly.Outcome, TCopyOutcome::Failed);
    EXPECT_EQ(ReadFile(dst), "old");
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(CopyOneFileTest, TargetLinkIsReplacedNotWrittenThrough)
{
    WriteFile(t / "elsewhere", "keep me");
    ASSERT_EQ(::symlink((t / "elsewhere").c_str(), dst.c_str()), 0);
    EXPECT_EQ(CopyOneFile(src, dst, false).Outcome, TCopyOutcome::Copied);
    EXPECT_EQ(ReadFile(t / "elsewhere"), "keep me");
    struct stat st {};
    ::lstat(dst.c_str(), &st);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(CopyOneFileTest, FifoIsRefusedWithoutHanging)
{
    ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0644), 0);
    // Opening a FIFO for reading blocks until a writer appears, so this call returning at all is
    // part of the test. The failure must be marked as the source's.
    auto r = CopyOneFile(t / "pipe", dst, false);
    EXPECT_EQ(r.Outcome, TCopyOutcome::Failed);
    EXPECT_TRUE(r.SourceSide);
    EXPECT_FALSE(Exists(dst));
}

TEST_F(CopyOneFileTest, MissingSourceAndFolderTarget)
{
    // A missing source is a source-side failure.
    EXPECT_TRUE(CopyOneFile(t / "nope", dst, false).SourceSide);
    MakeDirs(t / "dir");
    // A folder as the target fails without writing anything into it or leaving a partial beside
    // it.
    EXPECT_EQ(CopyOneFile(src, t / "dir", false).Outcome, TCopyOutcome::Failed);
    EXPECT_TRUE(Names(t / "dir").empty());
    EXPECT_TRUE(Leftovers().empty());
}

TEST(Identity, InsideByWhereItStandsAndWhereItPoints)
{
    TTempDir t;
    MakeDirs(t / "a/b");
    MakeDirs(t / "other");
    ASSERT_EQ(::symlink((t / "other").c_str(), (t / "a/link").c_str()), 0);
    // The first path is tested against the second, and trailing slashes on either side do not
    // matter.
    EXPECT_TRUE(IsSameOrInside(t / "a/b/", t / "a"));
    EXPECT_TRUE(IsSameOrInside(t / "a", t / "a/"));
    EXPECT_FALSE(IsSameOrInside(t / "a", t / "a/b"));
    // A link counts as inside both the folder where it stands and the folder it points to. A
    // missing path is inside nothing.
    EXPECT_TRUE(IsSameOrInside(t / "a/link", t / "a"));
    EXPECT_TRUE(IsSameOrInside(t / "a/link", t / "other"));
    EXPECT_FALSE(IsSameOrInside(t / "missing", t / "a"));
}
