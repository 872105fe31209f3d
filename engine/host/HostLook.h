// A folder on another computer as the dry run looks at it: over its own connection, by
// path, each name looked at with lstat (a link is never followed), nothing written. It
// answers what the host's run (THostTarget) would find before each decision, so that the
// same decisions of the dry target give the rows that run then carries out.
#pragma once

#include "DryLook.h"
#include "HostFolder.h"
#include "HostSession.h"

#include <memory>
#include <string>
#include <vector>

namespace fanout {

class THostLook final : public IDryLook {
public:
    THostLook(THostFolder folder, THostOptions options);
    ~THostLook() override;

    // Connects, and takes the folder named as the run takes it: a folder, never a link to one.
    bool Open(std::string& reason) override;
    TFileId Root() const override { return IdOf(paths_.front()); }
    bool ReadOnly() const override { return readOnly_; }
    bool Folds() const override { return false; }
    // SFTP version 3 carries whole seconds.
    TTimeKeeping Keeping() const override;
    std::string NoEmptying() const override;

    int Look(const std::string& name, struct stat& st) override;
    int ReadLink(const std::string& name, off_t size, std::string& text) override;
    // The host's run leaves partial files it did not make where they are.
    std::vector<std::string> StalePartials() override { return {}; }
    // No local source is ever on the host.
    bool IsListedSource(const std::string&, const TSourceRef&) override { return false; }
    int Enter(const std::string& name, TFileId& id, bool& mountPoint) override;
    bool Leave() override;

    // The folder on the host, as the server names it (absolute), once open.
    const std::string& RemoteRoot() const { return paths_.front(); }

private:
    // An identity of a folder on the host that no local file has, the same for one path.
    TFileId IdOf(const std::string& remote) const;
    int ErrorOf() const;

    THostFolder folder_;
    THostOptions options_;
    std::unique_ptr<THostSession> session_;
    std::vector<std::string> paths_; // the destination's path on the host, then each folder entered
    bool readOnly_ = false;
};

} // namespace fanout
