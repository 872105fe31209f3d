// A destination folder on another computer, written over SFTP: the walk's steps carried
// out by path on the host (SFTP names by path, so the host's side cannot be held by open
// folders as a local one is). What it promises there: each file is written under a partial
// name and renamed into place, so no half-written file ever bears a real name; modes and
// times are set as a local copy sets them; a link met on the host is never followed (every
// name is looked at with lstat, and a folder that is a link is refused, not entered). What
// it cannot promise: that another program on the host does not swap a folder for a link
// between that look and the next request.
#pragma once

#include "HostEmpty.h"
#include "HostFolder.h"
#include "ContentHash.h"
#include "HostSession.h"
#include "PolicyCopy.h"
#include "RunContext.h"
#include "WalkTarget.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fanout {

class THostTarget final : public IWalkTarget {
public:
    // listed: the destination as the user named it; folder: what it names. With refusal
    // set, nothing is done there: preparing it records that reason.
    THostTarget(const Path& listed, THostFolder folder, TRunContext& run, TSameFilePolicy policy,
                THostOptions options, std::string refusal = {});
    ~THostTarget() override;

    bool Prepare(const TKeepSet* emptyWith) override;
    const Path& Shown() const override { return shown_; }
    bool Enter(const std::string& name, mode_t srcMode) override;
    bool Leave(bool finished, int srcFd, bool report) override;
    std::size_t Depth() const override { return frames_.size() - (frames_.empty() ? 0 : 1); }
    bool Place(const TSourceRef& source, bool isLink, const Path& sourceShown, const std::string& name,
               const TPlanEntry& entry) override;
    void Refuse(const Path& item, bool folder, const std::string& reason) override;

    void BeginShared(const TSourceRef& source, const std::string& name, const struct stat& src,
                     const Path& shown) override;
    bool Writing() const override { return file_ != nullptr; }
    int CopyShared(int in, const struct stat& src) override;
    void TakeChunk(const char* data, std::size_t len, off_t at) override;
    void ExtendShared(off_t size) override;
    void FinishShared(int in, const struct stat& src, const std::string& name, const Path& shown,
                      bool noAttributes) override;
    void DropShared() override;

    // In a folder the walk made there, the entries of a run go out several at once.
    bool PlacesAtOnce() override;
    void PlaceAtOnce(std::vector<TEntryJob> jobs, int srcDir,
                     std::function<void(std::vector<TEntryJob>&)> recorded) override;

    // The destinations of the run: those on this host are folders emptying keeps.
    void KeepFolders(const std::vector<Path>& destinations);
    // What emptying it would remove now, at most limit items, for the warning before
    // emptying (connecting first where it is not prepared); nothing is removed.
    THostEmptyResult CountToEmpty(std::uint64_t limit);

    // Writes a file name at the destination's top holding bytes, as a copy is placed (under
    // a partial name, renamed over whatever bears the name). 0 or the errno.
    int WriteAtTop(const std::string& name, const std::string& bytes);

    // The bytes of the regular file name at the destination's top (a link or anything else
    // of that name is not read; nor a file larger than a whole file may be): 0 with
    // bytes empty where there is none, or the errno.
    int ReadAtTop(const std::string& name, std::string& bytes);
    // Whether the host's server flushes a file to its disk when asked (fsync@openssh.com).
    bool CanFlush() const;

    // The folder on the host, as the server names it (absolute), once prepared.
    const std::string& RemoteRoot() const { return frames_.empty() ? shown_ : frames_.front().Remote; }

private:
    struct TFrame {
        std::string Remote; // the folder's path on the host
        bool Made = false;  // made by this walk
        TTargetFolder Folder; // for the record of outcomes: its shown path and what was placed
        std::set<std::string> Placed; // names this run placed here
    };
    TFrame& Here() { return frames_.back(); }
    // Decides where a file or link goes under the policy (asking where it says so). False
    // when it is recorded already (left as it is, skipped, refused).
    bool Choose(bool isLink, const struct stat& src, const Path& sourceShown, const std::string& name,
                const std::string& linkText);
    // Opens a new partial file in the deepest folder, private until placed.
    bool OpenPartial();
    // Gives the partial file (written from in) src's mode and times, renames it into
    // place and records it; with checks, once its content is proven.
    void PlacePartial(int in, const struct stat& src, const Path& sourceShown);
    void Failed(int error, const std::string& reason = {});
    // Connects and looks at the folder named: a folder, not a link; false with the
    // failure recorded.
    bool OpenRoot();
    // The other destinations on this host as the server resolves them: folders emptying keeps.
    std::set<std::string> KeptHere() const;
    // Empties the destination (root, on sftp) before the copy; false when the run stops there.
    bool EmptyFirst(void* sftp, const std::string& root);
    void RemovePartial();
    int ErrorOf() const; // the last SFTP request's error as an errno
    // The hash of the source being placed, for the checksum list of a file left as it is.
    std::optional<THash128> SourceHash(const struct stat& src);

    Path listed_;
    Path shown_;
    THostFolder folder_;
    TRunContext& run_;
    TSameFilePolicy policy_;
    THostOptions options_;
    std::string refusal_;
    std::vector<std::string> keepPaths_; // other destinations on this host, as named
    std::unique_ptr<THostSession> session_;
    std::vector<std::unique_ptr<THostSession>> helpers_; // for PlaceAtOnce, made at its first call
    bool askedHelpers_ = false; // made (or none to be had) once: not asked for again
    std::vector<TFrame> frames_; // the destination, then each folder entered
    // The entry being written.
    void* file_ = nullptr; // sftp_file
    std::string partial_;  // its partial name's path on the host
    TTargetChoice choice_;
    std::string name_;
    Path sourceShown_;
    bool dropped_ = false; // the connection is gone: nothing more is tried here
    const TSourceRef* source_ = nullptr; // the source being placed, while it is decided
    int sourceFd_ = -1;                  // its open file, where Place opened it
    // The hash of the bytes the file being written gets, in file order, up to hashedTo_.
    std::unique_ptr<THasher> hasher_;
    bool hashing_ = false;
    off_t hashedTo_ = 0;
};

} // namespace fanout
