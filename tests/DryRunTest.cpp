// The dry run: what a run would do, found without touching anything. Guards that it
// decides each entry as the run does (every policy, numbered names counting what it
// already planned, emptying with its kept folders, every refusal), that it walks odd
// trees (links, empty and unreadable folders, names that are not UTF-8, any depth), that
// the real run then does exactly what it listed, and that neither tree changes by a byte.
#include "DryRun.h"
#include "DryRunReport.h"
#include "PartialFile.h"
#include "Plan.h"
#include "SysCalls.h"
#include "TestSupport.h"
#include "UserTexts.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <map>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fanout;
using namespace fanout::test;
namespace tx = fanout::texts;

namespace {

using TLines = std::vector<std::string>;

// Opening any folder or file of this name fails with EACCES, as for a user without the
// permission (root passes every permission check, so the seam stands in for one).
struct TDenied : ISysCalls {
    // Compared with the path exactly as passed to OpenAt. A bare name therefore matches only opens
    // made relative to a folder descriptor, not full paths.
    std::string Name;
    std::string Within; // where given: only below this folder
    explicit TDenied(std::string name, std::string within = {}) : Name(std::move(name)), Within(std::move(within)) {}
    // Fails only when the path equals Name and, if Within is set, the folder behind dirFd lies at
    // or below Within. Every other open goes to the base ISysCalls call.
    int OpenAt(int dirFd, const char* path, int flags, mode_t mode) override
    {
        // A prefix test on a path that ends in a slash. Within ".../d/" matches a descriptor for d
        // itself (".../d/") and one for d/src (".../d/src/"), but not one for ".../dd/".
        if (Name == path && (Within.empty() || FolderOf(dirFd).starts_with(Within))) {
            errno = EACCES;
            return -1;
        }
        return ISysCalls::OpenAt(dirFd, path, flags, mode);
    }
    // Resolves the descriptor through /proc/self/fd and adds a slash. On failure it returns empty,
    // which never starts with a non-empty Within, so the open is let through.
    static std::string FolderOf(int fd)
    {
        char buf[4096];
        // readlink adds no terminating NUL, so the length n builds the string.
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) + "/" : std::string();
    }
};

// Fields not given here stay at TCopyJob's defaults.
TCopyJob Job(const std::vector<std::string>& sources, const std::vector<std::string>& dests, TSameFilePolicy policy,
             bool emptyFirst = false)
{
    TCopyJob job;
    job.Sources = sources;
    job.Destinations = dests;
    job.Policy = policy;
    job.EmptyFirst = emptyFirst;
    return job;
}

// The dry run of the lists a run would take: each entry once, as the front ends give it.
TDryRun Dry(const TCopyJob& listed)
{
    // Receives the entries OnePerIdentity drops as repeats. The tests never look at them.
    std::vector<TSameEntry> leftOut;
    const TCopyJob job = OnePerIdentity(listed, leftOut);
    // The plan walks the sources once, and the dry run decides each destination against it.
    return DryRun(BuildPlan(job.Sources), job);
}

// Strips every "root/" from the text so the lines read relative to the temporary folder:
// "/tmp/x/d1/src/" with root "/tmp/x" becomes "d1/src/". A path that is root itself with no slash
// after it, or "/", stays as it is.
std::string WithoutRoot(std::string text, const std::string& root)
{
    const std::string prefix = root + "/";
    for (std::size_t at; (at = text.find(prefix)) != std::string::npos;)
        text.erase(at, prefix.size());
    return text;
}

// The report lines of one destination, the temporary folder's path left out.
TLines Lines(const TDryRunDestination& dest, const TTempDir& t)
{
    TLines out;
    for (const TDryRunItem& item : dest.Items)
        out.push_back(WithoutRoot(cli::DryRunLine(item), t.Path()));
    return out;
}

// Both overloads build the ": reason" tail of a report line, one from a fixed reason text and one
// from an errno through SystemReason.
std::string Reason(const char* text) { return std::string(": ") + text; }
std::string Reason(int error) { return ": " + SystemReason(error); }

// Starts with kPartialPrefix and this machine's host name. The fixture marks the file with
// MarkAsPartial, and the dry runs below are expected to list it for removal.
std::string StalePartialName()
{
    // The buffer is zeroed and one byte is held back, so the name stays terminated even if
    // gethostname cuts it short.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return std::string(kPartialPrefix) + host + "-999999999-12345-0"; // no such process
}

// ---------------------------------------------------------------- tree snapshots

struct TSnap {
    char Type = '?'; // f file, d folder, l link, o other
    mode_t Mode = 0;
    off_t Size = 0;
    // Recorded so that Digest catches a touched time.
    struct timespec Mtime {};
    // Tells an entry left in place from one removed and made again with the same bytes.
    ino_t Ino = 0;
    std::string Content; // a file's bytes, a link's text
};

