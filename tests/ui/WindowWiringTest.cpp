// The main window over the dialogs and parts that live in their own units:
// the filter and groups dialogs, the connections view, the hotkey and its
// tooltip, the update check, and a command line forwarded by a later start.

#include "config/Profile.h"
#include "config/SettingsStore.h"
#include "tests/ui/UiTest.h"
#include "tests/ui/WindowFixture.h"
#include "ui/ConnectionsView.h"
#include "ui/FilterEditor.h"
#include "ui/GroupsDialog.h"
#include "ui/OnlineUpdate.h"
#include "ui/Tooltip.h"

#include <arpa/inet.h>

#include <QAction>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>

namespace lagforge::test {
namespace {

// Takes the URLs the desktop would open.
class TUrlCatcher : public QObject {
    Q_OBJECT
public:
    // Registers Open for both web schemes. While the catcher lives, QDesktopServices::openUrl
    // hands any http or https URL to this object instead of the desktop. The handler is found by
    // slot name through the meta-object, hence the slots section and the moc include at the end of
    // the file.
    TUrlCatcher()
    {
        QDesktopServices::setUrlHandler("https", this, "Open");
        QDesktopServices::setUrlHandler("http", this, "Open");
    }
    // Removes both handlers so no later openUrl call reaches a destroyed catcher.
    ~TUrlCatcher() override
    {
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("http");
    }
    QStringList Urls;
public slots:
    void Open(const QUrl& url) { Urls.push_back(url.toString()); }
};

class WindowWiring : public WindowFixture {
public:
    void Click(const char* check) { Find<QCheckBox>(check)->click(); }
};

// Closes every modal box that opens while it lives and keeps its text.
class TBoxCloser {
public:
    // Polls every 10 ms for the active modal widget. When it is a QMessageBox, its text is kept
    // and the box is closed with Ok; other modal dialogs are left alone. The timer also fires
    // inside the event loop a shown box runs, so boxes opened synchronously by the code under test
    // are caught, any number of them, for as long as the closer lives.
    TBoxCloser()
    {
        FTimer.setInterval(10);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                Texts.push_back(box->text());
                box->done(QMessageBox::Ok);
            }
        });
        FTimer.start();
    }
    std::vector<QString> Texts;

private:
    QTimer FTimer;
};

TEST_F(WindowWiring, SetupFilterStoresTheDialogsFilterAndTheFilterPanelShowsIt)
{
    OpenWindow();
    Form->show();
    TStatusPanels& panels = Form->StatusPanels();
    // grab() paints the panels once, so Shown() reflects a real drawing before the filter changes.
    // Entry 0, the filter panel, is not drawn at first.
    panels.grab();
    ASSERT_FALSE(panels.Shown()[0]);

    // Cancel keeps the filter.
    WhenModalShown([](QWidget* modal) {
        auto* dialog = qobject_cast<TfmEditFilter*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->rbScope[fsNotMatching]->click();
        dialog->btCancel->click();
    });
    // The handler was armed before this call because trigger() blocks in the dialog's own event
    // loop until it closes, and the polling timer fires inside that loop. So the engine is checked
    // only after the dialog is gone.
    Action("acFilter")->trigger();
    {
        std::lock_guard lock(Engine->SettingsLock);
        EXPECT_EQ(Engine->Filter.Scope, fsEverything);
    }

    WhenModalShown([](QWidget* modal) {
        auto* dialog = qobject_cast<TfmEditFilter*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->rbScope[fsNotMatching]->click();
        dialog->btOK->click();
    });
    Action("acFilter")->trigger();
    {
        std::lock_guard lock(Engine->SettingsLock);
        EXPECT_EQ(Engine->Filter.Scope, fsNotMatching);
    }
    // The panel is repainted later through the event loop, so the test waits instead of reading
    // Shown() at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return panels.Shown()[0]; }, 5000)) << "the filter panel is redrawn";
    EXPECT_TRUE(Messages.Errors().empty());
}

TEST_F(WindowWiring, GroupsEditsTheEnginesGroups)
{
    {
        std::lock_guard lock(Engine->SettingsLock);
        // The groups are put in the engine before the window opens. Entry 0 is "office", so
        // deleting the selected first group leaves only "lab".
        Engine->Groups.Add("office");
        Engine->Groups.Add("lab");
    }
    OpenWindow();
    WhenModalShown([](QWidget* modal) {
        auto* dialog = qobject_cast<TfmGroups*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->SelectGroup(0);
        dialog->acDelGroup->trigger();
        dialog->accept();
    });
    Action("acGroups")->trigger();
    std::lock_guard lock(Engine->SettingsLock);
    ASSERT_EQ(Engine->Groups.Count(), 1);
    EXPECT_EQ(Engine->Groups.Name(0), "lab");
}

