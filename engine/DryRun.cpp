#include "DryRun.h"

#include "RunGuards.h"

#include "Decisions.h"
#include "DirStack.h"
#include "Emptying.h"
#include "FileCopy.h"
#include "Fd.h"
#include "ListedIdentity.h"
#include "Listing.h"
#include "PartialFile.h"
#include "RunContext.h"
#include "SysCalls.h"
#include "UserTexts.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unordered_map>

namespace fanout {

namespace {

TFileId IdOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }


// The rows of what the emptying walk met since the last call: each removal, each listed
// destination kept, each name that would stay and why.
void AddEmptyingRows(TRunContext& run, std::vector<TDryRunItem>& items)
{
    std::size_t failure = run.Failures.size();
    std::vector<TEntryEvent> entries = run.TakeEntries();
    for (const TEntryEvent& e : entries)
        failure -= e.Outcome == TEntryOutcome::Failed ? 1 : 0;
    for (const TEntryEvent& e : entries) {
        const bool folder = e.Item.size() > 1 && e.Item.back() == '/';
        const Path item = folder ? WithoutTrailingSlashes(e.Item) : e.Item;
        switch (e.Outcome) {
        case TEntryOutcome::Removed: items.push_back({TDryAction::Remove, item, folder, {}, {}}); break;
        case TEntryOutcome::Kept: items.push_back({TDryAction::Keep, item, true, {}, {}}); break;
        case TEntryOutcome::Failed:
            items.push_back({TDryAction::Refuse, item, folder, {}, run.Failures[failure++].Reason});
            break;
        default: break;
        }
    }
}

// Folders the dry run itself would make get identities on a device no file system uses.
constexpr dev_t kPlannedDev = static_cast<dev_t>(-1);

// A folder on the destination side: one on disk, or one the run would make. While a
// folder on disk is looked into, its descriptor is the top of the walk's TDirStack.
struct TNode {
    TFileId Id;
    bool OnDisk = true;
};

// What the run would have done to a name by the time it gets there.
struct TShadow {
    enum TState : std::uint8_t { Gone, File, Link, Folder } State = Gone;
    mode_t Mode = 0;
    TFileId Node;             // Folder: the planned folder
    std::size_t PlacedBy = 0; // 1 + the index of the destination whose copy placed it; 0 when none did
    off_t Size = 0;           // File: what the copy placed
    struct timespec Mtime {};
};

// A name in a folder as the run would find it.
struct TFound {
    enum TWhat : std::uint8_t { Nothing, File, Link, Folder, Other, Unknown } What = Nothing;
    int Error = 0;   // Unknown: why the name could not be looked at
    mode_t Mode = 0;
    TFileId Id;      // on disk: its identity; a planned folder: its node
    bool OnDisk = false;
    bool PlacedHere = false; // placed by this destination's copy (as the run's TPlacedHere knows)
    off_t Size = 0;          // File: its size and modification time
    struct timespec Mtime {};
};

// A destination opened for the copy.
struct TDestination {
    TFd Fd;
    struct stat St {};
    Path Shown; // ending in "/"
    TNode Node;
    bool ReadOnly = false; // on a file system mounted read-only
    TTimeKeeping Keeping;  // how finely its file system keeps times
};

class TDryRunner {
public:
    TDryRunner(const TPlan& plan, const TCopyJob& job) : plan_(plan), job_(job) { emptyRun_.KeepEntries = true; }

    // In the order the run takes them: every destination emptied (when asked) and opened,
    // then each source into every destination, in list order. What one destination's
    // steps change is what the later steps of any destination meet.
    //
    // Destinations the run writes apart (WrittenTogether: none lies in the way of
    // another) meet nothing of one another, so each group of them is worked out on its
    // own and handed to sink when done: what is held at once is one group's rows and
    // overlay, not every destination's.
    void Run(const TKeepSet& keep, const std::function<void(std::size_t, TDryRunDestination&)>& sink)
    {
        const std::size_t count = job_.Destinations.size();
        dests_.resize(count);
        std::vector<std::string> topNames;
        for (const TPlanSource& source : plan_.Sources)
            if (source.Usable)
                topNames.push_back(source.Name);
        const std::vector<std::size_t> group = WrittenTogether(job_.Destinations, topNames, job_.EmptyFirst);
        for (std::size_t first = 0; first < count; ++first) {
            if (group[first] != first)
                continue;
            std::vector<std::size_t> members;
            for (std::size_t d = first; d < count; ++d)
                if (group[d] == first)
                    members.push_back(d);
            RunGroup(members, keep, sink);
            shadow_.clear();
            emptyEffects_.Clear();
        }
    }

