/*
 * Turns a Qt key combination into a global hotkey and reports its presses as Pressed. Register
 * first drops any previous hotkey. When Qt has no X11 connection and the portal is on the bus, it
 * hands the combination to a TPortalShortcut. Otherwise it maps the key to a keysym and a key code
 * and grabs it on the root window once per lock variant. The grabbed code, modifiers and root stay
 * in the fields, so Unregister releases exactly those grabs and nativeEventFilter matches X key
 * presses against them.
 */
#include "ui/HotKey.h"

#include "ui/HotKeyPortal.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <memory>

namespace lagforge {

namespace {

// Null when Qt is not running on X11 or there is no application object.
xcb_connection_t* X11Connection()
{
    if (auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        return x11->connection();
    return nullptr;
}

// The X keysym of a Qt key, 0 for keys a hotkey cannot use.
std::uint32_t KeySym(int key)
{
    // Letter keysyms equal their lower-case ASCII codes: Qt::Key_C gives 'a' + 2, that is 'c'.
    // Digits work the same way, and F1 to F35 count on from F1's keysym.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<std::uint32_t>('a' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<std::uint32_t>('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return 0xffbeu + static_cast<std::uint32_t>(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Space:
        return 0x20;
    case Qt::Key_Escape:
        return 0xff1b;
    case Qt::Key_Tab:
        return 0xff09;
    case Qt::Key_Backspace:
        return 0xff08;
    case Qt::Key_Return:
        return 0xff0d;
    case Qt::Key_Enter:
        return 0xff8d;
    case Qt::Key_Insert:
        return 0xff63;
    case Qt::Key_Delete:
        return 0xffff;
    case Qt::Key_Pause:
        return 0xff13;
    case Qt::Key_Print:
        return 0xff61;
    case Qt::Key_Home:
        return 0xff50;
    case Qt::Key_End:
        return 0xff57;
    case Qt::Key_Left:
        return 0xff51;
    case Qt::Key_Up:
        return 0xff52;
    case Qt::Key_Right:
        return 0xff53;
    case Qt::Key_Down:
        return 0xff54;
    case Qt::Key_PageUp:
        return 0xff55;
    case Qt::Key_PageDown:
        return 0xff56;
    default:
        return 0;
    }
}

// The first key code whose mapping holds the keysym; 0 when none does.
std::uint8_t KeyCode(xcb_connection_t* c, std::uint32_t keysym)
{
    // One request fetches the mapping of every code from min_keycode to max_keycode, as a flat
    // array with keysyms_per_keycode entries per code.
    const xcb_setup_t* setup = xcb_get_setup(c);
    const std::uint8_t first = setup->min_keycode;
    const int count = setup->max_keycode - first + 1;
    const std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> mapping(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, static_cast<std::uint8_t>(count)),
                                       nullptr),
        &std::free);
    if (!mapping)
        return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perCode = mapping->keysyms_per_keycode;
    // Every column is searched, so a keysym on a shifted level still finds its code; the lowest
    // matching code wins.
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < perCode; ++j)
            if (syms[i * perCode + j] == keysym)
                return static_cast<std::uint8_t>(first + i);
    return 0;
}

// The grab holds whatever the state of Caps Lock and Num Lock (Mod2).
constexpr std::uint16_t LockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// Only these modifiers count when a press is matched; the lock bits of a press's state are masked
// off with this.
constexpr std::uint16_t HotKeyModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

}  // namespace

// The filter stays installed for the object's whole life and sees every native event of the
// application.
THotKey::THotKey(QObject* parent, QDBusConnection bus) : QObject(parent), FBus(std::move(bus))
{
    if (qApp)
        qApp->installNativeEventFilter(this);
}

THotKey::~THotKey()
{
    Unregister();
    if (qApp)
        qApp->removeNativeEventFilter(this);
}

