#pragma once
// The adapters of the machine as the user meets them: the driver's list,
// read once at start-up, a readable label for each, and the look-up by
// internal name that finds the remembered bridge adapters again. Shared by
// the window and the headless run.

#include "engine/WinPkf.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lagforge {

class IUserMessages;

// The names users give their adapters (on Linux the interface alias), by
// internal name. Backed by the platform.
class IAdapterNames {
public:
    virtual ~IAdapterNames() = default;
    // True, with the name, when the adapter has one that is not empty.
    virtual bool ConnectionName(const char* internalName, std::string& name) = 0;
};

// The label of an adapter: the driver's readable name of a dial-up (WAN)
// adapter, else its connection name, else the internal name itself.
std::string AdapterLabel(IPacketDriver& driver, IAdapterNames& names, const char* internalName);

// Fills the adapter list from the driver and returns one label per entry,
// in the driver's order. A failing driver call or an empty list shows
// "Unable to find any network interfaces" and leaves the list empty.
std::vector<std::string> FillAdapterList(IPacketDriver& driver, TDriverHandle handle, IAdapterNames& names,
                                         IUserMessages& messages, TAdapterList& adapters);

// 1-based position of the first entry whose internal name equals `name`
// (8-bit, case-sensitive, at most AdapterNameSize bytes), or -1.
int FindAdapterByName(const TAdapterList& adapters, const std::uint8_t* name);

// The internal name of entry i as text.
std::string AdapterName(const TAdapterList& adapters, int index);

// Opens the driver instance for the program's run. When the driver is not
// usable, shows "Unable to initialise the network driver. Please reboot the
// system or reinstall this application." and returns 0.
TDriverHandle OpenDriver(IPacketDriver& driver, IUserMessages& messages);

}  // namespace lagforge
