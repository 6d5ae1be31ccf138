#pragma once
// The start/stop hotkey through the desktop portal's global shortcuts, for
// desktops without an X11 connection (Wayland). The portal decides: it may
// ask the user, and it answers later, so binding is asynchronous: Bound or
// Failed follows each Bind.

#include <QDBusConnection>
#include <QKeyCombination>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QDBusArgument;
class QDBusMessage;
class QDBusObjectPath;

namespace lagforge {

// One shortcut as the portal lists them: an id and its properties
// ("description", "preferred_trigger", "trigger_description").
struct TPortalShortcutSpec {
    QString Id;
    QVariantMap Properties;
};
using TPortalShortcutList = QList<TPortalShortcutSpec>;
QDBusArgument& operator<<(QDBusArgument& argument, const TPortalShortcutSpec& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& argument, TPortalShortcutSpec& shortcut);

inline constexpr char PortalService[] = "org.freedesktop.portal.Desktop";
inline constexpr char PortalPath[] = "/org/freedesktop/portal/desktop";
inline constexpr char PortalShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr char PortalRequestInterface[] = "org.freedesktop.portal.Request";
inline constexpr char StartStopShortcutId[] = "start-stop";

// The trigger in the shortcuts' text form: "CTRL+SHIFT+F9", "ALT+k";
// empty for a key that has no such name.
QString PortalTrigger(QKeyCombination keys);

class TPortalShortcut : public QObject {
    Q_OBJECT
public:
    explicit TPortalShortcut(QDBusConnection bus, QObject* parent = nullptr);
    ~TPortalShortcut() override;

    // True when the bus offers the portal.
    static bool Available(const QDBusConnection& bus);

    // Asks the portal for `keys` as the start/stop shortcut, in a session
    // of its own (the previous one is closed).
    void Bind(QKeyCombination keys);
    // Closes the session: the shortcut goes.
    void Release();

signals:
    void Bound();
    void Failed(const QString& reason);
    void Activated();

private slots:
    void SessionResponse(uint response, const QVariantMap& results);
    void BindResponse(uint response, const QVariantMap& results);
    void ShortcutActivated(const QDBusMessage& message);

private:
    // Sends the call whose answer comes as the Response signal of the
    // request object that `token` names; `slot` receives it.
    void Request(const QString& method, const QList<QVariant>& arguments, const QString& token, const char* slot);
    QString NextToken();

    QDBusConnection FBus;
    QString FSession;
    QString FTrigger;
    int FTokens = 0;
};

}  // namespace lagforge

Q_DECLARE_METATYPE(lagforge::TPortalShortcutSpec)