    void RunGroup(const std::vector<std::size_t>& members, const TKeepSet& keep,
                  const std::function<void(std::size_t, TDryRunDestination&)>& sink)
    {
        std::vector<TDryRunDestination> out(members.size());
        for (std::size_t m = 0; m < members.size(); ++m) {
            out[m].Destination = job_.Destinations[members[m]];
            Enter(members[m], out[m]);
            Prepare(job_.Destinations[members[m]], keep, dests_[members[m]]);
        }
        for (const TPlanSource& source : plan_.Sources) {
            if (!source.Usable)
                continue; // listed once, by the plan
            const TPlanEntry& root = plan_.Entries[source.Root];
            for (std::size_t m = 0; m < members.size(); ++m) {
                TDestination& dest = dests_[members[m]];
                if (!dest.Fd)
                    continue;
                Enter(members[m], out[m]);
                if (root.Kind == TEntryKind::Folder)
                    CopyFolder(source, dest);
                else
                    Place(dest.Node, dest.Fd.Get(), dest.Shown, source.Name, root, &source.Listed);
            }
        }
        for (std::size_t m = 0; m < members.size(); ++m) {
            dests_[members[m]] = {};
            sink(members[m], out[m]);
        }
    }

private:
    // Makes destination d the one worked out.
    void Enter(std::size_t d, TDryRunDestination& out)
    {
        items_ = &out.Items;
        current_ = d + 1;
        readOnly_ = dests_[d].ReadOnly;
        keeping_ = dests_[d].Keeping;
    }

    // Emptying first when asked, then the destination opened as the run opens it; the
    // partial files a killed run left there go.
    void Prepare(const Path& dest, const TKeepSet& keep, TDestination& out)
    {
        // On a file system mounted read-only, whatever would write fails.
        struct statvfs vfs {};
        out.ReadOnly = readOnly_ = ::statvfs(dest.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY);
        if (job_.EmptyFirst)
            Empty(dest, keep);
        if (Open(dest, out))
            ClearStalePartials(out.Node, out.Fd.Get(), out.Shown);
    }

    void Add(TDryAction action, const Path& item, bool folder, std::string newName = {}, std::string reason = {})
    {
        items_->push_back({action, item, folder, std::move(newName), std::move(reason)});
    }
    void Refuse(const Path& item, bool folder, std::string reason)
    {
        Add(TDryAction::Refuse, item, folder, {}, std::move(reason));
    }

    void Set(const TNode& node, const std::string& name, TShadow shadow) { shadow_[node.Id][name] = shadow; }

    TFound Find(const TNode& node, int fd, const std::string& name) const
    {
        TFound out;
        if (auto folder = shadow_.find(node.Id); folder != shadow_.end()) {
            if (auto entry = folder->second.find(name); entry != folder->second.end()) {
                const TShadow& shadow = entry->second;
                out.PlacedHere = shadow.PlacedBy != 0 && shadow.PlacedBy == current_;
                out.Mode = shadow.Mode;
                switch (shadow.State) {
                case TShadow::Gone: out.What = TFound::Nothing; break;
                case TShadow::File:
                    out.What = TFound::File;
                    out.Size = shadow.Size;
                    out.Mtime = shadow.Mtime;
                    break;
                case TShadow::Link: out.What = TFound::Link; break;
                case TShadow::Folder:
                    out.What = TFound::Folder;
                    out.Id = shadow.Node;
                    break;
                }
                return out;
            }
        }
        if (!node.OnDisk) {
            if (name.size() > NAME_MAX) { // what the file system would answer
                out.What = TFound::Unknown;
                out.Error = ENAMETOOLONG;
            }
            return out;
        }
        struct stat st {};
        if (Sys().FStatAt(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                out.What = TFound::Unknown;
                out.Error = errno;
            }
            return out;
        }
        out.OnDisk = true;
        out.Id = IdOf(st);
        out.Mode = st.st_mode;
        out.Size = st.st_size;
        out.Mtime = st.st_mtim;
        out.What = S_ISDIR(st.st_mode) ? TFound::Folder
                   : S_ISREG(st.st_mode) ? TFound::File
                   : S_ISLNK(st.st_mode) ? TFound::Link
                                         : TFound::Other;
        return out;
    }

