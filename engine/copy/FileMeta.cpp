#include "FileMeta.h"

#include "PartialFile.h"
#include "SysCalls.h"

#include <acl/libacl.h>
#include <cerrno>
#include <cstring>
#include <sys/acl.h>
#include <unistd.h>
#include <vector>

namespace fanout {

namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";

// The names of the source's extended attributes; empty when there are none or the file
// system keeps none.
std::vector<char> AttributeNames(int fd)
{
    std::vector<char> names;
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t size = Sys().FListXattr(fd, nullptr, 0);
        if (size <= 0)
            return {};
        names.resize(static_cast<std::size_t>(size));
        ssize_t got = Sys().FListXattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return names;
        }
        if (errno != ERANGE)
            return {};
    }
    return {};
}

void CopyAttribute(int in, int out, const char* name)
{
    std::vector<char> value;
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t size = Sys().FGetXattr(in, name, nullptr, 0);
        if (size < 0)
            return;
        value.resize(static_cast<std::size_t>(size));
        ssize_t got = Sys().FGetXattr(in, name, value.data(), value.size());
        if (got >= 0) {
            // Namespaces the process may not write (trusted, security) and file systems
            // without attributes refuse; the copy goes on without them, as cp -a does.
            Sys().FSetXattr(out, name, value.data(), static_cast<std::size_t>(got), 0);
            return;
        }
        if (errno != ERANGE)
            return;
    }
}

// The owning group's own permissions in an ACL (not the mask, which may be wider).
mode_t GroupObjectPerms(acl_t acl, mode_t fallback)
{
    acl_entry_t entry;
    for (int id = ACL_FIRST_ENTRY; acl_get_entry(acl, id, &entry) == 1; id = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t perms;
        if (acl_get_tag_type(entry, &tag) != 0 || tag != ACL_GROUP_OBJ || acl_get_permset(entry, &perms) != 0)
            continue;
        return (acl_get_perm(perms, ACL_READ) == 1 ? 4 : 0) | (acl_get_perm(perms, ACL_WRITE) == 1 ? 2 : 0) |
               (acl_get_perm(perms, ACL_EXECUTE) == 1 ? 1 : 0);
    }
    return fallback;
}

// Copies the source's ACL as the kernel stores it; when the destination cannot hold it,
// narrows the group bits of mode from the ACL's mask to the owning group's own entry, so
// the owning group gets no more than the ACL gave it.
void CopyAccessAcl(int in, int out, mode_t& mode)
{
    std::vector<char> value(256);
    ssize_t got = Sys().FGetXattr(in, kAccessAcl, value.data(), value.size());
    if (got < 0 && errno == ERANGE) {
        ssize_t size = Sys().FGetXattr(in, kAccessAcl, nullptr, 0);
        value.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
        got = Sys().FGetXattr(in, kAccessAcl, value.data(), value.size());
    }
    if (got < 0)
        return;
    if (Sys().FSetXattr(out, kAccessAcl, value.data(), static_cast<std::size_t>(got), 0) == 0)
        return;
    acl_t acl = acl_get_fd(in);
    if (!acl)
        return;
    mode_t group = GroupObjectPerms(acl, (mode >> 3) & 7) & ((mode >> 3) & 7);
    mode = (mode & ~static_cast<mode_t>(070)) | (group << 3);
    acl_free(acl);
}

uid_t EffectiveUid()
{
    static const uid_t uid = ::geteuid();
    return uid;
}

} // namespace

mode_t SafeModeFor(const struct stat& source, TOwner copy, bool isFolder)
{
    mode_t mode = source.st_mode & 07777;
    if (copy.Uid != source.st_uid)
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID | (isFolder ? 0 : S_ISVTX));
    if (copy.Gid != source.st_gid)
        mode &= ~static_cast<mode_t>(S_ISGID | (isFolder ? 0 : S_ISVTX));
    return mode;
}

bool HasAttributes(int fd) { return Sys().FListXattr(fd, nullptr, 0) > 0; }

int ApplyMetadata(int in, int out, struct stat& copy, const TMetaPlan& plan)
{
    const struct stat& src = *plan.Source;

    // A replaced file stays its owner's: a file in a colleague's folder is still theirs
    // to edit afterwards. The kernel refuses what the process may not give away.
    if (plan.Replaced && (plan.Replaced->st_uid != copy.st_uid || plan.Replaced->st_gid != copy.st_gid)) {
        const bool mayChown = EffectiveUid() == 0 || EffectiveUid() == plan.Replaced->st_uid;
        if (mayChown && Sys().FChown(out, plan.Replaced->st_uid, plan.Replaced->st_gid) == 0) {
            copy.st_uid = plan.Replaced->st_uid;
            copy.st_gid = plan.Replaced->st_gid;
        }
    }

    mode_t mode = SafeModeFor(src, {copy.st_uid, copy.st_gid}, plan.IsFolder);
    // A replaced file keeps its own permission bits, as it keeps its owner (cp writes into
    // it and keeps both); only the special bits come from the source, under the rules above.
    if (plan.Replaced && S_ISREG(plan.Replaced->st_mode) && !plan.IsFolder)
        mode = (mode & 07000) | (plan.Replaced->st_mode & 0777);
    // A folder made in a set-group-ID folder inherited the bit (and that folder's group),
    // so that what is made below it gets that group too; mkdir and cp -r keep it.
    if (plan.IsFolder && !plan.Replaced && (copy.st_mode & S_ISGID))
        mode |= S_ISGID;
    std::vector<char> names = plan.NoAttributes ? std::vector<char>() : AttributeNames(in);
    bool hasAccessAcl = false;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        if (std::strcmp(name, kAccessAcl) == 0)
            hasAccessAcl = true;
        else if (std::strcmp(name, kPartialMark) != 0) // a copy is never a partial file
            CopyAttribute(in, out, name);
    }
    if (hasAccessAcl)
        CopyAccessAcl(in, out, mode);

    // File systems that keep no permission bits (FAT, some shares) refuse or ignore this;
    // the copy keeps the narrow bits it was created with, which is never wider.
    if (hasAccessAcl || (copy.st_mode & 07777) != mode)
        Sys().FChmod(out, mode);
    if (!plan.TimesLater) {
        const struct timespec times[2] = {src.st_atim, src.st_mtim};
        Sys().FutimeNs(out, times);
    }
    return 0;
}

} // namespace fanout
