// Whole-file reading and writing: only regular files of a sane size are read, so a
// device or FIFO picked as a list or settings file neither hangs nor uses up memory;
// writing refuses special files, keeps links links, keeps permission bits and never
// leaves a partial file behind.
#include "SysCalls.h"
#include "TestSupport.h"
#include "UserTexts.h"
#include "WholeFile.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace fanout;
using namespace fanout::test;

namespace {

// The message of the TFileError that call throws, or "" when it throws none.
std::string ErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const TFileError& e) {
        return e.what();
    }
    return {};
}

// Runs call on a thread; if it is still running after a few seconds (blocked opening a
// FIFO), opens and closes the FIFO's other end to free it, so a fault fails the test
// instead of hanging it.
bool FinishesBeforeTimeout(const std::function<void()>& call, const std::string& fifo)
{
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
        return true;
    ::signal(SIGPIPE, SIG_IGN); // the freed writer then finds no reader
    ::close(::open(fifo.c_str(), O_RDWR | O_NONBLOCK));
    done.wait();
    return false;
}

// A Unix socket bound at path; true when made.
bool MakeSocket(const std::string& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof addr.sun_path)
        return false;
    path.copy(addr.sun_path, path.size());
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd); // the name stays
    return bound;
}

// Special files of each kind in t: name to path. A kind the machine cannot make is left out.
std::vector<std::pair<std::string, std::string>> SpecialFiles(const TTempDir& t)
{
    std::vector<std::pair<std::string, std::string>> made;
    if (::mkfifo((t / "fifo").c_str(), 0644) == 0)
        made.emplace_back("FIFO", t / "fifo");
    if (MakeSocket(t / "sock"))
        made.emplace_back("socket", t / "sock");
    if (::mknod((t / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0)
        made.emplace_back("device node", t / "null");
    MakeDirs(t / "folder");
    made.emplace_back("folder", t / "folder");
    return made;
}

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode;
}

// Names in folder that are partial files.
std::vector<std::string> Partials(const std::string& folder)
{
    std::vector<std::string> found;
    for (const std::string& name : Names(folder))
        if (name.rfind(".fanout-partial-", 0) == 0)
            found.push_back(name);
    return found;
}

// Installs calls for one scope.
struct TSeam {
    explicit TSeam(ISysCalls& calls) { SetSysCalls(&calls); }
    ~TSeam() { SetSysCalls(nullptr); }
};

} // namespace

TEST(WholeFileRead, ContentByteForByte)
{
    TTempDir t;
    const std::string bytes("one\r\ntwo\0\xff\n", 11);
    WriteFile(t / "f", bytes);
    EXPECT_EQ(ReadWholeFile(t / "f"), bytes);
    WriteFile(t / "empty", "");
    EXPECT_EQ(ReadWholeFile(t / "empty"), "");
    MakeLink("f", t / "link");
    EXPECT_EQ(ReadWholeFile(t / "link"), bytes) << "a link to a regular file is read through";
}

TEST(WholeFileRead, SpecialFilesAreRefusedAtOnce)
{
    TTempDir t;
    auto specials = SpecialFiles(t);
    specials.emplace_back("/dev/zero", "/dev/zero");
    // The first look at the name is blinded in the second pass: the open and the fstat on
    // the descriptor must refuse alone, as when a FIFO takes the name in between.
    struct BlindLook : ISysCalls {
        int FStatAt(int dirFd, const char* path, struct stat* st, int flags) override
        {
            if (dirFd == AT_FDCWD) {
                errno = ENOENT;
                return -1;
            }
            return ISysCalls::FStatAt(dirFd, path, st, flags);
        }
    } blind;
    for (bool blinded : {false, true}) {
        for (const auto& [kind, path] : specials) {
            std::string error;
            ASSERT_TRUE(FinishesBeforeTimeout(
                [&] {
                    std::unique_ptr<TSeam> seam(blinded ? new TSeam(blind) : nullptr);
                    error = ErrorOf([&] { ReadWholeFile(path); });
                },
                t / "fifo"))
                << kind << " blocked the read";
            EXPECT_NE(error.find(path), std::string::npos) << kind << ": " << error;
            // Unblinded, the reason is ours; blinded, a socket is already refused by open.
            const char* reason = kind == "folder" ? "Is a directory" : "不是普通文件";
            if (!blinded) {
                EXPECT_NE(error.find(reason), std::string::npos) << kind << ": " << error;
            }
        }
    }
    if (specials.size() < 5)
        std::cout << "note: a socket or device node could not be made here; those kinds were not tried\n";
}

