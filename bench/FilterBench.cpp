// Cost of MatchFilter per packet (the time per iteration is one call) for a
// typical filter: TCP and UDP from this machine to a subnet, destination
// ports 80, 443 and 8080, direction "Both".

#include "filter/Filter.h"
#include "filter/Groups.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>

namespace lagforge {
namespace {

TIPAddr V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    return TIPAddr::FromOctets(a, b, c, d);
}

// An Ethernet + IPv4 + TCP frame of 64 octets.
void MakeFrame(std::uint8_t (&frame)[64], const TIPAddr& src, const TIPAddr& dst, std::uint16_t srcPort,
               std::uint16_t dstPort)
{
    std::memset(frame, 0, sizeof frame);
    const std::uint8_t head[14] = {0x02, 0, 0, 0, 0, 0x0B, 0x02, 0, 0, 0, 0, 0x0A, 0x08, 0x00};
    std::memcpy(frame, head, sizeof head);
    frame[14] = 0x45;
    frame[14 + 9] = 6;
    std::memcpy(frame + 14 + 12, &src.V4Addr, 4);
    std::memcpy(frame + 14 + 16, &dst.V4Addr, 4);
    frame[34] = static_cast<std::uint8_t>(srcPort >> 8);
    frame[35] = static_cast<std::uint8_t>(srcPort);
    frame[36] = static_cast<std::uint8_t>(dstPort >> 8);
    frame[37] = static_cast<std::uint8_t>(dstPort);
}

struct TTypicalFilter {
    TTypicalFilter()
    {
        Filter.Scope = fsMatching;
        Filter.Protocol = fpIPv4TcpUdp;
        Filter.Source.AddrKind = akLocalHost;
        Filter.Destination.AddrKind = akRange;
        Filter.Destination.Addr1 = V4(10, 0, 0, 0);
        Filter.Destination.Addr2 = V4(10, 0, 0, 255);
        Filter.Destination.PortKind = pkList;
        Filter.Destination.Ports = {80, 443, 8080};
        // A machine with loopback, two adapters and their IPv6 addresses.
        Local.Add(V4(127, 0, 0, 1));
        Local.Add(V4(172, 17, 0, 1));
        Local.Add(V4(192, 168, 1, 2));
        TIn6_addr v6{};
        v6.Bytes[15] = 1;
        Local.Add(TIPAddr::Create(v6));
        v6.Bytes[0] = 0xFE;
        v6.Bytes[1] = 0x80;
        Local.Add(TIPAddr::Create(v6));
    }

    TFilterContext Context() { return {Filter, Groups, true, LocalLock, Local}; }

    TTrafficFilter Filter;
    TGroupList Groups;
    std::recursive_mutex LocalLock;
    TIPAddrList Local;
};

// arg 0: a request that matches the forward test; 1: its answer, matched by
// the reverse test; 2: unrelated traffic that fails both.
void BM_MatchFilter(benchmark::State& state)
{
    TTypicalFilter t;
    const TFilterContext context = t.Context();
    std::uint8_t frame[64];
    switch (state.range(0)) {
    case 0:
        MakeFrame(frame, V4(192, 168, 1, 2), V4(10, 0, 0, 7), 50000, 443);
        break;
    case 1:
        MakeFrame(frame, V4(10, 0, 0, 7), V4(192, 168, 1, 2), 443, 50000);
        break;
    default:
        MakeFrame(frame, V4(192, 168, 1, 9), V4(8, 8, 8, 8), 50000, 53);
        break;
    }
    const bool expected = state.range(0) != 2;
    for (auto _ : state) {
        const bool match = MatchFilter(context, frame, sizeof frame);
        benchmark::DoNotOptimize(match);
        if (match != expected) {
            state.SkipWithError("unexpected match result");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_MatchFilter)->ArgName("case")->Arg(0)->Arg(1)->Arg(2);

// A destination group of n addresses; the packet's address is the last one.
void BM_MatchFilterGroup(benchmark::State& state)
{
    TTypicalFilter t;
    t.Filter.Source.AddrKind = akAny;
    t.Filter.Destination.AddrKind = akGroup;
    t.Filter.Destination.GroupId = t.Groups.Add("servers");
    TIPAddrList& servers = t.Groups.GetAddrList(0);
    const auto n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; ++i)
        servers.Add(V4(10, 1, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)));
    const TFilterContext context = t.Context();
    std::uint8_t frame[64];
    MakeFrame(frame, V4(192, 168, 1, 2), servers[servers.Count() - 1], 50000, 80);
    for (auto _ : state) {
        const bool match = MatchFilter(context, frame, sizeof frame);
        benchmark::DoNotOptimize(match);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_MatchFilterGroup)->ArgName("addresses")->Arg(1)->Arg(16)->Arg(256);

}  // namespace
}  // namespace lagforge
