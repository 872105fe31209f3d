#include "PlacedHere.h"

#include "FileSystemType.h"
#include "Fd.h"
#include "Listing.h"
#include "SysCalls.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/vfs.h>
#include <vector>

namespace fanout {

std::string FoldedName(std::string name)
{
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return name;
}

namespace {

// name with the case of its ASCII letters swapped.
std::string OtherCase(std::string name)
{
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return name;
}

// Whether the names of the folder tell: 1 it folds, 0 it does not, -1 no name tells.
int NamesTell(int dirFd)
{
    std::vector<std::string> names;
    if (ReadFolderNames(dirFd, names) != 0)
        return -1;
    for (const std::string& name : names) {
        const std::string other = OtherCase(name);
        if (other == name)
            continue;
        if (std::find(names.begin(), names.end(), other) != names.end())
            return 0; // both spellings are there
        struct stat st {};
        return Sys().FStatAt(dirFd, other.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 1 : 0;
    }
    return -1;
}

} // namespace

bool FoldsNames(int dirFd)
{
    struct statfs fs {};
    if (Sys().FStatFs(dirFd, &fs) == 0 &&
        (static_cast<unsigned long>(fs.f_type) == fstype::kFat || static_cast<unsigned long>(fs.f_type) == fstype::kExFat))
        return true;
    struct stat here {};
    if (Sys().FStat(dirFd, &here) != 0)
        return false;
    TFd up;
    for (int level = 0; level < 16; ++level) {
        const int fd = level == 0 ? dirFd : up.Get();
        if (const int told = NamesTell(fd); told >= 0)
            return told == 1;
        TFd parent(Sys().OpenAt(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0));
        struct stat st {};
        if (!parent || Sys().FStat(parent.Get(), &st) != 0 || st.st_dev != here.st_dev || st.st_ino == here.st_ino)
            return false; // another file system above, or the top
        here = st;
        up = std::move(parent);
    }
    return false;
}

namespace {

// Characters beyond ASCII without case that no normalization touches.
bool Caseless(char32_t c)
{
    return (c >= 0x3000 && c <= 0x3029) || (c >= 0x3030 && c <= 0x303F) || // ideographic signs (not the tone marks)
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || // ideographs
           (c >= 0xFF01 && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) || // full-width signs and digits
           (c >= 0xFF5B && c <= 0xFF65) || (c >= 0x20000 && c <= 0x2A6DF);
}

} // namespace

bool FoldsPlainly(const std::string& name)
{
    if (name.empty() || name.back() == '.' || name.back() == ' ')
        return name == "." || name == "..";
    for (std::size_t at = 0; at < name.size();) {
        const auto b = static_cast<unsigned char>(name[at]);
        if (b < 0x80) {
            if (b == '~')
                return false;
            ++at;
            continue;
        }
        const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
        if (length == 0 || at + length > name.size())
            return false;
        char32_t c = b & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto more = static_cast<unsigned char>(name[at + k]);
            if ((more & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (more & 0x3F);
        }
        if (!Caseless(c) || (length == 4 && c < 0x10000))
            return false; // (nor a character spelled overlong)
        at += length;
    }
    return true;
}

std::string FoldKey(const std::string& name)
{
    std::string key;
    for (std::size_t at = 0; at < name.size();) {
        const auto b = static_cast<unsigned char>(name[at]);
        if (b < 0x80) {
            key += FoldedName(std::string(1, name[at]));
            ++at;
            continue;
        }
        const std::size_t length = b >= 0xF8 ? 0 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
        if (length == 0 || at + length > name.size())
            return {};
        char32_t c = b & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto more = static_cast<unsigned char>(name[at + k]);
            if ((more & 0xC0) != 0x80)
                return {};
            c = (c << 6) | (more & 0x3F);
        }
        // Into ASCII: the long s, the dotted and dotless i, the Kelvin sign, the ligatures.
        if (c == 0x17F || c == 0x130 || c == 0x131 || c == 0x212A || (c >= 0xFB00 && c <= 0xFB06) ||
            (length == 3 && c < 0x800) || (length == 4 && c < 0x10000) || (length == 2 && c < 0x80))
            return {};
        if (Caseless(c)) { // kept as it is
            key.append(name, at, length);
            at += length;
            continue;
        }
        const bool follows = !key.empty() && key.back() == '\x01';
        if (!follows && !key.empty() && key.back() >= 'a' && key.back() <= 'z')
            key.pop_back(); // a letter its mark may be combined with
        if (!follows)
            key += '\x01';
        at += length;
    }
    return key;
}

void TPlacedHere::Add(const std::string& name, TFileId id)
{
    ids_.insert(id);
    folded_.insert(FoldedName(name));
    if (!FoldsPlainly(name))
        unplain_ = true;
}

bool TPlacedHere::MayHoldOurs(const std::string& name) const
{
    return unplain_ || !FoldsPlainly(name) || folded_.count(FoldedName(name)) != 0;
}

bool TPlacedHere::IsOurs(int dirFd, const std::string& name, const struct stat& existing) const
{
    if (ids_.count(TFileId{existing.st_dev, existing.st_ino}))
        return true;
    if (!folded_.count(FoldedName(name)))
        return false;
    // FUSE file systems give one file another inode number under each spelling, so the
    // folder's own listing decides: the name as asked for is not there, only as we placed it.
    std::vector<std::string> names;
    if (ReadFolderNames(dirFd, names) != 0)
        return false;
    return std::find(names.begin(), names.end(), name) == names.end();
}

} // namespace fanout