    // The names in a folder as the run would list them: what is on disk, less what it
    // would have removed, plus what it would have placed; in byte order.
    int NamesOf(const TNode& node, int fd, std::vector<std::string>& names) const
    {
        if (node.OnDisk)
            if (int err = ReadFolderNames(fd, names))
                return err;
        if (auto folder = shadow_.find(node.Id); folder != shadow_.end())
            for (const auto& [name, shadow] : folder->second)
                if (shadow.State != TShadow::Gone)
                    names.push_back(name);
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        return 0;
    }

    // Whether an earlier step removed (or replaced) a folder on the way to path, as when
    // emptying one destination removes a link that another destination is listed through.
    bool GoneOnTheWay(const Path& path) const
    {
        if (shadow_.empty())
            return false;
        Path at = !path.empty() && path[0] == '/' ? "/" : ".";
        for (std::size_t i = 0; i < path.size();) {
            std::size_t end = path.find('/', i);
            if (end == std::string::npos)
                end = path.size();
            const std::string name = path.substr(i, end - i);
            i = end + 1;
            if (name.empty() || name == ".")
                continue;
            if (name != "..")
                if (auto id = IdentityOf(at))
                    if (auto folder = shadow_.find(*id); folder != shadow_.end() && folder->second.count(name))
                        return true;
            at = (at == "/" ? at : at + "/") + name;
        }
        return false;
    }

    // The copy run's OpenDestination: the listed path, which may be a link the user chose.
    bool Open(const Path& dest, TDestination& out)
    {
        int err = ENOENT;
        if (!GoneOnTheWay(dest)) {
            out.Fd = TFd(Sys().OpenAt(AT_FDCWD, dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0));
            if (out.Fd && Sys().FStat(out.Fd.Get(), &out.St) == 0) {
                out.Shown = WithTrailingSlash(dest);
                out.Node = {IdOf(out.St), true};
                struct statfs fs {};
                if (Sys().FStatFs(out.Fd.Get(), &fs) == 0)
                    out.Keeping = keeping_ = TimeKeepingOf(static_cast<unsigned long>(fs.f_type));
                return true;
            }
            err = errno;
            out.Fd.Reset();
        }
        Refuse(dest, true, SystemReason(err));
        return false;
    }

    // Partial files a killed run left in a folder the run enters; it removes them.
    void ClearStalePartials(const TNode& node, int fd, const Path& shown)
    {
        std::vector<std::string> names;
        if (readOnly_ || ReadFolderNames(fd, names) != 0)
            return;
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (!IsStalePartial(fd, name.c_str()))
                continue;
            TFound found = Find(node, fd, name);
            if (found.What == TFound::Nothing || found.What == TFound::Folder || found.What == TFound::Unknown)
                continue;
            Add(TDryAction::Remove, shown + name, false);
            Set(node, name, {});
        }
    }

    // ------------------------------------------------------------ one entry

