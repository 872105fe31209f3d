// The settings that survive restarts, in an INI file: the same-name policy (SameFile),
// whether a run writes its data to the disk before it reports done (Flush), leaves files
// that are already the same alone (SkipIdentical), checks each copy (Verify) and writes a
// checksum list into each destination (Checksums), under which name (ChecksumsName).
#pragma once

#include "fanout/Files.h"
#include "fanout/Run.h"

#include <string>

namespace fanout {

inline constexpr const char* kSettingsSection = "Parameter";
inline constexpr const char* kSettingsKey = "SameFile";
inline constexpr const char* kFlushKey = "Flush";
inline constexpr const char* kSkipIdenticalKey = "SkipIdentical";
inline constexpr const char* kVerifyKey = "Verify";
inline constexpr const char* kChecksumsKey = "Checksums";
inline constexpr const char* kChecksumsNameKey = "ChecksumsName";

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

// [Parameter] Flush, read as SameFile is: any number but 0 turns it on; missing, empty or
// not a number is off.
bool ReadFlush(const std::string& ini);
// The INI text with Flush=1 or Flush=0, placed as WithSameFile places its line. Off where
// the file has no Flush line yet leaves the text as it is, so a file that never had the
// option stays byte for byte what it was.
std::string WithFlush(const std::string& ini, bool flush);
// The stored option; a missing or unreadable file means off.
bool LoadFlush(const Path& file = SettingsPath());
// Stores the option as SaveSettings stores the policy; a file WithFlush leaves as it is
// is not written at all. Throws TFileError naming the file.
void SaveFlush(bool flush, const Path& file = SettingsPath());

// The same for any on/off option under its own key (kFlushKey, kSkipIdenticalKey,
// kVerifyKey): read as Flush is, written as WithFlush writes it, loaded and saved as
// LoadFlush and SaveFlush do.
bool ReadOption(const std::string& ini, const char* key);
std::string WithOption(const std::string& ini, const char* key, bool on);
bool LoadOption(const char* key, const Path& file = SettingsPath());
void SaveOption(const char* key, bool on, const Path& file = SettingsPath());

// The text under [Parameter] key, spaces around it trimmed and one pair of matching quotes
// removed; fallback where the key is missing or empty.
std::string ReadText(const std::string& ini, const char* key, const std::string& fallback);
// The INI text with key=value, placed as WithSameFile places its line; a value that begins
// or ends with a space or a quote is quoted. Where the file has no such line yet, fallback
// (what reading it would give) leaves the text as it is.
std::string WithText(const std::string& ini, const char* key, const std::string& value, const std::string& fallback);
// Loaded and saved as LoadOption and SaveOption do.
std::string LoadText(const char* key, const std::string& fallback, const Path& file = SettingsPath());
void SaveText(const char* key, const std::string& value, const std::string& fallback, const Path& file = SettingsPath());

} // namespace fanout
