// The hotkey through the desktop portal, against a portal of the test's own
// on a private message bus.

#include "ui/HotKeyPortal.h"

#include "ui/HotKey.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

namespace lagforge {
namespace {

// A message bus of the test's own, ended with it.
class TPrivateBus {
public:
    // On return, Address is empty if dbus-daemon cannot be found or has not started within 5 s.
    // The test skips in that case.
    TPrivateBus()
    {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            return;
        // --print-address=1 makes the daemon write its bus address to standard output, and
        // --nofork keeps it as the child process so the destructor can end it.
        FDaemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!FDaemon.waitForStarted(5000))
            return;
        // Lines are read until one is not blank, and that line is taken as the bus address.
        while (Address.isEmpty() && FDaemon.waitForReadyRead(5000))
            Address = QString::fromUtf8(FDaemon.readLine()).trimmed();
    }
    // Kills the daemon and waits for it to exit, so no bus outlives the test.
    ~TPrivateBus()
    {
        FDaemon.kill();
        FDaemon.waitForFinished(5000);
    }
    QString Address;

private:
    QProcess FDaemon;
};

// The global shortcuts portal: grants what it is asked (or refuses, when
// told to) and can press the bound shortcut.
class TFakePortal : public QDBusVirtualObject {
public:
    explicit TFakePortal(QDBusConnection bus) : FBus(std::move(bus)) {}

    // Messages on other interfaces return false, which leaves them unhandled.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != PortalShortcutsInterface)
            return false;
        // The options map is always the call's last argument.
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().constLast());
        // The sender's unique bus name loses its first character and has its dots replaced with
        // underscores. Together with the handle token, this builds the request path the client
        // listens on.
        QString caller = message.service().mid(1);
        caller.replace('.', '_');
        const QString request =
            "/org/freedesktop/portal/desktop/request/" + caller + "/" + options.value("handle_token").toString();
        // The method reply with the request path comes first. The Response signal on that path
        // follows.
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QVariantMap results;
        uint response = 0;
        if (message.member() == "CreateSession") {
            Session = "/org/freedesktop/portal/desktop/session/" + caller + "/" +
                      options.value("session_handle_token").toString();
            // The session path is kept so that Press can name the session in its Activated signal.
            results["session_handle"] = Session;
        } else if (message.member() == "BindShortcuts") {
            const auto shortcuts = qdbus_cast<TPortalShortcutList>(message.arguments().at(1));
            for (const TPortalShortcutSpec& s : shortcuts)
                Triggers << s.Properties.value("preferred_trigger").toString();
            // Response 0 grants the binding, and 1 refuses it.
            response = Refuse ? 1 : 0;
            results["shortcuts"] = QVariant::fromValue(shortcuts);
        } else {
            return false;
        }
        QDBusMessage answer = QDBusMessage::createSignal(request, PortalRequestInterface, "Response");
        answer << response << results;
        FBus.send(answer);
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    // Emits Activated for the stored session with the given shortcut id, a timestamp of 1 and no
    // options. The client must ignore any id other than its own.
    void Press(const QString& id)
    {
        QDBusMessage activated = QDBusMessage::createSignal(PortalPath, PortalShortcutsInterface, "Activated");
        activated << QVariant::fromValue(QDBusObjectPath(Session)) << id << qulonglong(1) << QVariantMap();
        FBus.send(activated);
    }

    QString Session;
    QStringList Triggers;
    bool Refuse = false;

private:
    QDBusConnection FBus;
};

TEST(HotKeyPortal, TriggersInTheShortcutsTextForm)
{
    // Modifier names are upper case and joined with '+'. Letter keys are lower case, other keys
    // use names such as Page_Down, and a key with no text form gives an empty string.
    EXPECT_EQ(PortalTrigger(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_F9)), "CTRL+SHIFT+F9");
    EXPECT_EQ(PortalTrigger(QKeyCombination(Qt::AltModifier, Qt::Key_K)), "ALT+k");
    EXPECT_EQ(PortalTrigger(QKeyCombination(Qt::Key_PageDown)), "Page_Down");
    EXPECT_EQ(PortalTrigger(QKeyCombination(Qt::Key_Menu)), "");
}

TEST(HotKeyPortal, WithoutX11TheDesktopPortalBindsAndPressesTheHotKey)
{
    TPrivateBus bus;
    if (bus.Address.isEmpty())
        GTEST_SKIP() << "no dbus-daemon to run a private bus";
    // Two named connections to the same private bus play the fake portal and the program, and they
    // are disconnected by those names at the end.
    QDBusConnection portalSide = QDBusConnection::connectToBus(bus.Address, "fake-portal");
    QDBusConnection programSide = QDBusConnection::connectToBus(bus.Address, "program");
    ASSERT_TRUE(portalSide.isConnected());
    TFakePortal portal(portalSide);
    ASSERT_TRUE(portalSide.registerVirtualObject(PortalPath, &portal));
    ASSERT_TRUE(portalSide.registerService(PortalService));

    THotKey hotKey(nullptr, programSide);
    QSignalSpy pressed(&hotKey, &THotKey::Pressed);
    QSignalSpy failed(&hotKey, &THotKey::RegistrationFailed);
    // An empty string only means the request went out. Binding happens asynchronously, so the loop
    // waits up to 100 × 20 ms for Registered or a failure.
    EXPECT_EQ(hotKey.Register(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_F9)), QString());
    for (int i = 0; i < 100 && !hotKey.Registered() && failed.isEmpty(); ++i)
        failed.wait(20);
    ASSERT_TRUE(hotKey.Registered());
    EXPECT_EQ(portal.Triggers, QStringList({"CTRL+SHIFT+F9"}));

    // The foreign id must be ignored, so only the second press counts.
    portal.Press("other-program's");
    portal.Press(StartStopShortcutId);
    ASSERT_TRUE(pressed.wait(5000));
    EXPECT_EQ(pressed.size(), 1);

    // A refusal arrives later, as the reason.
    portal.Refuse = true;
    // Even a refused request returns an empty string at once. The refusal comes back later through
    // RegistrationFailed.
    EXPECT_EQ(hotKey.Register(QKeyCombination(Qt::AltModifier, Qt::Key_K)), QString());
    ASSERT_TRUE(failed.wait(5000));
    EXPECT_EQ(failed.at(0).at(0).toString(), "The hotkey was refused.");
    EXPECT_FALSE(hotKey.Registered());

    portalSide.unregisterObject(PortalPath);
    QDBusConnection::disconnectFromBus("fake-portal");
    QDBusConnection::disconnectFromBus("program");
}

}  // namespace
}  // namespace lagforge
