#include "tests/engine/EngineFixture.h"

#include <gmock/gmock.h>

namespace lagforge::test {
namespace {

// Batch sizes of the recorded driver calls, in call order.
std::vector<std::size_t> BatchSizes(const std::vector<TSimulatedDriver::TBatch>& batches)
{
    std::vector<std::size_t> sizes;
    for (const auto& b : batches)
        sizes.push_back(b.size());
    return sizes;
}

class AsyncSendTest : public ::testing::Test {
protected:
    AsyncSendTest()
        : A(Driver.AddAdapter({"a"})), B(Driver.AddAdapter({"b"})), Handle(Driver.OpenFilterDriver(DriverInstanceName))
    {
    }

    TPacketBuffer Packet(std::uint8_t tag, std::uint32_t length = 60)
    {
        TPacketBuffer b{};
        b.DeviceFlags = PACKET_FLAG_ON_SEND;
        b.Length = length;
        std::memset(b.Frame, tag, length);
        return b;
    }

    TRecordingMessages Messages;
    TMainThread Main{Messages, TMainThread::TMode::Inline};
    TSimulatedDriver Driver;
    TAdapterHandle A, B;
    TDriverHandle Handle;
};

TEST_F(AsyncSendTest, HundredPacketsOfOneAdapterLeaveInTwoCallsInOrder)
{
    TAsyncSenders senders(Main, Driver, Handle, /*start=*/false);
    for (int i = 0; i < 100; ++i) {
        const TPacketBuffer p = Packet(static_cast<std::uint8_t>(i));
        senders.Outgoing().Enqueue(A, p);
    }
    senders.Start();
    ASSERT_TRUE(Driver.WaitForSent(100, 5000));
    const auto batches = Driver.WireBatches();
    EXPECT_THAT(BatchSizes(batches), ::testing::ElementsAre(63u, 37u));
    int i = 0;
    for (const auto& batch : batches)
        for (const auto& frame : batch)
            EXPECT_EQ(frame.Bytes[0], i++) << "queue order is send order";
    EXPECT_TRUE(Driver.StackBatches().empty());
}

TEST_F(AsyncSendTest, AlternatingAdaptersLeaveOnePacketPerCall)
{
    TAsyncSenders senders(Main, Driver, Handle, /*start=*/false);
    for (int i = 0; i < 6; ++i) {
        const TPacketBuffer p = Packet(static_cast<std::uint8_t>(i));
        senders.Incoming().Enqueue(i % 2 ? B : A, p);
    }
    senders.Start();
    ASSERT_TRUE(Driver.WaitForSent(6, 5000));
    const auto batches = Driver.StackBatches();
    ASSERT_THAT(BatchSizes(batches), ::testing::Each(1u));
    ASSERT_EQ(batches.size(), 6u);
    for (std::size_t i = 0; i < batches.size(); ++i)
        EXPECT_EQ(batches[i][0].Adapter, i % 2 ? B : A);
}

TEST_F(AsyncSendTest, FullQueueDropsThePacketButStillWakesTheSender)
{
    TAsyncSenders senders(Main, Driver, Handle, /*start=*/false);
    TSendOutgoing& out = senders.Outgoing();
    for (std::uint32_t i = 0; i < TSendThread::QueueCapacity; ++i) {
        const TPacketBuffer p = Packet(1);
        out.Enqueue(A, p);
    }
    EXPECT_EQ(out.QueuedCount(), TSendThread::QueueCapacity);
    ASSERT_TRUE(WaitForOne(out.WakeEvent(), 0));  // consume the wake-ups so far

    const TPacketBuffer extra = Packet(2);
    out.Enqueue(A, extra);
    EXPECT_EQ(out.QueuedCount(), TSendThread::QueueCapacity) << "the packet beyond capacity is dropped";
    EXPECT_TRUE(WaitForOne(out.WakeEvent(), 0)) << "the drop still wakes the sender";

    out.WakeEvent().Set();
    senders.Start();
    ASSERT_TRUE(Driver.WaitForSent(TSendThread::QueueCapacity, 10000));
    for (const auto& batch : Driver.WireBatches())
        for (const auto& frame : batch)
            ASSERT_EQ(frame.Bytes[0], 1) << "the dropped packet was sent";
}

TEST_F(AsyncSendTest, CopiesOnlyTheFrameLengthAndKeepsDeviceFlags)
{
    TAsyncSenders senders(Main, Driver, Handle);
    TPacketBuffer p = Packet(7, 42);
    p.NdisFlags = NDIS_FLAGS_BRIDGE_FORWARD;
    senders.Outgoing().Enqueue(A, p);
    ASSERT_TRUE(Driver.WaitForSent(1, 5000));
    const auto frame = Driver.WireBatches().at(0).at(0);
    EXPECT_EQ(frame.Bytes, std::vector<std::uint8_t>(42, 7));
    EXPECT_EQ(frame.DeviceFlags, PACKET_FLAG_ON_SEND);
    EXPECT_EQ(frame.NdisFlags, NDIS_FLAGS_BRIDGE_FORWARD);
}

}  // namespace
}  // namespace lagforge::test