// Records every entry below root under its path relative to root. It uses lstat, so links are
// recorded and never followed, and it descends only into real folders. A folder that cannot be
// opened is left out silently.
void SnapshotInto(const std::string& root, const std::string& rel, std::map<std::string, TSnap>& out)
{
    // An empty rel stands for root itself.
    const std::string path = rel.empty() ? root : root + "/" + rel;
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    ::closedir(dir);
    // The listing is read whole and closed before recursing, so only one folder is open at a time
    // however deep the tree.
    for (const std::string& name : names) {
        const std::string childRel = rel.empty() ? name : rel + "/" + name;
        const std::string child = root + "/" + childRel;
        struct stat st {};
        // An entry that cannot be stat'ed is left out.
        if (::lstat(child.c_str(), &st) != 0)
            continue;
        TSnap snap;
        snap.Mode = st.st_mode;
        snap.Size = st.st_size;
        snap.Mtime = st.st_mtim;
        snap.Ino = st.st_ino;
        if (S_ISREG(st.st_mode)) {
            snap.Type = 'f';
            snap.Content = ReadFile(child);
        } else if (S_ISLNK(st.st_mode)) {
            snap.Type = 'l';
            char text[4096];
            // If readlink fails, the content is empty.
            ssize_t n = ::readlink(child.c_str(), text, sizeof text);
            snap.Content.assign(text, n > 0 ? static_cast<std::size_t>(n) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            snap.Type = 'd';
        } else {
            snap.Type = 'o';
        }
        // The std::map keeps paths sorted, so Digest's lines and the comparisons below come out in
        // path order.
        out[childRel] = snap;
        if (snap.Type == 'd')
            SnapshotInto(root, childRel, out);
    }
}

std::map<std::string, TSnap> Snapshot(const std::string& root)
{
    std::map<std::string, TSnap> out;
    SnapshotInto(root, {}, out);
    return out;
}

// FNV-1a: enough to tell contents apart in a digest line.
std::uint64_t Hash(const std::string& bytes)
{
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// One line per entry below root: path, type, size, mode, mtime and a hash of the content.
TLines Digest(const std::string& root)
{
    TLines out;
    for (const auto& [path, s] : Snapshot(root)) {
        std::ostringstream line;
        // Mode is printed in octal, the time as seconds.nanoseconds and the hash in hex. A change
        // of size, mode, time or bytes on any entry changes its line.
        line << DisplayPath(path) << ' ' << s.Type << ' ' << s.Size << ' ' << std::oct << s.Mode << std::dec << ' '
             << s.Mtime.tv_sec << '.' << s.Mtime.tv_nsec << ' ' << std::hex << Hash(s.Content);
        out.push_back(line.str());
    }
    return out;
}

// Checks that the run changed below root exactly what the dry run listed: what it
// listed as created, renamed or replaced is new, what it listed as removed is gone, and
// every other entry is the one that was there (same inode, type, mode and content).
void ExpectRunDidWhatTheDryRunListed(const std::map<std::string, TSnap>& before,
                                     const std::map<std::string, TSnap>& after, const TDryRun& dry,
                                     const std::string& root, const std::string& what)
{
    // Starts from every entry already there, none of them placed. Each dry-run item then edits the
    // set.
    std::map<std::string, bool> predicted; // path -> placed by the run
    for (const auto& [path, snap] : before)
        predicted[path] = false;
    // Dry-run items carry full paths, and the snapshots are keyed relative to root.
    auto rel = [&](const Path& item) { return WithoutRoot(item, root); };
    for (const TDryRunDestination& dest : dry.Destinations)
        for (const TDryRunItem& item : dest.Items) {
            switch (item.Action) {
            // A removed entry must be gone. Emptying lists each entry below a folder as well as
            // the folder, so each one is erased.
            case TDryAction::Remove: predicted.erase(rel(item.Item)); break;
            case TDryAction::Create:
            // A created or replaced entry must exist afterwards as a new one.
            case TDryAction::Replace: predicted[rel(item.Item)] = true; break;
            // Rename keeps the existing target and places the copy beside it under NewName, so
            // d2/src/a.txt with a_1.txt predicts d2/src/a_1.txt.
            case TDryAction::Rename: predicted[rel(ParentOf(item.Item) + "/" + item.NewName)] = true; break;
            // Skip, keep, ask and refuse items change nothing, so their entries must be untouched.
            default: break;
            }
        }
    TLines unexpected, missing;
    for (const auto& [path, snap] : after)
        if (!predicted.count(path))
            unexpected.push_back(DisplayPath(path));
    for (const auto& [path, placed] : predicted)
        if (!after.count(path))
            missing.push_back(DisplayPath(path));
    EXPECT_EQ(unexpected, TLines{}) << what << ": there after the run, not listed by the dry run";
    EXPECT_EQ(missing, TLines{}) << what << ": listed by the dry run, not there after the run";
    // Times are not compared. A kept folder's modification time changes whenever entries are added
    // to it or removed from it.
    for (const auto& [path, placed] : predicted) {
        auto was = before.find(path);
        auto now = after.find(path);
        // Placed entries, and those missing on either side, are already covered by the two set
        // checks.
        if (placed || was == before.end() || now == after.end())
            continue;
        EXPECT_EQ(now->second.Ino, was->second.Ino) << what << ": " << DisplayPath(path) << " was replaced";
        EXPECT_EQ(now->second.Type, was->second.Type) << what << ": " << DisplayPath(path);
        EXPECT_EQ(now->second.Mode, was->second.Mode) << what << ": " << DisplayPath(path);
        EXPECT_EQ(now->second.Content, was->second.Content) << what << ": " << DisplayPath(path);
    }
}

// Sources with every kind of entry, destinations with existing targets of every kind:
// a nested listed destination, a file and a link where the source folder goes, a
// read-only target, a stale partial file, a source listed twice, a source folder that
// lands in the nested destination.
struct TRichFixture {
    explicit TRichFixture(const TTempDir& t)
    {
        MakeDirs(t / "src/b");
        MakeDirs(t / "src/e");
        WriteFile(t / "src/a.txt", "new a");
        WriteFile(t / "src/b/c.txt", "new c");
        WriteFile(t / "src/ro.txt", "new ro");
        ::chmod((t / "src/ro.txt").c_str(), 0444);
        // The name holds a lone byte that is not valid UTF-8.
        WriteFile(t / "src/caf\xe9.txt", "latin-1 name");
        // A relative link inside the source that points at a sibling.
        MakeLink("a.txt", t / "src/lnk");
        WriteFile(t / "top.txt", "new top");
        MakeDirs(t / "d1/src/b");
        WriteFile(t / "d1/src/a.txt", "old a");
        WriteFile(t / "d1/old.txt", "old");
        WriteFile(t / "d1/" + StalePartialName(), "left by a killed run");
        // Marking it makes it a stale partial file rather than an ordinary one, and the dry runs
        // below list it for removal.
        MarkAsPartial(t / "d1/" + StalePartialName());
        MakeDirs(t / "d1/sub");
        WriteFile(t / "d1/sub/sub.txt", "sub");
        // d1/sub is itself a destination. This file sits where the src folder would go in it.
        WriteFile(t / "d1/sub/src", "a file where the folder goes");
        MakeDirs(t / "d2");
        WriteFile(t / "d2/top.txt", "old top");
        ::chmod((t / "d2/top.txt").c_str(), 0444);
        MakeDirs(t / "outside");
        WriteFile(t / "outside/keep.txt", "outside");
        // A link where the src folder would go in d2. It is refused, never followed, so
        // outside/keep.txt stays untouched.
        MakeLink("../outside", t / "d2/src");
        // A source folder named as the nested destination: the outer destination's copy
        // goes into the inner one after both were emptied.
        MakeDirs(t / "s2/sub");
        WriteFile(t / "s2/sub/sub.txt", "new sub");
        Sources = {t / "src", t / "top.txt", t / "top.txt", t / "s2/sub"};
        // d1/sub lies inside d1. With emptying first it is kept while d1 is emptied around it.
        Destinations = {t / "d1", t / "d1/sub", t / "d2"};
    }
    std::vector<std::string> Sources, Destinations;
};

} // namespace

// ---------------------------------------------------------------- one entry, every policy

TEST(DryRun, ExistingTargetsUnderEachPolicy)
{
    TTempDir t;
    MakeDirs(t / "src");
    // Each file meets a different target in d/src: none, a plain file, a 0444 file, a folder and a
    // dangling link.
    for (const char* name : {"new.txt", "plain.txt", "locked.txt", "dir.txt", "dangling"})
        WriteFile(t / "src/" + name, std::string("new ") + name);
    MakeDirs(t / "d/src/dir.txt");
    WriteFile(t / "d/src/plain.txt", "old");
    WriteFile(t / "d/src/locked.txt", "old");
    ::chmod((t / "d/src/locked.txt").c_str(), 0444);
    MakeLink("nowhere", t / "d/src/dangling");
    // d/self.txt is also listed as a source, so copying it into d meets the source itself.
    WriteFile(t / "d/self.txt", "the source itself");
    const std::string same = Reason(tx::kReasonSameFile);

    // Overwrite replaces a file or a dangling link, and refuses a folder or a read-only file. Skip
    // leaves every existing target. Ask asks but still refuses the folder, and keeps the read-only
    // reason. Rename numbers every clash, and it is the only policy that does not skip the source
    // itself. d/src already exists, so entering it gives no line.
    struct TRow {
        TSameFilePolicy Policy;
        TLines Expected;
    } rows[] = {
        {sfOverwrite,
         {"replace d/src/dangling", "refuse d/src/dir.txt" + Reason(tx::kReasonIsFolder),
          "refuse d/src/locked.txt" + Reason(tx::kReasonReadOnly), "create d/src/new.txt", "replace d/src/plain.txt",
          "skip d/self.txt" + same}},
        {sfSkip,
         {"skip d/src/dangling", "skip d/src/dir.txt", "skip d/src/locked.txt", "create d/src/new.txt",
          "skip d/src/plain.txt", "skip d/self.txt" + same}},
        {sfAsk,
         {"ask d/src/dangling", "refuse d/src/dir.txt" + Reason(tx::kReasonIsFolder), "ask d/src/locked.txt" + Reason(tx::kReasonReadOnly),
          "create d/src/new.txt", "ask d/src/plain.txt", "skip d/self.txt" + same}},
        {sfRename,
         {"rename d/src/dangling -> dangling_1", "rename d/src/dir.txt -> dir_1.txt",
          "rename d/src/locked.txt -> locked_1.txt", "create d/src/new.txt", "rename d/src/plain.txt -> plain_1.txt",
          "rename d/self.txt -> self_1.txt"}},
    };
    for (const TRow& row : rows) {
        // Sources are given as src, then self.txt, so the self.txt line comes last.
        const TDryRun dry = Dry(Job({t / "src", t / "d/self.txt"}, {t / "d"}, row.Policy));
        ASSERT_EQ(dry.Status, TDryRunStatus::WouldRun);
        ASSERT_EQ(dry.Destinations.size(), 1u);
        EXPECT_EQ(Lines(dry.Destinations[0], t), row.Expected) << "policy " << row.Policy;
    }
}

TEST(DryRun, NumberedNamesCountWhatTheDryRunAlreadyPlanned)
{
    struct TRow {
        const char* What;
        TSameFilePolicy Policy;
        std::vector<std::string> Existing; // in d; a trailing / makes a folder
        std::vector<std::string> Sources;  // files, or folders holding a file f when ending in /
        TLines Expected;
    } rows[] = {
        {"after x and x_1", sfRename, {"x.txt", "x_1.txt"}, {"a/x.txt", "b/x.txt"},
         {"rename d/x.txt -> x_2.txt", "rename d/x.txt -> x_3.txt"}},
        {"a gap is taken first", sfRename, {"x.txt", "x_2.txt"}, {"a/x.txt", "b/x.txt"},
         {"rename d/x.txt -> x_1.txt", "rename d/x.txt -> x_3.txt"}},
        {"three of a name into an empty folder", sfRename, {}, {"a/x.txt", "b/x.txt", "c/x.txt"},
         {"create d/x.txt", "rename d/x.txt -> x_1.txt", "rename d/x.txt -> x_2.txt"}},
        {"no extension, extension only, a folder takes a name", sfRename, {"Makefile", ".cfg", "x.txt", "x_1.txt/"},
         {"a/Makefile", "a/.cfg", "a/x.txt"},
         {"rename d/Makefile -> Makefile_1", "rename d/.cfg -> _1.cfg", "rename d/x.txt -> x_2.txt"}},
        {"a file after a folder of its name", sfRename, {}, {"a/x/", "b/x"},
         {"create d/x/", "create d/x/f", "rename d/x -> x_1"}},
        {"overwrite never replaces what the run placed", sfOverwrite, {"x.txt"}, {"a/x.txt", "b/x.txt"},
         {"replace d/x.txt", "refuse d/x.txt" + Reason(tx::kReasonNameCollision)}},
        {"skip neither", sfSkip, {}, {"a/x.txt", "b/x.txt"},
         {"create d/x.txt", "refuse d/x.txt" + Reason(tx::kReasonNameCollision)}},
        {"a folder source twice", sfSkip, {}, {"a/x/", "b/x/"},
         {"create d/x/", "create d/x/f", "refuse d/x/" + Reason(tx::kReasonNameCollision)}},
    };
    // Worked from "a gap is taken first". The first x.txt takes the free x_1.txt. The second then
    // finds x_1.txt planned and x_2.txt existing, and gets x_3.txt. For .cfg the stem is empty and
    // the number goes before the dot, giving _1.cfg.
    for (const TRow& row : rows) {
        TTempDir t;
        MakeDirs(t / "d");
        for (const std::string& name : row.Existing) {
            // A trailing slash in the row makes a folder.
            if (name.back() == '/')
                MakeDirs(t / "d/" + name);
            else
                WriteFile(t / "d/" + name, "existing");
        }
        std::vector<std::string> sources;
        // Taken by value, so pop_back leaves the row alone. A folder source gets a file f, so it
        // is not empty.
        for (std::string source : row.Sources) {
            if (source.back() == '/') {
                source.pop_back();
                MakeDirs(t / source);
                WriteFile(t / source + "/f", source);
            } else {
                // Makes the source's parent, such as a, before the file.
                MakeDirs(ParentOf(t / source));
                WriteFile(t / source, source);
            }
            sources.push_back(t / source);
        }
        const TDryRun dry = Dry(Job(sources, {t / "d"}, row.Policy));
        ASSERT_EQ(dry.Destinations.size(), 1u);
        EXPECT_EQ(Lines(dry.Destinations[0], t), row.Expected) << row.What;
    }
}

// ---------------------------------------------------------------- odd trees

TEST(DryRun, OddSourceTreesEmptyFoldersLinksAndNamesThatAreNotUtf8)
{
    TTempDir t;
    MakeDirs(t / "src/empty");
    MakeDirs(t / "src/nested/empty2");
    MakeDirs(t / "src/\xff\xfe");
    WriteFile(t / "src/\xff\xfe/inner", "i");
    WriteFile(t / "src/file", "f");
    WriteFile(t / "src/caf\xe9.txt", "c");
    MakeLink("file", t / "src/flink");
    // A dangling link in the source is listed as created, because a link is copied as a link.
    MakeLink("nowhere", t / "src/lnk");
    MakeDirs(t / "d1");
    // In d2 the tree is partly there: a folder to merge into, a link where a folder goes.
    MakeDirs(t / "d2/src/nested");
    MakeDirs(t / "elsewhere");
    // A link where the empty folder goes. Its target exists, and it is still refused as a link.
    MakeLink("../../elsewhere", t / "d2/src/empty");

    const TDryRun dry = Dry(Job({t / "src"}, {t / "d1", t / "d2"}, sfOverwrite));
    ASSERT_EQ(dry.Destinations.size(), 2u);
    // d1 lists everything, folders with a trailing slash. Names sort by their bytes, so the 0xFF
    // name comes after every ASCII one, and non-UTF-8 bytes print as \xHH. d2 lists no src/ or
    // nested/ line, because those folders are already there.
    EXPECT_EQ(Lines(dry.Destinations[0], t),
              (TLines{"create d1/src/", "create d1/src/caf\\xE9.txt", "create d1/src/empty/", "create d1/src/file",
                      "create d1/src/flink", "create d1/src/lnk", "create d1/src/nested/",
                      "create d1/src/nested/empty2/", "create d1/src/\\xFF\\xFE/", "create d1/src/\\xFF\\xFE/inner"}));
    // Items[1] is the caf\xe9.txt entry. The item keeps the raw byte, and only the line escapes
    // it.
    EXPECT_EQ(dry.Destinations[0].Items[1].Item, t / "d1/src/caf\xe9.txt") << "the item keeps its bytes";
    EXPECT_EQ(Lines(dry.Destinations[1], t),
              (TLines{"create d2/src/caf\\xE9.txt", "refuse d2/src/empty/" + Reason(tx::kReasonTargetIsLink),
                      "create d2/src/file", "create d2/src/flink", "create d2/src/lnk", "create d2/src/nested/empty2/",
                      "create d2/src/\\xFF\\xFE/", "create d2/src/\\xFF\\xFE/inner"}));
}

// Deeper than the walk keeps folders open: the existing part of the destination is
// found level by level, and what is missing below it is created.
TEST(DryRun, DeepTreesOnBothSides)
{
    // 60 levels in the source, of which the first 40 already exist in d.
    constexpr int kDepth = 60, kExisting = 40;
    TTempDir t;
    std::string rel = "src";
    std::vector<std::string> levels;
    for (int i = 1; i <= kDepth; ++i) {
        rel += "/l" + std::to_string(i);
        levels.push_back(rel);
    }
    MakeDirs(t / rel);
    WriteFile(t / rel + "/leaf", "leaf");
    MakeDirs(t / "d/" + levels[kExisting - 1]);
    MakeDirs(t / "full/" + rel);
    WriteFile(t / "full/" + rel + "/leaf", "old leaf");

    // levels[i] is the path down to l(i+1). Starting at kExisting skips l1 to l40, which exist in
    // d, and gives 20 folder lines, l41 to l60, then the leaf.
    TLines expected;
    for (int i = kExisting; i < kDepth; ++i)
        expected.push_back("create d/" + levels[i] + "/");
    expected.push_back("create d/" + rel + "/leaf");
    // Under skip, "full", which already has the whole tree and the leaf, gives a single skip line.
    const TDryRun dry = Dry(Job({t / "src"}, {t / "d", t / "full"}, sfSkip));
    ASSERT_EQ(dry.Destinations.size(), 2u);
    EXPECT_EQ(Lines(dry.Destinations[0], t), expected);
    EXPECT_EQ(Lines(dry.Destinations[1], t), TLines{"skip full/" + rel + "/leaf"});
}

TEST(DryRun, UnreadableFoldersOnEitherSide)
{
    TTempDir t;
    MakeDirs(t / "src/locked");
    WriteFile(t / "src/locked/secret", "s");
    MakeDirs(t / "src/closed");
    WriteFile(t / "src/closed/f", "f");
    WriteFile(t / "src/ok.txt", "ok");
    // The source's closed folder also exists in d, where it will be unreadable.
    MakeDirs(t / "d/src/closed");
    TCopyJob job = Job({t / "src"}, {t / "d"}, sfOverwrite);

    TPlan plan;
    {
        // Only this BuildPlan call sees the denial. The plan records src/locked as a failure, and
        // everything else is read.
        TDenied denied("locked");
        ScopedCalls scoped(&denied);
        plan = BuildPlan(job.Sources);
    }
    ASSERT_EQ(plan.Failures.size(), 1u);
    EXPECT_EQ(plan.Failures[0].Item, t / "src/locked");
    TDryRun dry;
    {
        // The destination's folder cannot be entered: the run would refuse it and all below.
        TDenied denied("closed", t / "d/");
        ScopedCalls scoped(&denied);
        dry = DryRun(plan, job);
    }
    ASSERT_EQ(dry.Destinations.size(), 1u);
    // src/locked gives no destination line, since it is the plan's failure. d/src/closed is
    // refused with EACCES, and its file f is not listed below it.
    EXPECT_EQ(Lines(dry.Destinations[0], t),
              (TLines{"refuse d/src/closed/" + Reason(EACCES), "create d/src/ok.txt"}))
        << "the unreadable source folder is the plan's to list, and nothing is made for it";
}

// ---------------------------------------------------------------- emptying

TEST(DryRun, EmptyingListsWhatGoesAndKeepsListedDestinations)
{
    TTempDir t;
    MakeDirs(t / "d/sub");
    MakeDirs(t / "d/other/deep");
    WriteFile(t / "d/sub/x", "x");
    WriteFile(t / "d/other/y", "y");
    WriteFile(t / "d/other/deep/z2", "z2");
    WriteFile(t / "d/z", "z");
    MakeDirs(t / "s/sub");
    WriteFile(t / "s/sub/f", "f");
    WriteFile(t / "n.txt", "n");

    // Sources are the folder s/sub and the file n.txt. Destinations are d and d/sub, which is
    // nested in d, with emptying first.
    const TDryRun dry = Dry(Job({t / "s/sub", t / "n.txt"}, {t / "d", t / "d/sub"}, sfOverwrite, true));
    ASSERT_EQ(dry.Status, TDryRunStatus::WouldRun);
    ASSERT_EQ(dry.Destinations.size(), 2u);
    // Emptying goes depth-first: z2 before deep/, and deep/ before other/. d/sub is kept because
    // it is a listed destination, but x inside it is removed. Copying comes after all of that. The
    // sub folder lands on the kept d/sub, so only its file f is created.
    EXPECT_EQ(Lines(dry.Destinations[0], t),
              (TLines{"remove d/other/deep/z2", "remove d/other/deep/", "remove d/other/y", "remove d/other/",
                      "remove d/sub/x", "keep d/sub/", "remove d/z", "create d/sub/f", "create d/n.txt"}));
    // Emptied already by the first; then it receives its own copy.
    EXPECT_EQ(Lines(dry.Destinations[1], t),
              (TLines{"create d/sub/sub/", "create d/sub/sub/f", "create d/sub/n.txt"}));
}

// A destination listed through a link inside another destination: emptying the outer one
// removes the link (never what it points to), so the inner one is not there any more.
TEST(DryRun, EmptyingRemovesALinkAnotherDestinationIsListedThrough)
{
    TTempDir t;
    MakeDirs(t / "d");
    MakeDirs(t / "e");
    WriteFile(t / "e/old", "old");
    MakeLink("../e", t / "d/lnk");
    WriteFile(t / "f.txt", "f");

    // d/lnk is a link to e, listed as the second destination.
    const TDryRun dry = Dry(Job({t / "f.txt"}, {t / "d", t / "d/lnk"}, sfOverwrite, true));
    ASSERT_EQ(dry.Destinations.size(), 2u);
    EXPECT_EQ(Lines(dry.Destinations[0], t), (TLines{"remove d/lnk", "create d/f.txt"}));
    // Once the outer destination's emptying has removed the link, the inner destination is not
    // there (ENOENT). e/old is never listed.
    EXPECT_EQ(Lines(dry.Destinations[1], t), TLines{"refuse d/lnk/" + Reason(ENOENT)});
}

TEST(DryRun, EmptyingLeavesAMountPointAloneAndRefusesTheRoot)
{
    TTempDir t;
    MakeDirs(t / "outside");
    WriteFile(t / "outside/precious", "p");
    MakeDirs(t / "d/mnt");
    WriteFile(t / "d/other", "o");
    WriteFile(t / "f.txt", "f");
    MakeDirs(t / "s/mnt");
    WriteFile(t / "s/mnt/new", "n");
    // "/" is refused by itself, whatever else the job holds (here a source that is gone,
    // so the emptying guard has nothing to hold against it).
    const TDryRun root = Dry(Job({t / "gone"}, {"/"}, sfOverwrite, true));
    ASSERT_EQ(root.Destinations.size(), 1u);
    EXPECT_EQ(Lines(root.Destinations[0], t), TLines{"refuse /" + Reason(tx::kReasonRootRefused)});

    // Needs the privilege to mount, and the test is skipped without it.
    if (::mount((t / "outside").c_str(), (t / "d/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mounts are not allowed here (" << std::strerror(errno) << ")";
    // Both dry runs are taken while the bind mount is there, since the mount is what they must
    // see.
    const TDryRun dry = Dry(Job({t / "f.txt"}, {t / "d"}, sfOverwrite, true));
    const TDryRun intoMount = Dry(Job({t / "s/mnt"}, {t / "d"}, sfOverwrite));
    ::umount2((t / "d/mnt").c_str(), MNT_DETACH);
    ASSERT_EQ(dry.Destinations.size(), 1u);
    // The mount point is refused rather than emptied, so outside/precious is not listed. The plain
    // file beside it is removed.
    EXPECT_EQ(Lines(dry.Destinations[0], t),
              (TLines{"refuse d/mnt/" + Reason(tx::kReasonMountPoint), "remove d/other", "create d/f.txt"}));
    ASSERT_EQ(intoMount.Destinations.size(), 1u);
    EXPECT_EQ(Lines(intoMount.Destinations[0], t), TLines{"refuse d/mnt/" + Reason(tx::kReasonMountPoint)})
        << "a source folder is not copied into another file system mounted where it goes";
}

// ---------------------------------------------------------------- refusals

TEST(DryRun, RefusalsNameTheirReason)
{
    struct TRow {
        const char* What;
        std::function<void(const TTempDir&)> Setup;
        std::vector<std::string> Sources, Destinations; // below the temporary folder
        TLines Expected;                                // of the last destination
    } rows[] = {
        {"a folder into itself",
         [](const TTempDir& t) {
             MakeDirs(t / "a/b");
             WriteFile(t / "a/f", "f");
         },
         {"a"}, {"a/b"}, {"refuse a/b/a/" + Reason(tx::kReasonIntoItself)}},
        {"a file where the folder goes",
         [](const TTempDir& t) {
             MakeDirs(t / "src");
             WriteFile(t / "src/f", "f");
             MakeDirs(t / "d");
             WriteFile(t / "d/src", "file");
         },
         {"src"}, {"d"}, {"refuse d/src/" + Reason(tx::kReasonTargetNotFolder)}},
        {"a link where the folder goes",
         [](const TTempDir& t) {
             MakeDirs(t / "src");
             WriteFile(t / "src/f", "f");
             MakeDirs(t / "d");
             MakeDirs(t / "outside");
             MakeLink("../outside", t / "d/src");
         },
         {"src"}, {"d"}, {"refuse d/src/" + Reason(tx::kReasonTargetIsLink)}},
        {"a destination that is not there",
         [](const TTempDir& t) { WriteFile(t / "f", "f"); }, {"f"}, {"nope"}, {"refuse nope/" + Reason(ENOENT)}},
        {"a destination that is a file",
         [](const TTempDir& t) { WriteFile(t / "f", "f"); }, {"f"}, {"f"}, {"refuse f/" + Reason(ENOTDIR)}},
    };
    // Each row sets up a fresh folder and checks the last destination's lines. For "a folder into
    // itself", copying a into a/b would make a/b/a inside the source. A destination that is a file
    // is refused with ENOTDIR.
    for (const TRow& row : rows) {
        TTempDir t;
        row.Setup(t);
        std::vector<std::string> sources, dests;
        for (const std::string& s : row.Sources)
            sources.push_back(t / s);
        for (const std::string& d : row.Destinations)
            dests.push_back(t / d);
        const TDryRun dry = Dry(Job(sources, dests, sfOverwrite));
        // A refusal concerns one entry or destination, so the run as a whole would still go ahead.
        ASSERT_EQ(dry.Status, TDryRunStatus::WouldRun) << row.What;
        ASSERT_EQ(dry.Destinations.size(), dests.size()) << row.What;
        EXPECT_EQ(Lines(dry.Destinations.back(), t), row.Expected) << row.What;
    }
}

TEST(DryRun, WholeRunRefusedWhenEmptyingWouldDestroyASource)
{
    TTempDir t;
    MakeDirs(t / "d/inner");
    WriteFile(t / "d/inner/f", "f");
    MakeDirs(t / "s/d");
    WriteFile(t / "s/f", "f");
    WriteFile(t / "other", "o");
    MakeDirs(t / "elsewhere");

    struct TRow {
        std::vector<std::string> Sources, Destinations;
        std::string Source, Destination; // the pair the refusal names
    } rows[] = {
        {{t / "other", t / "d/inner"}, {t / "elsewhere", t / "d"}, t / "d/inner", t / "d"},
        {{t / "s"}, {t / "s/d"}, t / "s", t / "s/d"},
        {{t / "d/inner/f"}, {t / "d/inner"}, t / "d/inner/f", t / "d/inner"},
    };
    // In every row, emptying the destination would delete a source. In row one, d holds the source
    // d/inner. In row two, the destination s/d lies inside the source s. In row three, the source
    // file lies inside d/inner. In row one the harmless destination elsewhere comes first, and the
    // refusal still names d.
    for (const TRow& row : rows) {
        const TDryRun dry = Dry(Job(row.Sources, row.Destinations, sfOverwrite, true));
        ASSERT_EQ(dry.Status, TDryRunStatus::Refused) << row.Destination;
        // A refused run lists no destination at all.
        EXPECT_TRUE(dry.Destinations.empty());
        EXPECT_EQ(dry.Refusal.Item, row.Destination);
        EXPECT_EQ(dry.RefusedSource, row.Source);
        EXPECT_EQ(dry.Refusal.Reason, tx::Format(tx::kReasonEmptyingDestroysSource, DisplayPath(row.Source)));
        // Without emptying the same job runs.
        EXPECT_EQ(Dry(Job(row.Sources, row.Destinations, sfOverwrite)).Status, TDryRunStatus::WouldRun);
    }
    // No sources, or no destinations, gives NothingToCopy rather than a refusal.
    EXPECT_EQ(Dry(Job({}, {t / "d"}, sfOverwrite)).Status, TDryRunStatus::NothingToCopy);
    EXPECT_EQ(Dry(Job({t / "other"}, {}, sfOverwrite)).Status, TDryRunStatus::NothingToCopy);
}

TEST(DryRun, ReadOnlyFileSystemRefusesWhatWouldWrite)
{
    TTempDir t;
    MakeDirs(t / "ro");
    // Needs the privilege to mount, and the test is skipped without it.
    if (::mount("tmpfs", (t / "ro").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    struct TUnmount {
        std::string at;
        // Detaches the tmpfs when the test leaves, whether by a skip, a failed assertion or the
        // end.
        ~TUnmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{t / "ro"};
    // Written while the tmpfs is still writable, then remounted read-only.
    MakeDirs(t / "ro/src");
    WriteFile(t / "ro/src/existing", "old");
    if (::mount("tmpfs", (t / "ro").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m") != 0)
        GTEST_SKIP() << "cannot remount the tmpfs read-only (" << std::strerror(errno) << ")";
    MakeDirs(t / "src");
    WriteFile(t / "src/existing", "new");
    WriteFile(t / "src/new", "new");
    const std::string rofs = Reason(EROFS);

    // With skip and emptying first, the removal of existing is refused with EROFS (the first
    // line). The file stays, so its copy is then skipped. Rename is refused too, since even a
    // numbered name needs a write.
    struct TRow {
        TSameFilePolicy Policy;
        bool EmptyFirst;
        TLines Expected;
    } rows[] = {
        {sfOverwrite, false, {"refuse ro/src/existing" + rofs, "refuse ro/src/new" + rofs}},
        {sfSkip, false, {"skip ro/src/existing", "refuse ro/src/new" + rofs}},
        {sfRename, false, {"refuse ro/src/existing" + rofs, "refuse ro/src/new" + rofs}},
        {sfSkip, true, {"refuse ro/src/existing" + rofs, "skip ro/src/existing", "refuse ro/src/new" + rofs}},
    };
    for (const TRow& row : rows) {
        const TDryRun dry = Dry(Job({t / "src"}, {t / "ro"}, row.Policy, row.EmptyFirst));
        ASSERT_EQ(dry.Destinations.size(), 1u);
        EXPECT_EQ(Lines(dry.Destinations[0], t), row.Expected) << "policy " << row.Policy << " " << row.EmptyFirst;
    }
}

// ---------------------------------------------------------------- nothing touched, and the truth

TEST(DryRun, LeavesBothTreesUnchangedToTheByte)
{
    TTempDir t;
    TRichFixture fixture(t);
    // Adds a folder found only in the destination and a dangling link to the fixture.
    MakeDirs(t / "d1/src/e-already");
    MakeLink("nowhere", t / "d1/dangling");
    // Taken over the whole temporary folder (sources, destinations and outside), times included.
    const TLines before = Digest(t.Path());
    for (TSameFilePolicy policy : {sfOverwrite, sfSkip, sfAsk, sfRename})
        for (bool emptyFirst : {false, true}) {
            const TCopyJob job = Job(fixture.Sources, fixture.Destinations, policy, emptyFirst);
            const TPlan plan = BuildPlan(job.Sources);
            const TDryRun dry = DryRun(plan, job);
            EXPECT_EQ(dry.Status, TDryRunStatus::WouldRun);
            std::ostringstream out, err;
            // 0 is the exit for a run that would go ahead. Refused or empty jobs give 2, as a
            // later test shows.
            EXPECT_EQ(cli::PrintDryRun(plan, job, out, err), 0);
            EXPECT_NE(out.str().find("remove "), std::string::npos) << "the stale partial file at least";
            ASSERT_EQ(Digest(t.Path()), before) << "policy " << policy << ", empty first " << emptyFirst;
        }
    // The stale partial file the dry run lists is still there.
    EXPECT_TRUE(Exists(t / "d1/" + StalePartialName()));
}

// The run, given the same job, does exactly what its dry run listed.
TEST(DryRun, TheRunDoesWhatItsDryRunListed)
{
    // sfAsk is left out. An ask line does not say whether the entry ends up replaced, and the
    // checker treats it as unchanged.
    for (TSameFilePolicy policy : {sfOverwrite, sfSkip, sfRename})
        for (bool emptyFirst : {false, true}) {
            TTempDir t;
            TRichFixture fixture(t);
            const TCopyJob job = Job(fixture.Sources, fixture.Destinations, policy, emptyFirst);
            const TDryRun dry = Dry(job);
            ASSERT_EQ(dry.Status, TDryRunStatus::WouldRun);
            // Taken after the dry run and before the run, so the run alone accounts for the
            // difference.
            const auto before = Snapshot(t.Path());
            TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
            TRecordingDisplay display;
            // The result is not looked at. The check is the comparison of the two snapshots.
            RunCopy(job, prompt, display);
            const std::string what = "policy " + std::to_string(policy) + (emptyFirst ? ", empty first" : "");
            ExpectRunDidWhatTheDryRunListed(before, Snapshot(t.Path()), dry, t.Path(), what);
        }
}

// ---------------------------------------------------------------- the report

TEST(DryRunReport, OneLinePerActionGroupedPerDestination)
{
    TTempDir t;
    MakeDirs(t / "src/locked");
    WriteFile(t / "src/a.txt", "a");
    MakeDirs(t / "d1");
    MakeDirs(t / "d2/src");
    WriteFile(t / "d2/src/a.txt", "old");
    // d2 is given with a trailing slash. Both destinations print with a single slash after them.
    const TCopyJob job = Job({t / "src"}, {t / "d1", t / "d2/"}, sfRename);
    TPlan plan;
    {
        TDenied denied("locked");
        ScopedCalls scoped(&denied);
        plan = BuildPlan(job.Sources);
    }
    std::ostringstream out, err;
    EXPECT_EQ(cli::PrintDryRun(plan, job, out, err), 0);
    const std::string p = t.Path();
    // Paths are not stripped here. A "sources" heading comes first, with the plan's failure under
    // it, then each destination with its own lines.
    EXPECT_EQ(out.str(), "sources\n"
                         "refuse " + p + "/src/locked: " + tx::kReasonCannotEnter + "（" + SystemReason(EACCES) + "）\n"
                         "destination " + p + "/d1/\n"
                         "create " + p + "/d1/src/\n"
                         "create " + p + "/d1/src/a.txt\n"
                         "destination " + p + "/d2/\n"
                         "rename " + p + "/d2/src/a.txt -> a_1.txt\n");
    EXPECT_EQ(err.str(), "");
}

TEST(DryRunReport, RefusedRunAndNothingToCopyExitWithTwo)
{
    TTempDir t;
    MakeDirs(t / "d/inner");
    std::ostringstream out, err;
    const TCopyJob refused = Job({t / "d/inner"}, {t / "d"}, sfOverwrite, true);
    // Exit 2. The refusal is printed under the destination it names.
    EXPECT_EQ(cli::PrintDryRun(BuildPlan(refused.Sources), refused, out, err), 2);
    EXPECT_EQ(out.str(), "destination " + t / "d/" + "\nrefuse " + t / "d/: " +
                             tx::Format(tx::kReasonEmptyingDestroysSource, t / "d/inner") + "\n");
    // Clears the first report before the second.
    out.str("");
    const TCopyJob nothing = Job({}, {t / "d"}, sfOverwrite);
    // Nothing to copy prints nothing on out and one message on err, also with exit 2.
    EXPECT_EQ(cli::PrintDryRun(BuildPlan({}), nothing, out, err), 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), std::string(tx::kNothingToCopy) + "\n");
}

TEST(DryRunReport, ShortDiskIsNamedUnderItsDestination)
{
    TTempDir t;
    MakeDirs(t / "small");
    if (::mount("tmpfs", (t / "small").c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    struct TUnmount {
        std::string at;
        ~TUnmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{t / "small"};
    // A 100 KiB file going to a 64 KiB tmpfs.
    WriteFile(t / "big.bin", std::string(100 * 1024, 'b'));
    const TCopyJob job = Job({t / "big.bin"}, {t / "small"}, sfOverwrite);
    const TPlan plan = BuildPlan(job.Sources);
    std::ostringstream out, err;
    EXPECT_EQ(cli::PrintDryRun(plan, job, out, err), 0);
    // The space line sits under its destination, before the items, and the exit stays 0.
    EXPECT_EQ(WithoutRoot(out.str(), t.Path()),
              "destination small/\nspace small：需要 104.0 KiB，可用 64.0 KiB\ncreate small/big.bin\n");
}

// ---------------------------------------------------------------- effects off

namespace {

// Fails the test on any call that could change a file system.
struct TNoWrites : ISysCalls {
    void Wrote(const char* call) { ADD_FAILURE() << "a dry run called " << call; }
    // An open that creates, writes or truncates is reported as a failure. It is then made with
    // those flags and the access mode cleared, which makes it a read-only open, so the dry run can
    // go on reading.
    int OpenAt(int dirFd, const char* path, int flags, mode_t mode) override
    {
        if (CreatesFile(flags) || (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC))
            Wrote("open for writing");
        return ISysCalls::OpenAt(dirFd, path, flags & ~(O_CREAT | O_TRUNC | O_TMPFILE | O_ACCMODE), mode);
    }
    ssize_t Write(int, const void*, size_t) override { return Refused("write"); }
    ssize_t PWrite(int, const void*, size_t, off_t) override { return Refused("pwrite"); }
    ssize_t CopyFileRange(int, off_t*, int, off_t*, size_t) override { return Refused("copy_file_range"); }
    int FTruncate(int, off_t) override { return Refused("ftruncate"); }
    int FChmod(int, mode_t) override { return Refused("fchmod"); }
    int FChown(int, uid_t, gid_t) override { return Refused("fchown"); }
    int FutimeNs(int, const struct timespec*) override { return Refused("futimens"); }
    int MkDirAt(int, const char*, mode_t) override { return Refused("mkdirat"); }
    int RenameAt(int, const char*, int, const char*, unsigned) override { return Refused("renameat2"); }
    int LinkAt(int, const char*, int, const char*, int) override { return Refused("linkat"); }
    int UnlinkAt(int, const char*, int) override { return Refused("unlinkat"); }
    int SymlinkAt(const char*, int, const char*) override { return Refused("symlinkat"); }
    int FSetXattr(int, const char*, const void*, size_t, int) override { return Refused("fsetxattr"); }
    int SyncFs(int) override { return Refused("syncfs"); }
    int UtimeNsAt(int, const char*, const struct timespec*, int) override { return Refused("utimensat"); }
    int FRemoveXattr(int, const char*) override { return Refused("fremovexattr"); }
    // Records the failure and returns -1 with EPERM, so the calling code sees an ordinary failed
    // call.
    int Refused(const char* call)
    {
        Wrote(call);
        errno = EPERM;
        return -1;
    }
};

} // namespace

// Neither the dry run nor the empty-now preview makes a call that changes anything, and
// the trees are the same after them, to the byte and the time.
TEST(DryRun, MakesNoCallThatWrites)
{
    for (TSameFilePolicy policy : {sfOverwrite, sfSkip, sfAsk, sfRename})
        for (bool emptyFirst : {false, true}) {
            TTempDir t;
            TRichFixture fixture(t);
            const auto before = Digest(t.Path());
            TNoWrites noWrites;
            {
                ScopedCalls scoped(&noWrites);
                // The dry run and DryEmpty both run inside the scope, so each of their system
                // calls passes through noWrites.
                const TDryRun dry = Dry(Job(fixture.Sources, fixture.Destinations, policy, emptyFirst));
                EXPECT_EQ(dry.Status, TDryRunStatus::WouldRun);
                const auto emptied = DryEmpty(fixture.Destinations);
                ASSERT_EQ(emptied.size(), fixture.Destinations.size());
                // d1 holds entries to remove, old.txt and the partial file at least, so its
                // preview cannot be empty.
                EXPECT_FALSE(emptied[0].Items.empty());
            }
            // Compared after the scope. Along with the refused calls, this catches any change made
            // outside the seam.
            EXPECT_EQ(Digest(t.Path()), before);
        }
}

// The empty-now preview lists what emptying removes and keeps, each name once however
// the destinations nest, and a later destination finds gone what an earlier one removed.
TEST(DryRun, EmptyNowPreviewListsWhatGoes)
{
    TTempDir t;
    TRichFixture fixture(t);
    // d1/sub lies inside d1.
    const auto rows = DryEmpty({t / "d1", t / "d1/sub"});
    ASSERT_EQ(rows.size(), 2u);
    TLines first = Lines(rows[0], t);
    EXPECT_NE(std::find(first.begin(), first.end(), "remove d1/old.txt"), first.end());
    EXPECT_NE(std::find(first.begin(), first.end(), "keep d1/sub/"), first.end());
    EXPECT_NE(std::find(first.begin(), first.end(), "remove d1/sub/sub.txt"), first.end());
    // d1/sub's contents were already listed under d1, so its own row has nothing left to list.
    EXPECT_EQ(Lines(rows[1], t), TLines{}) << "d1/sub was emptied with d1";
    // The preview removes nothing.
    EXPECT_TRUE(Exists(t / "d1/old.txt"));
}
