// The dry run as text, one line per action grouped per destination, each line starting
// with its action so it can be read and grepped alike: what fanout-cli --dry-run prints
// and the window's preview shows.
//
//   destination /d/
//   remove /d/old.txt            emptying first deletes it (folders end in /)
//   keep /d/sub/                 a listed destination: emptied, but it stays
//   create /d/src/               a folder, file or link to make
//   replace /d/src/a.txt         overwrite
//   skip /d/src/b.txt            skip (and "skip PATH: reason" for the source itself)
//   ask /d/src/c.txt             ask: the question would be asked here
//   rename /d/x.txt -> x_1.txt   rename: the numbered name it gets
//   refuse /d/link/: reason      not done, nor anything below it
//   space /d/：需要 …，可用 …     its disk may be too small (the run would ask first)
//
// Source items the plan could not read come first, under "sources", as refusals.
#pragma once

#include "DryRun.h"
#include "SpaceCheck.h"

#include <functional>
#include <string>
#include <vector>

namespace fanout {

// One item as its line, without the newline.
std::string DryRunLine(const TDryRunItem& item);

using TLineSink = std::function<void(const std::string&)>;

// One destination's lines: its head, the space it may lack, its rows.
void WriteDryRunDestination(const TDryRunDestination& dest, const std::vector<TSpaceShortfall>& shortfalls,
                            const TLineSink& line);

// The whole dry run of job with its plan, line by line, each destination as soon as it is
// known. A refused run gives its destination and refusal; nothing to copy gives no line.
// Where given, each gets the rows of those lines too: the sources that cannot be read
// first (as refusals, under an empty destination), then each destination, or the refusal.
using TDestinationSink = std::function<void(const TDryRunDestination&)>;
TDryRunStatus WriteDryRun(const TPlan& plan, const TCopyJob& job, const TLineSink& line,
                          const TDestinationSink& each = {});

} // namespace fanout
