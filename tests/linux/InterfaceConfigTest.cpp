// The IP configuration of the interfaces, from the kernel: addresses, masks,
// IPv6 zones and the gateways of default routes.

#include "platform/linux/InterfaceConfig.h"

#include "tests/linux/TestNetwork.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <sys/socket.h>

namespace lagforge::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string Text(int family, const void* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(family, address, text, sizeof text);
    return text;
}

std::vector<std::string> Gateways(const TInterfaceConfig& item)
{
    std::vector<std::string> texts;
    for (const TGateway& g : item.Gateways)
        texts.push_back(Text(g.Family, g.Address.data()));
    return texts;
}

class InterfaceConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string missing = MissingPrivileges();
        if (!missing.empty())
            GTEST_SKIP() << missing;
        Host = std::make_unique<TNamespace>("h");
        Net = std::make_unique<TNamespace>("n");
        Uplink = MakeVethPair(*Host, *Net, 1);
        Second = MakeVethPair(*Host, *Net, 3);
        Bare = MakeVethPair(*Host, *Net, -1);
        Host->MustExec("ip tuntap add dev " + UniqueName("t") + " mode tun");
    }

    // The configuration as read inside the host namespace.
    std::vector<TInterfaceConfig> Read()
    {
        TNamespaceEntry inside(*Host);
        std::vector<TInterfaceConfig> items;
        EXPECT_TRUE(ReadInterfaceConfigs(items));
        return items;
    }

    static const TInterfaceConfig& Named(const std::vector<TInterfaceConfig>& items, const std::string& name)
    {
        for (const TInterfaceConfig& item : items)
            if (item.Name == name)
                return item;
        throw std::runtime_error(name + " is not listed");
    }

    std::unique_ptr<TNamespace> Host;
    std::unique_ptr<TNamespace> Net;
    TVethPair Uplink;
    TVethPair Second;
    TVethPair Bare;
};

TEST_F(InterfaceConfigTest, InterfacesWithHardwareAddressesCarryTheirAddressesAndDefaultGateways)
{
    Host->MustExec("ip route add default via " + Uplink.Second.Ipv4);
    Host->MustExec("ip -6 route add default via " + Uplink.Second.Ipv6);
    const std::vector<TInterfaceConfig> items = Read();

    std::vector<std::string> names;
    for (const TInterfaceConfig& item : items)
        names.push_back(item.Name);
    EXPECT_THAT(names, ElementsAre(Uplink.First.Name, Second.First.Name, Bare.First.Name))
        << "the kernel's order; neither loopback nor the tun device, which have no hardware address";

    const TInterfaceConfig& uplink = Named(items, Uplink.First.Name);
    ASSERT_EQ(uplink.Ipv4Addresses.size(), 1u);
    EXPECT_EQ(Text(AF_INET, &uplink.Ipv4Addresses[0]), Uplink.First.Ipv4);
    EXPECT_EQ(Text(AF_INET, &uplink.Ipv4Masks[0]), "255.255.255.0");
    ASSERT_EQ(uplink.Ipv6Addresses.size(), uplink.Ipv6Zones.size());
    std::vector<std::string> ipv6;
    for (std::size_t i = 0; i < uplink.Ipv6Addresses.size(); ++i) {
        ipv6.push_back(Text(AF_INET6, uplink.Ipv6Addresses[i].data()));
        const bool linkLocal = ipv6.back().rfind("fe80:", 0) == 0;
        EXPECT_EQ(uplink.Ipv6Zones[i], linkLocal ? static_cast<std::uint32_t>(uplink.Index) : 0u) << ipv6.back();
    }
    EXPECT_THAT(ipv6, Contains(Uplink.First.Ipv6));
    EXPECT_THAT(Gateways(uplink), ElementsAre(Uplink.Second.Ipv4, Uplink.Second.Ipv6));

    EXPECT_THAT(Named(items, Second.First.Name).Gateways, IsEmpty());
    const TInterfaceConfig& bare = Named(items, Bare.First.Name);
    EXPECT_THAT(bare.Ipv4Addresses, IsEmpty());
    EXPECT_NE(bare.HardwareAddress, (std::array<std::uint8_t, 6>{})) << "listed for its hardware address alone";
}

TEST_F(InterfaceConfigTest, EveryNextHopOfAMultipathDefaultRouteIsAGatewayOfItsInterface)
{
    Host->MustExec("ip route add default nexthop via " + Uplink.Second.Ipv4 + " dev " + Uplink.First.Name +
                   " nexthop via " + Second.Second.Ipv4 + " dev " + Second.First.Name);
    Host->MustExec("ip route add 203.0.113.0/24 via " + Second.Second.Ipv4);  // not a default route
    const std::vector<TInterfaceConfig> items = Read();
    EXPECT_THAT(Gateways(Named(items, Uplink.First.Name)), ElementsAre(Uplink.Second.Ipv4));
    EXPECT_THAT(Gateways(Named(items, Second.First.Name)), ElementsAre(Second.Second.Ipv4));
}

}  // namespace
}  // namespace lagforge::test
