// The metadata a careful copier carries over besides the bytes: extended attributes and
// ACLs, the owner and permission bits of a replaced file, permission bits of a new entry
// that never grant more than the source did, and times.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace fanout {

// Who owns the copy, once it is known.
struct TOwner {
    uid_t Uid;
    gid_t Gid;
};

// What the copy of one entry should become.
struct TMetaPlan {
    const struct stat* Source = nullptr;   // the source's fstat
    const struct stat* Replaced = nullptr; // the entry the copy replaces, if any
    bool IsFolder = false;
    bool NoAttributes = false; // the source is known to have no extended attributes
    bool TimesLater = false;   // the times are set once the copy is placed, not now
};

// Applies extended attributes, ACL, owner, permission bits and times from the open
// source to the open copy (copy is its fstat; its owner is updated when it changes), in the order that keeps them right (the owner before the bits,
// as a change of owner clears set-user-ID; the times last). What the destination cannot
// hold is passed over, as cp does: the content is what matters there, and a copy
// without its ACL gets no more access than the ACL gave. Returns 0 or the errno of the
// first step that failed in a way that matters (none today: every step is best effort,
// the bits only ever end narrower than wanted).
int ApplyMetadata(int in, int out, struct stat& copy, const TMetaPlan& plan);

// The permission bits a copy gets: the source's, less set-user-ID, set-group-ID and (on
// files) the sticky bit when the copy does not belong to the source's owner and group,
// so a copy made by root of a user's set-user-ID program does not run as root.
mode_t SafeModeFor(const struct stat& source, TOwner copy, bool isFolder);
// Whether the open file has extended attributes (an ACL among them).
bool HasAttributes(int fd);

} // namespace fanout
