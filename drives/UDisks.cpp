/*
 * Gives the UDisks2 helpers one system-bus connection. Bus registers the QtDBus metatypes once,
 * Call sends a blocking method call through Bus, and ManagedObjects decodes GetManagedObjects into
 * TObjects.
 */
#include "UDisks.h"

#include <QDBusMetaType>

namespace fanout::drives::udisks {

QDBusConnection Bus()
{
    // A function-local static runs the registration once, before the first connection is handed
    // out, so replies can be demarshalled into these maps.
    static const bool registered = [] {
        qDBusRegisterMetaType<TInterfaces>();
        qDBusRegisterMetaType<TObjects>();
        qDBusRegisterMetaType<QList<QByteArray>>();
        return true;
    }();
    (void)registered;
    return QDBusConnection::systemBus();
}

QVariantMap NoInteraction() { return {{QStringLiteral("auth.no_user_interaction"), true}}; }

QDBusMessage Call(const QString& path, const QString& iface, const QString& method, const QVariantList& args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, path, iface, method);
    call.setArguments(args);
    return Bus().call(call);
}

bool ManagedObjects(TObjects& out, std::string& error)
{
    QDBusMessage reply = Call(kRoot, kObjectManager, QStringLiteral("GetManagedObjects"), {});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        error = reply.errorMessage().toStdString();
        return false;
    }
    out = qdbus_cast<TObjects>(reply.arguments().front().value<QDBusArgument>());
    return true;
}

} // namespace fanout::drives::udisks
