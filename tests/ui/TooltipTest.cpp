#include "ui/Tooltip.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QTest>

namespace lagforge {
namespace {

TEST(Tooltip, ShowsTitleAndMessageOnTopWithoutABorder)
{
    TfmTooltip tip;
    tip.SetTitle("Kovrilo Lagforge");
    tip.SetMessage("Emulation Started");
    tip.ShowNotification();
    EXPECT_TRUE(tip.isVisible());
    EXPECT_TRUE(tip.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(tip.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(tip.lbTitle->font().bold());
    EXPECT_EQ(tip.lbTitle->text(), "Kovrilo Lagforge");
    // Room for the title with its margins and for the message with its own.
    EXPECT_GE(tip.width(), tip.lbTitle->width() + 16);
    EXPECT_GE(tip.width(), QFontMetrics(tip.font()).horizontalAdvance("Emulation Started") + 20);
    EXPECT_GE(tip.height(), tip.lbTitle->height() + QFontMetrics(tip.font()).height() + 20);
}

TEST(Tooltip, ClosesOnTheFifthTickOrOnAClick)
{
    TfmTooltip tip;
    tip.SetMessage("Emulation Stopped");
    tip.ShowNotification();
    EXPECT_EQ(tip.tmClose->interval(), 1000);
    for (int i = 0; i < 4; ++i)
        tip.tmCloseTimer();
    EXPECT_TRUE(tip.isVisible());
    tip.tmCloseTimer();
    EXPECT_FALSE(tip.isVisible());

    tip.ShowNotification();  // a new showing counts from zero again
    tip.tmCloseTimer();
    EXPECT_TRUE(tip.isVisible());
    QTest::mouseClick(&tip, Qt::LeftButton, {}, tip.lbTitle->geometry().center());
    EXPECT_FALSE(tip.isVisible());
}

// The corner next to the panel, inside the area the panel leaves.
TEST(Tooltip, PlacedInTheCornerNextToThePanel)
{
    const QRect screen(0, 0, 1920, 1080);
    const QSize size(250, 60);
    struct {
        QRect Available;
        QPoint At;
    } cases[] = {
        {QRect(0, 0, 1920, 1040), QPoint(1670, 980)},   // panel at the bottom
        {QRect(0, 32, 1920, 1048), QPoint(1670, 32)},   // at the top
        {QRect(64, 0, 1856, 1080), QPoint(64, 1020)},   // at the left
        {QRect(0, 0, 1856, 1080), QPoint(1606, 1020)},  // at the right
        {QRect(0, 0, 1920, 1080), QPoint(1670, 1020)},  // no panel
    };
    for (const auto& c : cases)
        EXPECT_EQ(TfmTooltip::Placement(screen, c.Available, size), c.At) << c.Available.x() << "," << c.Available.y();
}

}  // namespace
}  // namespace lagforge
