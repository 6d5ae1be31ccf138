// The global hotkey on a real X server, its key pressed with xdotool as a
// user would, whichever window has the focus.

#include "ui/HotKey.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QSignalSpy>
#include <QThread>
#include <cstdlib>
#include <memory>

namespace lagforge {
namespace {

void Press(const char* keys)
{
    ASSERT_EQ(std::system((std::string("xdotool key ") + keys).c_str()), 0) << keys;
}

// Presses `keys` and waits for the hotkey's signal count to reach `count`.
bool PressAndWait(QSignalSpy& spy, const char* keys, int count)
{
    Press(keys);
    for (int i = 0; i < 100 && spy.size() < count; ++i)
        spy.wait(50);
    return spy.size() == count;
}

TEST(HotKey, ThePressedCombinationAndOnlyItFiresTheHotKey)
{
    THotKey hotKey;
    QSignalSpy spy(&hotKey, &THotKey::Pressed);
    ASSERT_EQ(hotKey.Register(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_F9)), QString());
    EXPECT_TRUE(PressAndWait(spy, "ctrl+shift+F9", 1));
    // Another combination of the same key does not count; the press after
    // it shows that it was seen and let go.
    Press("F9");
    Press("ctrl+F9");
    EXPECT_TRUE(PressAndWait(spy, "ctrl+shift+F9", 2));

    // A new registration gives the old key up.
    ASSERT_EQ(hotKey.Register(QKeyCombination(Qt::AltModifier, Qt::Key_K)), QString());
    Press("ctrl+shift+F9");
    EXPECT_TRUE(PressAndWait(spy, "alt+k", 3));
    EXPECT_TRUE(hotKey.Registered());
    EXPECT_EQ(hotKey.Register(QKeyCombination()), QString()) << "0: no hotkey";
    EXPECT_FALSE(hotKey.Registered());
}

// A combination another program holds is refused with the reason.
TEST(HotKey, ACombinationTakenByAnotherProgramIsRefused)
{
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    const xcb_setup_t* setup = xcb_get_setup(other);
    const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    // The key code of F10, looked up as the hotkey does.
    THotKey probe;
    ASSERT_EQ(probe.Register(QKeyCombination(Qt::ControlModifier, Qt::Key_F10)), QString());
    probe.Unregister();
    const std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> mapping(
        xcb_get_keyboard_mapping_reply(
            other,
            xcb_get_keyboard_mapping(other, setup->min_keycode,
                                     static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
            nullptr),
        &std::free);
    ASSERT_NE(mapping, nullptr);
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    std::uint8_t f10 = 0;
    for (int i = 0; f10 == 0 && i <= setup->max_keycode - setup->min_keycode; ++i)
        if (syms[i * mapping->keysyms_per_keycode] == 0xffc7)
            f10 = static_cast<std::uint8_t>(setup->min_keycode + i);
    ASSERT_NE(f10, 0);
    xcb_generic_error_t* error =
        xcb_request_check(other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_CONTROL, f10, XCB_GRAB_MODE_ASYNC,
                                                      XCB_GRAB_MODE_ASYNC));
    ASSERT_EQ(error, nullptr);

    THotKey hotKey;
    const QString why = hotKey.Register(QKeyCombination(Qt::ControlModifier, Qt::Key_F10));
    EXPECT_EQ(why, "This key combination is already taken by another program.");
    EXPECT_FALSE(hotKey.Registered());
    // Once the other program has gone (the server notices a moment later),
    // the combination is free again.
    xcb_disconnect(other);
    QString again = why;
    for (int i = 0; i < 200 && !again.isEmpty(); ++i) {
        QThread::msleep(10);
        again = hotKey.Register(QKeyCombination(Qt::ControlModifier, Qt::Key_F10));
    }
    EXPECT_EQ(again, QString());
}

}  // namespace
}  // namespace lagforge
