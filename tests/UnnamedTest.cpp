// New copies on local file systems are written as unnamed files and linked under their
// name once complete: no partial name ever appears, a name taken meanwhile is never
// replaced (skip keeps it, rename takes the next number), a replaced target goes the
// named way, and where linking is refused the copy still lands.
#include "CopyRun.h"
#include "SysCalls.h"
#include "TestSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>

using namespace fanout;
using namespace fanout::test;

namespace {

// Records every named create and every link, and can put a file under a name just
// before the run links its copy there.
struct TWatch : ISysCalls {
    std::mutex lock;
    std::vector<std::string> namedCreates;
    int unnamedCreates = 0, links = 0;
    std::string takeFirst; // the name another program takes just before the link
    char takeAs = 'f';     // with a file ('f'), a read-only file ('r') or a folder ('d')
    int refuseLinks = 0;   // errno for every link of a descriptor, 0 for none
    int OpenAt(int dir, const char* name, int flags, mode_t mode) override
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            if ((flags & O_TMPFILE) == O_TMPFILE)
                ++unnamedCreates;
            else if (flags & O_CREAT)
                namedCreates.push_back(name);
        }
        return ISysCalls::OpenAt(dir, name, flags, mode);
    }
    int LinkAt(int fromDir, const char* from, int toDir, const char* to, int flags) override
    {
        std::lock_guard<std::mutex> hold(lock);
        ++links;
        if (refuseLinks) {
            errno = refuseLinks;
            return -1;
        }
        if (!takeFirst.empty() && takeFirst == to) {
            if (takeAs == 'd') {
                ::mkdirat(toDir, to, 0755);
            } else {
                int fd = ::openat(toDir, to, O_WRONLY | O_CREAT | O_EXCL, takeAs == 'r' ? 0444 : 0644);
                EXPECT_EQ(::write(fd, "theirs", 6), 6) << "setup: the other writer";
                ::close(fd);
            }
            takeFirst.clear();
        }
        return ISysCalls::LinkAt(fromDir, from, toDir, to, flags);
    }
};

TRunResult Copy(const TTempDir& t, const std::string& dest, TSameFilePolicy policy, TWatch& watch)
{
    TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
    TRecordingDisplay display;
    ScopedCalls scoped(&watch);
    return RunCopy({{t / "src"}, {dest}, policy, false}, prompt, display);
}

bool OffersUnnamedFiles(const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    struct statfs fs {};
    ::statfs(folder.c_str(), &fs);
    return fs.f_type == 0xEF53 || fs.f_type == 0x01021994 || fs.f_type == 0x58465342 || fs.f_type == 0x9123683E;
}

class Unnamed : public ::testing::Test {
protected:
    TTempDir t;
    std::string d = t / "d";
    bool mounted = false;
    void SetUp() override
    {
        MakeDirs(t / "src");
        MakeDirs(d);
        // Where the temporary folder's file system writes no unnamed files, a small tmpfs
        // does (as root).
        if (!OffersUnnamedFiles(d))
            mounted = ::mount("tmpfs", d.c_str(), "tmpfs", 0, "size=8m") == 0;
        if (!OffersUnnamedFiles(d))
            GTEST_SKIP() << "no file system here writes unnamed files (O_TMPFILE), and no tmpfs can be mounted";
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            WriteFile(t / (std::string("src/") + name), std::string("new ") + name);
        ::chmod((t / "src/a.txt").c_str(), 0640);
    }
    void TearDown() override
    {
        if (mounted)
            ::umount2(d.c_str(), MNT_DETACH);
    }
};

} // namespace

