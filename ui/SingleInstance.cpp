/*
 * Lets a later launch pass its paths to the first one over the session bus. Register exports this
 * object and then owns the service name, and the destructor releases both only if Register
 * succeeded. HandOver joins the paths with NUL bytes and calls AddSources, which keeps the
 * absolute ones and reports them through Received from the event loop.
 */
#include "SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTimer>

namespace fanout::ui {

TSingleInstance::TSingleInstance(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {}

TSingleInstance::~TSingleInstance()
{
    if (!registered_)
        return;
    bus_.unregisterService(QString::fromLatin1(kInstanceService));
    bus_.unregisterObject(QString::fromLatin1(kInstancePath));
}

bool TSingleInstance::Register()
{
    if (registered_)
        return true;
    if (!bus_.isConnected())
        return false;
    // The object first, so that a call coming the moment the name is owned finds it.
    if (!bus_.registerObject(QString::fromLatin1(kInstancePath), this, QDBusConnection::ExportScriptableSlots))
        return false;
    if (!bus_.registerService(QString::fromLatin1(kInstanceService))) {
        // Undoes the export, so a failed Register leaves nothing registered and can be tried
        // again.
        bus_.unregisterObject(QString::fromLatin1(kInstancePath));
        return false;
    }
    registered_ = true;
    return true;
}

void TSingleInstance::AddSources(const QByteArray& paths)
{
    std::vector<Path> received;
    // "/a\0/b\0" splits into "/a", "/b" and a trailing empty piece; the '/' test drops the empty
    // piece and any relative path.
    for (const QByteArray& path : paths.split('\0'))
        if (path.startsWith('/'))
            received.emplace_back(path.constData(), static_cast<std::size_t>(path.size()));
    // After this call's reply has gone.
    QTimer::singleShot(0, this, [this, received] {
        if (Received)
            Received(received);
    });
}

bool HandOver(const QDBusConnection& bus, const std::vector<Path>& paths)
{
    if (!bus.isConnected())
        return false;
    QByteArray joined;
    for (const Path& path : paths) {
        joined.append(path.data(), static_cast<qsizetype>(path.size()));
        joined.append('\0');
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kInstanceService), QString::fromLatin1(kInstancePath),
                                       QString::fromLatin1(kInstanceInterface), QStringLiteral("AddSources"));
    call << joined;
    // With no owner of the name, nothing is started; the call gets an error reply and returns
    // false.
    call.setAutoStartService(false);
    // Waits up to 5000 ms for the reply.
    const QDBusMessage reply = QDBusConnection(bus).call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace fanout::ui
