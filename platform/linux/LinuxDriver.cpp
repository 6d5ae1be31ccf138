#include "platform/linux/LinuxDriver.h"

#include "common/Errors.h"
#include "common/Event.h"
#include "platform/linux/InterfaceConfig.h"
#include "platform/linux/Netlink.h"

#include <arpa/inet.h>
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/capability.h>
#include <linux/ethtool.h>
#include <linux/filter.h>
#include <linux/if_addr.h>
#include <linux/if_ether.h>
#include <linux/if_tun.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <shared_mutex>
#include <string_view>

namespace lagforge {

namespace {

// Media of non-Ethernet links: dial-up (point-to-point) links and the rest
// (raw IP tunnels, InfiniBand ...). Only Ethernet adapters can be taken over.
constexpr std::uint32_t MediumWan = 3;
constexpr std::uint32_t MediumOther = 19;

// Frames too long for a packet buffer that a capture device's TAP holds
// before the kernel drops new ones.
constexpr std::uint32_t CaptureQueueLength = 4096;
// Send buffer of the give-back sockets: room for several full sender batches
// while the stack or the qdisc still holds earlier frames.
constexpr int SendBufferBytes = 8 << 20;
// How long a give-back send may wait for buffer space before the rest of
// its batch is dropped.
constexpr long SendTimeoutMicroseconds = 100'000;
// Where a frame too long for a packet buffer is read before it is passed on
// whole: the largest is a 64 KiB MTU plus Ethernet and VLAN headers.
constexpr std::size_t OverflowSize = MaxEtherFrame + 65536 + 64;

// The two capture devices of an adapter.
enum TSide : unsigned { sdIncoming = 0, sdOutgoing = 1 };

// What wakes the capture thread of a taken-over adapter: each capture
// device's packet socket (frames that fit a packet buffer) and TAP (longer
// ones), and the link monitor.
enum TPollSlot : unsigned {
    psIncoming = 0,
    psOutgoing = 1,
    psLongIncoming = 2,
    psLongOutgoing = 3,
    psLinks = 4,
    psCount = 5
};

// Classic socket filters that split a capture device's frames by length:
// those that fit a packet buffer go to its packet socket, read in batches;
// longer ones stay in the TAP's own queue.
constexpr sock_filter FitsBuffer[] = {
    {BPF_LD | BPF_W | BPF_LEN, 0, 0, 0},
    {BPF_JMP | BPF_JGT | BPF_K, 1, 0, MaxEtherFrame},
    {BPF_RET | BPF_K, 0, 0, 0x40000},  // all of it
    {BPF_RET | BPF_K, 0, 0, 0},        // none
};
constexpr sock_filter TooLongForBuffer[] = {
    {BPF_LD | BPF_W | BPF_LEN, 0, 0, 0},
    {BPF_JMP | BPF_JGT | BPF_K, 0, 1, MaxEtherFrame},
    {BPF_RET | BPF_K, 0, 0, 0x40000},
    {BPF_RET | BPF_K, 0, 0, 0},
};

sock_fprog Program(const sock_filter (&filter)[4])
{
    return {4, const_cast<sock_filter*>(filter)};
}

// Receive buffer of a capture device's packet socket: the room in front of
// the capture thread when it falls behind (about 4000 full-size frames).
constexpr int CaptureBufferBytes = 8 << 20;

std::string Quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

std::string DisappearedText(const std::string& name)
{
    return "The network adapter " + Quoted(name) + " has disappeared";
}

bool IsCaptureDevice(const TLinkInfo& link)
{
    return link.Kind == "tun" && link.Name.rfind(CaptureDevicePrefix, 0) == 0;
}

// The capture devices are named after the adapter they serve ("lfcapi1f"
// and "lfcapo1f" for interface index 0x1f), and a TAP lives exactly as long
// as the descriptor that made it. So the name is the adapter's lock: a
// second session, of this program or another, that tries to take a held
// adapter over finds the name taken before it has touched anything; and
// netlink filters on an adapter without its capture devices have lost
// their owner.
std::string CaptureDeviceName(char role, int adapterIndex)
{
    char name[IFNAMSIZ];
    std::snprintf(name, sizeof name, "%s%c%x", CaptureDevicePrefix, role, static_cast<unsigned>(adapterIndex));
    return name;
}

std::string InUseText(const std::string& name)
{
    return "The network adapter " + Quoted(name) + " is already in use by another emulation session";
}

std::uint32_t MediumOf(const TLinkInfo& link)
{
    if (link.Type == ARPHRD_ETHER)
        return NdisMedium802_3;
    if (link.Type == ARPHRD_PPP || (link.Flags & IFF_POINTOPOINT))
        return MediumWan;
    return MediumOther;
}

// Inode of the calling thread's network namespace (0 when unknown).
std::uint64_t CurrentNamespace()
{
    struct stat info {};
    if (::stat("/proc/thread-self/ns/net", &info) != 0)
        return 0;
    return info.st_ino;
}

std::string MissingCapabilities()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return {};
    const auto has = [&](unsigned cap) { return (data[cap / 32].effective & (1U << (cap % 32))) != 0; };
    std::string missing;
    const auto add = [&](const char* name) {
        if (!missing.empty())
            missing += ", ";
        missing += name;
    };
    if (!has(CAP_NET_ADMIN))
        add("CAP_NET_ADMIN");
    if (!has(CAP_NET_RAW))
        add("CAP_NET_RAW");
    if (!has(CAP_BPF) && !has(CAP_SYS_ADMIN))
        add("CAP_BPF");
    return missing;
}

// A packet socket bound to the adapter that receives nothing and sends with
// the given mark. 0 or errno.
int OpenSendSocket(int ifindex, std::uint32_t mark, TFd& out)
{
    TFd fd(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
    if (!fd.Valid())
        return errno;
    if (::setsockopt(fd.Get(), SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0)
        return errno;
    const int bytes = SendBufferBytes;
    if (::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    const timeval timeout{0, SendTimeoutMicroseconds};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = 0;  // bound for sending only
    address.sll_ifindex = ifindex;
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return errno;
    out = std::move(fd);
    return 0;
}

}  // namespace

// The take-over of one adapter. Members go in reverse order: the adapter's
// programs come off first, then the guards and the capture devices. Closing
// the sources takes them out of the adapter's readiness set.
struct TLinuxDriver::TCapture {
    TFd Taps[2];     // by TSide; non-blocking; hold only frames longer than a packet buffer
    TFd Sockets[2];  // by TSide; non-blocking packet sockets on the capture devices
    int TapIndexes[2] = {};
    TFd Programs[3];
    TAttachment Hooks[4];  // guard of each capture device, adapter egress, adapter ingress
    TLinkMonitor Monitor;
    std::unique_ptr<std::uint8_t[]> Overflow;
    mmsghdr Messages[PacketsPerBatch] = {};
    iovec Frames[PacketsPerBatch] = {};

    TCapture() : Overflow(std::make_unique_for_overwrite<std::uint8_t[]>(OverflowSize)) {}
    TCapture(const TCapture&) = delete;
    TCapture& operator=(const TCapture&) = delete;

    int SourceFd(unsigned slot) const noexcept
    {
        switch (slot) {
        case psIncoming:
        case psOutgoing:
            return Sockets[slot].Get();
        case psLongIncoming:
            return Taps[sdIncoming].Get();
        case psLongOutgoing:
            return Taps[sdOutgoing].Get();
        default:
            return Monitor.Fd();
        }
    }
};

struct TLinuxDriver::TAdapter {
    int Index = 0;
    std::string Name;
    std::uint8_t Mac[6] = {};           // Lock; as at the take-over
    std::atomic<int> BridgePartner{0};  // its index, or 0; reset at give-back

    // Give-back sockets: created at the first take-over, then fixed until
    // the driver goes, so the senders read them without a lock.
    TFd WireSocket;
    TFd StackSocket;
    std::atomic<int> WireFd{-1};
    std::atomic<int> StackFd{-1};
    std::atomic<bool> TakenOver{false};
    // Held shared by a give-back to the stack from its look at TakenOver
    // until its frames have passed the egress program, and exclusively by
    // the give-back of the adapter while it clears TakenOver: a frame for
    // the stack is either turned round by the program or not sent at all,
    // never sent to the wire after the program came off.
    std::shared_mutex StackSendLock;
    // Level-triggered epoll set of the capture sources while taken over,
    // linked to the packet event. Lives as long as the record, so an event
    // never holds a closed descriptor.
    TFd Readiness;

    std::mutex Lock;  // the capture side: everything below but the error
    TEvent* Event = nullptr;
    TFd PromiscSocket;
    std::unique_ptr<TCapture> Capture;
    bool Gone = false;
    std::uint64_t Drops[2] = {};  // by TSide; not yet reported by GetCaptureDrops

    std::mutex ErrorLock;
    std::string Error;

    void SetError(std::string text)
    {
        std::lock_guard guard(ErrorLock);
        Error = std::move(text);
    }
};

TLinuxDriver::TLinuxDriver() : TLinuxDriver(TOptions{}) {}

TLinuxDriver::TLinuxDriver(const TOptions& options) : FOptions(options)
{
    if (FOptions.ForceNetlinkAttach)
        FAttachMode = TAttachMode::Netlink;
}

TLinuxDriver::~TLinuxDriver()
{
    CloseFilterDriver(Handle);
}

std::string TLinuxDriver::OpenError() const
{
    std::lock_guard guard(FLock);
    return FOpenError;
}

void TLinuxDriver::Fail(const std::string& cause)
{
    FOpenError = cause;
    if (FOptions.Diagnostics)
        std::fprintf(FOptions.Diagnostics, "%s: the network driver cannot start: %s\n", program_invocation_short_name,
                     cause.c_str());
}

TDriverHandle TLinuxDriver::OpenFilterDriver(const char* /*instanceName*/)
{
    std::lock_guard guard(FLock);
    if (FOpen)
        return Handle;
    FOpenError.clear();

    const std::string missing = MissingCapabilities();
    if (!missing.empty()) {
        Fail("the process lacks " + missing +
             " (run it as root, or give it the capabilities with setcap cap_net_admin,cap_net_raw,cap_bpf+ep)");
        return 0;
    }
    {
        TFd tun(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
        if (!tun.Valid()) {
            const int code = errno;
            Fail(code == ENOENT || code == ENODEV || code == ENXIO
                     ? "the kernel has no TAP devices (/dev/net/tun: " + ErrorText(code) + ")"
                     : "/dev/net/tun cannot be opened: " + ErrorText(code));
            return 0;
        }
    }
    {
        TFd probe(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
        if (!probe.Valid()) {
            Fail("packet sockets are not available: " + ErrorText(errno));
            return 0;
        }
    }
    auto netlink = std::make_unique<TRtnetlink>();
    if (!netlink->Valid()) {
        Fail("routing netlink is not available: " + ErrorText(netlink->OpenError()));
        return 0;
    }
    libbpf_set_print(nullptr);
    const TMarks marks = RandomMarks();
    {
        int code = 0;
        std::string error;
        if (!LoadCaptureGuard(marks, code, error).Valid()) {
            Fail(code == EPERM || code == EACCES ? "loading eBPF programs is not permitted: " + error
                                                 : "the kernel refuses eBPF traffic-control programs: " + error);
            return 0;
        }
    }

    // Netlink filters a crashed run left behind would send the adapter's
    // traffic to capture devices that no longer exist. Those of a live
    // session, here or in another process, stay: its capture devices exist.
    std::vector<TLinkInfo> links;
    FRemovedStale = 0;
    if (netlink->DumpLinks(links) == 0)
        for (const TLinkInfo& link : links) {
            TLinkInfo owner;
            if (IsCaptureDevice(link) ||
                netlink->GetLink(0, CaptureDeviceName('i', link.Index).c_str(), owner) != -ENODEV)
                continue;
            FRemovedStale += RemoveStaleFilters(link.Index);
        }

    FNetlink = std::move(netlink);
    FMarks = marks;
    FNamespace = CurrentNamespace();
    FOpen = true;
    return Handle;
}

int TLinuxDriver::IsDriverLoaded(TDriverHandle driver)
{
    return Usable(driver);
}

bool TLinuxDriver::Usable(TDriverHandle driver) const noexcept
{
    return driver == Handle && FOpen.load(std::memory_order_acquire);
}

void TLinuxDriver::CloseFilterDriver(TDriverHandle driver)
{
    std::vector<TAdapter*> adapters;
    {
        std::lock_guard guard(FLock);
        if (driver != Handle || !FOpen)
            return;
        FOpen = false;
        for (const auto& adapter : FAdapters)
            adapters.push_back(adapter.get());
    }
    for (TAdapter* adapter : adapters) {
        std::lock_guard guard(adapter->Lock);
        GiveBack(*adapter);
        adapter->PromiscSocket.Reset();
        adapter->Event = nullptr;
    }
    std::lock_guard guard(FLock);
    FNetlink.reset();
}

int TLinuxDriver::GetTcpipBoundAdaptersInfo(TDriverHandle driver, TAdapterList* list)
{
    if (!list || !Usable(driver))
        return 0;
    std::lock_guard guard(FLock);
    std::vector<TLinkInfo> links;
    if (!FNetlink || FNetlink->DumpLinks(links) != 0)
        return 0;
    std::vector<const TLinkInfo*> chosen;
    for (const TLinkInfo& link : links)
        if (!(link.Flags & IFF_LOOPBACK) && !IsCaptureDevice(link))
            chosen.push_back(&link);
    if (chosen.size() > MaxAdapters) {
        // More interfaces than the list holds (containers): those a user
        // would choose first fill it, in the kernel's order: up before down,
        // with addresses before without, physical before virtual. The IPv6
        // link-local address every interface that is up has does not count.
        std::set<int> addressed;
        nlmsghdr* request = FNetlink->NewRequest(RTM_GETADDR, NLM_F_DUMP);
        static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(request, sizeof(ifaddrmsg)))->ifa_family = AF_UNSPEC;
        FNetlink->Request(request, [&](const nlmsghdr* message) {
            if (message->nlmsg_type != RTM_NEWADDR || mnl_nlmsg_get_payload_len(message) < sizeof(ifaddrmsg))
                return;
            const auto* address = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(message));
            if (address->ifa_scope < RT_SCOPE_LINK)
                addressed.insert(static_cast<int>(address->ifa_index));
        });
        const auto rank = [&](const TLinkInfo* link) {
            return ((link->Flags & IFF_UP) ? 0 : 4) + (addressed.count(link->Index) ? 0 : 2) +
                   (link->Kind.empty() ? 0 : 1);
        };
        std::stable_sort(chosen.begin(), chosen.end(),
                         [&](const TLinkInfo* a, const TLinkInfo* b) { return rank(a) < rank(b); });
        chosen.resize(MaxAdapters);
        std::sort(chosen.begin(), chosen.end());  // pointers into `links`: the kernel's order
    }
    std::memset(list, 0, sizeof *list);
    std::uint32_t n = 0;
    for (const TLinkInfo* entry : chosen) {
        const TLinkInfo& link = *entry;
        const std::size_t length = std::min(link.Name.size(), AdapterNameSize - 1);
        std::memcpy(list->Names[n], link.Name.data(), length);
        list->Handles[n] = static_cast<TAdapterHandle>(link.Index);
        list->Media[n] = MediumOf(link);
        std::memcpy(list->MacAddresses[n], link.Mac, sizeof link.Mac);
        list->Mtus[n] = static_cast<std::uint16_t>(std::min<std::uint32_t>(link.Mtu, 0xFFFF));
        FListedNames[link.Index] = link.Name;
        ++n;
    }
    list->Count = n;
    return 1;
}

int TLinuxDriver::IsNdiswanIp(const char*)
{
    return 0;
}

int TLinuxDriver::IsNdiswanIpv6(const char*)
{
    return 0;
}

int TLinuxDriver::IsNdiswanBh(const char*)
{
    return 0;
}

int TLinuxDriver::ConvertWindows2000AdapterName(const char*, char*, std::uint32_t)
{
    return 0;
}

int TLinuxDriver::GetAdapterByName(TDriverHandle driver, const char* name, TAdapterHandle* adapter, std::uint8_t* mac)
{
    if (!name || !adapter || !mac || !Usable(driver))
        return 0;
    std::lock_guard guard(FLock);
    TLinkInfo link;
    if (!FNetlink || FNetlink->GetLink(0, name, link) != 0 || (link.Flags & IFF_LOOPBACK) || IsCaptureDevice(link))
        return 0;
    *adapter = static_cast<TAdapterHandle>(link.Index);
    std::memcpy(mac, link.Mac, sizeof link.Mac);
    FListedNames[link.Index] = link.Name;
    return 1;
}

bool TLinuxDriver::ConnectionName(const char* internalName, std::string& name)
{
    if (!internalName)
        return false;
    std::lock_guard guard(FLock);
    TLinkInfo link;
    if (!FNetlink || FNetlink->GetLink(0, internalName, link) != 0 || link.Alias.empty())
        return false;
    name = link.Alias;
    return true;
}

bool TLinuxDriver::TakenOver(TAdapterHandle handle) const noexcept
{
    const TAdapter* adapter = Find(handle);
    return adapter && adapter->TakenOver.load(std::memory_order_acquire);
}

TLinuxDriver::TAdapter* TLinuxDriver::Find(TAdapterHandle handle) const noexcept
{
    const int count = FTableCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        TAdapter* adapter = FTable[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
        if (static_cast<TAdapterHandle>(adapter->Index) == handle)
            return adapter;
    }
    return nullptr;
}

TLinuxDriver::TAdapter* TLinuxDriver::PresentAdapter(TAdapterHandle handle)
{
    TAdapter* adapter = FindOrCreate(handle);
    if (adapter && !LinkExists(adapter->Index)) {
        adapter->SetError(DisappearedText(adapter->Name));
        return nullptr;
    }
    return adapter;
}

TLinuxDriver::TAdapter* TLinuxDriver::FindOrCreate(TAdapterHandle handle)
{
    if (TAdapter* adapter = Find(handle))
        return adapter;
    if (handle == 0 || handle > static_cast<TAdapterHandle>(INT_MAX))
        return nullptr;
    std::lock_guard guard(FLock);
    if (TAdapter* adapter = Find(handle))
        return adapter;
    const int index = static_cast<int>(handle);
    TLinkInfo link;
    if (!FNetlink || FNetlink->GetLink(index, nullptr, link) != 0) {
        // An adapter of the list that has gone since still gets a record,
        // to hold the reason its calls fail.
        const auto listed = FListedNames.find(index);
        if (listed == FListedNames.end())
            return nullptr;
        link.Name = listed->second;
    }
    const int count = FTableCount.load(std::memory_order_relaxed);
    if (count == MaxAdapterRecords)
        return nullptr;
    auto adapter = std::make_unique<TAdapter>();
    adapter->Index = index;
    adapter->Name = link.Name;
    adapter->Readiness = TFd(::epoll_create1(EPOLL_CLOEXEC));
    if (!adapter->Readiness.Valid())
        return nullptr;
    TAdapter* raw = adapter.get();
    FAdapters.push_back(std::move(adapter));
    FTable[static_cast<std::size_t>(count)].store(raw, std::memory_order_relaxed);
    FTableCount.store(count + 1, std::memory_order_release);
    return raw;
}

bool TLinuxDriver::LinkExists(int index)
{
    std::lock_guard guard(FLock);
    TLinkInfo link;
    if (!FNetlink)
        return false;
    const int result = FNetlink->GetLink(index, nullptr, link);
    // Only a definite "no such device" counts as gone.
    return result != -ENODEV;
}

int TLinuxDriver::GetAdapterError(TDriverHandle driver, TAdapterHandle handle, char* text, std::uint32_t size)
{
    if (driver != Handle)
        return 0;
    TAdapter* adapter = Find(handle);
    if (!adapter)
        return 0;
    std::lock_guard guard(adapter->ErrorLock);
    if (adapter->Error.empty())
        return 0;
    if (text && size > 0) {
        const std::size_t length = std::min<std::size_t>(adapter->Error.size(), size - 1);
        std::memcpy(text, adapter->Error.data(), length);
        text[length] = '\0';
    }
    return 1;
}

int TLinuxDriver::SetPacketEvent(TDriverHandle driver, TAdapterHandle handle, TEvent* event)
{
    if (!Usable(driver))
        return 0;
    if (!event) {
        TAdapter* adapter = Find(handle);
        if (adapter) {
            std::lock_guard guard(adapter->Lock);
            if (adapter->Event)
                adapter->Event->LinkSource(-1);
            adapter->Event = nullptr;
        }
        return 1;
    }
    TAdapter* adapter = PresentAdapter(handle);
    if (!adapter)
        return 0;
    std::lock_guard guard(adapter->Lock);
    if (adapter->Event && adapter->Event != event)
        adapter->Event->LinkSource(-1);
    adapter->Event = event;
    // The set is empty until the adapter is taken over, and readable
    // whenever one of its capture sources is.
    event->LinkSource(adapter->Readiness.Get());
    return 1;
}

int TLinuxDriver::SetAdapterMode(TDriverHandle driver, const TAdapterModeRequest* mode)
{
    if (!mode || !Usable(driver))
        return 0;
    if (mode->Flags == MSTCP_FLAG_PASS_THROUGH) {
        TAdapter* adapter = Find(mode->Adapter);
        if (adapter) {
            std::lock_guard guard(adapter->Lock);
            GiveBack(*adapter);
        }
        return 1;
    }
    TAdapter* adapter = FindOrCreate(mode->Adapter);
    if (!adapter)
        return 0;
    if (mode->Flags != MSTCP_FLAG_TUNNEL) {
        adapter->SetError("Only full tunnel mode (3) and pass-through (0) are supported");
        return 0;
    }
    std::lock_guard guard(adapter->Lock);
    if (adapter->Capture)
        return 1;
    return TakeOver(*adapter);
}

namespace {

// Makes the device carry 802.1Q and 802.1ad tags inside the frame bytes.
// A frame received tagged has its tag held beside the frame (the kernel's
// VLAN acceleration); a device that keeps "tx-vlan-hw-insert" passes it on
// that way, so its packet sockets would read the frame without the tag and
// the socket filters would measure it 4 bytes short. Without the feature
// the kernel puts the tag back into the frame before anyone sees it.
// 0 or errno.
int TurnOffTagOffload(const std::string& name)
{
    TFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid())
        return errno;
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name.c_str());
    const auto ethtool = [&](void* data) {
        request.ifr_data = static_cast<char*>(data);
        return ::ioctl(fd.Get(), SIOCETHTOOL, &request) < 0 ? errno : 0;
    };

    // The feature bits are numbered by the kernel's list of feature names.
    std::uint64_t setsBuffer[(sizeof(ethtool_sset_info) + sizeof(std::uint32_t) + 7) / 8] = {};
    auto* sets = reinterpret_cast<ethtool_sset_info*>(setsBuffer);
    sets->cmd = ETHTOOL_GSSET_INFO;
    sets->sset_mask = 1ULL << ETH_SS_FEATURES;
    if (const int code = ethtool(sets); code != 0)
        return code;
    if (!(sets->sset_mask & (1ULL << ETH_SS_FEATURES)) || sets->data[0] == 0)
        return EOPNOTSUPP;
    const std::uint32_t count = sets->data[0];
    std::vector<std::uint64_t> namesBuffer((sizeof(ethtool_gstrings) + std::size_t{count} * ETH_GSTRING_LEN + 7) / 8);
    auto* names = reinterpret_cast<ethtool_gstrings*>(namesBuffer.data());
    names->cmd = ETHTOOL_GSTRINGS;
    names->string_set = ETH_SS_FEATURES;
    names->len = count;
    if (const int code = ethtool(names); code != 0)
        return code;
    std::vector<std::uint32_t> bits;
    for (std::uint32_t i = 0; i < count; ++i) {
        const char* feature = reinterpret_cast<const char*>(names->data) + std::size_t{i} * ETH_GSTRING_LEN;
        const std::string_view text(feature, strnlen(feature, ETH_GSTRING_LEN));
        if (text == "tx-vlan-hw-insert" || text == "tx-vlan-stag-hw-insert")
            bits.push_back(i);
    }

    const std::uint32_t blocks = (count + 31) / 32;
    std::vector<std::uint64_t> setBuffer(
        (sizeof(ethtool_sfeatures) + std::size_t{blocks} * sizeof(ethtool_set_features_block) + 7) / 8);
    auto* change = reinterpret_cast<ethtool_sfeatures*>(setBuffer.data());
    change->cmd = ETHTOOL_SFEATURES;
    change->size = blocks;
    for (const std::uint32_t bit : bits)
        change->features[bit / 32].valid |= 1U << (bit % 32);  // requested: off
    if (const int code = ethtool(change); code != 0)
        return code;

    // The request may be accepted and yet not take effect: look again.
    std::vector<std::uint64_t> getBuffer(
        (sizeof(ethtool_gfeatures) + std::size_t{blocks} * sizeof(ethtool_get_features_block) + 7) / 8);
    auto* state = reinterpret_cast<ethtool_gfeatures*>(getBuffer.data());
    state->cmd = ETHTOOL_GFEATURES;
    state->size = blocks;
    if (const int code = ethtool(state); code != 0)
        return code;
    for (const std::uint32_t bit : bits)
        if (state->features[bit / 32].active & (1U << (bit % 32)))
            return EOPNOTSUPP;
    return 0;
}

// Creates one capture device: a TAP without offloads (so the kernel hands
// it only wire-size frames with complete checksums), up, without ARP or
// IPv6, so the stack never sends on it, and the packet socket that reads
// what is sent on it. 0 or errno.
// EBUSY: the device exists (the adapter is held).
int CreateCaptureDevice(TRtnetlink& netlink, char role, int adapterIndex, std::uint32_t mtu, TFd& fd, TFd& socket,
                        int& index)
{
    TFd tap(::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!tap.Valid())
        return errno;
    ifreq request{};
    // Exclusive: never attach to a device that exists.
    request.ifr_flags = static_cast<short>(IFF_TAP | IFF_NO_PI | IFF_TUN_EXCL);
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", CaptureDeviceName(role, adapterIndex).c_str());
    if (::ioctl(tap.Get(), TUNSETIFF, &request) != 0)
        return errno;
    const sock_fprog tooLong = Program(TooLongForBuffer);
    if (::ioctl(tap.Get(), TUNATTACHFILTER, &tooLong) != 0)
        return errno;
    const std::string name(request.ifr_name, strnlen(request.ifr_name, sizeof request.ifr_name));
    TLinkInfo link;
    if (const int result = netlink.GetLink(0, name.c_str(), link); result != 0)
        return -result;
    DisableIPv6(name);
    if (const int code = TurnOffTagOffload(name); code != 0)
        return code;
    TLinkChange change;
    change.Mtu = mtu;
    change.TxQueueLength = CaptureQueueLength;
    change.FlagsMask = IFF_UP | IFF_NOARP;
    change.Flags = IFF_UP | IFF_NOARP;
    if (const int result = netlink.SetLink(link.Index, change); result != 0)
        return -result;
    // Frames pass the device on their way to the packet socket and are never
    // queued for long: a queueing discipline would only add its work per
    // frame. Kernels that refuse keep their default.
    netlink.ReplaceRootQdisc(link.Index, "noqueue");

    // The filter goes on before the bind, so no long frame slips in.
    TFd reader(::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const sock_fprog fits = Program(FitsBuffer);
    const int bytes = CaptureBufferBytes;
    if (!reader.Valid() || ::setsockopt(reader.Get(), SOL_SOCKET, SO_ATTACH_FILTER, &fits, sizeof fits) != 0)
        return errno;
    if (::setsockopt(reader.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(reader.Get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = link.Index;
    if (::bind(reader.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return errno;
    fd = std::move(tap);
    socket = std::move(reader);
    index = link.Index;
    return 0;
}

}  // namespace

bool TLinuxDriver::TakeOver(TAdapter& adapter)
{
    const std::string name = Quoted(adapter.Name);
    const auto fail = [&](const std::string& text) {
        adapter.SetError(text);
        return false;
    };
    if (CurrentNamespace() != FNamespace)
        return fail("The network adapter " + name +
                    " must be taken over from the network namespace the driver was opened in");

    auto capture = std::make_unique<TCapture>();
    {
        std::lock_guard guard(FLock);
        if (!FNetlink)
            return fail("The network driver is closed");
        TLinkInfo link;
        const int result = FNetlink->GetLink(adapter.Index, nullptr, link);
        if (result == -ENODEV)
            return fail(DisappearedText(adapter.Name));
        if (result != 0)
            return fail("The network adapter " + name + " cannot be examined: " + ErrorText(-result));
        if (link.Type != ARPHRD_ETHER)
            return fail("The network adapter " + name + " is not an Ethernet adapter");
        std::memcpy(adapter.Mac, link.Mac, sizeof adapter.Mac);
        for (int side = 0; side < 2; ++side) {
            const int code =
                CreateCaptureDevice(*FNetlink, side == sdIncoming ? 'i' : 'o', adapter.Index, link.Mtu,
                                    capture->Taps[side], capture->Sockets[side], capture->TapIndexes[side]);
            if (code == EBUSY)
                return fail(InUseText(adapter.Name));
            if (code != 0)
                return fail("Cannot create a capture device: " + ErrorText(code));
        }
    }
    // The capture devices' own arrival is no news. Whatever happens to the
    // adapter from here on stays in the monitor's queue, so the first read
    // after the take-over looks at it: an adapter deleted while the
    // programs were being attached is noticed like any other.
    if (!capture->Monitor.Valid())
        return fail("Cannot watch the network adapters: " + ErrorText(errno));
    capture->Monitor.Drain();

    if (!adapter.WireSocket.Valid()) {
        TFd wire, stack;
        int code = OpenSendSocket(adapter.Index, FMarks.Wire, wire);
        if (code == 0)
            code = OpenSendSocket(adapter.Index, FMarks.Stack, stack);
        if (code != 0)
            return fail("Cannot open a packet socket on " + name + ": " + ErrorText(code));
        adapter.WireFd.store(wire.Get(), std::memory_order_release);
        adapter.StackFd.store(stack.Get(), std::memory_order_release);
        adapter.WireSocket = std::move(wire);
        adapter.StackSocket = std::move(stack);
    }

    int code = 0;
    std::string error;
    capture->Programs[0] = LoadCaptureGuard(FMarks, code, error);
    if (capture->Programs[0].Valid())
        capture->Programs[1] = LoadAdapterIngress(FMarks, capture->TapIndexes[sdIncoming], code, error);
    if (capture->Programs[1].Valid())
        capture->Programs[2] = LoadAdapterEgress(FMarks, adapter.Index, capture->TapIndexes[sdOutgoing], code, error);
    if (!capture->Programs[2].Valid())
        return fail("Cannot load the traffic-control programs: " + error);

    // Guards first, so that nothing unmarked ever reaches a capture device;
    // then the adapter's egress and ingress.
    const struct {
        int Index;
        THook Hook;
        int Program;
    } hooks[4] = {
        {capture->TapIndexes[sdIncoming], THook::Egress, capture->Programs[0].Get()},
        {capture->TapIndexes[sdOutgoing], THook::Egress, capture->Programs[0].Get()},
        {adapter.Index, THook::Egress, capture->Programs[2].Get()},
        {adapter.Index, THook::Ingress, capture->Programs[1].Get()},
    };
    for (int i = 0; i < 4; ++i) {
        const TAttachMode mode = FAttachMode.load();
        int result = capture->Hooks[i].Attach(hooks[i].Index, hooks[i].Hook, hooks[i].Program, mode);
        if (result != 0 && mode == TAttachMode::Tcx && IsTcxMissing(result)) {
            FAttachMode = TAttachMode::Netlink;
            result = capture->Hooks[i].Attach(hooks[i].Index, hooks[i].Hook, hooks[i].Program, TAttachMode::Netlink);
        }
        if (result == -ENODEV && i >= 2)
            return fail(DisappearedText(adapter.Name));
        if (result != 0)
            return fail("Cannot attach the traffic-control programs to " + name + ": " + ErrorText(-result));
    }
    if (FOptions.AfterAttach)
        FOptions.AfterAttach();

    for (unsigned slot = 0; slot < psCount; ++slot) {
        epoll_event interest{};
        interest.events = EPOLLIN;
        interest.data.u32 = slot;
        if (::epoll_ctl(adapter.Readiness.Get(), EPOLL_CTL_ADD, capture->SourceFd(slot), &interest) != 0)
            return fail("Cannot wait for packets: " + ErrorText(errno));
    }

    adapter.Capture = std::move(capture);
    adapter.Gone = false;
    adapter.SetError({});
    adapter.TakenOver.store(true, std::memory_order_release);
    return true;
}

void TLinuxDriver::GiveBack(TAdapter& adapter) noexcept
{
    {
        std::lock_guard sends(adapter.StackSendLock);
        adapter.TakenOver.store(false, std::memory_order_release);
    }
    CollectDrops(adapter);
    adapter.BridgePartner.store(0, std::memory_order_relaxed);
    adapter.Capture.reset();
}

void TLinuxDriver::CollectDrops(TAdapter& adapter) noexcept
{
    if (!adapter.Capture)
        return;
    for (unsigned side = 0; side < 2; ++side) {
        // The kernel's struct tpacket_stats (its header clashes with the C library's).
        struct {
            unsigned Packets;
            unsigned Drops;
        } stats{};
        socklen_t length = sizeof stats;
        if (::getsockopt(adapter.Capture->Sockets[side].Get(), SOL_PACKET, PACKET_STATISTICS, &stats, &length) == 0)
            adapter.Drops[side] += stats.Drops;
    }
}

int TLinuxDriver::SetBridgePartner(TDriverHandle driver, TAdapterHandle handle, TAdapterHandle partner)
{
    if (!Usable(driver) || partner > static_cast<TAdapterHandle>(INT_MAX))
        return 0;
    TAdapter* adapter = Find(handle);
    if (!adapter || (partner != 0 && !FindOrCreate(partner)))
        return 0;
    std::lock_guard guard(adapter->Lock);
    if (!adapter->Capture)
        return 0;
    adapter->BridgePartner.store(static_cast<int>(partner), std::memory_order_relaxed);
    return 1;
}

int TLinuxDriver::GetCaptureDrops(TDriverHandle driver, TAdapterHandle handle, std::uint64_t* incoming,
                                  std::uint64_t* outgoing)
{
    if (incoming)
        *incoming = 0;
    if (outgoing)
        *outgoing = 0;
    if (driver != Handle)
        return 0;
    TAdapter* adapter = Find(handle);
    if (!adapter)
        return 0;
    std::lock_guard guard(adapter->Lock);
    CollectDrops(*adapter);
    if (incoming)
        *incoming = adapter->Drops[sdIncoming];
    if (outgoing)
        *outgoing = adapter->Drops[sdOutgoing];
    adapter->Drops[sdIncoming] = adapter->Drops[sdOutgoing] = 0;
    return 1;
}

void TLinuxDriver::Poll(TAdapter& adapter, bool (&readable)[2]) noexcept
{
    TCapture& capture = *adapter.Capture;
    epoll_event events[psCount];
    const int ready = ::epoll_wait(adapter.Readiness.Get(), events, psCount, 0);
    bool linksChanged = false;
    readable[sdIncoming] = readable[sdOutgoing] = false;
    for (int i = 0; i < ready; ++i) {
        const std::uint32_t slot = events[i].data.u32;
        if (slot == psIncoming || slot == psOutgoing)
            readable[slot] = true;
        if (slot == psLongIncoming || slot == psLongOutgoing) {
            const TSide side = slot == psLongIncoming ? sdIncoming : sdOutgoing;
            // A TAP reports an error once its device is gone (deleted by
            // somebody else); it would end every wait at once from then on.
            if ((events[i].events & (EPOLLERR | EPOLLHUP)) && !adapter.Gone) {
                adapter.Gone = true;
                adapter.SetError("The capture device of the network adapter " + Quoted(adapter.Name) +
                                 " has disappeared");
            }
            PassLongFrames(adapter, side);
        }
        linksChanged |= slot == psLinks;
    }
    if (linksChanged) {
        capture.Monitor.Drain();
        if (!adapter.Gone && !LinkExists(adapter.Index)) {
            adapter.Gone = true;
            adapter.SetError(DisappearedText(adapter.Name));
        }
    }
}

int TLinuxDriver::ReadPackets(TDriverHandle driver, TPacketBatch* batch)
{
    if (!batch)
        return 0;
    batch->PacketsDone = 0;
    if (!Usable(driver))
        return 0;
    TAdapter* adapter = Find(batch->Adapter);
    if (!adapter)
        return 0;
    std::lock_guard guard(adapter->Lock);
    TCapture* capture = adapter->Capture.get();
    if (!capture)
        return 0;

    // One look at every source instead of a read of each: most calls find
    // one direction waiting, or nothing (the call that ends a series).
    bool readable[2];
    Poll(*adapter, readable);
    const std::uint32_t wanted = std::min(batch->PacketsRequested, PacketsPerBatch);
    std::uint32_t n = 0;
    bool drained[2] = {!readable[sdIncoming], !readable[sdOutgoing]};
    unsigned side = sdOutgoing;
    // One call takes up to a batch from a capture device's socket. While
    // both have frames, each gets half of what is left, so that neither
    // direction starves the other.
    while (n < wanted && !(drained[sdIncoming] && drained[sdOutgoing])) {
        side ^= 1U;
        if (drained[side])
            continue;
        const std::uint32_t left = wanted - n;
        const std::uint32_t chunk = drained[side ^ 1U] ? left : std::max<std::uint32_t>(1, left / 2);
        for (std::uint32_t i = 0; i < chunk; ++i) {
            capture->Frames[i] = {batch->Packets[n + i]->Frame, MaxEtherFrame};
            capture->Messages[i] = mmsghdr{};
            capture->Messages[i].msg_hdr.msg_iov = &capture->Frames[i];
            capture->Messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int got = ::recvmmsg(capture->Sockets[side].Get(), capture->Messages, chunk, MSG_DONTWAIT, nullptr);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < static_cast<int>(chunk))
            drained[side] = true;
        const std::uint32_t first = n;
        for (int i = 0; i < got; ++i) {
            const std::uint32_t length = capture->Messages[i].msg_len;
            // The socket's filter lets only frames through that fit; a cut
            // one could not be passed on whole, so it is not passed on.
            if (length == 0 || (capture->Messages[i].msg_hdr.msg_flags & MSG_TRUNC))
                continue;
            TPacketBuffer& buffer = *batch->Packets[n];
            const std::uint32_t slot = first + static_cast<std::uint32_t>(i);
            if (slot != n)  // close the gap a dropped message left
                std::memcpy(buffer.Frame, batch->Packets[slot]->Frame, length);
            buffer.DeviceFlags = side == sdIncoming ? PACKET_FLAG_ON_RECEIVE : PACKET_FLAG_ON_SEND;
            buffer.Length = length;
            buffer.NdisFlags = 0;
            ++n;
        }
    }
    batch->PacketsDone = n;
    return n == 0 ? 0 : 1;
}

void TLinuxDriver::PassLongFrames(TAdapter& adapter, unsigned side) noexcept
{
    TCapture& capture = *adapter.Capture;
    ssize_t length;
    while ((length = ::read(capture.Taps[side].Get(), capture.Overflow.get(), OverflowSize)) > 0)
        PassOversized(adapter, side == sdIncoming, capture.Overflow.get(), static_cast<std::size_t>(length));
}

void TLinuxDriver::PassOversized(TAdapter& adapter, bool incoming, const std::uint8_t* frame,
                                 std::size_t length) noexcept
{
    FOversized.fetch_add(1, std::memory_order_relaxed);
    const auto send = [&](const std::atomic<int>& fd) {
        [[maybe_unused]] const ssize_t n = ::send(fd.load(std::memory_order_acquire), frame, length, MSG_DONTWAIT);
    };
    if (!incoming) {
        send(adapter.WireFd);
        return;
    }
    // Bridged: a frame in transit crosses to the partner's wire; one for
    // this adapter's own address goes to its stack, a group address to both.
    const int partnerIndex = adapter.BridgePartner.load(std::memory_order_relaxed);
    TAdapter* partner = partnerIndex != 0 ? Find(static_cast<TAdapterHandle>(partnerIndex)) : nullptr;
    const bool own = std::memcmp(frame, adapter.Mac, sizeof adapter.Mac) == 0;
    const bool group = (frame[0] & 1) != 0;
    if (partner && !own)
        send(partner->WireFd);
    if (!partner || own || group)
        send(adapter.StackFd);
}

int TLinuxDriver::FlushAdapterPacketQueue(TDriverHandle driver, TAdapterHandle handle)
{
    if (!Usable(driver))
        return 0;
    TAdapter* adapter = Find(handle);
    if (!adapter)
        return 0;
    std::lock_guard guard(adapter->Lock);
    if (TCapture* capture = adapter->Capture.get()) {
        for (const TFd& tap : capture->Taps)
            while (::read(tap.Get(), capture->Overflow.get(), OverflowSize) > 0) {
            }
        for (const TFd& socket : capture->Sockets)
            while (::recv(socket.Get(), capture->Overflow.get(), OverflowSize, MSG_DONTWAIT) > 0) {
            }
    }
    return 1;
}

int TLinuxDriver::Send(const TPacketBatch* batch, bool toStack) noexcept
{
    if (!batch || batch->PacketsRequested == 0 || batch->PacketsRequested >= PacketsPerBatch)
        return 0;
    TAdapter* adapter = Find(batch->Adapter);
    if (!adapter)
        return 0;
    // Towards the stack only while taken over: without the adapter's egress
    // program such a frame would go out on the wire instead. The give-back
    // waits for a send that found it taken over.
    std::shared_lock<std::shared_mutex> stackSend;
    if (toStack) {
        stackSend = std::shared_lock(adapter->StackSendLock);
        if (!adapter->TakenOver.load(std::memory_order_acquire))
            return 1;
        if (FOptions.BeforeStackSend)
            FOptions.BeforeStackSend();
    }
    const int fd =
        toStack ? adapter->StackFd.load(std::memory_order_acquire) : adapter->WireFd.load(std::memory_order_acquire);
    if (fd < 0)
        return 0;

    mmsghdr messages[PacketsPerBatch];
    iovec frames[PacketsPerBatch];
    unsigned n = 0;
    for (std::uint32_t i = 0; i < batch->PacketsRequested; ++i) {
        TPacketBuffer* buffer = batch->Packets[i];
        const std::size_t length = std::min<std::size_t>(buffer->Length, MaxEtherFrame);
        if (length < 14)
            continue;  // not even an Ethernet header
        frames[n] = {buffer->Frame, length};
        messages[n] = mmsghdr{};
        messages[n].msg_hdr.msg_iov = &frames[n];
        messages[n].msg_hdr.msg_iovlen = 1;
        ++n;
    }
    unsigned done = 0;
    while (done < n) {
        const int sent = ::sendmmsg(fd, messages + done, n - done, 0);
        if (sent > 0) {
            done += static_cast<unsigned>(sent);
            continue;
        }
        if (errno == EINTR)
            continue;
        // A full qdisc or a frame the adapter refuses loses that frame, as a
        // congested wire would; anything else (no buffer space within the
        // time-out, the adapter down or gone) loses the rest of the batch.
        if (errno == ENOBUFS || errno == EMSGSIZE || errno == EINVAL) {
            ++done;
            continue;
        }
        break;
    }
    return 1;
}

int TLinuxDriver::SendPacketsToAdapter(TDriverHandle driver, const TPacketBatch* batch)
{
    return Usable(driver) ? Send(batch, false) : 0;
}

int TLinuxDriver::SendPacketsToMstcp(TDriverHandle driver, const TPacketBatch* batch)
{
    return Usable(driver) ? Send(batch, true) : 0;
}

int TLinuxDriver::GetHwPacketFilter(TDriverHandle driver, TAdapterHandle handle, std::uint32_t* filter)
{
    if (!filter || !Usable(driver))
        return 0;
    TAdapter* adapter = PresentAdapter(handle);
    if (!adapter)
        return 0;
    std::lock_guard guard(adapter->Lock);
    // Directed, multicast and broadcast frames reach the stack as ever; the
    // promiscuous bit is this driver's own request, whatever other programs
    // ask of the adapter.
    constexpr std::uint32_t Directed = 0x01, Multicast = 0x02, Broadcast = 0x08;
    *filter = Directed | Multicast | Broadcast | (adapter->PromiscSocket.Valid() ? NDIS_PACKET_TYPE_PROMISCUOUS : 0);
    return 1;
}

int TLinuxDriver::SetHwPacketFilter(TDriverHandle driver, TAdapterHandle handle, std::uint32_t filter)
{
    if (!Usable(driver))
        return 0;
    TAdapter* adapter = PresentAdapter(handle);
    if (!adapter)
        return 0;
    std::lock_guard guard(adapter->Lock);
    const bool promiscuous = (filter & NDIS_PACKET_TYPE_PROMISCUOUS) != 0;
    if (!promiscuous) {
        adapter->PromiscSocket.Reset();  // the kernel drops the membership with the socket
        return 1;
    }
    if (adapter->PromiscSocket.Valid())
        return 1;
    TFd socket(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
    if (!socket.Valid())
        return 0;
    packet_mreq membership{};
    membership.mr_ifindex = adapter->Index;
    membership.mr_type = PACKET_MR_PROMISC;
    if (::setsockopt(socket.Get(), SOL_PACKET, PACKET_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
        adapter->SetError("Cannot make " + Quoted(adapter->Name) + " promiscuous: " + ErrorText(errno));
        return 0;
    }
    adapter->PromiscSocket = std::move(socket);
    return 1;
}

}  // namespace lagforge
