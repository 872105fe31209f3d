// The rows of a dry run: per destination, what the run would do to each entry.
#pragma once

#include "FileSystem.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fanout {

enum class TDryAction : std::uint8_t {
    Remove,   // deleted: by emptying, or a partial file a killed run left
    Keep,     // a listed destination met while emptying another: emptied, but it stays
    Create,   // a new file, link or folder
    Replace,  // an existing entry replaced (overwrite)
    Skip,     // an existing entry left as it is (skip)
    Ask,      // an existing entry: the same-name question would be asked (ask); Reason, where
              // a Yes would be refused, says why
    Rename,   // copied under the first free numbered name, NewName (rename)
    SameFile, // the target is the source itself: left alone
    Refuse,   // not done, for Reason; nothing below a refused folder is done either
    Unchanged, // the target is the same as the source already (skip-identical): left as it is
};

struct TDryRunItem {
    TDryAction Action = TDryAction::Create;
    Path Item;           // the entry in the destination, as bytes
    bool Folder = false; // the entry is, or would become, a folder
    std::string NewName; // Rename: the name the copy gets, in the same folder
    std::string Reason;  // Refuse and SameFile: why; Ask: why a Yes would be refused
};

struct TDryRunDestination {
    Path Destination; // as listed
    // Emptying first (with EmptyFirst), then each source in list order, each tree in walk
    // order (names in byte order).
    std::vector<TDryRunItem> Items;
};

} // namespace fanout
