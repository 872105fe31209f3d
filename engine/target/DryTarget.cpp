#include "DryTarget.h"

#include "Decisions.h"
#include "FileCopy.h"
#include "Identity.h"
#include "PartialFile.h"
#include "PathNames.h"
#include "SysCalls.h"
#include "UserTexts.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>

namespace fanout {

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

// ---------------------------------------------------------------- the overlay

TDryOverlay::TDryOverlay() { emptyRun_.KeepEntries = true; }

const TDryOverlay::TShadow* TDryOverlay::Find(const TFileId& folder, const std::string& name, bool fold) const
{
    auto names = shadow_.find(folder);
    if (names == shadow_.end())
        return nullptr;
    auto entry = names->second.find(name);
    if (entry != names->second.end())
        return &entry->second;
    if (!fold)
        return nullptr;
    const auto& spellings = spelled_.at(folder);
    auto spelled = spellings.find(FoldedName(name));
    return spelled == spellings.end() ? nullptr : &names->second.at(spelled->second);
}

void TDryOverlay::Set(const TFileId& folder, const std::string& name, TShadow shadow)
{
    shadow_[folder][name] = std::move(shadow);
    spelled_[folder][FoldedName(name)] = name;
}

bool TDryOverlay::GoneOnTheWay(const Path& path) const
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

void TDryOverlay::Empty(const Path& folder, const TKeepSet& keep, std::vector<TDryRunItem>& items)
{
    if (GoneOnTheWay(folder))
        return;
    EmptyFolder(folder, keep, emptyRun_, emptyEffects_);
    AddEmptyingRows(emptyRun_, items);
    for (const auto& [parent, names] : emptyEffects_.GoneNames())
        for (const std::string& name : names)
            Set(parent, name, {});
}

// ---------------------------------------------------------------- a destination

// A name in a folder as the run would find it.
struct TDryTarget::TFound {
    enum TWhat : std::uint8_t { Nothing, File, Link, Folder, Other, Unknown } What = Nothing;
    int Error = 0; // Unknown: why the name could not be looked at
    mode_t Mode = 0;
    TFileId Id; // on disk: its identity; a planned folder: its node
    bool OnDisk = false;
    bool PlacedHere = false; // placed by this destination's copy (as the run's TPlacedHere knows)
    off_t Size = 0;          // File: its size and modification time
    struct timespec Mtime {};
    std::string LinkText;    // Link: its text, where the overlay holds it (on disk: read when wanted)
};

namespace {

// What the run finds under a name, as the dry run found it; a name that cannot be looked
// at counts as free, as the copy then meets the real error there.
template <class TFound> TTargetKind KindOf(const TFound& found)
{
    switch (found.What) {
    case TFound::File: return TTargetKind::File;
    case TFound::Link: return TTargetKind::Link;
    case TFound::Folder: return TTargetKind::Folder;
    case TFound::Other: return TTargetKind::Other;
    default: return TTargetKind::None;
    }
}

// The facts the run's decision on an entry takes, as the dry run finds them.
template <class TFound> TExistingTarget FactsOf(const TFound& found, const TPlanEntry& entry)
{
    TExistingTarget facts;
    facts.Kind = KindOf(found);
    if (facts.Kind == TTargetKind::None)
        return facts;
    facts.Mode = found.Mode;
    facts.IsSource = found.OnDisk && found.Id == entry.Id;
    facts.PlacedByThisRun = found.PlacedHere;
    return facts;
}

} // namespace

TDryTarget::TDryTarget(const Path& listed, std::size_t index, TDryOverlay& overlay, TSameFilePolicy policy,
                       bool skipIdentical, std::unique_ptr<IDryLook> look)
    : listed_(listed), placedBy_(index + 1), overlay_(overlay), policy_(policy), skipIdentical_(skipIdentical),
      look_(look ? std::move(look) : LocalLook(listed))
{
    rows_.Destination = listed;
}

void TDryTarget::Add(TDryAction action, const Path& item, bool folder, std::string newName, std::string reason)
{
    rows_.Items.push_back({action, item, folder, std::move(newName), std::move(reason)});
}

void TDryTarget::Refuse(const Path& item, bool folder, const std::string& reason)
{
    Add(TDryAction::Refuse, item, folder, {}, reason);
}

// Emptying first when asked, then the destination opened as the run opens it (the listed
// path, which may be a link the user chose); the partial files a killed run left there go.
bool TDryTarget::Prepare(const TKeepSet* emptyWith)
{
    if (emptyWith) {
        if (const std::string refused = look_->NoEmptying(); !refused.empty()) {
            Refuse(listed_, true, refused);
            return false;
        }
        overlay_.Empty(listed_, *emptyWith, rows_.Items);
    }
    // A local destination may be gone by then, through emptying another.
    std::string reason = SystemReason(ENOENT);
    if ((!look_->NoEmptying().empty() || !overlay_.GoneOnTheWay(listed_)) && look_->Open(reason)) {
        readOnly_ = look_->ReadOnly();
        shown_ = current_ = WithTrailingSlash(listed_);
        node_ = {look_->Root(), true};
        keeping_ = look_->Keeping();
        folds_ = look_->Folds();
        ClearStalePartials(node_, shown_);
        return true;
    }
    Refuse(listed_, true, reason);
    return false;
}

TDryTarget::TFound TDryTarget::Find(const TDryNode& node, const std::string& name) const
{
    TFound out;
    if (const TDryOverlay::TShadow* shadow = overlay_.Find(node.Id, name, folds_)) {
        out.PlacedHere = shadow->PlacedBy != 0 && shadow->PlacedBy == placedBy_;
        out.Mode = shadow->Mode;
        switch (shadow->State) {
        case TDryOverlay::TShadow::Gone: out.What = TFound::Nothing; break;
        case TDryOverlay::TShadow::File:
            out.What = TFound::File;
            out.Size = shadow->Size;
            out.Mtime = shadow->Mtime;
            break;
        case TDryOverlay::TShadow::Link:
            out.What = TFound::Link;
            out.LinkText = shadow->LinkText;
            break;
        case TDryOverlay::TShadow::Folder:
            out.What = TFound::Folder;
            out.Id = shadow->Node;
            break;
        }
        return out;
    }
    if (!node.OnDisk) {
        if (name.size() > NAME_MAX) { // what the file system would answer
            out.What = TFound::Unknown;
            out.Error = ENAMETOOLONG;
        }
        return out;
    }
    struct stat st {};
    if (const int err = look_->Look(name, st)) {
        if (err != ENOENT) {
            out.What = TFound::Unknown;
            out.Error = err;
        }
        return out;
    }
    out.OnDisk = true;
    out.Id = IdOf(st);
    out.Mode = st.st_mode;
    out.Size = st.st_size;
    out.Mtime = st.st_mtim;
    out.What = S_ISDIR(st.st_mode)   ? TFound::Folder
               : S_ISREG(st.st_mode) ? TFound::File
               : S_ISLNK(st.st_mode) ? TFound::Link
                                     : TFound::Other;
    return out;
}

// False, with the refusal listed, when the destination's file system is read-only.
bool TDryTarget::Writes(const Path& item, bool folder)
{
    if (!readOnly_)
        return true;
    Refuse(item, folder, SystemReason(EROFS));
    return false;
}

// Partial files a killed run left in a folder the run enters; it removes them.
void TDryTarget::ClearStalePartials(const TDryNode& node, const Path& shown)
{
    if (readOnly_)
        return;
    for (const std::string& stale : look_->StalePartials()) {
        const TFound found = Find(node, stale);
        if (found.What == TFound::Nothing || found.What == TFound::Folder || found.What == TFound::Unknown)
            continue;
        Add(TDryAction::Remove, shown + stale, false);
        overlay_.Set(node.Id, stale, {});
    }
}

// Where a source folder goes: the folder is made (planned) or the one there entered, as
// the run's OpenTargetFolder decides.
bool TDryTarget::Enter(const std::string& name, mode_t srcMode)
{
    const TDryNode parent = HereNode();
    const Path item = current_ + name;
    const TFound found = Find(parent, name);
    if (found.What == TFound::Unknown) {
        Refuse(item, true, SystemReason(found.Error));
        return false;
    }
    // The facts the run's decision takes: what is there, whether this destination's copy
    // made it, and, for a folder on disk, whether another mount starts there (opened as
    // the run opens it, which is also what shows a name swapped meanwhile).
    TFolderTarget facts{KindOf(found), found.PlacedHere, false};
    TFileId id;
    bool entered = false; // the look stands in it now
    if (facts.Kind == TTargetKind::Folder && !facts.PlacedByThisRun && found.OnDisk) {
        if (int err = look_->Enter(name, id, facts.MountPoint)) {
            if (err != ELOOP && err != ENOTDIR) {
                Refuse(item, true, SystemReason(err));
                return false;
            }
            facts.Kind = err == ELOOP ? TTargetKind::Link : TTargetKind::File;
        } else {
            entered = true;
        }
    }
    auto enter = [&](const TDryNode& node) {
        current_ = item + "/";
        frames_.push_back({node, current_.size()});
        return true;
    };
    const TFolderAction action = DecideFolder(facts);
    if (entered && action != TFolderAction::Enter)
        look_->Leave();
    switch (action) {
    case TFolderAction::Make: {
        if (!Writes(item, true))
            return false;
        const TDryNode made{overlay_.PlanFolder(), false};
        overlay_.Set(parent.Id, name, {TDryOverlay::TShadow::Folder, srcMode, made.Id, placedBy_, 0, {}, {}});
        Add(TDryAction::Create, item, true);
        return enter(made);
    }
    case TFolderAction::Enter: {
        if (!found.OnDisk) // made by an earlier destination's copy
            return enter({found.Id, false});
        const TDryNode node{id, true};
        ClearStalePartials(node, item + "/");
        return enter(node);
    }
    default: Refuse(item, true, ReasonOf(action)); return false;
    }
}

bool TDryTarget::Leave(bool, int, bool report)
{
    const bool onDisk = frames_.back().Node.OnDisk;
    const Path shown = current_;
    frames_.pop_back();
    current_.resize(frames_.empty() ? shown_.size() : frames_.back().ShownLength);
    if (!onDisk || look_->Leave())
        return true;
    // A folder above was moved while it was looked into: the run would stop this source
    // there too.
    if (report)
        Refuse(WithoutTrailingSlashes(shown), true, texts::kReasonChanged);
    return false;
}

// Whether target is what the source entry would make of it already, as the run's
// ChooseTarget tells: a file with its size and time, a link with its text.
bool TDryTarget::SameAlready(const TSourceRef& source, const TPlanEntry& entry, const TFound& target,
                             const std::string& name) const
{
    if (entry.Kind == TEntryKind::File)
        return target.What == TFound::File && SameSizeAndTime(entry.Size, entry.Mtime, target.Size, target.Mtime, keeping_);
    if (entry.Kind != TEntryKind::Link || target.What != TFound::Link)
        return false;
    std::string want, have = target.LinkText;
    return ReadLinkText(source.DirFd, source.Name, entry.Size, want) == 0 &&
           (!target.OnDisk || look_->ReadLink(name, target.Size, have) == 0) && want == have;
}

// A file or link placed under the policy, as the run's ChooseTarget and the copy's own
// look at the name decide it. A listed source reached through a link: that link is the
// source too.
bool TDryTarget::Place(const TSourceRef& source, bool, const Path&, const std::string& name, const TPlanEntry& entry)
{
    const TDryNode node = HereNode();
    const Path item = current_ + name;
    const bool isLink = entry.Kind == TEntryKind::Link;
    TDryOverlay::TShadow placed{isLink ? TDryOverlay::TShadow::Link : TDryOverlay::TShadow::File,
                                entry.Mode, {}, placedBy_, entry.Size, entry.Mtime, {}};
    const TFound target = Find(node, name);
    TExistingTarget facts = FactsOf(target, entry);
    if (source.FollowLink && target.OnDisk && target.What == TFound::Link)
        facts.IsSource = facts.IsSource || look_->IsListedSource(name, source);
    const TPlacement placement =
        DecidePlacement(policy_, skipIdentical_, isLink ? TTargetKind::Link : TTargetKind::File, facts,
                        [&] { return SameAlready(source, entry, target, name); });
    if (placement.Step == TPlacementStep::Unchanged) {
        Add(TDryAction::Unchanged, item, false);
        return true;
    }
    if (skipIdentical_ && isLink) // what a later destination meets here
        ReadLinkText(source.DirFd, source.Name, entry.Size, placed.LinkText);
    switch (placement.Step) {
    case TPlacementStep::Numbered: {
        // What this dry run placed counts as taken; where names cannot be looked at, no
        // numbered name can be found.
        const TNumberedName numbered = FirstFreeNumbered(name, [&](const std::string& candidate) {
            const TFound found = candidate == name ? target : Find(node, candidate);
            return found.What == TFound::Nothing ? kNameFree : found.What == TFound::Unknown ? found.Error : kNameTaken;
        });
        if (numbered.Error)
            Refuse(item, false, SystemReason(numbered.Error));
        else if (Writes(item, false)) {
            if (numbered.Name == name)
                Add(TDryAction::Create, item, false);
            else
                Add(TDryAction::Rename, item, false, numbered.Name);
            overlay_.Set(node.Id, numbered.Name, placed);
        }
        return true;
    }
    case TPlacementStep::Ask: {
        // Either answer leaves a file under the name; which one is the user's to say.
        // Where a Yes would be refused (a read-only file), the row says why.
        const char* yes = ReasonOf(Answered(facts, true).Action);
        Add(TDryAction::Ask, item, false, {}, yes ? yes : "");
        return true;
    }
    default: break;
    }
    switch (placement.Action) {
    case TEntryAction::Write:
        if (Writes(item, false)) {
            Add(facts.Kind == TTargetKind::None ? TDryAction::Create : TDryAction::Replace, item, false);
            overlay_.Set(node.Id, name, placed);
        }
        return true;
    case TEntryAction::SameFile: Add(TDryAction::SameFile, item, false, {}, ReasonOf(placement.Action)); return true;
    case TEntryAction::Keep: Add(TDryAction::Skip, item, false); return true;
    default: Refuse(item, false, ReasonOf(placement.Action)); return true;
    }
}

} // namespace fanout
