// The settings file: reading as the profile functions do, writing only the one line.
#include "ChecksumList.h"
#include "Settings.h"
#include "TestSupport.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace fanout;
using namespace fanout::test;

// Each row is checked twice: the raw number ReadSameFile takes from the text, and the policy
// PolicyFromCode maps it to. The rows show codes 1, 2 and 3 giving sfOverwrite, sfSkip and sfAsk,
// while 0 and 7 both fall to sfRename. A hex prefix is read ("0x3" is 3), but trailing junk ("2x")
// voids the whole value to 0. Section and key names match without regard to case or surrounding
// spaces, a key under another section is ignored, and of two SameFile lines the first one wins.
TEST(SettingsRead, ValuesAsTheProfileFunctionsReadThem)
{
    struct Row { std::string ini; long long value; TSameFilePolicy policy; };
    const Row rows[] = {
        {"[Parameter]\r\nSameFile=2\r\n", 2, sfSkip},
        {"[Parameter]\nSameFile=0x3\n", 3, sfAsk},
        {"[Parameter]\nSameFile=1", 1, sfOverwrite},
        {"[Parameter]\nSameFile=7\n", 7, sfRename},
        {"[Parameter]\nSameFile=\n", 0, sfRename},
        {"[Parameter]\nSameFile=abc\n", 0, sfRename},
        {"[Parameter]\nSameFile=2x\n", 0, sfRename},
        {"  [ parameter ]\n  samefile  =  2  \n", 2, sfSkip},
        {"[Other]\nSameFile=2\n[Parameter]\nX=1\n", 0, sfRename},
        {"; comment\n[Parameter]\nSameFile=3\nSameFile=1\n", 3, sfAsk},
        {"", 0, sfRename},
        // One pair of matching quotes is taken off, as the profile functions do.
        {"[Parameter]\nSameFile=\"2\"\n", 2, sfSkip},
        {"[Parameter]\nSameFile='2'\n", 2, sfSkip},
        {"[Parameter]\nSameFile = \"0x3\" \n", 3, sfAsk},
        {"[Parameter]\nSameFile=\"2'\n", 0, sfRename},
        {"[Parameter]\nSameFile=\"\"\n", 0, sfRename},
        {"[Parameter]\nSameFile=\"\n", 0, sfRename},
        {"[Parameter]\nSameFile=\"\"2\"\"\n", 0, sfRename},
        // A byte order mark before the first section is no part of its name.
        {"\xEF\xBB\xBF[Parameter]\r\nSameFile=2\r\n", 2, sfSkip},
    };
    // The policy is derived from a fresh ReadSameFile call rather than from row.value, so a wrong
    // number and a wrong mapping fail as separate expectations.
    for (const Row& row : rows) {
        EXPECT_EQ(ReadSameFile(row.ini), row.value) << row.ini;
        EXPECT_EQ(PolicyFromCode(ReadSameFile(row.ini)), row.policy) << row.ini;
    }
}

