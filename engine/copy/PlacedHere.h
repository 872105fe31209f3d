// What one run placed in one destination folder, to tell a name the run itself took
// from a name that was already there. On file systems that fold case (FAT, exFAT, NTFS,
// most shares) README and readme are one name: finding "readme" taken after placing
// "README" must not replace or skip that file in silence.
#pragma once

#include "Identity.h"

#include <string>
#include <sys/stat.h>
#include <unordered_set>

namespace fanout {

using TIdSet = std::unordered_set<TFileId, TFileIdHash>;

// name with ASCII letters folded to lower case: what every case-folding file system agrees on.
std::string FoldedName(std::string name);

// Whether the file system of the open folder dirFd folds case, as the run would find out
// by placing names there, found without writing: FAT and exFAT by their type; elsewhere
// (sticks through FUSE, shares, folders marked to fold) a name in the folder or in one
// above it on the same file system, asked for spelled otherwise, is found and is not
// listed. False where no name tells.
bool FoldsNames(int dirFd);

// Whether every case-folding file system folds name as FoldedName does, and finds no other
// spelling of it but those: ASCII letters, digits and signs, and characters that have no
// case and that no normalization changes (the Chinese, Japanese and Korean ideographs, their
// punctuation, full-width signs). Not so: letters with case beyond ASCII (Ä, the Kelvin
// sign), kana and Hangul (they compose), '~' (FAT's short names) and a name ending in a dot
// or space (which FAT drops).
bool FoldsPlainly(const std::string& name);

// A key that two names share wherever some file system may take them for one name (by
// its case rule or by normalizing, Ü and U with a combining mark alike): ASCII letters
// folded, characters without case (FoldsPlainly's) as they are, and each run of other
// characters beyond ASCII, with the ASCII letter before it, one mark. Empty for a name that may match names of any key (a character that folds into
// ASCII, such as the Kelvin sign or a ligature; bytes that are not UTF-8).
std::string FoldKey(const std::string& name);

class TPlacedHere {
public:
    void Add(const std::string& name, TFileId id);
    // Whether an entry this run placed may be found under name on a file system that
    // folds case: one was placed under a name that folds to name's folding, or name or
    // one placed does not fold plainly (FoldsPlainly).
    bool MayHoldOurs(const std::string& name) const;
    // Whether the existing entry found under name (existing is its stat, in the open
    // folder dirFd) is one this run placed under another name.
    bool IsOurs(int dirFd, const std::string& name, const struct stat& existing) const;

private:
    TIdSet ids_;
    std::unordered_set<std::string> folded_;
    bool unplain_ = false; // a name placed does not fold plainly
};

} // namespace fanout