TEST_F(Unnamed, NewCopiesNeverShowAPartialName)
{
    TWatch watch;
    EXPECT_EQ(Copy(t, d, sfOverwrite, watch).Status, TRunStatus::Done);
    EXPECT_TRUE(watch.namedCreates.empty()) << watch.namedCreates.front();
    EXPECT_EQ(watch.unnamedCreates, 4) << "three copies, and one empty file that tries the way first";
    EXPECT_EQ(Names(d + "/src"), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(ReadFile(d + "/src/b.txt"), "new b.txt");
    struct stat st {};
    ::stat((d + "/src/a.txt").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The copies go into a folder the run makes, where the target is checked only should the
// link find its name taken: then the checks hold as anywhere else.
TEST_F(Unnamed, ANameTakenBeforeTheLinkIsNeverReplaced)
{
    struct Row {
        TSameFilePolicy policy;
        char takeAs;
        TRunStatus status;
        std::vector<std::string> names;
        const char* atName; // what b.txt holds after, "" for a folder
    } rows[] = {
        {sfSkip, 'f', TRunStatus::Done, {"a.txt", "b.txt", "c.txt"}, "theirs"},
        {sfRename, 'f', TRunStatus::Done, {"a.txt", "b.txt", "b_1.txt", "c.txt"}, "theirs"},
        {sfOverwrite, 'f', TRunStatus::Done, {"a.txt", "b.txt", "c.txt"}, "new b.txt"}, // replaced, as asked
        {sfOverwrite, 'r', TRunStatus::Failures, {"a.txt", "b.txt", "c.txt"}, "theirs"},
        {sfOverwrite, 'd', TRunStatus::Failures, {"a.txt", "b.txt", "c.txt"}, ""},
    };
    for (const Row& row : rows) {
        ASSERT_EQ(std::system(("rm -rf '" + d + "/src" + "'").c_str()), 0) << "setup";
        TWatch watch;
        watch.takeFirst = "b.txt";
        watch.takeAs = row.takeAs;
        const std::string label = std::to_string(row.policy) + row.takeAs;
        EXPECT_EQ(Copy(t, d, row.policy, watch).Status, row.status) << label;
        EXPECT_EQ(Names(d + "/src"), row.names) << label;
        if (*row.atName)
            EXPECT_EQ(ReadFile(d + "/src/b.txt"), row.atName) << label;
        else
            EXPECT_TRUE(IsFolder(d + "/src/b.txt")) << label;
    }
}

TEST_F(Unnamed, AReplacedTargetAndARefusedLinkGoTheNamedWay)
{
    MakeDirs(d + "/src");
    WriteFile(d + "/src/a.txt", "old");
    TWatch watch;
    EXPECT_EQ(Copy(t, d, sfOverwrite, watch).Status, TRunStatus::Done);
    EXPECT_EQ(watch.namedCreates.size(), 1u) << "the replaced one";
    EXPECT_EQ(ReadFile(d + "/src/a.txt"), "new a.txt");

    // Linking a descriptor refused (no /proc on an old kernel, say): the run finds out
    // before its first copy and writes named partial files.
    ASSERT_EQ(std::system(("rm -rf '" + d + "/src" + "'").c_str()), 0) << "setup";
    TWatch refusing;
    refusing.refuseLinks = EPERM;
    TRunResult r = Copy(t, d, sfOverwrite, refusing);
    EXPECT_EQ(r.Status, TRunStatus::Done);
    EXPECT_EQ(refusing.namedCreates.size(), 3u);
    EXPECT_EQ(Names(d + "/src"), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    for (const auto& name : Names(d + "/src"))
        EXPECT_EQ(ReadFile(d + "/src/" + name), "new " + name);
}

// Finding out whether unnamed files work links a file into a folder and so sets its time.
// A second identical run that keeps every target (skip, or every question answered No)
// writes nothing into the user's folders, and their times stay as they were.
TEST_F(Unnamed, ARunThatKeepsEveryTargetLeavesFolderTimesAsTheyWere)
{
    MakeDirs(t / "src/sub");
    WriteFile(t / "src/sub/d.txt", "new d.txt");
    TWatch first;
    ASSERT_EQ(Copy(t, d, sfSkip, first).Status, TRunStatus::Done);
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 123456789}};
    const std::vector<std::string> folders{d, d + "/src", d + "/src/sub"};
    for (TSameFilePolicy policy : {sfSkip, sfAsk}) {
        for (const std::string& folder : folders)
            ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), old, 0), 0);
        TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
        for (int i = 0; i < 4 && policy == sfAsk; ++i)
            prompt.ExpectPart(TPromptKind::Ask, "", false);
        TRecordingDisplay display;
        TWatch watch;
        {
            ScopedCalls scoped(&watch);
            EXPECT_EQ(RunCopy({{t / "src"}, {d}, policy, false}, prompt, display).Status, TRunStatus::Done);
        }
        EXPECT_EQ(watch.unnamedCreates, 0) << "policy " << policy << ": nothing to write, nothing tried";
        EXPECT_EQ(watch.links, 0) << "policy " << policy;
        for (const std::string& folder : folders) {
            struct stat st {};
            ::stat(folder.c_str(), &st);
            EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << folder << ", policy " << policy;
            EXPECT_EQ(st.st_mtim.tv_nsec, 123456789) << folder << ", policy " << policy;
        }
    }
}
