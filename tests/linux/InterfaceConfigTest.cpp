// The IP configuration of the interfaces, from the kernel: addresses, masks,
// IPv6 zones and the gateways of default routes; and the adapter it selects
// at start.

#include "platform/linux/InterfaceConfig.h"

#include "platform/linux/LinuxDriver.h"
#include "platform/linux/Netlink.h"
#include "tests/linux/TestNetwork.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lagforge::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Formats a binary IPv4 or IPv6 address with inet_ntop into a buffer sized for the longer IPv6
// form; the buffer starts zeroed, so a failed conversion gives an empty string.
std::string Text(int family, const void* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(family, address, text, sizeof text);
    return text;
}

// Turns each gateway of the item into text, in the list's own order, so the tests can compare
// gateways with ElementsAre against plain address strings.
std::vector<std::string> Gateways(const TAdapterConfigItem& item)
{
    std::vector<std::string> texts;
    for (const TIPAddr& g : item.GatewayList())
        texts.push_back(IPAddrToStr(g));
    return texts;
}

// A default route of the main table through interface 5 via 192.0.2.1, as
// the kernel would send it, with the table and interface attributes of the
// given payload lengths (4 is right). The short attribute comes last, where
// reading 4 bytes would still stay inside the message.
std::vector<std::uint8_t> DefaultRoute(std::uint16_t tableLength, std::uint16_t oifLength)
{
    // The buffer starts as a zeroed netlink header followed by a zeroed rtmsg; attributes are
    // appended after them, and the length is filled in last.
    std::vector<std::uint8_t> bytes(sizeof(nlmsghdr) + sizeof(rtmsg));
    auto* route = reinterpret_cast<rtmsg*>(bytes.data() + sizeof(nlmsghdr));
    route->rtm_family = AF_INET;
    route->rtm_table = RT_TABLE_MAIN;
    route->rtm_type = RTN_UNICAST;
    // Appends one attribute: a 4-byte header whose length is 4 plus the declared payload length,
    // then the value zero-padded to a multiple of 4. For example, a table length of 1 writes a
    // header length of 5 and keeps RT_TABLE_MAIN plus 3 padding bytes.
    const auto attribute = [&](std::uint16_t type, std::uint16_t length, std::vector<std::uint8_t> value) {
        const std::uint16_t header[2] = {static_cast<std::uint16_t>(4 + length), type};
        const auto* raw = reinterpret_cast<const std::uint8_t*>(header);
        bytes.insert(bytes.end(), raw, raw + 4);
        // Rounding up to 4 bytes turns 1 and 2 into 4 and leaves 8 at 8; resize cuts a longer
        // value short or extends a shorter one with zeros.
        value.resize((length + 3U) & ~3U, 0);  // the value, then the padding
        bytes.insert(bytes.end(), value.begin(), value.end());
    };
    attribute(RTA_GATEWAY, 4, {192, 0, 2, 1});
    attribute(RTA_TABLE, tableLength, {RT_TABLE_MAIN, 0, 0, 0});
    attribute(RTA_OIF, oifLength, {5, 0, 0, 0});
    // The header pointer is taken only after every insert, because the inserts may move the
    // vector's storage; nlmsg_len can only be known once all attributes are in.
    auto* header = reinterpret_cast<nlmsghdr*>(bytes.data());
    header->nlmsg_len = static_cast<std::uint32_t>(bytes.size());
    header->nlmsg_type = RTM_NEWROUTE;
    return bytes;
}

// Attributes come from the kernel, but a 32-bit one of another length must
// be refused, not read past its end.
TEST(RouteMessageTest, RouteWithAMalformedTableOrInterfaceAddsNoGateway)
{
    const struct {
        std::uint16_t TableLength;
        std::uint16_t OifLength;
        bool Added;
    } cases[] = {{4, 4, true}, {1, 4, false}, {4, 2, false}, {4, 8, false}};
    for (const auto& c : cases) {
        // This source reports success without listing anything, so the only entry is the one
        // FindOrAppend makes for index 5, the interface that RTA_OIF names.
        struct TNoAdapters final : IAdapterConfigSource {
            bool ReadAdapterConfigs(TAdapterConfigList&) override { return true; }
        } none;
        TAdapterConfigList list(none);
        const TAdapterConfigItem& item = list.FindOrAppend(5);
        const std::vector<std::uint8_t> message = DefaultRoute(c.TableLength, c.OifLength);
        AddRouteGateways(list, reinterpret_cast<const nlmsghdr*>(message.data()));
        EXPECT_EQ(Gateways(item), c.Added ? std::vector<std::string>{"192.0.2.1"} : std::vector<std::string>{})
            << "table " << c.TableLength << " bytes, interface " << c.OifLength << " bytes";
    }
}

