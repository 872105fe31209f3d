// The listed sources and destinations known by what they name, not by how they are
// spelled: "D", "./D", "D/.", a link to D and a bind mount of D are one folder.
#pragma once

#include "Identity.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace fanout {

// The identities of the listed destinations: emptying never removes these folders.
using TKeepSet = std::unordered_set<TFileId, TFileIdHash>;
TKeepSet KeepSetOf(const std::vector<Path>& destinations);

// A listed entry left out of a run because an earlier entry names the same thing.
struct TSameEntry {
    Path Entry;  // as listed
    Path SameAs; // the earlier entry kept
    bool Folder = false;
};

// The entries of list in order, each file or folder once: an entry whose identity (a
// listed link followed) is that of an earlier one is left out and noted in leftOut.
// Entries that cannot be looked up are kept: the run says what became of them.
std::vector<Path> OnePerIdentity(const std::vector<Path>& list, std::vector<TSameEntry>& leftOut);

// Which destinations one worker must write one after another, in list order, so that a
// run is repeatable and matches its dry run: those lying inside another where the run
// writes into the way between them (a top-level name of the copy, topNames, leads
// there), or every nested pair when they are emptied first. For each destination the
// first of its group (itself when it has none), as TWorkerPool takes it.
std::vector<std::size_t> WrittenTogether(const std::vector<Path>& destinations, const std::vector<std::string>& topNames,
                                         bool emptyFirst);

// The reason a left-out entry gets, naming the entry kept.
std::string SameEntryReason(const TSameEntry& entry);

} // namespace fanout
