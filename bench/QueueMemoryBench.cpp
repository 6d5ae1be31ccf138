// Bytes of memory per queued packet, by frame length, for the three places
// a packet waits: the latency queue and a capture file's queue (records of
// their own size in chunks) and the shaper and reordering queues (fixed
// slots, each a whole packet buffer, committed as the ring first reaches
// them). "bytes_per_packet" is the memory held divided by the packets held,
// with 10 000 packets queued.

#include "engine/BufferQueue.h"
#include "engine/Engine.h"
#include "engine/LibpcapWriter.h"
#include "engine/Latency.h"

#include <benchmark/benchmark.h>

namespace lagforge::bench {
namespace {

constexpr std::uint32_t Queued = 10'000;

void BM_LatencyQueueMemory(benchmark::State& state)
{
    TPacketBuffer packet{};
    packet.DeviceFlags = PACKET_FLAG_ON_SEND;
    packet.Length = static_cast<std::uint32_t>(state.range(0));
    double perPacket = 0;
    for (auto _ : state) {
        TLatencyQueue queue;
        for (std::uint32_t i = 0; i < Queued; ++i)
            queue.Append(packet, 1, RouteByDirection, i, 100);
        perPacket = static_cast<double>(queue.MemoryBytes()) / static_cast<double>(queue.Count());
        benchmark::DoNotOptimize(queue.Peek());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Queued));
    state.counters["bytes_per_packet"] = perPacket;
}
BENCHMARK(BM_LatencyQueueMemory)->Arg(64)->Arg(512)->Arg(1514);

// A capture record: the 16-byte record header and the frame's bytes.
void BM_CaptureQueueMemory(benchmark::State& state)
{
    const auto length = static_cast<std::size_t>(state.range(0));
    double perPacket = 0;
    for (auto _ : state) {
        TRecordQueue queue(DefaultCaptureQueueBytes, 128 * 1024);
        for (std::uint32_t i = 0; i < Queued; ++i)
            benchmark::DoNotOptimize(queue.Append(PcapRecordHeaderSize + length));
        perPacket = static_cast<double>(queue.MemoryBytes()) / static_cast<double>(queue.Count());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Queued));
    state.counters["bytes_per_packet"] = perPacket;
}
BENCHMARK(BM_CaptureQueueMemory)->Arg(64)->Arg(512)->Arg(1514);

void BM_ShaperQueueMemory(benchmark::State& state)
{
    TPacketBuffer packet{};
    packet.Length = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        TBufferQueue queue(Queued);
        for (std::uint32_t i = 0; i < Queued; ++i)
            queue.Append(packet, 1, RouteByDirection);
        benchmark::DoNotOptimize(queue.Peek());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Queued));
    state.counters["bytes_per_packet"] = static_cast<double>(sizeof(TQueuedPacket));
}
BENCHMARK(BM_ShaperQueueMemory)->Arg(64)->Arg(1514);

}  // namespace
}  // namespace lagforge::bench
