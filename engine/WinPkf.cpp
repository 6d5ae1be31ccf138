/*
 * Bounds-checked helpers over the driver records: a packet copy clamped to one Ethernet frame, and
 * an adapter count checked against the list's capacity.
 */
#include "engine/WinPkf.h"

#include <cstring>

namespace lagforge {

void CopyPacketBuffer(TPacketBuffer& dst, const TPacketBuffer& src) noexcept
{
    // A claimed Length of 2000 copies 52 header bytes plus 1514, so the copy never passes the end
    // of either buffer.
    const std::size_t frame = src.Length < MaxEtherFrame ? src.Length : MaxEtherFrame;
    std::memcpy(&dst, &src, PacketHeaderSize + frame);
}

int TrustedAdapterCount(const TAdapterList& list) noexcept
{
    return list.Count <= MaxAdapters ? static_cast<int>(list.Count) : -1;
}

}  // namespace lagforge
