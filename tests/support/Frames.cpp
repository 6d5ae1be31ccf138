/*
 * Builds a raw Ethernet frame from a TFrameSpec: twelve fixed address bytes, any 802.1Q tags, an
 * IPv4 or IPv6 header that is zero apart from version and protocol, an optional IPv6 extension
 * header, and then a transport header that carries only the two ports.
 */
#include "tests/support/Frames.h"

namespace lagforge::test {

TBytes MakeFrame(const TFrameSpec& spec)
{
    TBytes f = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01};
    for (int i = 0; i < spec.VlanTags; ++i) {
        f.insert(f.end(), {0x81, 0x00, 0x00, 0x64});
    }
    const auto l4 = static_cast<std::uint8_t>(spec.Protocol);
    if (!spec.Ipv6) {
        f.insert(f.end(), {0x08, 0x00});
        TBytes ip(20, 0);
        ip[0] = 0x45;
        ip[9] = l4;
        f.insert(f.end(), ip.begin(), ip.end());
    } else {
        f.insert(f.end(), {0x86, 0xDD});
        TBytes ip(40, 0);
        ip[0] = 0x60;
        ip[6] = spec.Ipv6Extension >= 0 ? static_cast<std::uint8_t>(spec.Ipv6Extension) : l4;
        f.insert(f.end(), ip.begin(), ip.end());
        if (spec.Ipv6Extension >= 0) {
            TBytes ext(8, 0);
            ext[0] = l4;
            f.insert(f.end(), ext.begin(), ext.end());
        }
    }
    // ICMP gets the same 8 bytes as UDP, so a default IPv4 UDP frame is 14 + 20 + 8 = 42 bytes.
    TBytes transport(spec.Protocol == TL4::Tcp ? 20 : 8, 0);
    transport[0] = static_cast<std::uint8_t>(spec.SrcPort >> 8);
    transport[1] = static_cast<std::uint8_t>(spec.SrcPort);
    transport[2] = static_cast<std::uint8_t>(spec.DstPort >> 8);
    transport[3] = static_cast<std::uint8_t>(spec.DstPort);
    f.insert(f.end(), transport.begin(), transport.end());
    // Padding only ever grows the frame; a Length below the built size leaves the frame as it is.
    if (f.size() < spec.Length)
        f.resize(spec.Length, spec.Fill);
    return f;
}

}  // namespace lagforge::test