// WithSameFile returns the whole text with only the SameFile line changed. An existing value is
// replaced in place with its line ending kept, and a quoted value is written back bare. A missing
// key is put after the section's last key, ahead of any blank line. A missing section goes at the
// end, with a newline added first when the last line has none, as in "[Other]\nK=v".
TEST(SettingsWrite, ChangesOnlyTheOneLine)
{
    struct Row { std::string before; std::string after; };
    const Row rows[] = {
        {"", "[Parameter]\nSameFile=3\n"},
        {"; mine\r\n[Other]\r\nK=v\r\n\r\n[Parameter]\r\nSameFile=1\r\nZ=9\r\n[Last]\r\n",
         "; mine\r\n[Other]\r\nK=v\r\n\r\n[Parameter]\r\nSameFile=3\r\nZ=9\r\n[Last]\r\n"},
        {"[parameter]\nA=1\n\n[Next]\nB=2\n", "[parameter]\nA=1\nSameFile=3\n\n[Next]\nB=2\n"},
        {"[Other]\nK=v", "[Other]\nK=v\n[Parameter]\nSameFile=3\n"},
        {"[Parameter]", "[Parameter]\nSameFile=3\n"},
        {"[Parameter]\nSameFile='1'\nX=\"q\"\n", "[Parameter]\nSameFile=3\nX=\"q\"\n"},
        {"\xEF\xBB\xBF[Parameter]\r\nSameFile=1\r\n", "\xEF\xBB\xBF[Parameter]\r\nSameFile=3\r\n"},
        {"\xEF\xBB\xBF", "\xEF\xBB\xBF[Parameter]\nSameFile=3\n"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(WithSameFile(row.before, 3), row.after) << row.before;
}

// A missing file loads as sfRename. Saving creates the missing cfg/fanout folders, since the file
// reads back at once.
TEST(SettingsFile, LoadSaveAndTheirFailures)
{
    TTempDir t;
    const std::string file = t / "cfg/fanout/Fanout.ini";
    EXPECT_EQ(LoadSettings(file), sfRename) << "no file: the numbered name";
    SaveSettings(sfRename, file);
    // sfRename is written as code 4, though the reader also maps other codes such as 7 to it.
    EXPECT_EQ(ReadFile(file), "[Parameter]\nSameFile=4\n");
    SaveSettings(sfAsk, file);
    EXPECT_EQ(LoadSettings(file), sfAsk);

    // A regular file standing where a folder is needed makes the save throw TFileError, and its
    // message must carry the full path that was asked for.
    WriteFile(t / "blocker", "");
    try {
        SaveSettings(sfSkip, t / "blocker/Fanout.ini");
        FAIL() << "no error";
    } catch (const TFileError& e) {
        EXPECT_NE(std::string(e.what()).find(t / "blocker/Fanout.ini"), std::string::npos);
    }
}

// Saving through a symbolic link writes into the link's target and leaves the link itself a link.
// The relative target "../dotfiles/…" is resolved from the link's own folder, cfg.
TEST(SettingsFile, ALinkedFileStaysALinkWithEveryOtherByteKept)
{
    // Settings kept in a dotfiles folder and linked into place, as many users do.
    TTempDir t;
    MakeDirs(t / "dotfiles");
    MakeDirs(t / "cfg");
    const std::string before = "; mine\r\n[Parameter]\r\nSameFile=\"1\"\r\n[Other]\r\nK=v";
    struct Row { std::string name; std::string content; std::string after; };
    const Row rows[] = {
        {"existing target", before, "; mine\r\n[Parameter]\r\nSameFile=2\r\n[Other]\r\nK=v"},
        {"dangling link", "", "[Parameter]\nSameFile=2\n"},
    };
    for (const Row& row : rows) {
        const std::string real = t / ("dotfiles/" + row.name + ".ini");
        const std::string link = t / ("cfg/" + row.name + ".ini");
        if (!row.content.empty())
            WriteFile(real, row.content);
        ASSERT_EQ(::symlink(("../dotfiles/" + row.name + ".ini").c_str(), link.c_str()), 0);
        if (!row.content.empty()) {
            // The quoted "1" must load as sfOverwrite, which is only checked where a target
            // exists.
            EXPECT_EQ(LoadSettings(link), sfOverwrite) << row.name;
        }
        SaveSettings(sfSkip, link);
        struct stat st {};
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << row.name << ": the link was replaced by a file";
        EXPECT_EQ(ReadFile(real), row.after) << row.name;
        EXPECT_EQ(LoadSettings(link), sfSkip) << row.name;
    }
    // Only the two links may remain in cfg, so no temporary file or replacement may be left beside
    // them by the save.
    EXPECT_EQ(Names(t / "cfg").size(), 2u) << "nothing left beside the links";
}

// A FIFO or a device in the settings file's place loads as the default without blocking on a read.
// A save there throws TFileError instead of putting a regular file in its place, which lstat
// confirms.
TEST(SettingsFile, AFifoOrDeviceInItsPlaceNeitherHangsNorIsReplaced)
{
    TTempDir t;
    ASSERT_EQ(::mkfifo((t / "Fanout.ini").c_str(), 0644), 0);
    EXPECT_EQ(LoadSettings("/dev/zero"), sfRename);
    EXPECT_EQ(LoadSettings(t / "Fanout.ini"), sfRename);
    EXPECT_THROW(SaveSettings(sfSkip, t / "Fanout.ini"), TFileError);
    struct stat st {};
    ::lstat((t / "Fanout.ini").c_str(), &st);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The flush option is its own key beside SameFile, read with the same rules.
TEST(SettingsFlush, ReadAsSameFileIsRead)
{
    struct Row { std::string ini; bool flush; };
    // Flush is on for "1" and "0x1" and off for "0", "yes", an empty value or no key. It is off
    // when the key sits only under another section.
    const Row rows[] = {
        {"", false},
        {"[Parameter]\nSameFile=2\n", false},
        {"[Parameter]\nSameFile=2\nFlush=1\n", true},
        {"[Parameter]\r\nflush = \"1\" \r\n", true},
        {"[Parameter]\nFlush=0\n", false},
        {"[Parameter]\nFlush=0x1\n", true},
        {"[Parameter]\nFlush=yes\n", false},
        {"[Parameter]\nFlush=\n", false},
        {"[Other]\nFlush=1\n[Parameter]\nSameFile=1\n", false},
        {"\xEF\xBB\xBF[Parameter]\nFlush=1\n", true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ReadFlush(row.ini), row.flush) << row.ini;
}

// WithFlush follows WithSameFile's placement rules. Turning it off where no Flush key exists adds
// nothing, so empty text stays empty. An existing line, even "flush = '0' ", is rewritten in the
// canonical form "Flush=1". A new line lands after Z=9, before the blank line that ends the
// section, with CRLF kept.
TEST(SettingsFlush, WrittenBesideSameFileWithEveryOtherByteKept)
{
    struct Row { std::string before; bool flush; std::string after; };
    const Row rows[] = {
        {"", true, "[Parameter]\nFlush=1\n"},
        {"", false, ""},
        {"[Parameter]\nSameFile=3\n", true, "[Parameter]\nSameFile=3\nFlush=1\n"},
        {"[Parameter]\nSameFile=3\n", false, "[Parameter]\nSameFile=3\n"},
        {"[Parameter]\nSameFile=3\nFlush=1\n", false, "[Parameter]\nSameFile=3\nFlush=0\n"},
        {"; mine\r\n[Parameter]\r\nSameFile=1\r\nZ=9\r\n\r\n[Last]\r\nK=v", true,
         "; mine\r\n[Parameter]\r\nSameFile=1\r\nZ=9\r\nFlush=1\r\n\r\n[Last]\r\nK=v"},
        {"[Parameter]\nflush = '0' \nSameFile=2", true, "[Parameter]\nFlush=1\nSameFile=2"},
        {"[Other]\nK=v", true, "[Other]\nK=v\n[Parameter]\nFlush=1\n"},
        {"\xEF\xBB\xBF[Parameter]\r\nSameFile=1\r\n", true, "\xEF\xBB\xBF[Parameter]\r\nSameFile=1\r\nFlush=1\r\n"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(WithFlush(row.before, row.flush), row.after) << row.before;
}

// Each save must leave the other key's line as it was; the expected file contents are checked
// after every step.
TEST(SettingsFlush, LoadAndSave)
{
    TTempDir t;
    const std::string file = t / "cfg/fanout/Fanout.ini";
    EXPECT_FALSE(LoadFlush(file)) << "no file: off";
    // Saving off to a file that does not exist writes nothing, so LoadFlush still gives its
    // default of off.
    SaveFlush(false, file);
    EXPECT_FALSE(Exists(file)) << "off and never set: nothing written";
    SaveSettings(sfAsk, file);
    SaveFlush(true, file);
    EXPECT_EQ(ReadFile(file), "[Parameter]\nSameFile=3\nFlush=1\n");
    EXPECT_TRUE(LoadFlush(file));
    EXPECT_EQ(LoadSettings(file), sfAsk) << "the policy is untouched";
    SaveSettings(sfSkip, file);
    EXPECT_EQ(ReadFile(file), "[Parameter]\nSameFile=2\nFlush=1\n") << "the flush line is untouched";
    SaveFlush(false, file);
    EXPECT_EQ(ReadFile(file), "[Parameter]\nSameFile=2\nFlush=0\n");
    EXPECT_FALSE(LoadFlush(file));

    // Saved through a link, which stays one.
    MakeDirs(t / "dotfiles");
    WriteFile(t / "dotfiles/Fanout.ini", "; mine\n[Parameter]\nSameFile=1\n");
    // Here the link's target is absolute, unlike the relative one in the linked-file test above.
    ASSERT_EQ(::symlink((t / "dotfiles/Fanout.ini").c_str(), (t / "linked.ini").c_str()), 0);
    SaveFlush(true, t / "linked.ini");
    struct stat st {};
    ASSERT_EQ(::lstat((t / "linked.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(t / "dotfiles/Fanout.ini"), "; mine\n[Parameter]\nSameFile=1\nFlush=1\n");

    WriteFile(t / "blocker", "");
    try {
        SaveFlush(true, t / "blocker/Fanout.ini");
        FAIL() << "no error";
    } catch (const TFileError& e) {
        EXPECT_NE(std::string(e.what()).find(t / "blocker/Fanout.ini"), std::string::npos);
    }
    // A device that never ends reads as off rather than blocking or failing.
    EXPECT_FALSE(LoadFlush("/dev/zero"));
}

// Leaving identical files alone and checking each copy are keys of their own, beside
// SameFile and Flush, read and written by the same rules; setting one keeps every other
// byte, the other options' lines included.
TEST(SettingsOptions, SkipIdenticalAndVerifyBesideTheOthers)
{
    // WithOption and ReadOption are exercised with the option's key passed in. Each row is written
    // and then read back to the same on or off value.
    struct Row { std::string before; const char* key; bool on; std::string after; };
    const Row rows[] = {
        {"", kSkipIdenticalKey, true, "[Parameter]\nSkipIdentical=1\n"},
        {"", kSkipIdenticalKey, false, ""},
        {"[Parameter]\nSameFile=3\nFlush=1\n", kSkipIdenticalKey, true,
         "[Parameter]\nSameFile=3\nFlush=1\nSkipIdentical=1\n"},
        {"[Parameter]\r\nSkipIdentical=1\r\nFlush=1\r\n", kSkipIdenticalKey, false,
         "[Parameter]\r\nSkipIdentical=0\r\nFlush=1\r\n"},
        {"; mine\n[Parameter]\nSkipIdentical=1\n[X]\nVerify=9", kVerifyKey, true,
         "; mine\n[Parameter]\nSkipIdentical=1\nVerify=1\n[X]\nVerify=9"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(WithOption(row.before, row.key, row.on), row.after) << row.before;
        EXPECT_EQ(ReadOption(row.after, row.key), row.on) << row.after;
    }
    // A Flush line must not be taken for SkipIdentical, and the key match ignores case, spaces and
    // one pair of quotes.
    EXPECT_FALSE(ReadOption("[Parameter]\nFlush=1\n", kSkipIdenticalKey)) << "keys are not mixed up";
    EXPECT_TRUE(ReadOption("[Parameter]\nskipidentical = '1'\n", kSkipIdenticalKey));

    TTempDir t;
    const std::string file = t / "cfg/Fanout.ini";
    EXPECT_FALSE(LoadOption(kSkipIdenticalKey, file));
    SaveOption(kSkipIdenticalKey, false, file);
    EXPECT_FALSE(Exists(file)) << "off and never set: nothing written";
    SaveSettings(sfSkip, file);
    SaveFlush(true, file);
    SaveOption(kSkipIdenticalKey, true, file);
    SaveOption(kVerifyKey, true, file);
    // Lines appear in the order they were first saved, each new key appended at the end of
    // [Parameter].
    EXPECT_EQ(ReadFile(file), "[Parameter]\nSameFile=2\nFlush=1\nSkipIdentical=1\nVerify=1\n");
    EXPECT_TRUE(LoadOption(kSkipIdenticalKey, file));
    EXPECT_TRUE(LoadOption(kVerifyKey, file));
    EXPECT_TRUE(LoadFlush(file));
    EXPECT_EQ(LoadSettings(file), sfSkip);
}

// The checksum list: on or off under its own key, its name as text under another, read
// as the other values are (spaces trimmed, one pair of quotes removed) and written with
// every other byte kept; a name still the default where the file never had one writes
// nothing, and a name with spaces or quotes at its ends is quoted.
TEST(SettingsOptions, ChecksumListAndItsName)
{
    // The default list name is pinned to a literal, so changing the constant fails here as well.
    const std::string fallback = kDefaultChecksumsName;
    EXPECT_EQ(fallback, "CHECKSUMS.xxh128");
    struct ReadRow { std::string ini; std::string name; };
    // An empty value falls back to the default, and quoted spaces survive trimming. The key
    // Checksums is not read as ChecksumsName.
    const ReadRow reads[] = {
        {"", fallback},
        {"[Parameter]\nChecksumsName=\n", fallback},
        {"[Parameter]\nchecksumsname =  sums.txt \n", "sums.txt"},
        {"[Parameter]\nChecksumsName=\" my sums \"\n", " my sums "},
        {"[Other]\nChecksumsName=x\n", fallback},
        {"[Parameter]\nChecksums=1\n", fallback},
    };
    for (const ReadRow& row : reads)
        EXPECT_EQ(ReadText(row.ini, kChecksumsNameKey, fallback), row.name) << row.ini;

    struct WriteRow { std::string before; std::string name; std::string after; };
    // Writing the default where no ChecksumsName line exists leaves the text unchanged. Where a
    // line exists, the default is written out explicitly. A name starting with a space, or wrapped
    // in single quotes, is put in double quotes, so reading strips only that outer pair and gives
    // back the same name.
    const WriteRow writes[] = {
        {"", fallback, ""},
        {"; mine\r\n[Parameter]\r\nSameFile=2\r\n", fallback, "; mine\r\n[Parameter]\r\nSameFile=2\r\n"},
        {"[Parameter]\nSameFile=2\n[X]\nK=v\n", "sums.txt", "[Parameter]\nSameFile=2\nChecksumsName=sums.txt\n[X]\nK=v\n"},
        {"[Parameter]\nChecksumsName=sums.txt\n", fallback, "[Parameter]\nChecksumsName=" + fallback + "\n"},
        {"[Parameter]\n", " x", "[Parameter]\nChecksumsName=\" x\"\n"},
        {"[Parameter]\n", "'x'", "[Parameter]\nChecksumsName=\"'x'\"\n"},
    };
    for (const WriteRow& row : writes) {
        EXPECT_EQ(WithText(row.before, kChecksumsNameKey, row.name, fallback), row.after) << row.before;
        EXPECT_EQ(ReadText(row.after, kChecksumsNameKey, fallback), row.name) << row.after;
    }

    TTempDir t;
    const std::string file = t / "cfg/Fanout.ini";
    EXPECT_EQ(LoadText(kChecksumsNameKey, fallback, file), fallback);
    // As with the options, the default with no file present creates no file.
    SaveText(kChecksumsNameKey, fallback, fallback, file);
    EXPECT_FALSE(Exists(file)) << "the default and never set: nothing written";
    SaveOption(kVerifyKey, true, file);
    SaveOption(kChecksumsKey, true, file);
    SaveText(kChecksumsNameKey, "list.xxh128", fallback, file);
    EXPECT_EQ(ReadFile(file), "[Parameter]\nVerify=1\nChecksums=1\nChecksumsName=list.xxh128\n");
    EXPECT_TRUE(LoadOption(kChecksumsKey, file));
    EXPECT_EQ(LoadText(kChecksumsNameKey, fallback, file), "list.xxh128");
    // The device read yields the fallback instead of blocking.
    EXPECT_EQ(LoadText(kChecksumsNameKey, fallback, "/dev/zero"), fallback);
}

TEST(SettingsFile, PathFollowsXdgConfigHome)
{
    // The old value is copied into a string before the first setenv, because setenv may invalidate
    // the pointer getenv returned.
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    std::string saved = oldXdg ? oldXdg : "";
    ::setenv("XDG_CONFIG_HOME", "/cfg/here", 1);
    EXPECT_EQ(SettingsPath(), "/cfg/here/fanout/Fanout.ini");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    ::setenv("HOME", "/home/u", 1);
    // A relative XDG_CONFIG_HOME is ignored in favour of HOME plus "/.config".
    EXPECT_EQ(SettingsPath(), "/home/u/.config/fanout/Fanout.ini") << "a relative value is ignored";
    if (oldXdg)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}
