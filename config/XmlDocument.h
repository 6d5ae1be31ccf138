#pragma once
// The XML documents the configuration writes and reads (profiles and the
// settings file) are set up, saved and parsed alike.

#include <pugixml.hpp>
#include <sstream>
#include <string>

namespace lagforge {

// Line ends are kept as written, and a value made only of blanks is kept, so
// every text that was saved reads back as it was.
inline constexpr unsigned XmlParseFlags = (pugi::parse_default | pugi::parse_ws_pcdata_single) & ~pugi::parse_eol;

// A document holding only the declaration (version 1.0, UTF-8); the caller
// appends the root element.
inline pugi::xml_document NewDocument()
{
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version").set_value("1.0");
    decl.append_attribute("encoding").set_value("utf-8");
    return doc;
}

// The document as UTF-8 text, indented by two blanks a level.
inline std::string SaveDocument(const pugi::xml_document& doc)
{
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
    return out.str();
}

}  // namespace lagforge
