#pragma once
// The adapters of the machine as the user meets them: the driver's list,
// read once at start-up, a readable label for each, the adapter selected at
// start, and the look-up by internal name that finds the remembered bridge
// adapters again. Shared by the window and the headless run.

#include "common/IPUtil.h"
#include "engine/WinPkf.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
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
// The same for a name as text; only its first AdapterNameSize - 1 bytes count.
int FindAdapterByName(const TAdapterList& adapters, std::string_view name);
// Stores name as a zero-terminated internal name: its first AdapterNameSize
// - 1 bytes, the rest of `to` zero.
void SetAdapterName(std::uint8_t (&to)[AdapterNameSize], std::string_view name) noexcept;

// The internal name of entry i as text.
std::string AdapterName(const TAdapterList& adapters, int index);

// One adapter as the operating system's IP configuration describes it, keyed
// by its interface index. Addresses and masks, and IPv6 addresses and zones,
// are pairs of lists in the same order; the Add methods keep them paired.
class TAdapterConfigItem {
public:
    explicit TAdapterConfigItem(std::uint32_t index) noexcept : FIndex(index) {}

    const std::string& Name() const noexcept { return FName; }
    // Zero when unknown.
    const THWAddr& HWAddr() const noexcept { return FHWAddr; }
    std::uint32_t Index() const noexcept { return FIndex; }
    // IPv4 addresses and their masks in wire order (as in_addr.s_addr).
    const std::vector<std::uint32_t>& IPv4AddrList() const noexcept { return FIPv4AddrList; }
    const std::vector<std::uint32_t>& IPv4MaskList() const noexcept { return FIPv4MaskList; }
    const std::vector<TIn6_addr>& IPv6AddrList() const noexcept { return FIPv6AddrList; }
    // The scope (zone) number of each IPv6 address.
    const std::vector<std::uint32_t>& IPv6ZoneList() const noexcept { return FIPv6ZoneList; }
    // Gateways of both families together.
    const TIPAddrList& GatewayList() const noexcept { return FGatewayList; }

    // --- filled by the list's source ---

    void SetName(std::string name) { FName = std::move(name); }
    // The first min(length, 6) bytes; the rest are zero.
    void SetHWAddr(const std::uint8_t* bytes, std::size_t length) noexcept;
    void AddIPv4(std::uint32_t address, std::uint32_t mask);
    void AddIPv6(const TIn6_addr& address, std::uint32_t zone);
    void AddGateway(const TIPAddr& gateway) { FGatewayList.Add(gateway); }

private:
    std::string FName;
    THWAddr FHWAddr;
    std::uint32_t FIndex;
    std::vector<std::uint32_t> FIPv4AddrList;
    std::vector<std::uint32_t> FIPv4MaskList;
    std::vector<TIn6_addr> FIPv6AddrList;
    TIPAddrList FGatewayList;
    std::vector<std::uint32_t> FIPv6ZoneList;
};

class TAdapterConfigList;

// Where the adapter configuration comes from: the platform's IP address
// functions, or a test's own table.
class IAdapterConfigSource {
public:
    virtual ~IAdapterConfigSource() = default;
    // Adds the machine's adapters that have a hardware address to the empty
    // list, in the system's order (FindOrAppend keeps the order in which
    // items first appear). False when the system could not be asked for all
    // of it; what was added stays.
    virtual bool ReadAdapterConfigs(TAdapterConfigList& list) = 0;
};

// The adapters' IP configuration, read once to choose the adapter selected
// at start.
class TAdapterConfigList {
public:
    // Fills the list at once (Refresh).
    explicit TAdapterConfigList(IAdapterConfigSource& source);

    // Empties the list and reads it again. A failing source leaves what it
    // gathered before the failure.
    void Refresh(IAdapterConfigSource& source);

    std::size_t Count() const noexcept { return FItems.size(); }
    const TAdapterConfigItem& operator[](std::size_t i) const { return FItems.at(i); }
    auto begin() const noexcept { return FItems.begin(); }
    auto end() const noexcept { return FItems.end(); }

    // --- for the source ---

    // The item with this interface index, or null.
    TAdapterConfigItem* Find(std::uint32_t index) noexcept;
    // The item with this interface index, appended when there is none.
    TAdapterConfigItem& FindOrAppend(std::uint32_t index);

private:
    std::vector<TAdapterConfigItem> FItems;
};

// The index of the adapter to select at start: the first adapter of the IP
// configuration that has a hardware address and a gateway, found in the
// driver's list by its hardware address. 0 when no adapter has both, or the
// one that has is not in the driver's list.
int ChooseDefaultAdapter(IAdapterConfigSource& source, const TAdapterList& adapters);

// Opens the driver instance for the program's run. When the driver is not
// usable, shows "Unable to initialise the network driver. Please reboot the
// system or reinstall this application." and returns 0.
TDriverHandle OpenDriver(IPacketDriver& driver, IUserMessages& messages);

}  // namespace lagforge
