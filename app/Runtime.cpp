#include "app/Runtime.h"

#include "config/RegistrySettings.h"
#include "config/SettingsStore.h"

#include <algorithm>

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
      SettingsFile(SettingsFilePath()), FNames(names)
{
    FChoices.Labels = FillAdapterList(driver, handle, names, mainThread.Messages(), Session.Adapters);
    FChoices.DefaultIndex = ChooseDefaultAdapter(configs, Session.Adapters);
    Session.AdapterIndex = FChoices.Labels.empty() ? -1 : FChoices.DefaultIndex;
    FChoices.AddByName = [this](const std::string& name) { return AddAdapterByName(name); };
    // With CAP_SYS_NICE the packet threads run ahead of the machine's other
    // programs, which keeps the added delays exact on a busy machine;
    // without it they run as ordinary threads.
    Engine.RealTimeThreads = Senders.RaiseToRealTime();
}

int TRuntime::AddAdapterByName(const std::string& name)
{
    TAdapterList& list = Session.Adapters;
    // Listed already, under a label of its own (its alias).
    if (const int listed = FindAdapterByName(list, name); listed > 0)
        return listed - 1;
    TAdapterHandle handle = 0;
    std::uint8_t mac[6] = {};
    if (name.empty() || name.size() >= AdapterNameSize ||
        Engine.Driver.GetAdapterByName(Engine.DriverHandle, name.c_str(), &handle, mac) == 0)
        return -1;
    // The labels and the list stay index for index. A full list gives up
    // its last, least preferred entry, unless that is the adapter the
    // session has selected (it may be running on it).
    const int count = std::min(TrustedAdapterCount(list), static_cast<int>(FChoices.Labels.size()));
    int slot = count;
    if (slot >= static_cast<int>(MaxAdapters)) {
        slot = static_cast<int>(MaxAdapters) - 1;
        if (slot == Session.AdapterIndex)
            --slot;
    }
    SetAdapterName(list.Names[slot], name);
    list.Handles[slot] = handle;
    list.Media[slot] = NdisMedium802_3;
    std::copy_n(mac, 6, list.MacAddresses[slot]);
    list.Mtus[slot] = 0;  // the driver does not tell it here; nothing reads it
    std::string label = AdapterLabel(Engine.Driver, FNames, name.c_str());
    if (slot == count) {
        list.Count = static_cast<std::uint32_t>(count + 1);
        FChoices.Labels.resize(static_cast<std::size_t>(count));
        FChoices.Labels.push_back(std::move(label));
    } else {
        FChoices.Labels[static_cast<std::size_t>(slot)] = std::move(label);
    }
    return slot;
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
