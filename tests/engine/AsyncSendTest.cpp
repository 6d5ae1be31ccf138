#include "tests/engine/EngineFixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>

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

// Holds the driver's first send (on whichever thread makes it) until
// Release; later sends pass at once.
class TSendGate {
public:
    explicit TSendGate(TSimulatedDriver& driver)
    {
        driver.SetSendHook([this](const TPacketBatch&) {
            std::unique_lock guard(FLock);
            if (FReleased)
                return;
            FHolding = true;
            FChanged.notify_all();
            FChanged.wait(guard, [this] { return FReleased; });
        });
    }
    // Whether a send is held within five seconds.
    bool WaitHolding()
    {
        std::unique_lock guard(FLock);
        return FChanged.wait_for(guard, std::chrono::seconds(5), [this] { return FHolding; });
    }
    void Release()
    {
        {
            std::lock_guard guard(FLock);
            FReleased = true;
        }
        FChanged.notify_all();
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FHolding = false;
    bool FReleased = false;
};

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
    TSendGate gate(Driver);
    TAsyncSenders senders(Main, Driver, Handle, /*start=*/false);
    TSendOutgoing& out = senders.Outgoing();
    for (std::uint32_t i = 0; i < TSendThread::MaxBatch; ++i) {
        const TPacketBuffer p = Packet(static_cast<std::uint8_t>(i));
        out.Enqueue(A, p);
    }
    senders.Start();
    ASSERT_TRUE(gate.WaitHolding());
    for (std::uint32_t i = 0; i < TSendThread::QueueCapacity; ++i) {
        const TPacketBuffer p = Packet(200);
        out.Enqueue(A, p);
    }
    const TPacketBuffer dropped = Packet(201);
    out.Enqueue(A, dropped);
    EXPECT_EQ(out.QueuedCount(), TSendThread::QueueCapacity + TSendThread::MaxBatch);
    gate.Release();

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

// The thread that ends a batch sends it itself when the sender is idle: the
// packets are with the driver when the scope closes, and the sender's own
// thread never woke for them.
TEST_F(AsyncSendTest, EndOfABatchSendsOnTheCallingThreadWhenTheSenderIsIdle)
{
    std::mutex lock;
    std::vector<std::thread::id> callers;
    Driver.SetSendHook([&](const TPacketBatch&) {
        std::lock_guard guard(lock);
        callers.push_back(std::this_thread::get_id());
    });
    TAsyncSenders senders(Main, Driver, Handle);
    {
        TSendWakeDeferral batch;
        for (std::uint8_t i = 0; i < 3; ++i)
            senders.Outgoing(A).Enqueue(A, Packet(i));
        senders.Incoming(A).Enqueue(A, Packet(9));
        EXPECT_EQ(Driver.SentToWire() + Driver.SentToStack(), 0u) << "nothing leaves before the batch ends";
    }
    EXPECT_EQ(Driver.SentToWire(), 3u);
    EXPECT_EQ(Driver.SentToStack(), 1u);
    EXPECT_EQ(FlattenBatches(Driver.WireBatches(), FirstByte), (std::vector<int>{0, 1, 2}));
    std::lock_guard guard(lock);
    EXPECT_THAT(callers, ::testing::Each(std::this_thread::get_id()));
}

// A backlog beyond what one batch's thread should carry: that thread sends
// the first InlineLimit packets and hands the rest, in order, to the
// sender's thread, without waiting for it.
TEST_F(AsyncSendTest, BacklogBeyondTheInlineLimitGoesOnOnTheSendersThread)
{
    std::mutex lock;
    std::vector<std::pair<std::thread::id, std::uint32_t>> calls;  // caller, packets
    Driver.SetSendHook([&](const TPacketBatch& batch) {
        std::lock_guard guard(lock);
        calls.emplace_back(std::this_thread::get_id(), batch.PacketsRequested);
    });
    TAsyncSenders senders(Main, Driver, Handle);
    constexpr std::uint32_t Total = 300;
    {
        TSendWakeDeferral batch;
        for (std::uint32_t i = 0; i < Total; ++i)
            senders.Outgoing(A).Enqueue(A, Packet(static_cast<std::uint8_t>(i)));
    }
    ASSERT_TRUE(Driver.WaitForSent(Total, 5000));
    std::vector<int> expected(Total);
    for (std::uint32_t i = 0; i < Total; ++i)
        expected[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(FlattenBatches(Driver.WireBatches(), FirstByte), expected);
    std::lock_guard guard(lock);
    std::uint32_t here = 0;
    for (const auto& [caller, packets] : calls)
        if (caller == std::this_thread::get_id())
            here += packets;
    EXPECT_EQ(here, TSendThread::InlineLimit);
}

// While the sender's thread is in the middle of a send, a batch that ends on
// another thread neither sends past it nor waits for it: its packets follow
// the run in flight, in order.
TEST_F(AsyncSendTest, BatchEndingWhileTheSenderSendsLeavesItsPacketsToTheSender)
{
    TSendGate gate(Driver);
    TAsyncSenders senders(Main, Driver, Handle);
    senders.Outgoing(A).Enqueue(A, Packet(1));  // woken outside a batch: the sender's thread sends it
    ASSERT_TRUE(gate.WaitHolding());
    {
        TSendWakeDeferral batch;
        senders.Outgoing(A).Enqueue(A, Packet(2));
        senders.Outgoing(A).Enqueue(A, Packet(3));
    }
    EXPECT_EQ(Driver.SentToWire(), 0u);
    gate.Release();
    ASSERT_TRUE(Driver.WaitForSent(3, 5000));
    EXPECT_EQ(FlattenBatches(Driver.WireBatches(), FirstByte), (std::vector<int>{1, 2, 3}));
}

// A send that fails on the thread that ended the batch is reported like one
// on the sender's thread; that thread goes on, and so does the sender.
TEST_F(AsyncSendTest, FailedSendAtTheEndOfABatchIsReportedAndTheSenderGoesOn)
{
    std::atomic<bool> failed{false};
    Driver.SetSendHook([&](const TPacketBatch&) {
        if (!failed.exchange(true))
            throw std::runtime_error("the adapter has gone");
    });
    TAsyncSenders senders(Main, Driver, Handle);
    {
        TSendWakeDeferral batch;
        senders.Outgoing(A).Enqueue(A, Packet(1));
    }
    ASSERT_TRUE(Messages.WaitForErrors(1, 5000));
    EXPECT_THAT(Messages.Errors(), ::testing::ElementsAre("Error occured in TSendOutgoing: the adapter has gone"));
    {
        TSendWakeDeferral batch;
        senders.Outgoing(A).Enqueue(A, Packet(2));
    }
    ASSERT_TRUE(Driver.WaitForSent(1, 5000));
    EXPECT_EQ(FlattenBatches(Driver.WireBatches(), FirstByte), std::vector<int>{2});
}

// Each adapter that sends has its own lane while lanes last; later ones
// share the first.
TEST_F(AsyncSendTest, AdaptersGetLanesOfTheirOwnWhileTheyLast)
{
    TAsyncSenders senders(Main, Driver, Handle, /*start=*/false);
    static_assert(TAsyncSenders::Lanes == 2);
    const TAdapterHandle c = Driver.AddAdapter({"c"});
    EXPECT_EQ(&senders.Outgoing(A), &senders.Outgoing());
    EXPECT_NE(&senders.Outgoing(B), &senders.Outgoing(A));
    EXPECT_NE(&senders.Incoming(B), &senders.Incoming(A));
    EXPECT_EQ(&senders.Outgoing(c), &senders.Outgoing(A));
    EXPECT_EQ(&senders.Outgoing(B), &senders.Outgoing(B));
}

}  // namespace
}  // namespace lagforge::test