    // A file or link placed under the policy, as CopyEntryWithPolicy and the checks
    // before a copy decide it.
    // listed, for a listed source: reached through a link, that link is the source too.
    void Place(const TNode& node, int fd, const Path& shown, const std::string& name, const TPlanEntry& entry,
               const Path* listed = nullptr)
    {
        const Path item = shown + name;
        const TShadow placed{entry.Kind == TEntryKind::Link ? TShadow::Link : TShadow::File, entry.Mode, {}, current_,
                             entry.Size, entry.Mtime};
        if (job_.SkipIdentical && entry.Kind == TEntryKind::File) {
            // As the run's ChooseTarget: a target the same as the source already is left
            // as it is before the policy has a say.
            const TFound target = Find(node, fd, name);
            if (target.What == TFound::File &&
                LeftUnchanged(true, FactsOf(target, entry),
                              SameSizeAndTime(entry.Size, entry.Mtime, target.Size, target.Mtime, keeping_))) {
                Add(TDryAction::Unchanged, item, false);
                return;
            }
        }
        if (ChoiceOf(job_.Policy).Numbered) {
            // The first name nothing has, N itself or Stem_1.Ext, Stem_2.Ext, ..., each
            // built from the unchanged stem; what this dry run placed counts as taken.
            const std::string ext = FileExtPart(name);
            const std::string stem = name.substr(0, name.size() - ext.size());
            std::string candidate = name;
            for (unsigned long long number = 1;; ++number) {
                TFound found = Find(node, fd, candidate);
                if (found.What == TFound::Nothing)
                    break;
                if (found.What == TFound::Unknown) {
                    // No numbered name can be found where names cannot be looked at.
                    Refuse(item, false, SystemReason(found.Error));
                    return;
                }
                candidate = stem + "_" + std::to_string(number) + ext;
            }
            if (Writes(item, false)) {
                if (candidate == name)
                    Add(TDryAction::Create, item, false);
                else
                    Add(TDryAction::Rename, item, false, candidate);
                Set(node, candidate, placed);
            }
            return;
        }
        const TFound target = Find(node, fd, name);
        TExistingTarget facts = FactsOf(target, entry);
        if (listed && target.OnDisk && target.What == TFound::Link) {
            struct stat st {};
            const TSourceRef ref{AT_FDCWD, listed->c_str(), true, nullptr};
            facts.IsSource = facts.IsSource || (Sys().FStatAt(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                                IsSourceEntry(&ref, st));
        }
        const TPolicyChoice choice = ChoiceOf(job_.Policy);
        if (choice.Ask && AsksSameName(facts)) {
            // Either answer leaves a file under the name; which one is the user's to say.
            // Where a Yes would be refused (a read-only file), the row says why.
            const char* yes = ReasonOf(DecideEntry(facts, true));
            Add(TDryAction::Ask, item, false, {}, yes ? yes : "");
            return;
        }
        switch (const TEntryAction action = DecideEntry(facts, choice.Replace)) {
        case TEntryAction::Write:
            if (Writes(item, false)) {
                Add(facts.Kind == TTargetKind::None ? TDryAction::Create : TDryAction::Replace, item, false);
                Set(node, name, placed);
            }
            return;
        case TEntryAction::SameFile: Add(TDryAction::SameFile, item, false, {}, ReasonOf(action)); return;
        case TEntryAction::Keep: Add(TDryAction::Skip, item, false); return;
        default: Refuse(item, false, ReasonOf(action)); return;
        }
    }

    // The facts the run's decision takes, as the dry run finds them; a name that cannot be
    // looked at counts as free, as the copy then meets the real error there.
    static TExistingTarget FactsOf(const TFound& found, const TPlanEntry& entry)
    {
        TExistingTarget facts;
        switch (found.What) {
        case TFound::Nothing:
        case TFound::Unknown: return facts;
        case TFound::File: facts.Kind = TTargetKind::File; break;
        case TFound::Link: facts.Kind = TTargetKind::Link; break;
        case TFound::Folder: facts.Kind = TTargetKind::Folder; break;
        case TFound::Other: facts.Kind = TTargetKind::Other; break;
        }
        facts.Mode = found.Mode;
        facts.IsSource = found.OnDisk && found.Id == entry.Id;
        facts.PlacedByThisRun = found.PlacedHere;
        return facts;
    }

    // False, with the refusal listed, when the destination's file system is read-only.
    bool Writes(const Path& item, bool folder)
    {
        if (!readOnly_)
            return true;
        Refuse(item, folder, SystemReason(EROFS));
        return false;
    }

    // ------------------------------------------------------------ folder sources

    // Where a source folder goes: the folder is made (planned) or the one there entered,
    // as the tree copy's OpenTargetFolder decides. False, with the refusal listed, when
    // nothing may be written there. An entered folder on disk is pushed on stack.
    bool EnterTarget(TDirStack& stack, const TNode& parent, dev_t parentDev, const Path& parentShown,
                     const std::string& name, mode_t mode, TNode& out, dev_t& outDev)
    {
        const Path item = parentShown + name;
        const TFound found = Find(parent, parent.OnDisk ? stack.Top() : -1, name);
        switch (found.What) {
        case TFound::Nothing: {
            if (!Writes(item, true))
                return false;
            out = {{kPlannedDev, ++planned_}, false};
            Set(parent, name, {TShadow::Folder, mode, out.Id, current_});
            Add(TDryAction::Create, item, true);
            return true;
        }
        case TFound::Unknown: Refuse(item, true, SystemReason(found.Error)); return false;
        case TFound::Link: Refuse(item, true, ReasonOf(DecideFolder({TTargetKind::Link, false, false}))); return false;
        case TFound::File:
        case TFound::Other: Refuse(item, true, ReasonOf(DecideFolder({TTargetKind::File, false, false}))); return false;
        case TFound::Folder: break;
        }
        if (found.PlacedHere) {
            Refuse(item, true, ReasonOf(DecideFolder({TTargetKind::Folder, true, false})));
            return false;
        }
        if (!found.OnDisk) { // made by an earlier destination's copy
            out = {found.Id, false};
            return true;
        }
        TFd sub;
        struct stat st {};
        if (int err = stack.OpenChild(name.c_str(), sub, st)) {
            Refuse(item, true,
                   err == ELOOP     ? std::string(texts::kReasonTargetIsLink)
                   : err == ENOTDIR ? std::string(texts::kReasonTargetNotFolder)
                                    : SystemReason(err));
            return false;
        }
        if (IsMountRoot(sub.Get(), st, parentDev)) {
            Refuse(item, true, ReasonOf(DecideFolder({TTargetKind::Folder, false, true})));
            return false;
        }
        out = {IdOf(st), true};
        outDev = st.st_dev;
        ClearStalePartials(out, sub.Get(), item + "/");
        stack.Push(std::move(sub), st);
        return true;
    }

    // The walk of one planned folder source into the destination, as the run's lane
    // walks it: what the plan found unreadable is passed over, a folder that cannot be
    // entered is refused with everything below it.
    void CopyFolder(const TPlanSource& source, const TDestination& dest)
    {
        const Path target = dest.Shown + source.Name;
        if (IntoItself(source, dest.Shown)) {
            Refuse(target, true, texts::kReasonIntoItself);
            return;
        }
        TDirStack stack;
        TFd top(::fcntl(dest.Fd.Get(), F_DUPFD_CLOEXEC, 0));
        if (!top) {
            Refuse(target, true, SystemReason(errno));
            return;
        }
        stack.Push(std::move(top), dest.St);
        struct TFrame {
            std::uint32_t Entry;
            std::uint32_t Next;
            TNode Node;
            dev_t Dev;
            std::size_t ShownLength; // of shown for this folder, ending in "/"
        };
        TNode node;
        dev_t dev = dest.St.st_dev;
        if (!EnterTarget(stack, dest.Node, dest.St.st_dev, dest.Shown, source.Name,
                         plan_.Entries[source.Root].Mode, node, dev))
            return;
        Path shown = target + "/";
        std::vector<TFrame> frames{{source.Root, 0, node, dev, shown.size()}};
        while (!frames.empty()) {
            TFrame& frame = frames.back();
            shown.resize(frame.ShownLength);
            const TPlanEntry& folder = plan_.Entries[frame.Entry];
            if (frame.Next < folder.ChildCount) {
                const std::uint32_t index = folder.FirstChild + frame.Next++;
                const TPlanEntry& child = plan_.Entries[index];
                const std::string name = plan_.NameString(child);
                if (child.Kind != TEntryKind::Folder) {
                    Place(frame.Node, frame.Node.OnDisk ? stack.Top() : -1, shown, name, child);
                    continue;
                }
                if (child.Unreadable)
                    continue; // listed once, by the plan
                const TNode parent = frame.Node;
                TNode sub;
                dev_t subDev = frame.Dev;
                if (EnterTarget(stack, parent, frame.Dev, shown, name, child.Mode, sub, subDev)) {
                    shown += name;
                    shown += '/';
                    frames.push_back({index, 0, sub, subDev, shown.size()});
                }
                continue;
            }
            const bool onDisk = frame.Node.OnDisk;
            frames.pop_back();
            if (onDisk && stack.Pop() != 0) {
                // A folder above was moved while it was looked into: the run would stop
                // this source there too.
                Refuse(WithoutTrailingSlashes(shown), true, texts::kReasonChanged);
                return;
            }
        }
    }

    // ------------------------------------------------------------ emptying

    // The run's own emptying walk with effects that only record; what it would remove
    // is what the later steps find gone.
    void Empty(const Path& folder, const TKeepSet& keep)
    {
        if (GoneOnTheWay(folder))
            return;
        EmptyFolder(folder, keep, emptyRun_, emptyEffects_);
        AddEmptyingRows(emptyRun_, *items_);
        for (const auto& [parent, names] : emptyEffects_.GoneNames())
            for (const std::string& name : names)
                Set({parent, true}, name, {});
    }

    const TPlan& plan_;
    const TCopyJob& job_;
    std::vector<TDestination> dests_;
    // Per folder (by identity, or a planned folder's node): the names the run would have
    // changed so far. Only what the run would change is held, never a copy of a tree.
    std::unordered_map<TFileId, std::unordered_map<std::string, TShadow>, TFileIdHash> shadow_;
    ino_t planned_ = 0;
    std::size_t current_ = 0; // 1 + the index of the destination being worked out
    bool readOnly_ = false;
    TTimeKeeping keeping_;
    std::vector<TDryRunItem>* items_ = nullptr;
    TSilentPrompt quiet_;
    TRunContext emptyRun_{quiet_};
    TDryEmptyEffects emptyEffects_{emptyRun_};
};

} // namespace

