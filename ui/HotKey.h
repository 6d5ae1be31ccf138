#pragma once
// The global start/stop hotkey. On X11 the key combination is grabbed on the
// root window through Qt's own X11 connection, so the press reaches this
// program whichever window has the focus. Elsewhere (Wayland without an X11
// connection, the offscreen platform) registration fails with a text saying
// why, and the program goes on without a hotkey.

#include <QAbstractNativeEventFilter>
#include <QKeyCombination>
#include <QObject>
#include <QString>
#include <cstdint>

namespace lagforge {

class THotKey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit THotKey(QObject* parent = nullptr);
    ~THotKey() override;

    // Gives up the current hotkey, then takes `keys` (a key with Shift,
    // Ctrl and Alt as modifiers; an empty combination for none). Empty on
    // success, else why it failed; there is then no hotkey.
    QString Register(QKeyCombination keys);
    void Unregister();
    bool Registered() const noexcept { return FKeycode != 0; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    // The hotkey was pressed.
    void Pressed();

private:
    std::uint8_t FKeycode = 0;
    std::uint16_t FModifiers = 0;
    std::uint32_t FRoot = 0;
};

}  // namespace lagforge
