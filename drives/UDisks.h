// The names and calls of UDisks2 on the system bus, shared by the drive list and the watch.
// Internal to drives/: its users see plain C++ only.
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <string>

namespace fanout::drives::udisks {

inline const QString kService = QStringLiteral("org.freedesktop.UDisks2");
inline const QString kRoot = QStringLiteral("/org/freedesktop/UDisks2");
inline const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
inline const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
inline const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
inline const QString kFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
inline const QString kLoop = QStringLiteral("org.freedesktop.UDisks2.Loop");
inline const QString kDrive = QStringLiteral("org.freedesktop.UDisks2.Drive");

// An object's interfaces and their properties; every object UDisks2 manages.
using TInterfaces = QMap<QString, QVariantMap>;
using TObjects = QMap<QDBusObjectPath, TInterfaces>;

// The system bus, with the types above known to QtDBus.
QDBusConnection Bus();

// The options of every call: never ask the user for a password (a prompt would wait on no one).
QVariantMap NoInteraction();

// A blocking call to UDisks2; the reply, an error message when it failed.
QDBusMessage Call(const QString& path, const QString& iface, const QString& method, const QVariantList& args);

// GetManagedObjects of UDisks2; false with error (the service's reason) when it failed.
bool ManagedObjects(TObjects& out, std::string& error);

} // namespace fanout::drives::udisks
