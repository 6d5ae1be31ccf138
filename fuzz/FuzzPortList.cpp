// The port blocking list parser on arbitrary text: it either refuses the
// text with one of its errors or builds a table of protocol sets.

#include "common/Errors.h"
#include "engine/PortBlocking.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace lagforge;
    static TPortBlocking blocking;
    try {
        blocking.ParsePortList(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const EConvertError&) {
    } catch (const EArgumentException&) {
    }
    // Refused or not, every entry is a set of the two protocols and the
    // count stays within the table (a sample of ports keeps runs fast).
    if (blocking.PortCount() > 65536)
        std::abort();
    for (std::uint32_t port = size % 7; port <= 0xFFFF; port += 4099) {
        if ((blocking.Ports(static_cast<std::uint16_t>(port)) & ~PortSetBoth) != 0)
            std::abort();
    }
    return 0;
}
