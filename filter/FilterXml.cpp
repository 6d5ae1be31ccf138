#include "filter/FilterXml.h"

#include "common/Errors.h"
#include "common/IPUtil.h"
#include "common/Text.h"
#include "filter/Filter.h"
#include "filter/Groups.h"

#include <string>
#include <string_view>

namespace lagforge {

namespace {

// --- writing ---

void SetValue(pugi::xml_node parent, const char* name, const std::string& text)
{
    parent.append_child(name).text().set(text.c_str());
}

void WriteSpec(pugi::xml_node filter, const char* name, const TEndpointSpec& spec)
{
    pugi::xml_node side = filter.append_child(name);
    pugi::xml_node address = side.append_child("address");
    SetValue(address, "type", std::to_string(static_cast<int>(spec.AddrKind)));
    SetValue(address, "address-1", IPAddrToStr(spec.Addr1));
    SetValue(address, "address-2", IPAddrToStr(spec.Addr2));
    SetValue(address, "mac", HWAddrToStr(spec.HWAddr));
    SetValue(address, "groupid", std::to_string(spec.GroupId));
    pugi::xml_node port = side.append_child("port");
    SetValue(port, "type", std::to_string(static_cast<int>(spec.PortKind)));
    pugi::xml_node items = port.append_child("items");
    for (const std::uint16_t p : spec.Ports)
        SetValue(items, "item", std::to_string(p));
}

// --- reading ---

// Element text without surrounding blanks; empty when the element, or its
// parent, is missing.
std::string_view TextOf(pugi::xml_node node)
{
    return Trim(node.child_value());
}

// The named child's value as an integer; the default when it has none.
std::int32_t ReadInteger(pugi::xml_node parent, const char* name, std::int32_t fallback)
{
    const std::string_view text = TextOf(parent.child(name));
    return text.empty() ? fallback : StrToInt(text);
}

// An enumeration value. A value outside the enumeration is refused: the
// editor cannot show it and the matcher cannot interpret it, so a profile
// holding one was edited by hand and is reported rather than half-obeyed.
template <typename TEnum>
TEnum ReadEnum(pugi::xml_node parent, const char* name, std::uint8_t count, TEnum fallback, const std::string& path)
{
    const std::string_view text = TextOf(parent.child(name));
    if (text.empty())
        return fallback;
    const std::int32_t value = StrToInt(text);
    if (value < 0 || value >= count)
        throw EConvertError(
            Format("'%.*s' is not a valid value for \"%s\"", static_cast<int>(text.size()), text.data(), path.c_str()));
    return static_cast<TEnum>(value);
}

// A text with "." is IPv4 by the inet_addr rules (unreadable text gives
// 255.255.255.255); otherwise one with ":" is IPv6 (an invalid text keeps
// the groups read before the parse stopped). False for a text with neither.
bool ReadDottedOrColon(std::string_view text, TIPAddr& addr)
{
    if (text.find('.') != std::string_view::npos) {
        std::uint32_t v4;
        StrToIPv4(text, v4);
        addr = TIPAddr::Create(v4);
        return true;
    }
    if (text.find(':') != std::string_view::npos) {
        TIn6_addr v6;
        StrToIn6Addr(text, v6);
        addr = TIPAddr::Create(v6);
        return true;
    }
    return false;
}

// A filter address: as above, or else a decimal integer whose bytes, least
// significant first, are the octets of an IPv4 address. The default "0" is
// 0.0.0.0.
TIPAddr ReadAddress(pugi::xml_node parent, const char* name)
{
    std::string_view text = TextOf(parent.child(name));
    if (text.empty())
        text = "0";
    TIPAddr addr;
    if (ReadDottedOrColon(text, addr))
        return addr;
    const auto n = static_cast<std::uint32_t>(StrToInt(text));
    return TIPAddr::FromOctets(static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                               static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24));
}

// A missing side, "address" or "port" element reads as if every value below
// it were missing: pugixml's null nodes give no text.
void ReadSpec(pugi::xml_node filter, const char* name, TEndpointSpec& spec)
{
    const pugi::xml_node side = filter.child(name);
    const pugi::xml_node address = side.child("address");
    const std::string path = name;
    spec.AddrKind = ReadEnum(address, "type", AddrKindCount, akAny, path + "/address/type");
    spec.Addr1 = ReadAddress(address, "address-1");
    spec.Addr2 = ReadAddress(address, "address-2");
    const std::string_view mac = TextOf(address.child("mac"));
    spec.HWAddr = THWAddr::Create(mac.empty() ? std::string_view("000000000000") : mac);
    spec.GroupId = ReadInteger(address, "groupid", -1);

    const pugi::xml_node port = side.child("port");
    spec.Ports.clear();
    spec.PortKind = ReadEnum(port, "type", PortKindCount, pkAny, path + "/port/type");
    // Port items are kept as read, even when their number breaks the
    // invariant of the kind: the editor itself stores such lists for
    // protocols without ports, and the matcher fails a spec it cannot use.
    for (const pugi::xml_node item : port.child("items").children()) {
        if (item.type() != pugi::node_element)
            continue;
        const auto value = TryStrToInt(TextOf(item));
        spec.Ports.push_back(static_cast<std::uint16_t>(value ? *value : 0));
    }
}

}  // namespace

void WriteFilterXml(const TTrafficFilter& filter, const TGroupList& groups, pugi::xml_node root)
{
    pugi::xml_node groupsNode = root.append_child("groups");
    for (int i = 0; i < groups.Count(); ++i) {
        pugi::xml_node group = groupsNode.append_child("group");
        group.append_attribute("name").set_value(groups.Name(i).c_str());
        for (const TIPAddr& addr : groups.GetAddrList(i))
            SetValue(group, "item", IPAddrToStr(addr));
    }

    pugi::xml_node f = root.append_child("filter");
    SetValue(f, "enabled", std::to_string(static_cast<int>(filter.Scope)));
    SetValue(f, "protocol", std::to_string(static_cast<int>(filter.Protocol)));
    SetValue(f, "vlanid", std::to_string(filter.VlanId));
    WriteSpec(f, "source", filter.Source);
    WriteSpec(f, "destination", filter.Destination);
}

void ReadFilterXml(pugi::xml_node root, TTrafficFilter& filter, TGroupList& groups)
{
    groups.Clear();
    // Every element below "groups" is a group, whatever its name, and every
    // element below a group an address.
    for (const pugi::xml_node group : root.child("groups").children()) {
        if (group.type() != pugi::node_element)
            continue;
        TIPAddrList& addresses = groups.GetAddrList(groups.Add(group.attribute("name").value()));
        for (const pugi::xml_node item : group.children()) {
            if (item.type() != pugi::node_element)
                continue;
            TIPAddr addr;
            if (ReadDottedOrColon(TextOf(item), addr))
                addresses.Add(addr);
        }
    }

    const pugi::xml_node f = root.child("filter");
    if (!f)
        return;
    filter.Scope = ReadEnum(f, "enabled", FilterScopeCount, fsEverything, "enabled");
    filter.Protocol = ReadEnum(f, "protocol", FilterProtocolCount, fpAny, "protocol");
    // Stored in 16 bits as read: a VLAN id beyond 4095 matches no frame.
    filter.VlanId = static_cast<std::uint16_t>(ReadInteger(f, "vlanid", 0));
    ReadSpec(f, "source", filter.Source);
    ReadSpec(f, "destination", filter.Destination);
}

}  // namespace lagforge
