/*
 * Exercises TEffectChart through its public calls: PostEffect queues a notification, Drain applies
 * the queued ones on the calling thread, and Cell, CellDelay and CellFlags read the history with
 * cell 0 as the newest packet. A packet is a ChartPacketEntered notification carrying its delay,
 * followed by flag codes that mark that same packet. Render paints five strips into a QImage, and
 * the helpers below recompute where each strip and cell must land so single pixel colours can be
 * checked. The last two tests drive the bounded ring from several threads, once with a draining
 * main thread and once without.
 */
#include "ui/EffectChart.h"

#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace lagforge {
namespace {

// The chart's documented geometry: five strips between y = 10 and the
// height - 10, each 2 pixels in from its share; cell j at x = width - 11 - j.
struct TStripRows {
    int Top;
    int Bottom;  // exclusive
};

// For a 120-pixel chart the pitch is (120 - 20) / 5 = 20, so strip 0 covers rows 12 to 27 and
// strip 1 rows 32 to 47.
TStripRows StripRows(int height, int strip)
{
    const int pitch = (height - 20) / 5;
    return {10 + pitch * strip + 2, 10 + pitch * (strip + 1) - 2};
}

// At width 500 the newest cell is column 489 and cell 300 is column 189; older packets move left.
int CellX(int width, int cell)
{
    return width - 11 - cell;
}

// Sized to the widget so the geometry helpers, given the same width and height, match what is
// painted.
QImage Render(TEffectChart& chart)
{
    QImage image(chart.size(), QImage::Format_RGB32);
    chart.Render(image);
    return image;
}

// The entry must come first: the flag codes after it belong to the packet just entered, and each
// is posted with a zero delay.
void Packet(TEffectChart& chart, std::uint32_t delay, std::initializer_list<std::uint32_t> effects = {})
{
    chart.PostEffect(ChartPacketEntered, delay, 0);
    for (std::uint32_t code : effects)
        chart.PostEffect(code, 0, 0);
}

// Colours the rendering is expected to use for empty cells, latency bars and loss marks.
const QColor Black(0, 0, 0);
const QColor LatencyGrey(204, 204, 204);
const QColor LossRed(204, 0, 0);

TEST(EffectChart, NotificationsFillTheNewestCellWithDelayAndFlags)
{
    TEffectChart chart;
    Packet(chart, 40, {ChartLost});
    Packet(chart, 0x12345, {ChartCorrupted, ChartDuplicated, ChartReordered});  // the low 16 bits of the delay
    Packet(chart, 7);
    chart.PostEffect(0x8195, 1, 0);  // no chart code: ignored
    EXPECT_EQ(chart.Cell(0), 0u);    // nothing applied before the main thread drains
    chart.Drain();
    // Newest first, delay in the upper 16 bits and flags below: the last packet, 7, is cell 0 and
    // the first, 40 with a loss, is cell 2.
    EXPECT_EQ(chart.Cell(0), 7u << 16);
    EXPECT_EQ(chart.Cell(1), 0x2345u << 16 | TEffectChart::FlagCorruption | TEffectChart::FlagDuplication |
                                 TEffectChart::FlagReordering);
    EXPECT_EQ(chart.Cell(2), 40u << 16 | TEffectChart::FlagLoss);
    // Only three packets arrived, so every older cell stays zero.
    EXPECT_EQ(chart.Cell(3), 0u);

    // Packet 9 is posted but not drained before Clear; the test then requires every cell of the
    // full history to read zero.
    Packet(chart, 9);
    chart.Clear();
    for (int j = 0; j < TEffectChart::HistorySize; ++j)
        ASSERT_EQ(chart.Cell(j), 0u) << j;
}

TEST(EffectChart, HistoryKeepsTheNewest4096Packets)
{
    TEffectChart chart;
    // Draining every 1000 packets empties the ring before it can fill, so no packet is refused and
    // the delays stay consecutive.
    for (std::uint32_t i = 1; i <= 5000; ++i) {
        Packet(chart, i);
        if (i % 1000 == 0)
            chart.Drain();
    }
    chart.Drain();
    EXPECT_EQ(TEffectChart::CellDelay(chart.Cell(0)), 5000u);
    // 5000 packets into a 4096-cell history: the oldest kept is 5000 - 4095 = 905, so packets 1 to
    // 904 have been pushed out.
    EXPECT_EQ(TEffectChart::CellDelay(chart.Cell(4095)), 905u);
}

TEST(EffectChart, EmptyChartIsBlackInEveryStrip)
{
    TEffectChart chart;
    chart.resize(500, 120);
    // A lost packet posted and then cleared before rendering must leave no mark in any strip.
    Packet(chart, 30, {ChartLost});
    chart.Clear();
    const QImage image = Render(chart);
    for (int strip = 0; strip < 5; ++strip) {
        const TStripRows rows = StripRows(120, strip);
        ASSERT_GT(rows.Bottom, rows.Top);
        for (int y = rows.Top; y < rows.Bottom; ++y)
            for (int x = CellX(500, 300); x <= CellX(500, 0); ++x)
                ASSERT_EQ(image.pixelColor(x, y), Black) << strip << ": " << x << "," << y;
    }
    EXPECT_EQ(image.pixelColor(0, 0), QColor(128, 128, 128));  // the frame
    // At (5, 5), inside the frame but above the first strip, which starts below row 10.
    EXPECT_EQ(image.pixelColor(5, 5), QColor(51, 51, 51));
}

TEST(EffectChart, LatencyBarsScaleToTheTallestAndALossStandsAtItsPacket)
{
    TEffectChart chart;
    chart.resize(500, 120);
    Packet(chart, 50, {ChartLost});  // cell 2
    Packet(chart, 0);                // cell 1: no latency bar
    Packet(chart, 100);              // cell 0: the tallest
    chart.Drain();
    const QImage image = Render(chart);
    const TStripRows latency = StripRows(120, 0);
    const TStripRows loss = StripRows(120, 1);
    // 16 rows for a 120-pixel chart.
    const int height = latency.Bottom - latency.Top;

    // Delay 100 is the largest, so its bar fills the latency strip from its top row to its bottom
    // row.
    const int tallest = CellX(500, 0);
    EXPECT_EQ(image.pixelColor(tallest, latency.Top), LatencyGrey);
    EXPECT_EQ(image.pixelColor(tallest, latency.Bottom - 1), LatencyGrey);

    // A zero delay draws no bar at all.
    for (int y = latency.Top; y < latency.Bottom; ++y)
        EXPECT_EQ(image.pixelColor(CellX(500, 1), y), Black) << y;

    const int lost = CellX(500, 2);
    // Bars scale to the tallest: delay 50 of 100 gives 28 - 16 * 50 / 100 = 20, so row 20 is grey
    // and row 19 black.
    const int halfTop = static_cast<int>(std::lround(latency.Bottom - height * 50.0 / 100));
    EXPECT_EQ(image.pixelColor(lost, halfTop), LatencyGrey);
    EXPECT_EQ(image.pixelColor(lost, halfTop - 1), Black);
    // The loss strip is red over its whole height at the lost packet's column and black at the
    // column of a packet without loss.
    for (int y = loss.Top; y < loss.Bottom; ++y) {
        EXPECT_EQ(image.pixelColor(lost, y), LossRed) << y;
        EXPECT_EQ(image.pixelColor(tallest, y), Black) << y;
    }
    // No other strip marks a packet whose only effect was a loss.
    for (int strip = 2; strip < 5; ++strip)
        EXPECT_EQ(image.pixelColor(lost, StripRows(120, strip).Top), Black) << strip;
}

TEST(EffectChart, AFullRingRefusesTheNewestAndItsFlagsWithoutBlocking)
{
    TEffectChart chart;
    // Fills the ring exactly without draining; delays are masked to 16 bits like the cell field.
    for (std::uint32_t i = 0; i < TEffectChart::RingSize; ++i)
        chart.PostEffect(ChartPacketEntered, i & 0xFFFF, 0);
    EXPECT_EQ(chart.DroppedNotifications(), 0u);
    Packet(chart, 1, {ChartLost, ChartCorrupted});  // refused: the entry, then its flags
    // The refused entry and both of its flags are counted, three in all, and the flags must not
    // fall on the previous accepted packet.
    EXPECT_EQ(chart.DroppedNotifications(), 3u);
    chart.Drain();
    EXPECT_EQ(chart.Cell(0), ((TEffectChart::RingSize - 1) & 0xFFFF) << 16)
        << "the last accepted packet, without flags";
    EXPECT_EQ(chart.Cell(0) & 0xFF, 0u);

    // Once drained, the ring has room and an entry and its flag are accepted together again.
    Packet(chart, 2, {ChartReordered});  // room again
    chart.Drain();
    EXPECT_EQ(chart.Cell(0), 2u << 16 | TEffectChart::FlagReordering);
}

// Several engine threads post packets, serialised like the engine's
// ShaperLock, while the main thread drains. Every packet carries its thread
// and sequence number in its delay and its flags are a function of both, so
// a flag in another packet's cell or a packet out of order shows.
TEST(EffectChart, NotificationStormFromSeveralThreadsKeepsEachPacketsOrder)
{
    TEffectChart chart;
    constexpr int Threads = 4;
    constexpr std::uint32_t PacketsPerThread = 6000;  // below 8192: 13 bits of sequence
    constexpr std::uint32_t FlagCodes[] = {ChartLost, ChartDuplicated, ChartReordered, ChartCorrupted};
    constexpr std::uint32_t FlagBits[] = {TEffectChart::FlagLoss, TEffectChart::FlagDuplication,
                                          TEffectChart::FlagReordering, TEffectChart::FlagCorruption};
    // Four flag bits derived from the delay alone by a multiply and shift, so the checker can
    // recompute which flags each packet may carry.
    auto flagsOf = [](std::uint32_t delay) { return (delay * 2654435761u >> 7) & 0xFu; };

    std::mutex shaperLock;
    std::atomic<int> running{Threads};
    // Counts every notification, entries and flags alike, as an upper bound for the dropped count.
    std::atomic<std::uint64_t> posted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            for (std::uint32_t seq = 0; seq < PacketsPerThread; ++seq) {
                // Thread index above bit 13 and sequence below: at most 3 << 13 | 5999 = 30575,
                // which fits the 16-bit delay of a cell.
                const std::uint32_t delay = static_cast<std::uint32_t>(t) << 13 | seq;
                // Holding the lock across the entry and its flags keeps another thread's entry
                // from landing between them.
                std::lock_guard lock(shaperLock);
                chart.PostEffect(ChartPacketEntered, delay, 0);
                posted.fetch_add(1, std::memory_order_relaxed);
                for (int f = 0; f < 4; ++f)
                    if (flagsOf(delay) & FlagBits[f]) {
                        chart.PostEffect(FlagCodes[f], 0, 0);
                        posted.fetch_add(1, std::memory_order_relaxed);
                    }
            }
            running.fetch_sub(1);
        });
    // The main thread drains while producers run, so the ring keeps emptying and most
    // notifications get through.
    while (running.load() > 0)
        chart.Drain();
    for (std::thread& thread : threads)
        thread.join();
    chart.Drain();

    std::uint32_t newestSeen[Threads];
    // ~0u as the starting bound lets the newest packet of each thread pass the ordering check.
    std::fill(std::begin(newestSeen), std::end(newestSeen), ~0u);
    int filled = 0;
    for (int j = 0; j < TEffectChart::HistorySize; ++j) {  // newest first
        const std::uint32_t cell = chart.Cell(j);
        const std::uint32_t delay = TEffectChart::CellDelay(cell);
        // Delays fit in 16 bits untruncated, so the top bits give back the posting thread.
        const auto thread = static_cast<int>(delay >> 13);
        const std::uint32_t seq = delay & 0x1FFF;
        ASSERT_LT(thread, Threads);
        // Flags only ever land in their own packet's cell; one may be missing
        // where the ring was full.
        ASSERT_EQ(TEffectChart::CellFlags(cell) & ~flagsOf(delay), 0u) << j;
        // Walking newest to oldest, each thread's sequence numbers must strictly fall; a refused
        // entry leaves a gap, never a reversal.
        ASSERT_LT(seq, newestSeen[thread]) << "packets of one thread out of order at cell " << j;
        newestSeen[thread] = seq;
        ++filled;
    }
    EXPECT_EQ(filled, TEffectChart::HistorySize);
    EXPECT_LE(chart.DroppedNotifications(), posted.load());
}

// Producers finish even when the main thread never drains: the ring refuses
// what does not fit, and counts it.
TEST(EffectChart, PostingNeverWaitsForTheMainThread)
{
    TEffectChart chart;
    constexpr int Threads = 4;
    constexpr std::uint32_t PerThread = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&chart] {
            for (std::uint32_t i = 0; i < PerThread; ++i)
                chart.PostEffect(ChartPacketEntered, i, 0);
        });
    for (std::thread& thread : threads)
        thread.join();
    // With no drain the ring accepts exactly RingSize notifications in all, and every later one,
    // 80000 - RingSize here, is counted even though these producers take no lock.
    EXPECT_EQ(chart.DroppedNotifications(), Threads * PerThread - TEffectChart::RingSize);
}

}  // namespace
}  // namespace lagforge
