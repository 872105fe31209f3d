// The copy of one entry (a regular file, or a symbolic link recreated as a link) into an
// open destination folder. The data goes to a partial file beside the target that is
// renamed into place, so a target is never half written and an existing target is
// intact on any failure or stop.
#pragma once

#include "Fd.h"
#include "ContentHash.h"
#include "CopyCheck.h"
#include "FileData.h"
#include "PartialFile.h"
#include "Identity.h"
#include "PlacedHere.h"
#include "Placement.h"

#include <atomic>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/types.h>

namespace fanout {

struct TOpenedSource;

// Where an entry comes from: a name in an open folder, or a listed path (AT_FDCWD).
struct TSourceRef {
    int DirFd = AT_FDCWD;
    const char* Name = nullptr;
    bool FollowLink = false;           // a listed path may be a link the user chose
    const TFileId* Expected = nullptr; // what the plan found there; anything else has changed
    const TOpenedSource* Opened = nullptr; // opened already, once for every destination
};

// Where it goes: a name in an open destination folder on device Dev.
struct TTargetRef {
    int DirFd = -1;
    const char* Name = nullptr;
    dev_t Dev = 0;
};

// What the copies of one run share.
struct TCopyEnv {
    TPlacementMemo* Placement = nullptr;
    TDataHooks Hooks;
    // Entries this run placed in the target folder: finding one of them under the target
    // name means the file system folds names (README and readme are one there).
    const TPlacedHere* PlacedHere = nullptr;
    // The target folder was made by this walk: nothing of the run's own is there, so a
    // name in it can only have been taken by another program meanwhile.
    bool FreshFolder = false;
    // In such a folder: nothing this run placed or is placing there can be found under
    // the target name, however the file system folds case (TPlacedHere::MayHoldOurs, and
    // no entry written beside it folds together with it). A copy that replaces then
    // places without looking at the name first.
    bool NameFreeOfOurs = false;
    // Where set, each copy's data is flushed before it is placed (a destination whose file
    // system a flush of the whole does not reach); a failed flush is the copy's failure,
    // and is noted here.
    std::atomic<bool>* FlushEach = nullptr;
    // With FlushEach: only the data is flushed (FlushData), the destination's file system
    // being flushed whole at the end (the data must be on the device to be read back).
    bool FlushDataOnly = false;
    // The times are set by name once the copy is placed, and only then: some FUSE file
    // systems (fusefat) give a renamed file the time of the rename.
    bool TimesAfterPlacing = false;
    // A taken name is answered with TargetExists alone, unexamined: the caller tries the
    // next numbered name.
    bool TakenMeansNext = false;
    // Where set, a copy that replaces a file is read back and checked before it takes the
    // file's name (CheckCopy with these), so a copy that fails its check never costs the
    // old file.
    struct TCheckFirst {
        TSourceHashes* Hashes = nullptr;
        std::atomic<std::uint64_t>* ReadBack = nullptr;
        std::atomic<bool>* FlushFirst = nullptr; // the data is flushed by the check
    };
    std::optional<TCheckFirst> CheckBeforeReplacing;
};

enum class TCopyOutcome { Copied, TargetExists, SameFile, Failed, Stopped };

struct TCopyResult {
    TCopyOutcome Outcome = TCopyOutcome::Copied;
    int Error = 0;           // errno, or 0 with Reason set
    std::string Reason;      // our own reason, where no errno says it all
    bool SourceSide = false; // the failure concerns the source rather than the target
    bool Replaced = false;   // an existing entry was replaced
    TFileId Placed;          // the identity of the placed copy
    bool Verified = false;   // read back from its device and found equal to the source
    std::optional<THash128> Hash; // the source's hash, where the run keeps them
    // Failed as the copy meant to replace a file did not pass its check before placing
    // (CheckBeforeReplacing): what the check found. The file there is as it was.
    std::optional<TCopyCheck> CheckedFirst;
};

// Opens a regular source file and checks it is what the plan found. Nothing returned:
// in is open and st is its fstat.
std::optional<TCopyResult> OpenSourceFile(const TSourceRef& source, TFd& in, struct stat& st);
// A regular source opened once for all the destinations that copy it. They read it at
// explicit offsets only, so they never disturb one another.
struct TOpenedSource {
    TFd Fd;
    struct stat St {};
    std::optional<TCopyResult> Failed; // why it could not be used
    bool NoAttributes = false;         // it has no extended attributes to copy
};
// Opens source for sharing: OpenSourceFile, and whether it has extended attributes.
void OpenSharedSource(const TSourceRef& source, TOpenedSource& opened);

// Whether target (its lstat) is the entry through which source was reached: a listed link
// is followed to what it names, and the link itself is then the source too, so that a
// copy never replaces the link it was read through. Such a target is the same file under
// every policy.
bool IsSourceEntry(const TSourceRef* source, const struct stat& target);

// Whether the open source changed size, modification or change time since st was taken;
// never for a kernel pseudo-file (IsKernelPseudoFileSystem), whose size and times say
// nothing of its content.
bool SourceChanged(int in, const struct stat& st);

// One copy being written into one destination folder: the target checked and a partial
// file created, then filled by the caller, then finished (metadata, close) and placed. A
// copy that is not finished removes its partial file.
class TTargetWrite {
public:
    // Nothing returned: the partial file is open for the data (Fd()). ref, where given,
    // is where the source was reached: its own entry is the source too (IsSourceEntry).
    // noAttributes: the source is known to have no extended attributes (nor an ACL).
    std::optional<TCopyResult> Begin(const struct stat& source, const TTargetRef& target, bool replace,
                                     const TCopyEnv& env, const TSourceRef* ref = nullptr, bool noAttributes = false);
    int Fd() const { return partial_.Fd(); }
    // Applies the source's metadata, closes the partial file and places it.
    // noAttributes: the source is known to have no extended attributes.
    TCopyResult Finish(int in, const struct stat& source, const TTargetRef& target, bool replace, TCopyEnv& env,
                       bool noAttributes = false);
    // Places the finished file again under another name, after the first was taken.
    TCopyResult PlaceAgain(const TTargetRef& target, TCopyEnv& env);
    // Removes the partial file now.
    void Discard() { partial_.Discard(); }

private:
    struct TLinkFacts {
        int In;
        const struct stat& Source;
        const struct stat& Copy;
        bool NoAttributes;
    };
    std::optional<TCopyResult> LinkUnnamed(const TTargetRef& target, bool replace, TCopyEnv& env,
                                           const TLinkFacts* facts);

