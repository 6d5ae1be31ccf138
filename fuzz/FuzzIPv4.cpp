// StrToIPv4 on arbitrary text: whatever value it gives prints as dotted
// decimal that reads back to the same value.

#include "common/IPUtil.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace lagforge;
    std::uint32_t value = 0;
    const bool valid = StrToIPv4(std::string_view(reinterpret_cast<const char*>(data), size), value);
    if (valid != (value != 0 && value != 0xFFFFFFFFu))
        std::abort();
    std::uint32_t back = 1;
    StrToIPv4(IPAddrToStr(TIPAddr::Create(value)), back);
    if (back != value)
        std::abort();
    return 0;
}
