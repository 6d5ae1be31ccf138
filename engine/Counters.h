#pragma once
// Per-session counters and shaper state. Every field changes under
// ShaperLock; the record is reset as a whole when a session starts and keeps
// its values after the session stops.

#include "engine/BufferQueue.h"

#include <cstdint>
#include <memory>

namespace lagforge {

struct TEngineCounters {
    std::int32_t RateIn = 0;   // bytes per second; 0 = unlimited
    std::int32_t RateOut = 0;
    std::uint64_t EffectPacketsIn = 0;  // packets that entered ApplyEffects
    std::uint64_t EffectPacketsOut = 0;
    std::uint64_t SentPacketsIn = 0;    // copies handed on by SendProcessed
    std::uint64_t SentPacketsOut = 0;
    std::uint64_t SentBytesIn = 0;
    std::uint64_t SentBytesOut = 0;
    std::uint64_t DroppedIn = 0;        // lost, blocked by port, or refused by a full queue
    std::uint64_t DroppedOut = 0;
    std::uint64_t DelayedIn = 0;
    std::uint64_t DelayedOut = 0;
    std::uint64_t DuplicatedIn = 0;
    std::uint64_t DuplicatedOut = 0;
    std::uint64_t ReorderedIn = 0;
    std::uint64_t ReorderedOut = 0;
    std::uint64_t CorruptedOut = 0;
    std::uint64_t CorruptedIn = 0;
    // Frames the driver's capture path lost before the emulation saw them
    // (the capture thread fell behind): from the wire, and sent by this
    // machine. Not the user's chosen loss, so never part of DroppedIn/Out.
    std::uint64_t KernelDroppedIn = 0;
    std::uint64_t KernelDroppedOut = 0;
    double TokensIn = 0;   // bytes
    double TokensOut = 0;
    std::unique_ptr<TBufferQueue> ShaperQueueIn;
    std::unique_ptr<TBufferQueue> ShaperQueueOut;
    std::unique_ptr<TBufferQueue> ReorderQueueIn;
    std::unique_ptr<TBufferQueue> ReorderQueueOut;
    std::int32_t PreviousDelay = 0;
    std::uint64_t BerBitCount = 0;
    std::uint32_t CorruptionsAllowed = 0;
    std::uint32_t CorruptionsDone = 0;
    std::uint32_t SecondsSinceCorruption = 0;
};

// The twelve counters the statistics list and the headless output show,
// copied in one ShaperLock hold so they come from one instant.
struct TCounterSnapshot {
    std::uint64_t SentBytesIn = 0;
    std::uint64_t SentBytesOut = 0;
    std::uint64_t DroppedIn = 0;
    std::uint64_t DroppedOut = 0;
    std::uint64_t DelayedIn = 0;
    std::uint64_t DelayedOut = 0;
    std::uint64_t DuplicatedIn = 0;
    std::uint64_t DuplicatedOut = 0;
    std::uint64_t ReorderedIn = 0;
    std::uint64_t ReorderedOut = 0;
    std::uint64_t CorruptedOut = 0;
    std::uint64_t CorruptedIn = 0;
    // Not shown in the list, but useful to anyone watching a session.
    std::uint64_t SentPacketsIn = 0;
    std::uint64_t SentPacketsOut = 0;
    std::uint64_t EffectPacketsIn = 0;
    std::uint64_t EffectPacketsOut = 0;
    std::uint64_t KernelDroppedIn = 0;
    std::uint64_t KernelDroppedOut = 0;

    bool operator==(const TCounterSnapshot&) const = default;
};

// Field names and members of a snapshot, in TEngineCounters order, for
// output keyed by name.
struct TCounterField {
    const char* Name;
    std::uint64_t TCounterSnapshot::*Member;
};
inline constexpr TCounterField CounterFields[] = {
    {"EffectPacketsIn", &TCounterSnapshot::EffectPacketsIn},
    {"EffectPacketsOut", &TCounterSnapshot::EffectPacketsOut},
    {"SentPacketsIn", &TCounterSnapshot::SentPacketsIn},
    {"SentPacketsOut", &TCounterSnapshot::SentPacketsOut},
    {"SentBytesIn", &TCounterSnapshot::SentBytesIn},
    {"SentBytesOut", &TCounterSnapshot::SentBytesOut},
    {"DroppedIn", &TCounterSnapshot::DroppedIn},
    {"DroppedOut", &TCounterSnapshot::DroppedOut},
    {"DelayedIn", &TCounterSnapshot::DelayedIn},
    {"DelayedOut", &TCounterSnapshot::DelayedOut},
    {"DuplicatedIn", &TCounterSnapshot::DuplicatedIn},
    {"DuplicatedOut", &TCounterSnapshot::DuplicatedOut},
    {"ReorderedIn", &TCounterSnapshot::ReorderedIn},
    {"ReorderedOut", &TCounterSnapshot::ReorderedOut},
    {"CorruptedOut", &TCounterSnapshot::CorruptedOut},
    {"CorruptedIn", &TCounterSnapshot::CorruptedIn},
    {"KernelDroppedIn", &TCounterSnapshot::KernelDroppedIn},
    {"KernelDroppedOut", &TCounterSnapshot::KernelDroppedOut},
};

}  // namespace lagforge
