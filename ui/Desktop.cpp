/*
 * Sends a run's progress and notifications to the desktop over D-Bus without waiting for replies.
 * Both senders get their connection through Bus(), which opens the session bus on first use unless
 * the constructor was given a connection. Both return without sending anything while that
 * connection is not up.
 */
#include "Desktop.h"

#include "fanout/Texts.h"

#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace fanout::ui {

QString LauncherEntryPath()
{
    // GLib's string hash (g_str_hash), which libunity puts in the path.
    std::uint32_t hash = 5381;
    for (const char* c = kLauncherAppUri; *c; ++c)
        hash = hash * 33 + static_cast<unsigned char>(*c);
    return QStringLiteral("/com/canonical/unity/launcherentry/") + QString::number(hash);
}

QDBusConnection& TDBusDesktop::Bus()
{
    // A connection given to the constructor is kept; only an empty optional is filled.
    if (!bus_)
        bus_ = QDBusConnection::sessionBus();
    return *bus_;
}

void TDBusDesktop::LauncherEntry(const TLauncherState& state)
{
    QDBusConnection& bus = Bus();
    if (!bus.isConnected())
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(LauncherEntryPath(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                   QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), state.Progress);
    properties.insert(QStringLiteral("progress-visible"), state.ProgressVisible);
    // The cast gives the variant Qt's 64-bit integer type, so the count goes out as a signed
    // 64-bit D-Bus value whatever type std::int64_t aliases.
    properties.insert(QStringLiteral("count"), static_cast<qint64>(state.Count));
    properties.insert(QStringLiteral("count-visible"), state.CountVisible);
    signal << QString::fromLatin1(kLauncherAppUri) << properties;
    bus.send(signal);
}

void TDBusDesktop::Notify(const std::string& summary, const std::string& body)
{
    QDBusConnection& bus = Bus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("fanout"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the server's)
    call << QString::fromUtf8(texts::kAppTitle) << 0u << QStringLiteral("fanout") << QString::fromStdString(summary)
         << QString::fromStdString(body) << QStringList() << hints << -1;
    // The reply (the notification's number) is of no use here; nothing waits for it.
    call.setAutoStartService(true);
    bus.send(call);
}

} // namespace fanout::ui
