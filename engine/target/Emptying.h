// Emptying a folder: one walk that decides what goes and what stays, carried out through
// effects that either remove for real or only record what would go. The walk works
// relative to open folders, never through a link below where it starts, never across
// into another mount, at any depth with a bounded number of open descriptors.
#pragma once

#include "Identity.h"
#include "RunContext.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace fanout {

// What emptying does to the names it decides to remove.
class IEmptyEffects {
public:
    virtual ~IEmptyEffects() = default;
    // Removes name from the open folder dirFd (identity parent): a file or link, or a
    // folder the walk has emptied. id is what the name was found to be; item its path
    // for messages. 0 or the errno.
    virtual int Remove(int dirFd, const TFileId& parent, const std::string& name, const TFileId& id, bool folder,
                       const Path& item) = 0;
    // A folder emptying keeps (a listed destination met inside another): emptied, it stays.
    virtual void Kept(const Path& item) { (void)item; }
    // Whether an earlier step already took name out of the folder parent (a dry run
    // overlays what it would have removed on the folders it only reads).
    virtual bool Gone(const TFileId& parent, const std::string& name) const
    {
        (void)parent;
        (void)name;
        return false;
    }
};

// The effects of a real run: each name unlinked, and noted as a run entry.
class TRemoveEffects : public IEmptyEffects {
public:
    explicit TRemoveEffects(TRunContext& run) : run_(run) {}
    int Remove(int dirFd, const TFileId& parent, const std::string& name, const TFileId& id, bool folder,
               const Path& item) override;
    void Kept(const Path& item) override;

private:
    TRunContext& run_;
};

// The effects of a dry run: nothing is removed. What would go is noted as a run entry
// and remembered, so that later steps of the same dry run (another destination, the
// copy) find it gone; on a file system mounted read-only a removal fails as it would.
class TDryEmptyEffects : public IEmptyEffects {
public:
    using TGoneNames = std::unordered_map<TFileId, std::unordered_set<std::string>, TFileIdHash>;
    explicit TDryEmptyEffects(TRunContext& run) : run_(run) {}
    int Remove(int dirFd, const TFileId& parent, const std::string& name, const TFileId& id, bool folder,
               const Path& item) override;
    void Kept(const Path& item) override;
    bool Gone(const TFileId& parent, const std::string& name) const override;
    // The names that would be removed, by the identity of their folder.
    const TGoneNames& GoneNames() const { return gone_; }
    // Forgets them (for folders no later step meets).
    void Clear() { gone_.clear(); }

protected:
    TRunContext& run_;

private:
    TGoneNames gone_;
};

// Deletes everything inside Folder through effects. Folders whose identity is in Keep are
// emptied but stay; Folder itself always stays. Links are removed, never followed; a
// mount point inside is left alone and listed; an empty folder that cannot be read (mode
// 000) is still removed, as rm -rf does. "/" is refused. A folder that does not exist is
// left as it is. Failures go to run.
void EmptyFolder(const Path& folder, const TKeepSet& keep, TRunContext& run, IEmptyEffects& effects);
// The same, removing for real.
void EmptyFolder(const Path& folder, const TKeepSet& keep, TRunContext& run);

} // namespace fanout