// A reply that an earlier request left unread (here one addressed to the
// socket by hand) is taken neither for the next request's answer nor, a
// request later, is that one's: each request gets its own.
TEST(NetlinkTest, RequestsAfterAReplyLeftUnreadGetTheirOwnAnswers)
{
    TRtnetlink netlink;
    ASSERT_TRUE(netlink.Valid());
    struct {
        nlmsghdr Header;
        nlmsgerr Error;
    } stale{};
    // The stale message is an error message carrying this socket's port id and sequence 1, shaped
    // like a reply addressed to this socket.
    stale.Header.nlmsg_len = sizeof stale;
    stale.Header.nlmsg_type = NLMSG_ERROR;
    stale.Header.nlmsg_seq = 1;
    stale.Header.nlmsg_pid = netlink.PortId();
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_pid = netlink.PortId();
    // A second netlink socket sends the message to this socket's port id; the message stays queued
    // in the receive buffer after the sender closes.
    const int other = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    ASSERT_GE(other, 0);
    const ssize_t sent = ::sendto(other, &stale, sizeof stale, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::close(other);
    ASSERT_EQ(sent, static_cast<ssize_t>(sizeof stale));

    // Index 1 is loopback in the fresh namespace, so each request must succeed and name "lo";
    // taking the queued error as the answer would fail the first request or the second.
    for (const char* request : {"first", "second"}) {
        TLinkInfo link;
        EXPECT_EQ(netlink.GetLink(1, nullptr, link), 0) << request;
        EXPECT_EQ(link.Name, "lo") << request;
    }
}

class InterfaceConfigTest : public ::testing::Test {
protected:
    // The tun device has no hardware address, so the tests expect it left out of the list,
    // together with loopback.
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
    TAdapterConfigList Read()
    {
        // The namespace stays entered while the source's kernel dumps run, so only the host
        // namespace's interfaces are read.
        TNamespaceEntry inside(*Host);
        // The list keeps what a failing source gathered; the source tells.
        struct : IAdapterConfigSource {
            bool ReadAdapterConfigs(TAdapterConfigList& list) override
            {
                return Read = Kernel.ReadAdapterConfigs(list);
            }
            TLinuxAdapterConfig Kernel;
            bool Read = false;
        } source;
        TAdapterConfigList items(source);
        EXPECT_TRUE(source.Read) << "every dump succeeds";
        return items;
    }

    // The adapter selected at start in the host namespace, by the driver's
    // list there, as its name.
    std::string DefaultAdapter()
    {
        // The driver is opened inside the host namespace, so its adapter list holds the host's
        // interfaces.
        TNamespaceEntry inside(*Host);
        TLinuxDriver driver(TLinuxDriver::TOptions{.Diagnostics = nullptr});
        const TDriverHandle handle = driver.OpenFilterDriver(DriverInstanceName);
        TAdapterList adapters{};
        if (!handle || !driver.GetTcpipBoundAdaptersInfo(handle, &adapters))
            return "(no adapter list: " + driver.OpenError() + ")";
        TLinuxAdapterConfig source;
        return AdapterName(adapters, ChooseDefaultAdapter(source, adapters));
    }

    // Throws when the name is not listed, so a missing interface fails the test with its name
    // instead of yielding a reference to nothing.
    static const TAdapterConfigItem& Named(const TAdapterConfigList& items, const std::string& name)
    {
        for (const TAdapterConfigItem& item : items)
            if (item.Name() == name)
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
    // Default routes of both families go through the uplink's peer, so only the uplink should
    // report gateways.
    Host->MustExec("ip route add default via " + Uplink.Second.Ipv4);
    Host->MustExec("ip -6 route add default via " + Uplink.Second.Ipv6);
    const TAdapterConfigList items = Read();

    std::vector<std::string> names;
    for (const TAdapterConfigItem& item : items)
        names.push_back(item.Name());
    EXPECT_THAT(names, ElementsAre(Uplink.First.Name, Second.First.Name, Bare.First.Name))
        << "the kernel's order; neither loopback nor the tun device, which have no hardware address";

    const TAdapterConfigItem& uplink = Named(items, Uplink.First.Name);
    EXPECT_EQ(uplink.Index(), static_cast<std::uint32_t>(LinkIndex(*Host, Uplink.First.Name)));
    EXPECT_EQ(uplink.HWAddr(), THWAddr::Create(Uplink.First.Mac));
    ASSERT_EQ(uplink.IPv4AddrList().size(), 1u);
    EXPECT_EQ(Text(AF_INET, &uplink.IPv4AddrList()[0]), Uplink.First.Ipv4);
    EXPECT_EQ(Text(AF_INET, &uplink.IPv4MaskList()[0]), "255.255.255.0");
    // The zone list runs in parallel with the address list: a link-local address carries its
    // interface index as its zone, and any other address carries 0.
    ASSERT_EQ(uplink.IPv6AddrList().size(), uplink.IPv6ZoneList().size());
    std::vector<std::string> ipv6;
    for (std::size_t i = 0; i < uplink.IPv6AddrList().size(); ++i) {
        ipv6.push_back(In6AddrToStr(uplink.IPv6AddrList()[i]));
        const bool linkLocal = ipv6.back().rfind("fe80:", 0) == 0;
        EXPECT_EQ(uplink.IPv6ZoneList()[i], linkLocal ? uplink.Index() : 0u) << ipv6.back();
    }
    EXPECT_THAT(ipv6, Contains(Uplink.First.Ipv6));
    // The IPv4 gateway is expected before the IPv6 one.
    EXPECT_THAT(Gateways(uplink), ElementsAre(Uplink.Second.Ipv4, Uplink.Second.Ipv6));

    EXPECT_TRUE(Named(items, Second.First.Name).GatewayList().Empty());
    const TAdapterConfigItem& bare = Named(items, Bare.First.Name);
    EXPECT_THAT(bare.IPv4AddrList(), IsEmpty());
    EXPECT_NE(HWAddrToNumber(bare.HWAddr()), 0u) << "listed for its hardware address alone";
}

TEST_F(InterfaceConfigTest, EveryNextHopOfAMultipathDefaultRouteIsAGatewayOfItsInterface)
{
    // Each next hop of the multipath route names its own interface, so each interface should get
    // just its own hop; the /24 route below has a gateway but is not a default route and adds
    // nothing.
    Host->MustExec("ip route add default nexthop via " + Uplink.Second.Ipv4 + " dev " + Uplink.First.Name +
                   " nexthop via " + Second.Second.Ipv4 + " dev " + Second.First.Name);
    Host->MustExec("ip route add 203.0.113.0/24 via " + Second.Second.Ipv4);  // not a default route
    const TAdapterConfigList items = Read();
    EXPECT_THAT(Gateways(Named(items, Uplink.First.Name)), ElementsAre(Uplink.Second.Ipv4));
    EXPECT_THAT(Gateways(Named(items, Second.First.Name)), ElementsAre(Second.Second.Ipv4));
}

TEST_F(InterfaceConfigTest, AdapterSelectedAtStartIsTheOneWithTheGatewayElseTheFirst)
{
    // With no default route anywhere, the first adapter in the kernel's order is chosen.
    EXPECT_EQ(DefaultAdapter(), Uplink.First.Name) << "no gateway anywhere: the first adapter";
    Host->MustExec("ip -6 route add default via " + Second.Second.Ipv6);
    EXPECT_EQ(DefaultAdapter(), Second.First.Name) << "an IPv6 gateway alone is a gateway";
    Host->MustExec("ip -6 route del default");
    // onlink lets the route use a gateway outside any subnet of an interface that has no addresses
    // of its own.
    Host->MustExec("ip route add default via 198.18.9.1 dev " + Bare.First.Name + " onlink");
    EXPECT_EQ(DefaultAdapter(), Bare.First.Name) << "a gateway on an adapter without addresses of its own";
}

}  // namespace
}  // namespace lagforge::test
