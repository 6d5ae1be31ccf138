// The filter changes while packets are matched: the main thread stores one
// filter after another, field by field as the filter editor does, under
// SettingsLock; packet threads run the pipeline meanwhile. Every filter
// stored exempts the packets sent, and so would the filter before it; a
// half-written one (just reset, a range without its ends) would emulate
// them. For the sanitizers, too.

#include "tests/engine/EngineFixture.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

namespace lagforge::test {
namespace {

using FilterStoreStressTest = EngineFixture;

// "Any connections not matching the filter": packets that match are passed
// on untouched. Both filters match UDP from port 1234 to port 53.
void StoreFilter(TEmulationEngine& engine, bool range)
{
    std::lock_guard lock(engine.SettingsLock);
    TTrafficFilter& f = engine.Filter;
    f.ResetFilter();
    f.Scope = fsNotMatching;
    f.Protocol = range ? fpIPv4TcpUdp : fpIPv4Udp;
    f.VlanId = 0;
    for (TEndpointSpec* spec : {&f.Source, &f.Destination}) {
        spec->AddrKind = akAny;
        spec->Addr1.Clear();
        spec->Addr2.Clear();
        spec->HWAddr = THWAddr();
        spec->GroupId = -1;
        spec->Ports.clear();
    }
    f.Source.PortKind = range ? pkAny : pkList;
    if (!range)
        f.Source.Ports = {999, 1234};
    f.Destination.PortKind = range ? pkRange : pkSingle;
    if (range) {
        f.Destination.Ports.push_back(50);
        f.Destination.Ports.push_back(60);
    } else {
        f.Destination.Ports.push_back(53);
    }
}

TEST_F(FilterStoreStressTest, PacketsNeverSeeAHalfWrittenFilter)
{
    constexpr int PacketThreads = 2;
    constexpr int PacketsPerThread = 20'000;
    Driver.SetRecording(false);
    // Every emulated packet is lost, so one that slipped through an
    // unfinished filter shows in the counters.
    Session.Controls.cbEnableLoss = true;
    Session.Controls.rgLossType = EffectFixedNumber;
    Session.Controls.tbPacketLoss = 1;
    StoreFilter(Engine, false);
    Session.StartEmulation();
    ASSERT_TRUE(Session.Running());

    std::atomic<int> running{PacketThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < PacketThreads; ++t) {
        threads.emplace_back([&, t] {
            const TBytes frame = MakeFrame({.SrcPort = 1234, .DstPort = 53, .Length = 120});
            for (int i = 0; i < PacketsPerThread; ++i) {
                TPacketBuffer b = Buffer(frame, (i + t) % 2 ? PACKET_FLAG_ON_SEND : PACKET_FLAG_ON_RECEIVE);
                Engine.ProcessPacket({AdapterA, &b}, RouteByDirection);
            }
            --running;
        });
    }
    int stored = 0;
    while (running.load() > 0) {
        StoreFilter(Engine, stored % 2 == 0);
        ++stored;
        if (stored % 64 == 0)
            std::this_thread::yield();
    }
    for (std::thread& t : threads)
        t.join();

    EXPECT_GT(stored, 1);
    EXPECT_EQ(Engine.Snapshot(), TCounterSnapshot{}) << "a packet was emulated";
    EXPECT_THAT(Messages.Errors(), ::testing::IsEmpty());

    // The check can fail: a filter that does not exempt the packet lets the
    // loss take it.
    {
        std::lock_guard lock(Engine.SettingsLock);
        Engine.Filter.Destination.Ports = {80};
    }
    Process(MakeFrame({.SrcPort = 1234, .DstPort = 53}), PACKET_FLAG_ON_SEND);
    EXPECT_EQ(Engine.Snapshot().DroppedOut, 1u);
}

}  // namespace
}  // namespace lagforge::test
