// StrToHWAddr on arbitrary text: the octets it reads print as twelve
// hexadecimal digits that read back, valid, to the same address.

#include "common/IPUtil.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace lagforge;
    THWAddr addr;
    const bool valid = StrToHWAddr(std::string_view(reinterpret_cast<const char*>(data), size), addr);
    const std::string text = HWAddrToStr(addr);
    THWAddr back;
    if (text.size() != 12 || !StrToHWAddr(text, back) || !(back == addr) || !(THWAddr::Create(text) == addr))
        std::abort();
    if (!valid && size == 0 && HWAddrToNumber(addr) != 0)
        std::abort();
    return 0;
}
