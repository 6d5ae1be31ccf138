// ReadFilterXml on arbitrary documents: it reads them or refuses them with a
// conversion error, and whatever it read saves and reads back unchanged.

#include "common/Errors.h"
#include "filter/Filter.h"
#include "filter/FilterXml.h"
#include "filter/Groups.h"

#include <cstdlib>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace lagforge;
    pugi::xml_document doc;
    if (!doc.load_buffer(data, size))
        return 0;
    TTrafficFilter filter;
    TGroupList groups;
    try {
        ReadFilterXml(doc.document_element(), filter, groups);
    } catch (const EConvertError&) {
        return 0;
    }

    pugi::xml_document saved;
    WriteFilterXml(filter, groups, saved.append_child("simulator-profile"));
    std::ostringstream text;
    saved.save(text, "  ", pugi::format_indent, pugi::encoding_utf8);
    pugi::xml_document loaded;
    if (!loaded.load_string(text.str().c_str()))
        std::abort();
    TTrafficFilter filterBack;
    TGroupList groupsBack;
    ReadFilterXml(loaded.document_element(), filterBack, groupsBack);
    if (!(filterBack == filter) || !(groupsBack == groups))
        std::abort();
    return 0;
}
