#pragma once
// Routing netlink, the kernel's own view of its interfaces: the link list
// with names, aliases, hardware addresses, MTUs and kinds, and the changes the
// backend makes to its own capture devices. One object is one socket in the
// network namespace of the thread that created it; it is not thread-safe.

#include "common/Fd.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct mnl_socket;
struct nlmsghdr;
struct nlattr;

namespace lagforge {

struct TLinkInfo {
    int Index = 0;
    std::string Name;
    std::string Alias;        // empty when none is set
    std::string Kind;         // "veth", "tun", "bridge" ... empty for hardware devices
    std::uint16_t Type = 0;   // ARPHRD_*
    std::uint32_t Flags = 0;  // IFF_*
    std::uint32_t Mtu = 0;
    std::uint8_t Mac[6] = {};  // zero unless the link has a 6-byte hardware address
};

// What SetLink changes; unset fields are left as they are.
struct TLinkChange {
    std::uint32_t Mtu = 0;            // 0: unchanged
    std::uint32_t TxQueueLength = 0;  // 0: unchanged
    std::uint32_t FlagsMask = 0;      // IFF_* bits to change
    std::uint32_t Flags = 0;          // their new values
};

class TRtnetlink {
public:
    TRtnetlink();
    ~TRtnetlink();
    TRtnetlink(const TRtnetlink&) = delete;
    TRtnetlink& operator=(const TRtnetlink&) = delete;

    // False when the socket could not be opened; OpenError() tells why (errno).
    bool Valid() const noexcept { return FSocket != nullptr; }
    int OpenError() const noexcept { return FOpenError; }

    // Every link of the namespace in the kernel's order. 0 or -errno.
    int DumpLinks(std::vector<TLinkInfo>& links);
    // One link by index (name null) or by name (index 0). -ENODEV when absent.
    int GetLink(int index, const char* name, TLinkInfo& link);
    int SetLink(int index, const TLinkChange& change);
    // Replaces the link's root qdisc by one of this kind without options
    // ("noqueue"). 0 or -errno.
    int ReplaceRootQdisc(int index, const char* kind);

    // Sends a request built in Buffer() and hands every reply message to
    // onMessage. Requests that change something must carry NLM_F_ACK.
    // 0 or -errno (the kernel's error for the request).
    int Request(nlmsghdr* request, const std::function<void(const nlmsghdr*)>& onMessage);
    // A request header at the start of the buffer, with the next sequence number.
    nlmsghdr* NewRequest(std::uint16_t type, std::uint16_t flags);
    // The socket's netlink port, to which the kernel addresses its replies.
    unsigned PortId() const noexcept { return FPortId; }

private:
    mnl_socket* FSocket = nullptr;
    int FOpenError = 0;
    unsigned FPortId = 0;
    unsigned FSeq = 0;
    std::vector<char> FBuffer;
};

// Callback of mnl_attr_parse and its nested and payload forms: files each
// attribute by its type in the table passed as data, an array of Max + 1
// entries. Types above Max (newer than the system's headers) are left out.
int CollectAttributeUpTo(const nlattr* attr, const nlattr** table, int max);
template <int Max> int CollectAttribute(const nlattr* attr, void* table)
{
    return CollectAttributeUpTo(attr, static_cast<const nlattr**>(table), Max);
}

// A non-blocking socket that becomes readable when any link of the namespace
// is added, changed or removed. The reader drains it and looks again.
class TLinkMonitor {
public:
    TLinkMonitor();
    bool Valid() const noexcept { return FFd.Valid(); }
    int Fd() const noexcept { return FFd.Get(); }
    // Discards every pending notification.
    void Drain() noexcept;

private:
    TFd FFd;
};

}  // namespace lagforge
