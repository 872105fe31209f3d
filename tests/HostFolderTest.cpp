// Names of folders on other computers: what is a host folder and what stays a local path
// (a slash before the first colon, as rsync decides), and that each reads back as written.
#include "HostFolder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace fanout {
namespace {

struct TNameCase {
    const char* Name;
    std::optional<THostFolder> Expected; // nullopt: local, or refused when Error is set
    const char* Error = "";
};

THostFolder Scp(std::string user, std::string host, std::string path)
{
    return THostFolder{std::move(user), std::move(host), 0, std::move(path), false};
}
THostFolder Url(std::string user, std::string host, int port, std::string path)
{
    return THostFolder{std::move(user), std::move(host), port, std::move(path), true};
}

TEST(HostFolder, NamesTable)
{
    const TNameCase cases[] = {
        // scp's and rsync's form; a relative path is from the login folder
        {"host:dir", Scp("", "host", "dir")},
        {"alice@host:/srv/www", Scp("alice", "host", "/srv/www")},
        {"host:", Scp("", "host", "")},
        {"host:a:b", Scp("", "host", "a:b")},
        {"me@corp.example@gw:x", Scp("me@corp.example", "gw", "x")},
        {"[::1]:up", Scp("", "::1", "up")},
        {"bob@[fe80::2%eth0]:/tmp", Scp("bob", "fe80::2%eth0", "/tmp")},
        // local: no colon, a slash before the colon, a colon first
        {"plain", std::nullopt},
        {"./a:b", std::nullopt},
        {"/srv/a:b", std::nullopt},
        {"dir/sub:x", std::nullopt},
        {":x", std::nullopt},
        {"", std::nullopt},
        // the URL form; "/~/" is the login folder's
        {"sftp://host/srv/x", Url("", "host", 0, "/srv/x")},
        {"sftp://carol@host:2222/srv", Url("carol", "host", 2222, "/srv")},
        {"SFTP://host", Url("", "host", 0, "")},
        {"sftp://host:/~/in%20box", Url("", "host", 0, "in box")},
        {"sftp://host/~", Url("", "host", 0, "")},
        {"sftp://[::1]:22/x", Url("", "::1", 22, "/x")},
        {"sftp://d%40ve@host/x", Url("d@ve", "host", 0, "/x")},
        // look like a host folder, but are none
        {"@host:x", std::nullopt, "host"},
        {"[::1:x", std::nullopt, "bracket"},
        {"host::module", std::nullopt, "daemon"},
        {"sftp://host:99999/x", std::nullopt, "port"},
        {"sftp://host:0/x", std::nullopt, "port"},
        {"sftp://host:2a/x", std::nullopt, "port"},
        {"sftp:///x", std::nullopt, "host"},
        {"sftp://host/%zz", std::nullopt, "escape"},
        {"sftp://host/%4", std::nullopt, "escape"},
    };
    for (const TNameCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string error = "unset";
        const std::optional<THostFolder> got = ParseHostFolder(c.Name, &error);
        EXPECT_EQ(got, c.Expected);
        EXPECT_EQ(error, c.Error);
        // A name that is refused is still a host's: it must never become a local folder.
        EXPECT_EQ(NamesHost(c.Name), c.Expected.has_value() || *c.Error);
    }
}

TEST(HostFolder, ReadsBackAsWritten)
{
    for (const char* name : {"host:dir", "alice@host:/srv/www", "host:", "[::1]:up", "sftp://carol@host:2222/srv",
                             "sftp://host/~/in%20box", "sftp://host/~", "sftp://[::1]:22/x", "sftp://h/a%25b"}) {
        SCOPED_TRACE(name);
        const std::optional<THostFolder> folder = ParseHostFolder(name);
        ASSERT_TRUE(folder);
        EXPECT_EQ(HostFolderText(*folder), name);
        EXPECT_EQ(ParseHostFolder(HostFolderText(*folder)), folder);
    }
}

TEST(HostFolder, ShownAsSshShowsIt)
{
    EXPECT_EQ(HostShown(Scp("", "h", "x")), "h");
    EXPECT_EQ(HostShown(Url("u", "h", 22, "x")), "u@h");
    EXPECT_EQ(HostShown(Url("u", "h", 2222, "x")), "u@h:2222");
}

} // namespace
} // namespace fanout
