#pragma once
// One run of the program, headless or not: the packet driver opened for the
// whole run, the senders, the engine and the session, the adapter list read
// once, and the stored options applied. The window and the headless run
// start the same way.

#include "common/Clock.h"
#include "config/Profile.h"
#include "engine/Adapters.h"
#include "engine/AsyncSend.h"
#include "engine/Engine.h"
#include "engine/MainThread.h"
#include "engine/Session.h"
#include "engine/StderrMessages.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace lagforge {

class TRuntime {
public:
    // Opens the driver (its start-up error is shown when that fails) and
    // builds everything else on it. Null when the driver is not usable.
    static std::unique_ptr<TRuntime> Open(IPacketDriver& driver, IAdapterNames& names, IAdapterConfigSource& configs,
                                          TMainThread& mainThread, ISessionView& view);
    // Stops a running session (the adapters are given back) and the
    // senders, then closes the driver.
    ~TRuntime();
    TRuntime(const TRuntime&) = delete;
    TRuntime& operator=(const TRuntime&) = delete;

    // Applies the options kept in the settings file that matter without a
    // window: the queue limit and the slider resolutions.
    void ApplyStoredOptions();

    // The adapter box as profiles see it: the labels and the default adapter.
    const TAdapterChoices& AdapterChoices() const noexcept { return FChoices; }

private:
    // Closes the driver when everything built on it has gone.
    struct TDriverOpening {
        IPacketDriver& Driver;
        TDriverHandle Handle;
        ~TDriverOpening() { Driver.CloseFilterDriver(Handle); }
    } FOpening;

public:
    TAsyncSenders Senders;
    TEmulationEngine Engine;
    TSessionController Session;
    const std::filesystem::path SettingsFile;

private:
    TRuntime(IPacketDriver& driver, TDriverHandle handle, IAdapterNames& names, IAdapterConfigSource& configs,
             TMainThread& mainThread, ISessionView& view);

    // AdapterChoices().AddByName: the adapter the driver knows by this
    // internal name, put into the session's list and the choices.
    int AddAdapterByName(const std::string& name);

    IAdapterNames& FNames;
    TAdapterChoices FChoices;
};

}  // namespace lagforge
