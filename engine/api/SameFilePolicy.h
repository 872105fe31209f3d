#pragma once

namespace fanout {

// What happens to a file whose target name is already taken. The codes are also the
// stored setting.
enum TSameFilePolicy : int {
    sfOverwrite = 1, // replace the target
    sfSkip = 2,      // leave the target as it is
    sfAsk = 3,       // ask once per existing target
    sfRename = 4,    // copy under the first free numbered name (name_1.ext, name_2.ext, ...)
};

// Any code other than 1-3 (0 for "nothing stored" included) means the numbered name.
inline TSameFilePolicy PolicyFromCode(long long code)
{
    switch (code) {
    case sfOverwrite: return sfOverwrite;
    case sfSkip: return sfSkip;
    case sfAsk: return sfAsk;
    default: return sfRename;
    }
}

} // namespace fanout
