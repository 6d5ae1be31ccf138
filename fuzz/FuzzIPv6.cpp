// StrToIn6Addr on arbitrary text: whatever groups it reads, valid or not,
// print as a text that reads back, valid, to the same address.

#include "common/IPUtil.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace lagforge;
    TIn6_addr addr;
    StrToIn6Addr(std::string_view(reinterpret_cast<const char*>(data), size), addr);
    const std::string text = In6AddrToStr(addr);
    TIn6_addr back;
    if (!StrToIn6Addr(text, back) || !(back == addr) || In6AddrToStr(back) != text)
        std::abort();
    return 0;
}
