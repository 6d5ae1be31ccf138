#include "app/Runtime.h"

#include "config/RegistrySettings.h"
#include "config/SettingsStore.h"

namespace lagforge {

std::unique_ptr<TRuntime> TRuntime::Open(IPacketDriver& driver, IAdapterNames& names, IAdapterConfigSource& configs,
                                         TMainThread& mainThread, ISessionView& view)
{
    const TDriverHandle handle = OpenDriver(driver, mainThread.Messages());
    if (!handle)
        return nullptr;
    return std::unique_ptr<TRuntime>(new TRuntime(driver, handle, names, configs, mainThread, view));
}

TRuntime::TRuntime(IPacketDriver& driver, TDriverHandle handle, IAdapterNames& names, IAdapterConfigSource& configs,
                   TMainThread& mainThread, ISessionView& view)
    : FOpening{driver, handle}, Senders(mainThread, driver, handle),
      Engine(mainThread, driver, handle, Senders, TSteadyClock::Instance()), Session(Engine, view),
      SettingsFile(SettingsFilePath())
{
    FChoices.Labels = FillAdapterList(driver, handle, names, mainThread.Messages(), Session.Adapters);
    FChoices.DefaultIndex = ChooseDefaultAdapter(configs, Session.Adapters);
    Session.AdapterIndex = FChoices.Labels.empty() ? -1 : FChoices.DefaultIndex;
}

TRuntime::~TRuntime()
{
    Session.StopEmulation();
}

void TRuntime::ApplyStoredOptions()
{
    // Only the options are taken: without a window there is no placement
    // to restore, and a bridge comes from the command line.
    // A file that cannot be read gives the defaults, as in the window, but
    // the run says why.
    TSettingsStore store(SettingsFile);
    try {
        store.Load();
    } catch (const std::exception& e) {
        Engine.MainThread.Messages().ShowError(std::string(e.what()) + ". The default options are used.");
    }
    const TRegistrySettings stored = LoadRegistrySettings(store.Root(), TDesktopGeometry{});
    ApplyOptions(Engine, stored.Options);
}

}  // namespace lagforge
