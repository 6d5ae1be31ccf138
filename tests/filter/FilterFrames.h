#pragma once
// Crafted Ethernet frames for the filter tests: IPv4 and IPv6 with chosen
// addresses, MAC addresses, ports and 802.1Q tags, and a few non-IP frames.

#include "common/IPUtil.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace lagforge::test {

using TBytes = std::vector<std::uint8_t>;

inline constexpr THWBytes MacA = {0x02, 0, 0, 0, 0, 0x0A};
inline constexpr THWBytes MacB = {0x02, 0, 0, 0, 0, 0x0B};

inline TIPAddr Addr(const char* text)
{
    // StrToIPv4 sets the value even for 0.0.0.0 and 255.255.255.255, which
    // it calls invalid.
    std::uint32_t v4;
    TIn6_addr v6;
    if (StrToIn6Addr(text, v6))
        return TIPAddr::Create(v6);
    StrToIPv4(text, v4);
    return TIPAddr::Create(v4);
}

struct TIpFrame {
    const char* Src = "10.0.0.1";  // the family of Src decides IPv4 or IPv6
    const char* Dst = "10.0.0.2";
    std::uint8_t Protocol = 6;
    std::uint16_t SrcPort = 1234;
    std::uint16_t DstPort = 80;
    THWBytes SrcMac = MacA;
    THWBytes DstMac = MacB;
    std::vector<std::uint16_t> Tags;  // tag control values, outer first, each behind 0x8100
    int Ipv6Extension = -1;           // next header of one 8-octet extension header before the transport one
    int Ihl = 5;                      // IPv4 header length in 32-bit words
};

inline void Put16(TBytes& f, std::uint16_t v)
{
    f.push_back(static_cast<std::uint8_t>(v >> 8));
    f.push_back(static_cast<std::uint8_t>(v));
}

inline TBytes EthernetHeader(const THWBytes& dst, const THWBytes& src, const std::vector<std::uint16_t>& tags,
                             std::uint16_t etherType)
{
    TBytes f(dst.begin(), dst.end());
    f.insert(f.end(), src.begin(), src.end());
    for (const std::uint16_t tci : tags) {
        Put16(f, 0x8100);
        Put16(f, tci);
    }
    Put16(f, etherType);
    return f;
}

inline TBytes IpFrame(const TIpFrame& spec)
{
    const TIPAddr src = Addr(spec.Src);
    const TIPAddr dst = Addr(spec.Dst);
    TBytes f = EthernetHeader(spec.DstMac, spec.SrcMac, spec.Tags, src.Ver == atIPv4 ? 0x0800 : 0x86DD);
    if (src.Ver == atIPv4) {
        TBytes ip(static_cast<std::size_t>(spec.Ihl) * 4, 0);
        ip[0] = static_cast<std::uint8_t>(0x40 | spec.Ihl);
        ip[8] = 64;
        ip[9] = spec.Protocol;
        const auto* s = reinterpret_cast<const std::uint8_t*>(&src.V4Addr);
        const auto* d = reinterpret_cast<const std::uint8_t*>(&dst.V4Addr);
        std::copy(s, s + 4, ip.begin() + 12);
        std::copy(d, d + 4, ip.begin() + 16);
        f.insert(f.end(), ip.begin(), ip.end());
    } else {
        TBytes ip(40, 0);
        ip[0] = 0x60;
        ip[6] = spec.Ipv6Extension >= 0 ? static_cast<std::uint8_t>(spec.Ipv6Extension) : spec.Protocol;
        ip[7] = 64;
        std::copy(src.V6Addr.Bytes, src.V6Addr.Bytes + 16, ip.begin() + 8);
        std::copy(dst.V6Addr.Bytes, dst.V6Addr.Bytes + 16, ip.begin() + 24);
        f.insert(f.end(), ip.begin(), ip.end());
        if (spec.Ipv6Extension >= 0) {
            TBytes ext(8, 0);
            ext[0] = spec.Protocol;
            f.insert(f.end(), ext.begin(), ext.end());
        }
    }
    Put16(f, spec.SrcPort);
    Put16(f, spec.DstPort);
    f.resize(f.size() + 16, 0);  // rest of a transport header
    return f;
}

inline TBytes ArpFrame()
{
    TBytes f = EthernetHeader({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, MacA, {}, 0x0806);
    const std::uint8_t arp[28] = {0, 1, 8, 0, 6, 4, 0, 1, 2, 0, 0, 0, 0, 0x0A, 10, 0, 0, 1};
    f.insert(f.end(), arp, arp + sizeof arp);
    return f;
}

inline TBytes OtherFrame(std::uint16_t etherType, std::initializer_list<std::uint16_t> tags = {})
{
    TBytes f = EthernetHeader(MacB, MacA, tags, etherType);
    f.resize(f.size() + 46, 0);
    return f;
}

}  // namespace lagforge::test
