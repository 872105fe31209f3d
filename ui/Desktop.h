// What the desktop shows of a run outside the window: the progress and a count on the
// program's launcher entry (docks and task managers read the LauncherEntry signal), and a
// notification when a run ends while nobody is looking at the window. Behind a small
// interface so the window's tests can see the calls.
#pragma once

#include <QDBusConnection>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace fanout::ui {

// One update of the launcher entry.
struct TLauncherState {
    double Progress = 0; // 0 to 1
    bool ProgressVisible = false;
    std::int64_t Count = 0;
    bool CountVisible = false;
    bool operator==(const TLauncherState&) const = default;
};

class IDesktop {
public:
    virtual ~IDesktop() = default;
    virtual void LauncherEntry(const TLauncherState& state) = 0;
    // A notification from the program; summary is its title, body its text.
    virtual void Notify(const std::string& summary, const std::string& body) = 0;
};

// The desktop entry the launcher knows the program by.
inline constexpr const char* kLauncherAppUri = "application://fanout.desktop";
// The object path the launcher signal comes from: /com/canonical/unity/launcherentry/
// followed by a number made from the entry's URI, as libunity makes it.
QString LauncherEntryPath();

// The desktop over D-Bus: com.canonical.Unity.LauncherEntry.Update signals and
// org.freedesktop.Notifications.Notify calls on the session bus. Nothing is waited for;
// where there is no bus, or nobody listens, every call does nothing.
class TDBusDesktop : public IDesktop {
public:
    // The session bus, connected on first use.
    TDBusDesktop() = default;
    // Another bus (tests use a private one).
    explicit TDBusDesktop(const QDBusConnection& bus) : bus_(bus) {}

    void LauncherEntry(const TLauncherState& state) override;
    void Notify(const std::string& summary, const std::string& body) override;

private:
    QDBusConnection& Bus();
    std::optional<QDBusConnection> bus_;
};

} // namespace fanout::ui
