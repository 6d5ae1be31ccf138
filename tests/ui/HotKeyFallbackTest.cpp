#include "ui/HotKey.h"

#include <gtest/gtest.h>

namespace lagforge {
namespace {

// Without an X11 desktop (here the offscreen platform) and without the
// portal, the registration fails with the reason and leaves no hotkey;
// "none" always succeeds.
TEST(HotKeyFallback, WithoutAnX11DesktopRegistrationSaysWhy)
{
    THotKey hotKey(nullptr, QDBusConnection("no bus"));
    const QString why = hotKey.Register(QKeyCombination(Qt::ControlModifier, Qt::Key_F9));
    EXPECT_TRUE(why.startsWith("A global hotkey needs an X11 desktop or the desktop portal")) << why.toStdString();
    EXPECT_FALSE(hotKey.Registered());
    EXPECT_EQ(hotKey.Register(QKeyCombination()), QString());
}

}  // namespace
}  // namespace lagforge
