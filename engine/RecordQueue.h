#pragma once
// A first-in first-out queue of variable-length records, bounded by memory.
// Records lie one after the other in fixed-size chunks, so a record costs
// its own size (rounded up to 8 bytes) plus an 8-byte length word, not a
// fixed slot. A chunk emptied at the head is kept for reuse up to a spare
// allowance: a queue whose length moves within that allowance allocates
// nothing, and one that grows allocates one chunk per many records.
//
// Not thread-safe: the owner's lock guards it.

#include <cstddef>
#include <cstdint>

namespace lagforge {

class TRecordQueue {
public:
    static constexpr std::size_t DefaultChunkBytes = 64 * 1024;
    // Emptied chunks kept for reuse, in bytes.
    static constexpr std::size_t SpareBytes = 1024 * 1024;

    // maxBytes bounds the memory of the chunks in use; at least one chunk is
    // always allowed.
    explicit TRecordQueue(std::size_t maxBytes, std::size_t chunkBytes = DefaultChunkBytes);
    ~TRecordQueue();
    TRecordQueue(const TRecordQueue&) = delete;
    TRecordQueue& operator=(const TRecordQueue&) = delete;

    // Space for one record of `size` bytes at the tail, 8-byte aligned; the
    // record is part of the queue at once, so fill it before the owner's lock
    // is released. Null when the record would take the queue beyond its
    // bound, when it is larger than a chunk can hold, or when memory runs out.
    std::uint8_t* Append(std::size_t size) noexcept;
    // The oldest record, or null when the queue is empty; its size in *size.
    std::uint8_t* Front(std::size_t* size = nullptr) const noexcept;
    // Removes the oldest record. The queue must not be empty.
    void Pop() noexcept;
    void Clear() noexcept;

    bool Empty() const noexcept { return FCount == 0; }
    std::size_t Count() const noexcept { return FCount; }
    // Memory of the chunks that hold records (spare chunks not included).
    std::size_t MemoryBytes() const noexcept { return FChunksInUse * FChunkBytes; }
    std::size_t MaxBytes() const noexcept { return FMaxBytes; }
    // The largest record a chunk can hold.
    std::size_t MaxRecordSize() const noexcept;

private:
    struct TChunk {
        TChunk* Next;
        std::size_t Used;  // bytes of Data() holding records
        std::uint8_t* Data() noexcept { return reinterpret_cast<std::uint8_t*>(this + 1); }
    };

    TChunk* NewChunk() noexcept;
    void Release(TChunk* chunk) noexcept;

    const std::size_t FChunkBytes;
    const std::size_t FMaxBytes;
    TChunk* FHead = nullptr;  // oldest chunk in use
    TChunk* FTail = nullptr;  // newest chunk in use
    std::size_t FHeadOffset = 0;
    std::size_t FCount = 0;
    std::size_t FChunksInUse = 0;
    TChunk* FSpare = nullptr;
    std::size_t FSpareCount = 0;
};

}  // namespace lagforge
