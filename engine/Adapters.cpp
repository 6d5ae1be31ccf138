#include "engine/Adapters.h"

#include "engine/MainThread.h"

#include <cstring>

namespace lagforge {

namespace {

constexpr char NoAdaptersText[] = "Unable to find any network interfaces";
constexpr char DriverErrorText[] =
    "Unable to initialise the network driver. Please reboot the system or reinstall this application.";

}  // namespace

std::string AdapterLabel(IPacketDriver& driver, IAdapterNames& names, const char* internalName)
{
    const std::string label(internalName, strnlen(internalName, AdapterNameSize));
    if (driver.IsNdiswanIp(internalName) || driver.IsNdiswanIpv6(internalName) || driver.IsNdiswanBh(internalName)) {
        char userName[AdapterNameSize] = {};
        if (driver.ConvertWindows2000AdapterName(internalName, userName, sizeof userName))
            return std::string(userName, strnlen(userName, sizeof userName));
        return label;
    }
    std::string connection;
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
    const int count = read ? TrustedAdapterCount(adapters) : -1;
    if (count <= 0) {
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
        if (std::strncmp(entry, reinterpret_cast<const char*>(name), AdapterNameSize) == 0)
            return i + 1;
    }
    return -1;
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
