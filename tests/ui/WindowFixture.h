#pragma once
// The main window over the simulated driver: two Ethernet adapters and a
// modem, the engine with its senders, the session, and a settings file in a
// private folder. Engine reports are recorded, not shown.

#include "common/Clock.h"
#include "engine/Adapters.h"
#include "engine/AsyncSend.h"
#include "engine/Engine.h"
#include "engine/MainThread.h"
#include "platform/sim/SimulatedDriver.h"
#include "tests/support/Recorders.h"
#include "tests/support/TempFolder.h"
#include "ui/MainWindow.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QTest>
#include <memory>

namespace lagforge::test {

class WindowFixture : public ::testing::Test {
public:
    WindowFixture()
    {
        Eth0 = Driver.AddAdapter({"sim0", {0x02, 0, 0, 0, 0, 0x01}});
        Eth1 = Driver.AddAdapter({"sim1", {0x02, 0, 0, 0, 0, 0x02}});
        TSimulatedDriver::TAdapterInfo modem{"ppp0", {0x02, 0, 0, 0, 0, 0x03}};
        modem.Medium = 3;  // a WAN adapter
        Driver.AddAdapter(modem);
        Handle = OpenDriver(Driver, Messages);
        Senders = std::make_unique<TAsyncSenders>(Main, Driver, Handle);
        Engine = std::make_unique<TEmulationEngine>(Main, Driver, Handle, *Senders, TSteadyClock::Instance());
        Session = std::make_unique<TSessionController>(*Engine, Relay);
        Choices.Labels = FillAdapterList(Driver, Handle, Driver, Messages, Session->Adapters);
        Session->AdapterIndex = 0;
        SettingsFile = Folder / "settings.xml";
    }

    ~WindowFixture() override
    {
        CloseWindow();
        Session->StopEmulation();
        Session.reset();
        Engine.reset();
        Senders.reset();
    }

    // Creates the window and runs its command line (none: the stored
    // configuration).
    TSimulatorForm& OpenWindow(const std::vector<TSimulatorForm::TCommandLineItem>& commandLine = {})
    {
        Form = std::make_unique<TSimulatorForm>(*Session, Main, Choices, SettingsFile);
        Relay.SetTarget(Form.get());
        Form->ProcessCommandLine(commandLine);
        return *Form;
    }

    // Closes the window as the user does, and frees it.
    void CloseWindow()
    {
        if (!Form)
            return;
        Form->close();
        Form.reset();
        Relay.SetTarget(nullptr);
    }

    template <class T> T* Find(const char* name)
    {
        T* widget = Form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QAction* Action(const char* name) { return Find<QAction>(name); }
    // The radio button of a radio group by its index.
    QAbstractButton* Radio(const char* group, int index)
    {
        auto* g = Find<QButtonGroup>((std::string(group) + "Group").c_str());
        return g ? g->button(index) : nullptr;
    }
    // A copy of the engine's settings under their lock.
    TEmulationSettings EngineSettings()
    {
        std::lock_guard lock(Engine->SettingsLock);
        return Engine->Settings;
    }
    std::pair<std::int32_t, std::int32_t> EngineRates()
    {
        std::lock_guard lock(Engine->ShaperLock);
        return {Engine->Counters.RateIn, Engine->Counters.RateOut};
    }

    TTempFolder Folder{"lagforge-ui"};
    std::filesystem::path SettingsFile;
    TRecordingMessages Messages;
    TMainThread Main{Messages, TMainThread::TMode::Queued};
    TSimulatedDriver Driver;
    TAdapterHandle Eth0 = 0;
    TAdapterHandle Eth1 = 0;
    TDriverHandle Handle = 0;
    std::unique_ptr<TAsyncSenders> Senders;
    std::unique_ptr<TEmulationEngine> Engine;
    TSessionViewRelay Relay;
    std::unique_ptr<TSessionController> Session;
    TAdapterChoices Choices;
    std::unique_ptr<TSimulatorForm> Form;
};

}  // namespace lagforge::test