void THotKey::Unregister()
{
    if (FPortal != nullptr)
        FPortal->Release();
    FPortalBound = false;
    xcb_connection_t* c = X11Connection();
    // With no grab or no connection there is nothing to ungrab, but FKeycode is reset either way.
    if (FKeycode == 0 || c == nullptr) {
        FKeycode = 0;
        return;
    }
    for (const std::uint16_t lock : LockVariants)
        xcb_ungrab_key(c, FKeycode, FRoot, static_cast<std::uint16_t>(FModifiers | lock));
    xcb_flush(c);
    FKeycode = 0;
}

QString THotKey::Register(QKeyCombination keys)
{
    Unregister();
    if (keys.key() == Qt::Key_unknown || keys.key() == 0)
        return {};
    xcb_connection_t* c = X11Connection();
    // The portal is tried only without an X11 connection; under X11 the grab is used even when the
    // portal exists.
    if (c == nullptr && TPortalShortcut::Available(FBus)) {
        // Created and connected once, then reused, so a second Register does not duplicate the
        // connections.
        if (FPortal == nullptr) {
            FPortal = new TPortalShortcut(FBus, this);
            connect(FPortal, &TPortalShortcut::Activated, this, &THotKey::Pressed);
            connect(FPortal, &TPortalShortcut::Bound, this, [this] { FPortalBound = true; });
            connect(FPortal, &TPortalShortcut::Failed, this, [this](const QString& reason) {
                FPortalBound = false;
                emit RegistrationFailed(reason);
            });
        }
        FPortal->Bind(keys);
        // Empty here means asked, not granted: Bound or Failed arrives later through the lambdas
        // above.
        return {};
    }
    if (c == nullptr)
        return QString("A global hotkey needs an X11 desktop or the desktop portal's global shortcuts; this one (%1) "
                       "offers neither, so the program goes on without a hotkey.")
            .arg(QGuiApplication::platformName());
    const std::uint32_t keysym = KeySym(keys.key());
    // An unsupported key and a keysym that no key code carries both end in the same refusal.
    const std::uint8_t keycode = keysym != 0 ? KeyCode(c, keysym) : 0;
    if (keycode == 0)
        return "This key cannot be used as a hotkey.";
    std::uint16_t modifiers = 0;
    if (keys.keyboardModifiers() & Qt::ShiftModifier)
        modifiers |= XCB_MOD_MASK_SHIFT;
    if (keys.keyboardModifiers() & Qt::ControlModifier)
        modifiers |= XCB_MOD_MASK_CONTROL;
    if (keys.keyboardModifiers() & Qt::AltModifier)
        modifiers |= XCB_MOD_MASK_1;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

    // Every grab is sent before any is checked; each xcb_request_check then waits for its own
    // outcome.
    xcb_void_cookie_t cookies[std::size(LockVariants)];
    for (std::size_t i = 0; i < std::size(LockVariants); ++i)
        cookies[i] = xcb_grab_key_checked(c, 1, root, static_cast<std::uint16_t>(modifiers | LockVariants[i]), keycode,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    // Keeps the code of the last failing request; each error reply is allocated for the caller and
    // must be freed here.
    int failed = 0;
    for (const xcb_void_cookie_t cookie : cookies)
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            failed = error->error_code;
            std::free(error);
        }
    if (failed != 0) {
        // Some variants may have been granted before one failed, so all of them are ungrabbed.
        for (const std::uint16_t lock : LockVariants)
            xcb_ungrab_key(c, keycode, root, static_cast<std::uint16_t>(modifiers | lock));
        xcb_flush(c);
        if (failed == XCB_ACCESS)
            return "This key combination is already taken by another program.";
        return QString("The hotkey cannot be registered (X11 error %1).").arg(failed);
    }
    // Stored only after every grab succeeded, so the event filter never matches a half-made
    // hotkey.
    FKeycode = keycode;
    FModifiers = modifiers;
    FRoot = root;
    return {};
}

bool THotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (FKeycode == 0 || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit of response_type marks events sent by another client; masking it keeps those
    // presses too.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto* key = static_cast<const xcb_key_press_event_t*>(message);
    if (key->detail != FKeycode || (key->state & HotKeyModifiers) != FModifiers)
        return false;
    emit Pressed();
    // Returning true keeps the press from Qt's own key handling.
    return true;
}

}  // namespace lagforge
