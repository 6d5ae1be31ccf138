#pragma once
// The effect chart: packet by packet, what the emulation did to the most
// recent packets. One strip shows the delay each packet received, four mark
// the packets that were lost, duplicated, reordered or corrupted. One pixel
// per packet, the newest at the right edge.
//
// Engine threads reach the chart only through PostEffect, which puts the
// notification into a bounded lock-free ring and returns: it never waits,
// allocates or touches Qt. The main thread drains the ring in order (on a
// short timer, before each paint, and on Drain), so the flags of a packet
// land in the cell of that packet.

#include "engine/ChartNotify.h"

#include <QImage>
#include <QRect>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class QTimer;

namespace lagforge {

class TEffectChart : public QWidget, public IEffectChartSink {
    Q_OBJECT

public:
    // Packets kept; cell 0 is the newest.
    static constexpr int HistorySize = 4096;
    // Notifications the ring holds between two drains (a power of two):
    // more than a second of the engine's maximum posting rate.
    static constexpr std::uint32_t RingSize = 32768;

    // Effect flags in the low byte of a cell.
    static constexpr std::uint32_t FlagLoss = 1;
    static constexpr std::uint32_t FlagDuplication = 2;
    static constexpr std::uint32_t FlagReordering = 4;
    static constexpr std::uint32_t FlagCorruption = 8;

    explicit TEffectChart(QWidget* parent = nullptr);
    // The engine must no longer hold this sink (SetChartSink(nullptr) first).
    ~TEffectChart() override;

    // Forgets every packet, including notifications not yet drained, and
    // redraws.
    void Clear();
    // Applies the notifications posted so far to the history (main thread).
    void Drain();

    // Cell j (0 = newest): delay in ms in the upper 16 bits, flags below.
    std::uint32_t Cell(int index) const;
    static std::uint32_t CellDelay(std::uint32_t cell) noexcept { return cell >> 16; }
    static std::uint32_t CellFlags(std::uint32_t cell) noexcept { return cell & 0xFFu; }
    // Notifications refused because the ring was full (or because they
    // belonged to a packet whose entry was refused).
    std::uint64_t DroppedNotifications() const noexcept { return FDropped.load(std::memory_order_relaxed); }

    // IEffectChartSink: any thread, with ShaperLock held; never blocks.
    void PostEffect(std::uint32_t code, std::uint32_t wParam, std::int32_t lParam) noexcept override;

    // Draws the chart into `image` (its device pixel ratio decides the pixel
    // density); used by paintEvent and the benchmark.
    void Render(QImage& image);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // One slot of the ring (bounded multi-producer queue with a sequence
    // number per slot): the producer that claims position p writes the value
    // and publishes p + 1; the consumer frees it with p + RingSize.
    struct alignas(16) TSlot {
        std::atomic<std::uint64_t> Sequence;
        std::uint32_t Value;  // code index << 16 | low 16 bits of wParam
    };

    bool TryPush(std::uint32_t value) noexcept;
    void Apply(std::uint32_t value) noexcept;

    std::unique_ptr<TSlot[]> FRing;
    alignas(64) std::atomic<std::uint64_t> FEnqueue{0};
    alignas(64) std::uint64_t FDequeue = 0;  // main thread only
    std::atomic<std::uint64_t> FDropped{0};
    // Set when a packet's entry was refused: its flags must not land on the
    // previous packet's cell, so they are refused too. Producers are
    // serialised by ShaperLock, which orders this flag with their posts.
    std::atomic<bool> FSkipFlags{false};

    std::array<std::uint32_t, HistorySize> FCells{};  // circular; FNewest is cell 0
    int FNewest = 0;
    QTimer* FDrainTimer;
    QImage FFrame;
    std::vector<QRect> FBars;  // scratch of one strip's lines, reused
};

}  // namespace lagforge
