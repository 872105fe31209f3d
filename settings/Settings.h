// The one setting that survives restarts: the same-name policy, in an INI file.
#pragma once

#include "FileSystem.h"
#include "SameFilePolicy.h"

#include <string>

namespace fanout {

inline constexpr const char* kSettingsSection = "Parameter";
inline constexpr const char* kSettingsKey = "SameFile";

// $XDG_CONFIG_HOME/fanout/Fanout.ini, by default ~/.config/fanout/Fanout.ini.
Path SettingsPath();

// The integer under [Parameter] SameFile, read as the Windows profile functions do:
// names without regard to case, spaces trimmed, one pair of matching quotes around the
// value removed ("2" and '2' are 2), decimal or 0x hexadecimal. Missing, empty or not a
// number gives 0. A UTF-8 byte order mark before the first line is passed over.
long long ReadSameFile(const std::string& ini);
// The INI text with the SameFile line set to code: that line changed, or added at the
// end of the section, or the section added at the end; every other byte kept.
std::string WithSameFile(const std::string& ini, int code);

// The stored policy; a missing or unreadable file means the numbered name.
TSameFilePolicy LoadSettings(const Path& file = SettingsPath());
// Stores the policy, creating folders and the file; every other byte of the file is kept,
// and a file that is a symbolic link stays one (its target is replaced). Throws
// TFileError naming the file.
void SaveSettings(TSameFilePolicy policy, const Path& file = SettingsPath());

} // namespace fanout