TEST(WholeFileRead, AboveTheLimitIsRefusedNamingTheFile)
{
    TTempDir t;
    // Sparse, so the test needs no real space.
    for (off_t size : {off_t(kWholeFileLimit), off_t(kWholeFileLimit) + 1}) {
        const std::string file = t / ("f" + std::to_string(size));
        WriteFile(file, "");
        ASSERT_EQ(::truncate(file.c_str(), size), 0);
        if (size == off_t(kWholeFileLimit)) {
            EXPECT_EQ(ReadWholeFile(file).size(), kWholeFileLimit) << "the limit itself is read";
            continue;
        }
        std::string error = ErrorOf([&] { ReadWholeFile(file); });
        EXPECT_NE(error.find(file), std::string::npos) << error;
        EXPECT_NE(error.find("文件过大（超过 64 MiB）"), std::string::npos) << error;
    }
}

TEST(WholeFileRead, AFileThatNeverEndsStopsAtTheLimit)
{
    // A regular file whose size says little (as in /proc) or that grows while read.
    TTempDir t;
    WriteFile(t / "f", "x");
    struct Endless : ISysCalls {
        ssize_t Read(int, void* buf, size_t len) override
        {
            std::memset(buf, 'x', len);
            return static_cast<ssize_t>(len);
        }
    } endless;
    TSeam seam(endless);
    EXPECT_NE(ErrorOf([&] { ReadWholeFile(t / "f"); }).find("文件过大"), std::string::npos);
}

TEST(WholeFileWrite, NewAndReplacedFilesGetTheRightBits)
{
    TTempDir t;
    struct Row { mode_t umask; mode_t existing; mode_t expected; };
    const Row rows[] = {
        {022, 0, 0644}, {077, 0, 0600}, {002, 0, 0664}, // new: 0666 less the umask
        {077, 0640, 0640}, {022, 0600, 0600}, {0, 0755, 0755}, // replaced: the old bits
    };
    int n = 0;
    for (const Row& row : rows) {
        const std::string file = t / ("f" + std::to_string(n++));
        if (row.existing) {
            WriteFile(file, "old");
            ::chmod(file.c_str(), row.existing);
        }
        mode_t saved = ::umask(row.umask);
        WriteFileAtomically(file, "new");
        ::umask(saved);
        EXPECT_EQ(ReadFile(file), "new");
        EXPECT_EQ(ModeOf(file) & 07777, row.expected) << "umask " << std::oct << row.umask << " old " << row.existing;
    }
    EXPECT_TRUE(Partials(t.Path()).empty());
}

