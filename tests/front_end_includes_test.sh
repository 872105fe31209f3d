#!/bin/sh
# The front ends, the lists and the settings use the engine only through its public
# headers (engine/public/fanout/): an include of any other engine header is named here.
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2
find engine -name '*.h' ! -path 'engine/public/*' -printf '%f\n' | sort -u > "${TMPDIR:-/tmp}/engine-headers.$$"
grep -rnoE '^#include "[^"/]+\.h"' --include='*.cpp' --include='*.h' ui cli lists settings drives |
    awk -v list="${TMPDIR:-/tmp}/engine-headers.$$" '
        BEGIN { while ((getline h < list) > 0) engine[h] = 1 }
        { split($0, part, "\""); if (part[2] in engine) { print $0 ": an engine header; use one of engine/public/fanout/"; bad = 1 } }
        END { exit bad }' >&2
status=$?
rm -f "${TMPDIR:-/tmp}/engine-headers.$$"
[ $status -eq 0 ] && echo "front ends include only the engine's public headers"
exit $status