TEST_F(WindowWiring, TheConnectionsViewIsRefreshedWhileShownAndASessionRuns)
{
    OpenWindow();
    int reads = 0;
    TConnectionsView& view = Form->Connections();
    // Each read counts itself and returns one connection, with ports in network byte order via
    // htons. The second callback does nothing.
    view.SetSource({[&reads] {
                        ++reads;
                        TNetStatEntry entry;
                        entry.PID = 1;
                        entry.ProcessName = "fetcher";
                        entry.LocalAddress = TIPAddr::FromOctets(10, 0, 0, 1);
                        entry.RemoteAddress = TIPAddr::FromOctets(10, 0, 0, 2);
                        entry.LocalPort = htons(40000);
                        entry.RemotePort = htons(80);
                        entry.State = 5;
                        return std::vector<TNetStatEntry>{entry};
                    },
                    [](const TNetStatEntry&) {}});
    auto* group = Find<QGroupBox>("gbConnections");
    ASSERT_NE(group, nullptr);
    ASSERT_TRUE(group->isAncestorOf(&view));
    EXPECT_TRUE(group->isHidden());

    Action("acShowConnections")->trigger();
    EXPECT_FALSE(group->isHidden());
    Action("acStartStop")->trigger();
    ASSERT_TRUE(Session->Running());
    // Rows arrive from the view's timer while the session runs and the group is shown, so the list
    // is awaited rather than checked at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.lvConnections->topLevelItemCount() == 1; }, 5000));
    EXPECT_EQ(view.lvConnections->topLevelItem(0)->text(0), "fetcher");
    EXPECT_TRUE(view.acTerminateAll->isEnabled());

    // A stop empties the list, and the timer stops with the session.
    Action("acStartStop")->trigger();
    EXPECT_EQ(view.lvConnections->topLevelItemCount(), 0);
    EXPECT_FALSE(Find<QTimer>("TimerConnections")->isActive());

    // Unchecked: hidden, emptied, the terminate actions off, no reading.
    Action("acStartStop")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.lvConnections->topLevelItemCount() == 1; }, 5000));
    Action("acShowConnections")->trigger();
    EXPECT_TRUE(group->isHidden());
    EXPECT_EQ(view.lvConnections->topLevelItemCount(), 0);
    EXPECT_FALSE(view.acTerminateConnection->isEnabled());
    EXPECT_FALSE(view.acTerminateAll->isEnabled());
    // The session still runs, so TimerConnections keeps ticking. Waiting for one tick and finding
    // the read count unchanged shows that a hidden view reads nothing.
    const int readsWhenHidden = reads;
    QTimer* timer = Find<QTimer>("TimerConnections");
    ASSERT_NE(timer, nullptr);
    QSignalSpy ticks(timer, &QTimer::timeout);
    ASSERT_TRUE(ticks.wait(5000));
    EXPECT_EQ(reads, readsWhenHidden);
}

TEST_F(WindowWiring, TheHotkeyStartsAndStopsAndReplacesTheTooltip)
{
    OpenWindow();
    Form->HotKeyPressed();
    EXPECT_TRUE(Session->Running());
    TfmTooltip* shown = Form->Tooltip();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->lbTitle->text(), "Kovrilo Lagforge");
    EXPECT_EQ(shown->Message(), "Emulation Started");
    EXPECT_TRUE(shown->isVisible());
    // The QPointer becomes null when the tooltip is deleted, which lets the second press prove the
    // first tooltip was freed, not just hidden.
    const QPointer<TfmTooltip> first = shown;

    Form->HotKeyPressed();
    EXPECT_FALSE(Session->Running());
    ASSERT_NE(Form->Tooltip(), nullptr);
    EXPECT_EQ(Form->Tooltip()->Message(), "Emulation Stopped");
    EXPECT_TRUE(first.isNull()) << "the old tooltip is freed";
    EXPECT_EQ(Form->findChildren<TfmTooltip*>().size(), 1);
}

TEST_F(WindowWiring, TheHotkeyWithoutAnAdapterOnlySaysStopped)
{
    // The adapter list is emptied before the window opens, so the window sees no adapter, a start
    // cannot begin, and the hotkey only shows the stopped message.
    Choices.Labels.clear();
    Session->Adapters.Count = 0;
    Session->AdapterIndex = -1;
    OpenWindow();
    Form->HotKeyPressed();
    EXPECT_FALSE(Session->Running());
    ASSERT_NE(Form->Tooltip(), nullptr);
    EXPECT_EQ(Form->Tooltip()->Message(), "Emulation Stopped");
}