TEST(WholeFileWrite, ReplacedFileKeepsItsOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may give a file to another user";
    TTempDir t;
    WriteFile(t / "f", "old");
    ASSERT_EQ(::chown((t / "f").c_str(), 65534, 65534), 0);
    WriteFileAtomically(t / "f", "new");
    struct stat st {};
    ::stat((t / "f").c_str(), &st);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

TEST(WholeFileWrite, SpecialFilesAreRefusedAndStayAsTheyWere)
{
    TTempDir t;
    auto specials = SpecialFiles(t);
    // Through a link too: the link's target decides.
    MakeLink("fifo", t / "to-fifo");
    specials.emplace_back("link to a FIFO", t / "to-fifo");
    for (const auto& [kind, path] : specials) {
        const mode_t before = ModeOf(path);
        std::string error;
        ASSERT_TRUE(FinishesBeforeTimeout([&] { error = ErrorOf([&] { WriteFileAtomically(path, "x"); }); },
                                          t / "fifo"))
            << kind;
        EXPECT_NE(error.find(kind == "link to a FIFO" ? t / "fifo" : path), std::string::npos) << kind << ": " << error;
        const char* reason = kind == "folder" ? "Is a directory" : "不是普通文件";
        EXPECT_NE(error.find(reason), std::string::npos) << kind << ": " << error;
        EXPECT_EQ(ModeOf(path), before) << kind << " was replaced";
    }
    EXPECT_TRUE(Partials(t.Path()).empty());
}

TEST(WholeFileWrite, ALinkStaysALinkAndItsTargetIsReplacedBesideIt)
{
    TTempDir t;
    MakeDirs(t / "real");
    MakeDirs(t / "links");
    struct Row {
        std::string name;
        std::vector<std::pair<std::string, std::string>> links; // link path (in links/), its text
        std::string target;                                     // what is finally written
        bool existed;
    };
    const Row rows[] = {
        {"relative link", {{"a", "../real/a"}}, "real/a", true},
        {"chain of links, absolute and relative", {{"b1", "b2"}, {"b2", t / "real/b"}}, "real/b", true},
        {"dangling link", {{"c", "../real/c"}}, "real/c", false},
        {"dangling link into a missing folder", {{"d", "../real/new/d"}}, "real/new/d", false},
    };
    for (const Row& row : rows) {
        if (row.existed) {
            WriteFile(t / row.target, "old");
            ::chmod((t / row.target).c_str(), 0640);
        }
        for (const auto& [link, text] : row.links)
            ASSERT_EQ(::symlink(text.c_str(), (t / "links/" + link).c_str()), 0);
        struct stat old {};
        ::stat((t / row.target).c_str(), &old);

        WriteFileAtomically(t / "links/" + row.links.front().first, "new");

        for (const auto& [link, text] : row.links)
            EXPECT_EQ(LinkText(t / "links/" + link), text) << row.name << ": " << link << " is no longer the link";
        EXPECT_EQ(ReadFile(t / row.target), "new") << row.name;
        struct stat now {};
        ::stat((t / row.target).c_str(), &now);
        if (row.existed) {
            EXPECT_NE(now.st_ino, old.st_ino) << row.name << ": written in place, not replaced";
            EXPECT_EQ(now.st_mode & 07777, 0640u) << row.name;
        }
    }
    EXPECT_TRUE(Partials(t / "real").empty());
    EXPECT_TRUE(Partials(t / "links").empty());
}

// A link is followed only where the kernel's protected-symlinks rule would follow it:
// another user's link in a sticky world-writable folder (/tmp) would let them aim a run of
// root's at any file root owns, so it is refused, naming the link; the caller's own link
// there, a link of the folder's owner, and any link in another folder are followed.
TEST(WholeFileWrite, AnotherUsersLinkInASharedFolderIsNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to own links as another user";
    struct Row {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner, linkOwner;
        bool followed;
    } rows[] = {
        {"another user's link in a sticky shared folder", 01777, 0, 1234, false},
        {"the caller's own link there", 01777, 0, 0, true},
        {"a link of the shared folder's owner", 01777, 1234, 1234, true},
        {"another user's link in a folder that is not sticky", 0777, 0, 1234, true},
        {"another user's link in a sticky folder others may not write", 01755, 0, 1234, true},
    };
    for (const Row& row : rows) {
        TTempDir t;
        MakeDirs(t / "shared");
        ASSERT_EQ(::chown((t / "shared").c_str(), row.folderOwner, 0), 0);
        ASSERT_EQ(::chmod((t / "shared").c_str(), row.folderMode), 0);
        WriteFile(t / "root-owned", "precious");
        ASSERT_EQ(::symlink((t / "root-owned").c_str(), (t / "shared/list.lst").c_str()), 0);
        ASSERT_EQ(::lchown((t / "shared/list.lst").c_str(), row.linkOwner, row.linkOwner), 0);
        const std::string error = ErrorOf([&] { WriteFileAtomically(t / "shared/list.lst", "new list"); });
        EXPECT_EQ(LinkText(t / "shared/list.lst"), t / "root-owned") << row.name;
        if (row.followed) {
            EXPECT_EQ(error, "") << row.name;
            EXPECT_EQ(ReadFile(t / "root-owned"), "new list") << row.name;
        } else {
            EXPECT_NE(error.find(t / "shared/list.lst"), std::string::npos) << row.name << ": " << error;
            EXPECT_NE(error.find(texts::kReasonForeignLink), std::string::npos) << row.name << ": " << error;
            EXPECT_EQ(ReadFile(t / "root-owned"), "precious") << row.name;
        }
    }
}

TEST(WholeFileWrite, LinkLoopIsAnError)
{
    TTempDir t;
    MakeLink("b", t / "a");
    MakeLink("a", t / "b");
    std::string error = ErrorOf([&] { WriteFileAtomically(t / "a", "x"); });
    EXPECT_NE(error.find(t / "a"), std::string::npos) << error;
    EXPECT_NE(error.find("Too many levels of symbolic links"), std::string::npos) << error;
    EXPECT_EQ(LinkText(t / "a"), "b");
    EXPECT_EQ(Names(t.Path()), (std::vector<std::string>{"a", "b"}));
}

TEST(WholeFileWrite, AFailureAtAnyStepLeavesTheOldFileAndNoPartial)
{
    // Each row fails one step of the write through the seam, with the partial file open.
    enum class TStep { Create, Write, ShortThenFull, Chmod, Close, Rename };
    struct Failing : ISysCalls {
        TStep step;
        int partialFd = -1;
        int OpenAt(int dirFd, const char* path, int flags, mode_t mode) override
        {
            if ((flags & O_CREAT) && step == TStep::Create) {
                errno = EACCES;
                return -1;
            }
            int fd = ISysCalls::OpenAt(dirFd, path, flags, mode);
            if (flags & O_CREAT)
                partialFd = fd;
            return fd;
        }
        ssize_t Write(int fd, const void* buf, size_t len) override
        {
            if (fd == partialFd && step == TStep::Write) {
                errno = ENOSPC;
                return -1;
            }
            if (fd == partialFd && step == TStep::ShortThenFull) {
                step = TStep::Write; // one byte lands, then the disk is full
                return ISysCalls::Write(fd, buf, 1);
            }
            return ISysCalls::Write(fd, buf, len);
        }
        int FChmod(int fd, mode_t mode) override
        {
            if (fd == partialFd && step == TStep::Chmod) {
                errno = EPERM;
                return -1;
            }
            return ISysCalls::FChmod(fd, mode);
        }
        int Close(int fd) override
        {
            int rc = ISysCalls::Close(fd);
            if (fd == partialFd && step == TStep::Close) {
                errno = EIO; // a delayed write error reported by close
                return -1;
            }
            return rc;
        }
        int RenameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags) override
        {
            if (step == TStep::Rename) {
                errno = EXDEV;
                return -1;
            }
            return ISysCalls::RenameAt(fromDir, from, toDir, to, flags);
        }
    };
    struct Row { TStep step; const char* reason; };
    const Row rows[] = {
        {TStep::Create, "Permission denied"},  {TStep::Write, "No space left on device"},
        {TStep::ShortThenFull, "No space left"}, {TStep::Chmod, "Operation not permitted"},
        {TStep::Close, "Input/output error"},    {TStep::Rename, "Invalid cross-device link"},
    };
    for (const Row& row : rows) {
        TTempDir t;
        WriteFile(t / "f.lst", "old");
        Failing failing;
        failing.step = row.step;
        std::string error;
        {
            TSeam seam(failing);
            error = ErrorOf([&] { WriteFileAtomically(t / "f.lst", std::string(100000, 'n')); });
        }
        EXPECT_NE(error.find(t / "f.lst"), std::string::npos) << error;
        EXPECT_NE(error.find(row.reason), std::string::npos) << error;
        EXPECT_EQ(ReadFile(t / "f.lst"), "old") << row.reason;
        EXPECT_EQ(Names(t.Path()), std::vector<std::string>{"f.lst"}) << "left behind after: " << row.reason;
    }
}