    // Gives the finished, closed partial its name; for a target checked only now, an
    // existing one is examined then.
    TCopyResult PlaceNamed(const struct stat& source, const TTargetRef& target, bool replace, TCopyEnv& env);
    // With env.CheckBeforeReplacing, a partial that is to replace a file is checked first;
    // nothing returned: it passed (verified), or nothing is replaced.
    std::optional<TCopyResult> CheckBeforeReplacing(int in, const struct stat& source, const TTargetRef& target,
                                                    bool replace, const TCopyEnv& env);
    void TimesByName(const TTargetRef& target, const TCopyEnv& env) const;
    std::optional<TCopyResult> Created(const TTargetRef& target, bool ownBits);
    // Whether a named partial replacing existing may start with existing's bits.
    static bool KeepsOwnBits(const struct stat& existing);

    TPartialFile partial_;
    std::optional<struct stat> existing_;
    bool checkAtLink_ = false; // the target is checked only should placing find the name taken
    TFileId placedId_;
    struct stat created_ {};
    struct timespec times_[2] {}; // the source's, for TimesAfterPlacing
    std::optional<THash128> verified_; // checked before placing: the source's hash
};

// Copies a regular file. With replace false an existing target is left alone, decided
// atomically when the copy is placed. A target that is the source itself is left alone
// (SameFile); a target folder, a read-only target and a name this run placed already are
// failures. A source that is not a regular file, is not what the plan found, or changes
// size or time while it is read is a failure and no target is touched.
TCopyResult CopyFileAt(const TSourceRef& source, const TTargetRef& target, bool replace, TCopyEnv& env);
// Recreates the symbolic link at source (its text, not what it points to, and its times),
// with the same rules.
TCopyResult CopySymlinkAt(const TSourceRef& source, const TTargetRef& target, bool replace, TCopyEnv& env);

// The text of the symbolic link name in dirFd into text (size: its lstat size, a hint);
// 0, or the errno.
int ReadLinkText(int dirFd, const char* name, off_t size, std::string& text);

// The same for two paths; the target's folder is opened as named.
TCopyResult CopyOneFile(const Path& source, const Path& target, bool failIfExists);
TCopyResult CopySymlink(const Path& source, const Path& target, bool failIfExists);

// The reason for a failure on the target side, saying so where the target's file system
// is the cause (a name FAT, exFAT or NTFS do not allow, no links, a file too large).
// size is the size of the file being placed (0 when not a file).
std::string TargetReason(int error, const std::string& name, bool isLink, off_t size = 0);

} // namespace fanout
