/*
 * Checks that LAGFORGE_APPEARANCE picks the color scheme whatever its letter case. It also checks
 * that the light scheme leaves the palette untouched and that the dark one switches to Fusion with
 * a dark window and light text.
 */
#include "ui/Appearance.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QStyle>

namespace lagforge {
namespace {

TEST(Appearance, TheEnvironmentOverridesTheDesktopAndDarkGivesADarkFusionPalette)
{
    // Gives the variable back its earlier value, or its absence, when the test ends.
    const test::TEnvGuard guard("LAGFORGE_APPEARANCE");
    ::setenv("LAGFORGE_APPEARANCE", "dark", 1);
    EXPECT_EQ(DesktopColorScheme(), TColorScheme::Dark);
    ::setenv("LAGFORGE_APPEARANCE", "Light", 1);
    EXPECT_EQ(DesktopColorScheme(), TColorScheme::Light);

    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    const QPalette before = QApplication::palette();
    const QString style = app->style()->name();
    ApplyColorScheme(*app, TColorScheme::Light);
    EXPECT_EQ(QApplication::palette(), before);
    ApplyColorScheme(*app, TColorScheme::Dark);
    EXPECT_EQ(app->style()->name().toLower(), "fusion");
    // Lightness runs from 0 to 255; the bounds ask only for a clearly dark background and clearly
    // light text.
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 80);
    EXPECT_GT(QApplication::palette().color(QPalette::WindowText).lightness(), 180);
    // The other tests see the light default again.
    app->setStyle(style);
    QApplication::setPalette(before);
}

}  // namespace
}  // namespace lagforge
