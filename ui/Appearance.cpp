/*
 * Decides whether the window goes dark and installs a dark palette when it does.
 * DesktopColorScheme honours an environment override first, then asks the desktop portal over the
 * session bus. ApplyColorScheme changes the given QApplication only for Dark, so it needs the
 * application to exist and takes the scheme that DesktopColorScheme returned.
 */
#include "ui/Appearance.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QPalette>
#include <QStyleFactory>
#include <QVariant>

namespace lagforge {

TColorScheme DesktopColorScheme()
{
    // The override is compared lower-cased, so "DARK" also counts as dark. Any other value falls
    // through to the portal.
    const QByteArray forced = qgetenv("LAGFORGE_APPEARANCE").toLower();
    if (forced == "dark")
        return TColorScheme::Dark;
    if (forced == "light")
        return TColorScheme::Light;

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return TColorScheme::NoPreference;
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "Read");
    call << QString("org.freedesktop.appearance") << QString("color-scheme");
    // A desktop without a portal must not hold the start-up up for long.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return TColorScheme::NoPreference;
    // The value comes wrapped in a variant, inside another one.
    QVariant value = reply.arguments().first();
    // Each pass strips one QDBusVariant layer until a plain value remains. A value that is not a
    // number converts to 0 and so gives NoPreference.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    switch (value.toUInt()) {
    case 1:
        return TColorScheme::Dark;
    case 2:
        return TColorScheme::Light;
    default:
        return TColorScheme::NoPreference;
    }
}

void ApplyColorScheme(QApplication& app, TColorScheme scheme)
{
    if (scheme != TColorScheme::Dark)
        return;
    // Fusion is set because it paints from the palette, so the dark colours below actually take
    // effect.
    app.setStyle(QStyleFactory::create("Fusion"));
    QPalette p;
    const QColor window(45, 47, 51);
    const QColor base(30, 31, 34);
    const QColor text(226, 228, 232);
    const QColor disabledText(120, 123, 130);
    const QColor highlight(56, 116, 196);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(38, 40, 44));
    p.setColor(QPalette::ToolTipBase, QColor(60, 62, 68));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabledText);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(52, 54, 59));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(255, 90, 90));
    p.setColor(QPalette::Light, QColor(70, 72, 78));
    p.setColor(QPalette::Midlight, QColor(60, 62, 68));
    p.setColor(QPalette::Mid, QColor(40, 42, 46));
    p.setColor(QPalette::Dark, QColor(24, 25, 28));
    p.setColor(QPalette::Shadow, QColor(10, 10, 12));
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(110, 170, 250));
    p.setColor(QPalette::LinkVisited, QColor(170, 140, 250));
    // Disabled texts turn grey and a disabled edit field takes the window colour, so disabled
    // controls recede against the dark background.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 82, 88));
    app.setPalette(p);
}

}  // namespace lagforge
