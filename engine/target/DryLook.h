// What the dry run finds at the names of one destination, looked at and never written: the
// questions the run asks of the destination before each decision ("what is at this name",
// "what does this link say", "may I go into this folder"), answered for a local folder
// through open folders, or for a folder on another computer over its connection. The
// decisions on what is found are the run's own (Decisions.h), taken by the dry target.
#pragma once

#include "FileCopy.h"
#include "Identity.h"

#include "Decisions.h"

#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fanout {

class IDryLook {
public:
    virtual ~IDryLook() = default;

    // Opens the destination as the run opens it. False with reason (one sentence for the
    // user) when the run could not.
    virtual bool Open(std::string& reason) = 0;
    // Once open: its identity (a folder on another computer gets one no local file has),
    // whether whatever writes there fails as on a read-only file system, whether it folds
    // case, and how finely it keeps times.
    virtual TFileId Root() const = 0;
    virtual bool ReadOnly() const = 0;
    virtual bool Folds() const = 0;
    virtual TTimeKeeping Keeping() const = 0;
    // Whether the destination may be emptied as a local folder is (through EmptyFolder on
    // its path); empty where it may, else the reason the run refuses it with.
    virtual std::string NoEmptying() const { return {}; }

    // In the deepest folder entered: what is at name, not followed. 0, or an errno.
    virtual int Look(const std::string& name, struct stat& st) = 0;
    // The text of the link name (size: its size as looked at). 0, or an errno.
    virtual int ReadLink(const std::string& name, off_t size, std::string& text) = 0;
    // The partial files a killed run left in the deepest folder entered, which the run
    // removes there, in the order of their names.
    virtual std::vector<std::string> StalePartials() = 0;
    // Whether name, a link in the deepest folder, is the listed source source reached
    // through it (the source too).
    virtual bool IsListedSource(const std::string& name, const TSourceRef& source) = 0;

    // Goes into the folder name of the deepest folder entered (looked at as a folder) as
    // the run would: 0 with its identity and whether another mount starts there; ELOOP
    // or ENOTDIR when it turned into a link or something else meanwhile; else an errno.
    virtual int Enter(const std::string& name, TFileId& id, bool& mountPoint) = 0;
    // Leaves the deepest folder entered. False when a folder above it was moved meanwhile.
    virtual bool Leave() = 0;
};

// A local folder, looked at through open folders (the listed path may be a link the user
// chose, as the run takes it).
std::unique_ptr<IDryLook> LocalLook(const Path& listed);

} // namespace fanout