TEST_F(WindowWiring, AHotkeyThatCannotBeRegisteredIsReportedOnceEachTimeTheOptionsAreApplied)
{
    if (QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "a session bus is reachable: its desktop portal might take the hotkey";
    OpenWindow();
    TBoxCloser boxes;
    TOptions options = Form->Options();
    options.Hotkey = 0x4000 | 'K';  // Ctrl+K
    // Each SetOptions call tries to register the hotkey again, and each failure shows one box, so
    // the count grows by one per call. A zero hotkey makes no attempt.
    Form->SetOptions(options);
    ASSERT_EQ(boxes.Texts.size(), 1u);
    EXPECT_TRUE(boxes.Texts[0].startsWith("A global hotkey needs")) << boxes.Texts[0].toStdString();
    Form->SetOptions(options);
    EXPECT_EQ(boxes.Texts.size(), 2u);
    // None: nothing to register, nothing to report.
    options.Hotkey = 0;
    Form->SetOptions(options);
    EXPECT_EQ(boxes.Texts.size(), 2u);
}

TEST_F(WindowWiring, CheckForUpdatesAsksTheServerTheSettingsName)
{
    {
        // The server goes into the settings file before the window opens, because the window reads
        // it when created and builds the version and download URLs from it. Port 1 on the loopback
        // address is expected to refuse the connection, so the check ends in ucError.
        TSettingsStore store(SettingsFile);
        store.Root().CreateKey("Global").SetString("UpdateServer", "127.0.0.1:1");
        store.Save();
    }
    OpenWindow();
    EXPECT_EQ(Form->Updates().FVersionUrl, "http://127.0.0.1:1/products/lagforge/version.txt");
    EXPECT_EQ(Form->Updates().FDownloadUrl, "https://127.0.0.1:1/products/lagforge/");
    ASSERT_TRUE(Action("acCheckForUpdates")->isEnabled());
    QSignalSpy checked(&Form->Updates(), &TOnlineUpdate::Checked);
    TBoxCloser boxes;
    Action("acCheckForUpdates")->trigger();
    // The check runs asynchronously and reports through Checked. TBoxCloser catches the box that
    // shows the failure.
    ASSERT_TRUE(checked.wait(20000));
    EXPECT_EQ(checked.at(0).at(0).toInt(), ucError);
    EXPECT_EQ(boxes.Texts.size(), 1u) << "not silent: the failure is shown";
}

// A profile forwarded by a later start is loaded and applied; the session
// keeps the state it had.
TEST_F(WindowWiring, AForwardedProfileIsAppliedWithoutStartingOrStopping)
{
    OpenWindow();
    // The profile is saved with latency on, then latency is turned off again, so finding it on
    // after a forward proves the profile was applied.
    Click("cbEnableLatency");
    const auto profile = Folder / "latency.xml";
    SaveProfile(*Session, profile.string(), SettingsFile);
    Click("cbEnableLatency");
    ASSERT_FALSE(EngineSettings().LatencyEnabled);

    for (bool running : {false, true}) {
        SCOPED_TRACE(running ? "running" : "stopped");
        if (running)
            Action("acStartStop")->trigger();
        ASSERT_EQ(Session->Running(), running);
        // The first item sets the run-time limit to 30 and the second loads the profile; neither
        // may change whether the session runs. Each pass then restores the check box and the limit
        // so the next pass proves the same again, and the running pass leaves the session started.
        Form->ProcessForwardedCommandLine({{false, 30, {}}, {true, 0, profile.string()}});
        EXPECT_EQ(Session->Running(), running);
        EXPECT_TRUE(Find<QCheckBox>("cbEnableLatency")->isChecked());
        EXPECT_TRUE(EngineSettings().LatencyEnabled);
        EXPECT_EQ(Form->RunTimeLimit, 30);
        Click("cbEnableLatency");
        Form->RunTimeLimit = 0;
    }
    // Every profile is loaded in turn: one that fails is reported and the
    // settings are applied all the same.
    Form->ProcessForwardedCommandLine({{true, 0, (Folder / "missing.xml").string()}});
    // The missing file is reported once through the recorder. rfind from position 0 returning 0
    // checks that the error starts with the given prefix.
    EXPECT_TRUE(Session->Running());
    ASSERT_EQ(Messages.Errors().size(), 1u);
    EXPECT_EQ(Messages.Errors()[0].rfind("Unable to open the profile: ", 0), 0u);
}

TEST_F(WindowWiring, ContentsAndWebSiteOpenTheMakersPagesWithTheDesktopsHandler)
{
    OpenWindow();
    // The catcher must exist before the actions fire, and the two URLs are expected in trigger
    // order.
    TUrlCatcher catcher;
    Action("acHelp")->trigger();
    Action("acWebSite")->trigger();
    EXPECT_EQ(catcher.Urls,
              QStringList({"https://www.kovrilo.com/products/lagforge/manual/", "https://www.kovrilo.com/"}));
}

TEST_F(WindowWiring, BringToFrontShowsAHiddenWindow)
{
    OpenWindow();
    // OpenWindow creates the window without showing it.
    ASSERT_FALSE(Form->isVisible());
    Form->BringToFront();
    EXPECT_TRUE(Form->isVisible());
}

}  // namespace
}  // namespace lagforge::test

#include "WindowWiringTest.moc"