TDryRun DryRun(const TPlan& plan, const TCopyJob& job)
{
    TDryRun out;
    if (job.Sources.empty() || job.Destinations.empty()) {
        out.Status = TDryRunStatus::NothingToCopy;
        return out;
    }
    // Which folders emptying keeps is decided before anything is deleted, as in the run.
    const TKeepSet keep = job.EmptyFirst ? KeepSetOf(job.Destinations) : TKeepSet{};
    if (job.EmptyFirst) {
        if (auto pair = EmptyingWouldRemoveSource(plan, job.Destinations, keep)) {
            out.Status = TDryRunStatus::Refused;
            out.Refusal = {TDryAction::Refuse, pair->second, true, {},
                           texts::Format(texts::kReasonEmptyingDestroysSource, DisplayPath(pair->first))};
            out.RefusedSource = pair->first;
            return out;
        }
    }
    std::vector<TDryRunDestination> all(job.Destinations.size());
    TDryRunner(plan, job).Run(keep, [&](std::size_t d, TDryRunDestination& dest) { all[d] = std::move(dest); });
    out.Destinations = std::move(all);
    return out;
}

TDryRunStatus DryRunEach(const TPlan& plan, const TCopyJob& job,
                         const std::function<void(std::size_t, const TDryRunDestination&)>& sink, TDryRunItem* refusal)
{
    if (job.Sources.empty() || job.Destinations.empty())
        return TDryRunStatus::NothingToCopy;
    const TKeepSet keep = job.EmptyFirst ? KeepSetOf(job.Destinations) : TKeepSet{};
    if (job.EmptyFirst) {
        if (auto pair = EmptyingWouldRemoveSource(plan, job.Destinations, keep)) {
            if (refusal)
                *refusal = {TDryAction::Refuse, pair->second, true, {},
                            texts::Format(texts::kReasonEmptyingDestroysSource, DisplayPath(pair->first))};
            return TDryRunStatus::Refused;
        }
    }
    TDryRunner(plan, job).Run(keep, [&](std::size_t d, TDryRunDestination& dest) { sink(d, dest); });
    return TDryRunStatus::WouldRun;
}

std::vector<TDryRunDestination> DryEmpty(const std::vector<Path>& destinations)
{
    const TKeepSet keep = KeepSetOf(destinations);
    TSilentPrompt quiet;
    TRunContext run(quiet);
    run.KeepEntries = true;
    TDryEmptyEffects effects(run);
    std::vector<TDryRunDestination> out;
    for (const Path& dest : destinations) {
        out.push_back({dest, {}});
        EmptyFolder(dest, keep, run, effects);
        AddEmptyingRows(run, out.back().Items);
    }
    return out;
}

} // namespace fanout
