#pragma once
// The global start/stop hotkey. On X11 the key combination is grabbed on the
// root window through Qt's own X11 connection, so the press reaches this
// program whichever window has the focus. Without X11 (Wayland) the desktop
// portal's global shortcuts are asked, where the desktop offers them; the
// portal answers later (it may ask the user), so its refusal comes as
// RegistrationFailed. Elsewhere registration fails at once with a text
// saying why, and the program goes on without a hotkey.

#include <QAbstractNativeEventFilter>
#include <QDBusConnection>
#include <QKeyCombination>
#include <QObject>
#include <QString>
#include <cstdint>

namespace lagforge {

class TPortalShortcut;

class THotKey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // bus: where the desktop portal is looked for.
    explicit THotKey(QObject* parent = nullptr, QDBusConnection bus = QDBusConnection::sessionBus());
    ~THotKey() override;

    // Gives up the current hotkey, then takes `keys` (a key with Shift,
    // Ctrl and Alt as modifiers; an empty combination for none). Empty on
    // success (through the portal: asked, and RegistrationFailed may still
    // follow), else why it failed; there is then no hotkey.
    QString Register(QKeyCombination keys);
    void Unregister();
    bool Registered() const noexcept { return FKeycode != 0 || FPortalBound; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    // The hotkey was pressed.
    void Pressed();
    // The portal refused the hotkey asked for; there is none.
    void RegistrationFailed(const QString& reason);

private:
    QDBusConnection FBus;
    TPortalShortcut* FPortal = nullptr;
    bool FPortalBound = false;
    std::uint8_t FKeycode = 0;
    std::uint16_t FModifiers = 0;
    std::uint32_t FRoot = 0;
};

}  // namespace lagforge
