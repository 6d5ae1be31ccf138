/*
 * Binds the start/stop hotkey through the portal's GlobalShortcuts interface in two asynchronous
 * steps. Bind closes any earlier session and sends CreateSession. SessionResponse stores the
 * session handle and sends BindShortcuts, and BindResponse ends in Bound or Failed. Each step goes
 * through Request, which listens on the request object's Response signal before calling. The
 * stored session filters the portal's Activated signals into Activated and is what Release closes,
 * so an empty FSession means no hotkey.
 */
#include "ui/HotKeyPortal.h"

#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace lagforge {

// Marshals one shortcut as the D-Bus structure (s a{sv}) that BindShortcuts expects and returns.
QDBusArgument& operator<<(QDBusArgument& argument, const TPortalShortcutSpec& shortcut)
{
    argument.beginStructure();
    argument << shortcut.Id << shortcut.Properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, TPortalShortcutSpec& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.Id >> shortcut.Properties;
    argument.endStructure();
    return argument;
}

namespace {

void RegisterTypes()
{
    // The static's initialization registers the types once per process, however many objects are
    // built.
    static const bool registered = [] {
        qDBusRegisterMetaType<TPortalShortcutSpec>();
        qDBusRegisterMetaType<TPortalShortcutList>();
        return true;
    }();
    (void)registered;
}

// The key's name in the shortcuts' text form (xkb key names).
QString KeyName(int key)
{
    // Qt::Key_F9 gives "F9". Keys outside this table give an empty name, which PortalTrigger
    // passes on as an empty trigger.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return QString(QChar('a' + (key - Qt::Key_A)));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return QString(QChar('0' + (key - Qt::Key_0)));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return QString("F%1").arg(key - Qt::Key_F1 + 1);
    switch (key) {
    case Qt::Key_Space:
        return "space";
    case Qt::Key_Escape:
        return "Escape";
    case Qt::Key_Tab:
        return "Tab";
    case Qt::Key_Backspace:
        return "BackSpace";
    case Qt::Key_Return:
        return "Return";
    case Qt::Key_Enter:
        return "KP_Enter";
    case Qt::Key_Insert:
        return "Insert";
    case Qt::Key_Delete:
        return "Delete";
    case Qt::Key_Pause:
        return "Pause";
    case Qt::Key_Print:
        return "Print";
    case Qt::Key_Home:
        return "Home";
    case Qt::Key_End:
        return "End";
    case Qt::Key_Left:
        return "Left";
    case Qt::Key_Up:
        return "Up";
    case Qt::Key_Right:
        return "Right";
    case Qt::Key_Down:
        return "Down";
    case Qt::Key_PageUp:
        return "Page_Up";
    case Qt::Key_PageDown:
        return "Page_Down";
    default:
        return {};
    }
}

}  // namespace

QString PortalTrigger(QKeyCombination keys)
{
    const QString key = KeyName(keys.key());
    if (key.isEmpty())
        return {};
    // Modifiers always come in the order CTRL, ALT, SHIFT: Ctrl+Shift+F9 gives "CTRL+SHIFT+F9",
    // and Alt+K gives "ALT+k".
    QStringList parts;
    if (keys.keyboardModifiers() & Qt::ControlModifier)
        parts << "CTRL";
    if (keys.keyboardModifiers() & Qt::AltModifier)
        parts << "ALT";
    if (keys.keyboardModifiers() & Qt::ShiftModifier)
        parts << "SHIFT";
    parts << key;
    return parts.join('+');
}

TPortalShortcut::TPortalShortcut(QDBusConnection bus, QObject* parent) : QObject(parent), FBus(std::move(bus))
{
    RegisterTypes();
    // The subscription lasts for the object's life and is not tied to one session, so
    // ShortcutActivated picks out this object's session.
    FBus.connect(PortalService, PortalPath, PortalShortcutsInterface, "Activated", this,
                 SLOT(ShortcutActivated(QDBusMessage)));
}

TPortalShortcut::~TPortalShortcut()
{
    Release();
}

bool TPortalShortcut::Available(const QDBusConnection& bus)
{
    // Asks the bus daemon synchronously whether the portal's name is registered.
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(PortalService).value();
}

QString TPortalShortcut::NextToken()
{
    // The process id keeps apart the tokens of different processes, and the counter, increased
    // first, those of one object: process 4321 gets "lagforge4321_1", then "lagforge4321_2".
    return QString("lagforge%1_%2").arg(::getpid()).arg(++FTokens);
}

