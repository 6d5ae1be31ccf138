/*
 * Tests TRecordQueue, a first-in, first-out queue of variable-size byte records stored in
 * fixed-size chunks under a memory ceiling. It also tests TLatencyQueue, which keeps packet
 * buffers with their adapter, route and timing. Append returns writable space, or null when the
 * record is refused. Front and Pop read and remove records in order, and MemoryBytes reports how
 * much memory is held.
 */
#include "engine/BufferQueue.h"
#include "engine/Latency.h"
#include "engine/RecordQueue.h"

#include <gtest/gtest.h>

#include <cstring>

namespace lagforge::test {
namespace {

// Used as the chunk size argument of each TRecordQueue below.
constexpr std::size_t Chunk = 4096;

// Appends a record of `size` bytes, each holding the tag.
bool Push(TRecordQueue& q, std::size_t size, std::uint8_t tag)
{
    // A null result means the record was refused, so the fill is skipped and false is returned.
    std::uint8_t* r = q.Append(size);
    if (r)
        std::memset(r, tag, size);
    return r != nullptr;
}

TEST(RecordQueueTest, RecordsOfAnySizeComeOutInOrderAcrossChunks)
{
    TRecordQueue q(1 << 20, Chunk);
    // These ten sizes, including a 0-byte record, add up to 8794 bytes, so each round runs across
    // several chunks.
    const std::size_t sizes[] = {1, 100, 1514, 7, 0, 3000, 64, 1600, 8, 2500};
    for (int round = 0; round < 50; ++round) {
        for (std::size_t i = 0; i < std::size(sizes); ++i)
            ASSERT_TRUE(Push(q, sizes[i], static_cast<std::uint8_t>(round * 10 + i)));
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            std::size_t size = 0;
            const std::uint8_t* r = q.Front(&size);
            ASSERT_NE(r, nullptr);
            ASSERT_EQ(size, sizes[i]);
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(r) % 8, 0u) << "records are 8-byte aligned";
            for (std::size_t b = 0; b < size; ++b)
                ASSERT_EQ(r[b], static_cast<std::uint8_t>(round * 10 + i));
            // Records are popped in the order they were pushed, so each one must still hold its
            // round's tag.
            q.Pop();
        }
        ASSERT_TRUE(q.Empty());
    }
    EXPECT_EQ(q.Front(), nullptr);
    EXPECT_LE(q.MemoryBytes(), Chunk) << "an empty queue keeps at most the chunk it writes into";
}

TEST(RecordQueueTest, MemoryBoundRefusesRecordsUntilSpaceIsFreed)
{
    // The memory ceiling is four chunks.
    TRecordQueue q(4 * Chunk, Chunk);
    std::size_t accepted = 0;
    while (Push(q, 1000, 1))
        ++accepted;
    EXPECT_EQ(q.Count(), accepted);
    // The formula allows (4096 - 16) / 1008 = 4 records of 1000 bytes per chunk, so four chunks
    // take 16 records.
    EXPECT_EQ(accepted, 4 * ((Chunk - 16) / 1008)) << "four chunks of 1000-byte records, no more";
    EXPECT_LE(q.MemoryBytes(), q.MaxBytes());
    // The last chunk has 4080 - 4 × 1008 = 48 bytes left, too few for a 100-byte record, and a
    // fifth chunk would pass the ceiling.
    EXPECT_FALSE(Push(q, 100, 2)) << "a record that needs a new chunk waits";

    // Emptying the oldest chunk makes room again.
    for (std::size_t i = 0; i < (Chunk - 16) / 1008; ++i)
        q.Pop();
    EXPECT_TRUE(Push(q, 1000, 3));
    EXPECT_FALSE(Push(q, q.MaxRecordSize() + 1, 4)) << "a record larger than a chunk never fits";
}

TEST(RecordQueueTest, LatencyItemCostsItsFrameNotAFullBuffer)
{
    TLatencyQueue q(64 << 20);
    TPacketBuffer packet{};
    packet.DeviceFlags = PACKET_FLAG_ON_SEND;
    packet.NdisFlags = 0x80;
    for (std::uint32_t i = 0; i < 10000; ++i) {
        packet.Length = 64;
        packet.Frame[0] = static_cast<std::uint8_t>(i);
        // The arguments are adapter 7, the route, a nanosecond time with 999999 extra nanoseconds,
        // and a delay of 50. QueuedAt below checks that the millisecond time is truncated, not
        // rounded.
        ASSERT_TRUE(q.Append(packet, 7, RouteToAdapter, (1000 + i) * 1'000'000ULL + 999'999, 50));
    }
    // About 150 bytes per 64-byte frame, against 1566 for a whole buffer.
    EXPECT_LT(q.MemoryBytes() / q.Count(), 200u);

    // A single output buffer is reused, and each Take overwrites it with the front item and
    // removes that item.
    TPacketBuffer out{};
    for (std::uint32_t i = 0; i < 10000; ++i) {
        const TLatencySimulationQueueItem* item = q.Peek();
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->Adapter, 7u);
        EXPECT_EQ(item->Route, RouteToAdapter);
        EXPECT_EQ(item->QueuedAt, 1000 + i);
        EXPECT_EQ(item->QueuedAtNs, (1000 + i) * 1'000'000ULL + 999'999);
        EXPECT_EQ(item->Delay, 50u);
        q.Take(out);
        EXPECT_EQ(out.Length, 64u);
        EXPECT_EQ(out.DeviceFlags, PACKET_FLAG_ON_SEND);
        EXPECT_EQ(out.NdisFlags, 0x80u);
        EXPECT_EQ(out.Frame[0], static_cast<std::uint8_t>(i));
    }
    EXPECT_TRUE(q.Empty());
    EXPECT_EQ(q.Peek(), nullptr);
}

}  // namespace
}  // namespace lagforge::test
