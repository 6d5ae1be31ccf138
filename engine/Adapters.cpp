/*
 * Turns the packet driver's adapter list into what the user sees. FillAdapterList reads the bound
 * adapters and AdapterLabel picks a label for each: the driver's converted name for dial-up (WAN)
 * adapters, else the platform's connection name, else the internal name. FindAdapterByName
 * compares zero-padded internal names, which SetAdapterName builds from text. ChooseDefaultAdapter
 * reads the IP configuration into a TAdapterConfigList and finds its first adapter with a gateway
 * in the driver's list by hardware address.
 */
#include "engine/Adapters.h"

#include "engine/MainThread.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace lagforge {

namespace {

constexpr char NoAdaptersText[] = "Unable to find any network interfaces";
constexpr char DriverErrorText[] =
    "Unable to initialise the network driver. Please reboot the system or reinstall this application.";

}  // namespace

std::string AdapterLabel(IPacketDriver& driver, IAdapterNames& names, const char* internalName)
{
    // An internal name may fill all AdapterNameSize bytes without a terminating zero, so strnlen
    // bounds the copy.
    const std::string label(internalName, strnlen(internalName, AdapterNameSize));
    if (driver.IsNdiswanIp(internalName) || driver.IsNdiswanIpv6(internalName) || driver.IsNdiswanBh(internalName)) {
        char userName[AdapterNameSize] = {};
        // The buffer starts zeroed, and strnlen keeps the result within it even if the conversion
        // leaves no terminator.
        if (driver.ConvertWindows2000AdapterName(internalName, userName, sizeof userName))
            return std::string(userName, strnlen(userName, sizeof userName));
        // A WAN adapter whose conversion fails falls back to its internal name and never tries the
        // connection name.
        return label;
    }
    std::string connection;
    // An empty connection name is treated as no name.
    if (names.ConnectionName(label.c_str(), connection) && !connection.empty())
        return connection;
    return label;
}

std::string AdapterName(const TAdapterList& adapters, int index)
{
    const auto* name = reinterpret_cast<const char*>(adapters.Names[index]);
    return std::string(name, strnlen(name, AdapterNameSize));
}

std::vector<std::string> FillAdapterList(IPacketDriver& driver, TDriverHandle handle, IAdapterNames& names,
                                         IUserMessages& messages, TAdapterList& adapters)
{
    std::vector<std::string> labels;
    const bool read = driver.GetTcpipBoundAdaptersInfo(handle, &adapters) != 0;
    // A failed call is marked -1, so a failure and an empty list take the same branch below.
    const int count = read ? TrustedAdapterCount(adapters) : -1;
    if (count <= 0) {
        // Clearing the list means callers never see entries left by a partial read.
        adapters = TAdapterList{};
        messages.ShowError(NoAdaptersText);
        return labels;
    }
    for (int i = 0; i < count; ++i)
        labels.push_back(AdapterLabel(driver, names, AdapterName(adapters, i).c_str()));
    return labels;
}

int FindAdapterByName(const TAdapterList& adapters, const std::uint8_t* name)
{
    const int count = TrustedAdapterCount(adapters);
    for (int i = 0; i < count; ++i) {
        const auto* entry = reinterpret_cast<const char*>(adapters.Names[i]);
        // strncmp stops at the first zero byte, so padding after the name does not matter; the
        // first entry gives 1, not 0.
        if (std::strncmp(entry, reinterpret_cast<const char*>(name), AdapterNameSize) == 0)
            return i + 1;
    }
    return -1;
}

int FindAdapterByName(const TAdapterList& adapters, std::string_view name)
{
    std::uint8_t wanted[AdapterNameSize];
    // SetAdapterName writes every byte of wanted, so the comparison never reads unset bytes.
    SetAdapterName(wanted, name);
    return FindAdapterByName(adapters, wanted);
}

void SetAdapterName(std::uint8_t (&to)[AdapterNameSize], std::string_view name) noexcept
{
    // One byte is always kept for the terminating zero, so a longer name is cut to AdapterNameSize
    // - 1 bytes.
    const std::size_t length = std::min(name.size(), AdapterNameSize - 1);
    std::copy_n(name.begin(), length, to);
    std::fill(to + length, std::end(to), 0);
}

void TAdapterConfigItem::SetHWAddr(const std::uint8_t* bytes, std::size_t length) noexcept
{
    THWBytes value{};
    // Input beyond the six bytes is dropped; missing bytes stay zero.
    std::copy_n(bytes, std::min(length, value.size()), value.begin());
    FHWAddr = THWAddr(value);
}

void TAdapterConfigItem::AddIPv4(std::uint32_t address, std::uint32_t mask)
{
    FIPv4AddrList.push_back(address);
    FIPv4MaskList.push_back(mask);
}

void TAdapterConfigItem::AddIPv6(const TIn6_addr& address, std::uint32_t zone)
{
    FIPv6AddrList.push_back(address);
    FIPv6ZoneList.push_back(zone);
}

TAdapterConfigList::TAdapterConfigList(IAdapterConfigSource& source)
{
    Refresh(source);
}

void TAdapterConfigList::Refresh(IAdapterConfigSource& source)
{
    // The list is cleared first, so items from an earlier read never mix with the new ones.
    FItems.clear();
    source.ReadAdapterConfigs(*this);
}

TAdapterConfigItem* TAdapterConfigList::Find(std::uint32_t index) noexcept
{
    for (TAdapterConfigItem& item : FItems)
        if (item.Index() == index)
            return &item;
    return nullptr;
}

TAdapterConfigItem& TAdapterConfigList::FindOrAppend(std::uint32_t index)
{
    if (TAdapterConfigItem* item = Find(index))
        return *item;
    return FItems.emplace_back(index);
}

int ChooseDefaultAdapter(IAdapterConfigSource& source, const TAdapterList& adapters)
{
    const TAdapterConfigList configs(source);
    const auto gatewayAdapter = std::find_if(configs.begin(), configs.end(), [](const TAdapterConfigItem& item) {
        // A zero hardware address means unknown, so such an item is skipped even when it has a
        // gateway.
        return HWAddrToNumber(item.HWAddr()) != 0 && !item.GatewayList().Empty();
    });
    if (gatewayAdapter == configs.end())
        return 0;
    const THWBytes& wanted = gatewayAdapter->HWAddr().Value();
    const int count = TrustedAdapterCount(adapters);
    for (int i = 0; i < count; ++i)
        if (std::equal(wanted.begin(), wanted.end(), adapters.MacAddresses[i]))
            return i;
    return 0;
}

TDriverHandle OpenDriver(IPacketDriver& driver, IUserMessages& messages)
{
    const TDriverHandle handle = driver.OpenFilterDriver(DriverInstanceName);
    if (!driver.IsDriverLoaded(handle)) {
        messages.ShowError(DriverErrorText);
        return 0;
    }
    return handle;
}

}  // namespace lagforge
