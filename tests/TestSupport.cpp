/*
 * Holds the shared fixtures the tests build on. ScopedCalls swaps the process's system calls for a
 * test seam during a scope, and TWatchPlaced reports each entry once a link or rename has put it
 * in place. TTempDir gives each test a fresh folder that the file, link and extended-attribute
 * helpers work inside. TScriptedPrompt answers the program's prompts from a queue of expectations,
 * and TEntryRows keeps the rows a run reports, one list per destination.
 */
#include "TestSupport.h"

#include "PartialFile.h"
#include "SysCalls.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fanout::test {

// Ending the scope installs nullptr rather than whatever was there before, so nesting two of these
// leaves none installed once the inner one ends.
ScopedCalls::ScopedCalls(ISysCalls* calls) { SetSysCalls(calls); }
ScopedCalls::~ScopedCalls() { SetSysCalls(nullptr); }

int TWatchPlaced::LinkAt(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    // The real call runs first, so Placed sees the entry already at its name; Placed runs whatever
    // r holds.
    const int r = ISysCalls::LinkAt(fromDir, from, toDir, to, flags);
    Placed(to);
    return r;
}

int TWatchPlaced::RenameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags)
{
    const int r = ISysCalls::RenameAt(fromDir, from, toDir, to, flags);
    Placed(to);
    return r;
}

TTempDir::TTempDir()
{
    // mkdtemp fills the XXXXXX with a unique suffix and makes the folder private to its owner.
    std::string pattern = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) +
                          "/fanout-test-XXXXXX";
    char* made = ::mkdtemp(pattern.data());
    if (!made)
        throw std::runtime_error("mkdtemp failed");
    path_ = made;
}

TTempDir::~TTempDir()
{
    // rm walks trees of any depth (nftw recurses and stops at PATH_MAX); read-only and
    // immutable test folders are opened up only when a plain removal fails.
    const std::string quoted = "'" + path_ + "'";
    // The chmod and chattr step runs only when the first rm fails; both commands' output is
    // silenced.
    if (std::system(("rm -rf " + quoted + " 2>/dev/null || { chmod -R u+rwx " + quoted + "; chattr -R -i " + quoted +
                     "; rm -rf " + quoted + "; } >/dev/null 2>&1")
                        .c_str()) != 0)
        std::fprintf(stderr, "could not remove the test folder %s\n", path_.c_str());
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write test file " + path);
    out << content;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    // A file that cannot be opened yields no bytes, so it reads as an empty string.
    ss << in.rdbuf();
    return ss.str();
}

void MakeLink(const std::string& target, const std::string& at)
{
    if (::symlink(target.c_str(), at.c_str()) != 0)
        ADD_FAILURE() << "cannot make the link " << at << ": " << std::strerror(errno);
}

std::string LinkText(const std::string& at)
{
    char text[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), text, sizeof text);
    if (n < 0) {
        ADD_FAILURE() << "cannot read the link " << at << ": " << std::strerror(errno);
        return {};
    }
    // readlink writes no terminating null, so exactly n bytes are taken.
    return std::string(text, static_cast<std::size_t>(n));
}

void MakeDirs(const std::string& path)
{
    // Each prefix ending before a slash is made, then the whole path: "/a/b" makes "/a" then
    // "/a/b". mkdir errors are ignored, so folders that already exist pass. Starting at 1 skips an
    // empty prefix for a leading slash.
    for (std::size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/')
            ::mkdir(path.substr(0, i).c_str(), 0777);
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool MarkAsPartial(const std::string& path)
{
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the name. The
    // l- variant marks a link itself, not its target.
    const std::string name = path.substr(path.rfind('/') + 1);
    return ::lsetxattr(path.c_str(), kPartialMark, name.data(), name.size(), 0) == 0;
}

// A null buffer of size 0 only asks the value's size; any result of 0 or more means the attribute
// is there, even when its value is empty.
bool HasPartialMark(const std::string& path) { return ::lgetxattr(path.c_str(), kPartialMark, nullptr, 0) >= 0; }

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    // readdir's order is unspecified, so sorting makes comparisons repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

bool CanDropRootOverride()
{
    return std::system("setpriv --inh-caps=-all --bounding-set=-all true >/dev/null 2>&1") == 0;
}

TScriptedPrompt::~TScriptedPrompt()
{
    // Any expectation still queued means a prompt the code never showed.
    for (const auto& left : script_)
        ADD_FAILURE() << "expected prompt never came: " << left.Text;
}

TScriptedPrompt& TScriptedPrompt::Expect(TPromptKind kind, const std::string& text, bool answer)
{
    script_.push_back({kind, text, answer, false});
    return *this;
}

TScriptedPrompt& TScriptedPrompt::ExpectPart(TPromptKind kind, const std::string& part, bool answer)
{
    script_.push_back({kind, part, answer, true});
    return *this;
}

bool TScriptedPrompt::Take(TPromptKind kind, const std::string& text)
{
    Seen.push_back(text);
    // Only with the script used up, and only notices and warnings, does kAnyWarning pass silently;
    // an Ask or Confirm still fails and answers No.
    if (script_.empty() && mode_ == kAnyWarning && (kind == TPromptKind::Notice || kind == TPromptKind::Warning))
        return false;
    if (script_.empty()) {
        ADD_FAILURE() << "unexpected prompt: " << text;
        return false;
    }
    // The scripted answer is returned even when the kind or text check fails.
    TExpectedPrompt next = script_.front();
    script_.pop_front();
    EXPECT_EQ(static_cast<int>(next.Kind), static_cast<int>(kind)) << "for prompt: " << text;
    if (next.Partial)
        EXPECT_NE(text.find(next.Text), std::string::npos) << "prompt " << text << " lacks " << next.Text;
    else
        EXPECT_EQ(next.Text, text);
    return next.Answer;
}

void TScriptedPrompt::Notice(const std::string& text) { Take(TPromptKind::Notice, text); }
void TScriptedPrompt::NoticeDetails(const std::string& text, const std::string& details)
{
    LastDetails = details;
    Take(TPromptKind::Notice, text);
}
bool TScriptedPrompt::AskYesNo(const std::string& text) { return Take(TPromptKind::Ask, text); }
bool TScriptedPrompt::ConfirmWarning(const std::string& text) { return Take(TPromptKind::Confirm, text); }
void TScriptedPrompt::Warning(const std::string& text, const std::string& details)
{
    LastDetails = details;
    Take(TPromptKind::Warning, text);
}

void TEntryRows::Entry(const TEntryEvent& e)
{
    // Rows grows so the destination's index exists: Destination 2 on empty Rows makes three rows,
    // and Outcome 1 for item "a" adds "1 a".
    Rows.resize(std::max(Rows.size(), e.Destination + 1));
    Rows[e.Destination].push_back((e.Verified ? "verified " : "") + std::to_string(static_cast<int>(e.Outcome)) + " " +
                                  e.Item);
}

} // namespace fanout::test
