/*
 * Implements the chunked record queue. Append writes a length word at the tail chunk's Used offset
 * and reserves the record rounded to 8 bytes, chaining a new chunk when it does not fit; Front and
 * Pop read the length word at FHeadOffset in the head chunk. NewChunk and Release recycle chunks
 * through the spare list, and FChunksInUse against FMaxBytes bounds growth.
 */
#include "engine/RecordQueue.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace lagforge {

namespace {

constexpr std::size_t LengthWord = 8;

constexpr std::size_t RoundUp8(std::size_t n) noexcept
{
    return (n + 7) & ~std::size_t{7};
}

}  // namespace

// The chunk size is rounded up to 8 and made large enough for the header, one length word and one
// 8-byte record.
TRecordQueue::TRecordQueue(std::size_t maxBytes, std::size_t chunkBytes)
    : FChunkBytes(std::max(RoundUp8(chunkBytes), sizeof(TChunk) + 2 * LengthWord)),
      FMaxBytes(std::max(maxBytes, FChunkBytes))
{
    static_assert(sizeof(TChunk) % 8 == 0, "records start 8-byte aligned");
}

TRecordQueue::~TRecordQueue()
{
    Clear();
    while (FSpare) {
        TChunk* next = FSpare->Next;
        ::operator delete(FSpare, std::align_val_t{alignof(std::max_align_t)});
        FSpare = next;
    }
}

std::size_t TRecordQueue::MaxRecordSize() const noexcept
{
    return FChunkBytes - sizeof(TChunk) - LengthWord;
}

TRecordQueue::TChunk* TRecordQueue::NewChunk() noexcept
{
    TChunk* chunk = FSpare;
    if (chunk) {
        FSpare = chunk->Next;
        --FSpareCount;
    } else {
        // Memory from this aligned new is freed with the matching aligned delete in Release and
        // the destructor.
        void* memory = ::operator new(FChunkBytes, std::align_val_t{alignof(std::max_align_t)}, std::nothrow);
        if (!memory)
            return nullptr;
        chunk = new (memory) TChunk;
    }
    chunk->Next = nullptr;
    chunk->Used = 0;
    ++FChunksInUse;
    return chunk;
}

void TRecordQueue::Release(TChunk* chunk) noexcept
{
    --FChunksInUse;
    // With the default 64 KiB chunks and 1 MiB of SpareBytes, a chunk is kept while fewer than 16
    // are spare, so at most 16 are.
    if (FSpareCount * FChunkBytes < SpareBytes) {
        chunk->Next = FSpare;
        FSpare = chunk;
        ++FSpareCount;
    } else {
        ::operator delete(chunk, std::align_val_t{alignof(std::max_align_t)});
    }
}

std::uint8_t* TRecordQueue::Append(std::size_t size) noexcept
{
    if (size > MaxRecordSize())
        return nullptr;
    // Example: a 13-byte record takes 8 + 16 = 24 bytes.
    const std::size_t need = LengthWord + RoundUp8(size);
    const std::size_t room = FChunkBytes - sizeof(TChunk);
    // A record never spans chunks: when it does not fit, the tail's leftover bytes stay unused.
    if (!FTail || FTail->Used + need > room) {
        if ((FChunksInUse + 1) * FChunkBytes > FMaxBytes)
            return nullptr;
        TChunk* chunk = NewChunk();
        if (!chunk)
            return nullptr;
        if (FTail)
            FTail->Next = chunk;
        else
            FHead = chunk;
        FTail = chunk;
    }
    std::uint8_t* record = FTail->Data() + FTail->Used;
    const std::uint64_t length = size;
    std::memcpy(record, &length, sizeof length);
    FTail->Used += need;
    ++FCount;
    return record + LengthWord;
}

std::uint8_t* TRecordQueue::Front(std::size_t* size) const noexcept
{
    if (FCount == 0)
        return nullptr;
    std::uint8_t* record = FHead->Data() + FHeadOffset;
    if (size) {
        std::uint64_t length;
        std::memcpy(&length, record, sizeof length);
        *size = static_cast<std::size_t>(length);
    }
    return record + LengthWord;
}

void TRecordQueue::Pop() noexcept
{
    std::uint64_t length;
    std::memcpy(&length, FHead->Data() + FHeadOffset, sizeof length);
    // Pop steps by the same rounded size Append reserved, so FHeadOffset stays on record
    // boundaries.
    FHeadOffset += LengthWord + RoundUp8(static_cast<std::size_t>(length));
    --FCount;
    if (FHeadOffset < FHead->Used)
        return;
    // The head chunk is used up: the only chunk is emptied in place, any
    // other goes back to the spares.
    if (FHead == FTail) {
        FHead->Used = 0;
    } else {
        TChunk* next = FHead->Next;
        Release(FHead);
        FHead = next;
    }
    FHeadOffset = 0;
}

void TRecordQueue::Clear() noexcept
{
    while (FHead) {
        TChunk* next = FHead->Next;
        Release(FHead);
        FHead = next;
    }
    FTail = nullptr;
    FHeadOffset = 0;
    FCount = 0;
}

}  // namespace lagforge
