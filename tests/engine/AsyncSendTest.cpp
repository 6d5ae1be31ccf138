#include "tests/engine/EngineFixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>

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

// The tag a frame of Packet(tag) is filled with.
int FirstByte(const TSimulatedDriver::TFrame& frame)
{
    return frame.Bytes.at(0);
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
    std::vector<int> sent(100);
    std::iota(sent.begin(), sent.end(), 0);
    EXPECT_EQ(FlattenBatches(batches, FirstByte), sent) << "queue order is send order";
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

// A batch whose sending fails is reported, and the sender goes on with the
// next packets instead of dropping every one from then on.
TEST_F(AsyncSendTest, SenderGoesOnAfterABatchFailed)
{
    class TFailingFirst final : public TSendThread {
    public:
        TFailingFirst(TMainThread& mainThread, IPacketDriver& driver, TDriverHandle handle)
            : TSendThread(mainThread, driver, handle)
        {
        }
        ~TFailingFirst() override { Stop(); }
        const char* ClassName() const noexcept override { return "TFailingFirst"; }

    protected:
        void Send(TPacketBatch& batch) override
        {
            if (!FFailed.exchange(true))
                throw std::runtime_error("the cable is out");
            Driver.SendPacketsToAdapter(DriverHandle, &batch);
        }

    private:
        std::atomic<bool> FFailed{false};
    };

    TFailingFirst sender(Main, Driver, Handle);
    sender.Start();
    EXPECT_TRUE(sender.Enqueue(A, Packet(1)));
    ASSERT_TRUE(Messages.WaitForErrors(1, 5000));
    EXPECT_TRUE(sender.Enqueue(A, Packet(2)));
    ASSERT_TRUE(Driver.WaitForSent(1, 5000)) << "the sender ended with the failed batch";
    EXPECT_EQ(FlattenBatches(Driver.WireBatches(), FirstByte), std::vector<int>{2});
    EXPECT_THAT(Messages.Errors(), ::testing::ElementsAre("Error occured in TFailingFirst: the cable is out"));
}

// A packet beyond the capacity is dropped without a trace, and the drop never
// leaves a full queue unattended: the sender drains it and keeps serving.
TEST_F(AsyncSendTest, FullQueueDropsThePacketAndTheSenderStillDrains)
{
    TAsyncSenders senders(Main, Driver, Handle, /*start=*/false);
    TSendOutgoing& out = senders.Outgoing();
    for (std::uint32_t i = 0; i < TSendThread::QueueCapacity; ++i) {
        const TPacketBuffer p = Packet(1);
        out.Enqueue(A, p);
    }
    const TPacketBuffer dropped = Packet(2);
    EXPECT_FALSE(out.Enqueue(A, dropped));
    EXPECT_EQ(out.QueuedCount(), TSendThread::QueueCapacity);

    senders.Start();
    ASSERT_TRUE(Driver.WaitForSent(TSendThread::QueueCapacity, 10000));
    const TPacketBuffer later = Packet(3);
    out.Enqueue(A, later);
    ASSERT_TRUE(Driver.WaitForSent(TSendThread::QueueCapacity + 1, 10000));

    const std::vector<int> tags = FlattenBatches(Driver.WireBatches(), FirstByte);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), 2), 0) << "the dropped packet was sent";
    EXPECT_EQ(tags.back(), 3);
    EXPECT_EQ(tags.size(), TSendThread::QueueCapacity + 1u);
}

// A run is sent from its queue slots. While the driver holds it, producers
// may fill the whole capacity behind it without touching those slots, and
// only then are packets dropped.
TEST_F(AsyncSendTest, RunInFlightIsNeitherOverwrittenNorCountedAgainstTheCapacity)
{
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false, released = false;
    Driver.SetSendHook([&](const TPacketBatch&) {
        std::unique_lock guard(lock);
        if (released)
            return;
        holding = true;
        changed.notify_all();
        changed.wait(guard, [&] { return released; });
    });
    TAsyncSenders senders(Main, Driver, Handle, /*start=*/false);
    TSendOutgoing& out = senders.Outgoing();
    for (std::uint32_t i = 0; i < TSendThread::MaxBatch; ++i) {
        const TPacketBuffer p = Packet(static_cast<std::uint8_t>(i));
        out.Enqueue(A, p);
    }
    senders.Start();
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(5), [&] { return holding; }));
    }
    for (std::uint32_t i = 0; i < TSendThread::QueueCapacity; ++i) {
        const TPacketBuffer p = Packet(200);
        out.Enqueue(A, p);
    }
    const TPacketBuffer dropped = Packet(201);
    out.Enqueue(A, dropped);
    EXPECT_EQ(out.QueuedCount(), TSendThread::QueueCapacity + TSendThread::MaxBatch);
    {
        std::lock_guard guard(lock);
        released = true;
    }
    changed.notify_all();

    ASSERT_TRUE(Driver.WaitForSent(TSendThread::QueueCapacity + TSendThread::MaxBatch, 10000));
    const auto batches = Driver.WireBatches();
    ASSERT_EQ(batches.at(0).size(), TSendThread::MaxBatch);
    for (std::uint32_t i = 0; i < TSendThread::MaxBatch; ++i)
        EXPECT_EQ(batches[0][i].Bytes, std::vector<std::uint8_t>(60, static_cast<std::uint8_t>(i)))
            << "frame " << i << " of the run in flight";
    const std::vector<int> tags = FlattenBatches(batches, FirstByte);
    EXPECT_EQ(tags.size(), TSendThread::QueueCapacity + TSendThread::MaxBatch);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), 201), 0);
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