void TPortalShortcut::Request(const QString& method, const QList<QVariant>& arguments, const QString& token,
                              const char* slot)
{
    // The request object's path is known before the call ("/request/"
    // + the caller's bus name without ':' and with '_' for '.', + token), so
    // its answer cannot arrive before we listen.
    QString sender = FBus.baseService().mid(1);
    // With the unique name ":1.42" this leaves "1_42", so token lagforge4321_1 gives a path ending
    // in "/request/1_42/lagforge4321_1".
    sender.replace('.', '_');
    const QString path = QString("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    FBus.connect(PortalService, path, PortalRequestInterface, "Response", this, slot);
    QDBusMessage call = QDBusMessage::createMethodCall(PortalService, PortalPath, PortalShortcutsInterface, method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, path, slot] {
        // The watcher is the sender of this signal, so it is deleted later, not here.
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            // A failed call never gets a Response, so the listener made above is dropped.
            FBus.disconnect(PortalService, path, PortalRequestInterface, "Response", this, slot);
            emit Failed("The desktop cannot register a hotkey: " + reply.error().message());
            return;
        }
        // An older portal may choose another path.
        if (reply.value().path() != path)
            FBus.connect(PortalService, reply.value().path(), PortalRequestInterface, "Response", this, slot);
    });
}

void TPortalShortcut::Bind(QKeyCombination keys)
{
    Release();
    FTrigger = PortalTrigger(keys);
    if (FTrigger.isEmpty()) {
        emit Failed("This key cannot be used as a hotkey.");
        return;
    }
    const QString token = NextToken();
    // Two tokens: one names the request object for this answer, the other names the session the
    // portal creates.
    const QString sessionToken = NextToken();
    Request("CreateSession", {QVariantMap{{"handle_token", token}, {"session_handle_token", sessionToken}}}, token,
            SLOT(SessionResponse(uint, QVariantMap)));
}

void TPortalShortcut::SessionResponse(uint response, const QVariantMap& results)
{
    const QVariant handle = results.value("session_handle");
    // The handle may arrive as an object path or as a plain string; both are accepted.
    FSession = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
    // A nonzero response is a refusal or a cancellation; without a handle there is no session
    // either.
    if (response != 0 || FSession.isEmpty()) {
        FSession.clear();
        emit Failed("The desktop did not open a session for the hotkey.");
        return;
    }
    const TPortalShortcutList shortcuts = {
        {StartStopShortcutId, {{"description", "Start/Stop Emulation"}, {"preferred_trigger", FTrigger}}}};
    const QString token = NextToken();
    // The empty string is the parent window identifier; the answer goes to BindResponse.
    Request("BindShortcuts",
            {QVariant::fromValue(QDBusObjectPath(FSession)), QVariant::fromValue(shortcuts), QString(),
             QVariantMap{{"handle_token", token}}},
            token, SLOT(BindResponse(uint, QVariantMap)));
}

void TPortalShortcut::BindResponse(uint response, const QVariantMap& results)
{
    // Response 1 is the portal's code for a request the user cancelled.
    if (response == 1) {
        emit Failed("The hotkey was refused.");
        return;
    }
    const TPortalShortcutList bound = qdbus_cast<TPortalShortcutList>(results.value("shortcuts"));
    // Success needs response 0 and the start-stop id among the shortcuts returned; every other
    // outcome falls through to Failed.
    for (const TPortalShortcutSpec& s : bound)
        if (response == 0 && s.Id == StartStopShortcutId) {
            emit Bound();
            return;
        }
    emit Failed("The desktop did not register the hotkey.");
}

void TPortalShortcut::ShortcutActivated(const QDBusMessage& message)
{
    // (o session_handle, s shortcut_id, t timestamp, a{sv} options)
    const QList<QVariant> args = message.arguments();
    // Signals that arrive while there is no session, or that name another session or shortcut, are
    // ignored.
    if (args.size() < 2 || FSession.isEmpty())
        return;
    if (args[0].value<QDBusObjectPath>().path() == FSession && args[1].toString() == StartStopShortcutId)
        emit Activated();
}

void TPortalShortcut::Release()
{
    if (FSession.isEmpty())
        return;
    // No reply is awaited. FSession is cleared at once, so a second Release does nothing and
    // activations stop being passed on.
    FBus.asyncCall(QDBusMessage::createMethodCall(PortalService, FSession, "org.freedesktop.portal.Session", "Close"));
    FSession.clear();
}

}  // namespace lagforge
