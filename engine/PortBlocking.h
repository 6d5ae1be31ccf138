#pragma once
// Port blocking: TCP and UDP packets whose source or destination port is
// listed are dropped. The list is the user's text ("135-139, u161, t445"),
// parsed into a table of protocol sets per port.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace lagforge {

enum TPortProtocol : std::uint8_t { ppTcp = 0, ppUdp = 1 };

// A set of TPortProtocol: bit 0 TCP, bit 1 UDP.
using TPortProtoSet = std::uint8_t;
inline constexpr TPortProtoSet PortSetTcp = 1u << ppTcp;
inline constexpr TPortProtoSet PortSetUdp = 1u << ppUdp;
inline constexpr TPortProtoSet PortSetBoth = PortSetTcp | PortSetUdp;

class TPortBlocking {
public:
    TPortBlocking();

    bool Enabled = false;

    // Replaces the table with the parsed text. Throws on the first bad item
    // (EConvertError "'%s' is not a valid integer value", EArgumentException
    // "%d is out of range" or "in ranges from must be less than to"); the
    // entries of the items before it stay.
    void ParsePortList(std::string_view text);

    // True when the frame is a TCP or UDP packet to or from a listed port of
    // its protocol. Reads nothing beyond length bytes; never throws.
    bool IsBlocked(const std::uint8_t* frame, std::uint32_t length) const noexcept;

    // Protocols listed for a port (0 when it has no entry).
    TPortProtoSet Ports(std::uint16_t port) const noexcept { return (*FPorts)[port]; }
    // Number of ports with an entry.
    std::uint32_t PortCount() const noexcept { return FPortCount; }

private:
    void Merge(std::uint16_t port, TPortProtoSet protocols) noexcept;

    // One byte per port: a flat table keeps the per-packet check to two
    // indexed reads, with ranges expanded once at parse time.
    std::unique_ptr<std::array<TPortProtoSet, 65536>> FPorts;
    std::uint32_t FPortCount = 0;
};

}  // namespace lagforge
