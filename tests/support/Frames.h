#pragma once
// Builders of Ethernet frames for tests: IPv4/IPv6 TCP and UDP, VLAN tags.

#include <cstdint>
#include <vector>

namespace lagforge::test {

using TBytes = std::vector<std::uint8_t>;

enum class TL4 : std::uint8_t { Tcp = 6, Udp = 17, Icmp = 1 };

struct TFrameSpec {
    TL4 Protocol = TL4::Udp;
    std::uint16_t SrcPort = 1234;
    std::uint16_t DstPort = 80;
    bool Ipv6 = false;
    int VlanTags = 0;              // 802.1Q tags in front of the EtherType
    int Ipv6Extension = -1;        // type of one extension header before the transport one (-1: none)
    std::size_t Length = 0;        // pad the frame to this length (0: no padding)
    std::uint8_t Fill = 0;         // byte used for padding
};

TBytes MakeFrame(const TFrameSpec& spec);

}  // namespace lagforge::test
