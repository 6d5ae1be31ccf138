// The kernel services of IPUtil against a real link: two network namespaces
// joined by a veth pair, built with iproute2 and removed afterwards. Needs
// root (CAP_NET_ADMIN) and the ip tool; skipped otherwise.

#include "common/IPUtil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace lagforge {
namespace {

class TVethLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0 || std::system("ip -V >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs root and iproute2";
        const std::string id = std::to_string(::getpid());
        NsA = "lfipA" + id;
        NsB = "lfipB" + id;
        Run("ip netns add " + NsA);
        Run("ip netns add " + NsB);
        Run("ip -n " + NsA + " link add lfa type veth peer name lfb netns " + NsB);
        Run("ip -n " + NsA + " link set lfa address 02:00:00:77:00:01");
        Run("ip -n " + NsB + " link set lfb address 02:00:00:77:00:02");
        Run("ip -n " + NsA + " addr add 10.77.0.1/24 dev lfa");
        Run("ip -n " + NsB + " addr add 10.77.0.2/24 dev lfb");
        Run("ip -n " + NsA + " -6 addr add fd77::1/64 dev lfa nodad");
        Run("ip -n " + NsB + " -6 addr add fd77::2/64 dev lfb nodad");
        Run("ip -n " + NsA + " link set lfa up");
        Run("ip -n " + NsB + " link set lfb up");
        // Neighbour solicitations sent before the carrier is reported are
        // lost: start from a settled link.
        const std::string settled = "ip -n " + NsA + " -o link show lfa | grep -q ' state UP ' && ip -n " + NsB +
                                    " -o link show lfb | grep -q ' state UP '";
        for (int i = 0; i < 1000 && std::system(settled.c_str()) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    void TearDown() override
    {
        if (!NsA.empty())
            std::system(("ip netns del " + NsA + " 2>/dev/null").c_str());
        if (!NsB.empty())
            std::system(("ip netns del " + NsB + " 2>/dev/null").c_str());
    }

    static void Run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

    // Runs f on a thread that has entered namespace A: sockets it opens
    // belong to that namespace.
    template <typename F> void InA(F&& f)
    {
        std::thread t([&] {
            const int fd = ::open(("/var/run/netns/" + NsA).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
                ADD_FAILURE() << "cannot enter " << NsA;
                return;
            }
            ::close(fd);
            f();
        });
        t.join();
    }

    static TIPAddr V4(const char* text)
    {
        std::uint32_t v = 0;
        StrToIPv4(text, v);
        return TIPAddr::Create(v);
    }
    static TIPAddr V6(const char* text)
    {
        TIn6_addr v;
        StrToIn6Addr(text, v);
        return TIPAddr::Create(v);
    }

    std::string NsA;
    std::string NsB;
};

TEST_F(TVethLink, GetLocalListsIPv4ThenIPv6OfEveryInterface)
{
    TIPAddrList both, v4, v6, none;
    none.Add(V4("1.2.3.4"));
    InA([&] {
        both.GetLocal(true, true);
        v4.GetLocal(true, false);
        v6.GetLocal(false, true);
        none.GetLocal(false, false);
    });
    EXPECT_TRUE(both.Contains(V4("10.77.0.1")));
    EXPECT_TRUE(both.Contains(V6("fd77::1")));
    EXPECT_FALSE(both.Contains(V4("10.77.0.2")));
    bool seenV6 = false;
    for (const TIPAddr& a : both) {
        seenV6 = seenV6 || a.Ver == atIPv6;
        EXPECT_FALSE(seenV6 && a.Ver == atIPv4) << "IPv4 after IPv6: " << IPAddrToStr(a);
    }
    for (const TIPAddr& a : v4)
        EXPECT_EQ(a.Ver, atIPv4);
    for (const TIPAddr& a : v6)
        EXPECT_EQ(a.Ver, atIPv6);
    EXPECT_EQ(v4.Count() + v6.Count(), both.Count());
    EXPECT_TRUE(none.Empty()) << "the list is emptied first";
}

TEST_F(TVethLink, GetHWAddrResolvesNeighboursAndFollowsTheSuccessRules)
{
    // A wrong MAC in a stale IPv4 entry is resolved afresh; the same stale
    // entry for IPv6 is good enough (only unreachable fails there).
    Run("ip -n " + NsA + " neigh add 10.77.0.2 lladdr 02:de:ad:00:00:01 dev lfa nud stale");
    Run("ip -n " + NsA + " neigh add fd77::3 lladdr 02:de:ad:00:00:03 dev lfa nud stale");
    Run("ip -n " + NsA + " neigh add 10.77.0.50 lladdr 02:00:00:00:00:50 dev lfa nud permanent");
    Run("ip -n " + NsA + " neigh add 10.77.0.51 dev lfa nud failed");

    struct {
        TIPAddr Addr;
        std::uint32_t TimeoutMs;
        bool Expected;
        const char* Mac;
    } cases[] = {
        // Generous waits: they end as soon as the neighbour answers, and a
        // link that has just come up may lose the first solicitations.
        {V4("10.77.0.2"), 10000, true, "020000770002"}, {V6("fd77::2"), 10000, true, "020000770002"},
        {V6("fd77::3"), 10000, true, "02DEAD000003"},   {V4("10.77.0.50"), 0, true, "020000000050"},
        {V4("10.77.0.99"), 300, false, "000000000000"},  // nobody answers
        {V4("10.77.0.51"), 300, false, "000000000000"}, {V6("fd77::99"), 300, false, "000000000000"},
        {V4("10.78.0.1"), 300, false, "000000000000"},  // no route: not a neighbour
        {V4("10.77.0.1"), 300, false, "000000000000"},  // our own address
    };
    for (const auto& c : cases) {
        THWAddr mac(THWBytes{1, 1, 1, 1, 1, 1});
        bool result = !c.Expected;
        InA([&] { result = c.Addr.GetHWAddr(mac, c.TimeoutMs); });
        EXPECT_EQ(result, c.Expected) << IPAddrToStr(c.Addr);
        EXPECT_EQ(HWAddrToStr(mac), c.Mac) << IPAddrToStr(c.Addr);
    }
}

}  // namespace
}  // namespace lagforge
