#pragma once
// The kernel side of taking an adapter over: three tiny traffic-control
// programs, assembled at run time with interface indexes and marks as
// constants (no maps, no object files), and their attachment to one hook of
// a device.
//
// On the adapter's ingress, a frame from the wire is marked and redirected
// to the egress of the "incoming" capture device, unless it carries the
// to-stack mark (a frame given back to the stack). On the adapter's egress,
// a frame the stack sends is marked and redirected to the "outgoing" capture
// device; one with the to-wire mark goes on to the qdisc and the driver; one
// with the to-stack mark is turned round into the adapter's own ingress, so
// the stack receives it as from the wire (ARP, neighbour discovery and
// unicast IP accept it). On each capture device's egress a guard drops
// anything without the capture mark.

#include "common/Fd.h"

#include <cstdint>
#include <string>

namespace lagforge {

// skb->mark values of one driver instance: a random base with the role in
// the low bits, so that an application's own marks cannot collide by accident.
struct TMarks {
    std::uint32_t Capture = 0;  // on its way to a capture device
    std::uint32_t Wire = 0;     // given back towards the wire
    std::uint32_t Stack = 0;    // given back towards the stack
};
TMarks RandomMarks();

// Each returns the program's descriptor, or an invalid one with the
// kernel's reason in `error` (errno in `code`).
TFd LoadAdapterIngress(const TMarks& marks, int captureIndex, int& code, std::string& error);
TFd LoadAdapterEgress(const TMarks& marks, int adapterIndex, int captureIndex, int& code, std::string& error);
TFd LoadCaptureGuard(const TMarks& marks, int& code, std::string& error);

enum class THook { Ingress, Egress };

// How programs are attached. tcx links (kernel 6.6 on) are detached by the
// kernel when the process ends, however it ends. Netlink filters on a clsact
// qdisc (the fallback for older kernels) survive a crash: RemoveStaleFilters
// clears them at the next start.
enum class TAttachMode { Tcx, Netlink };

// A program attached to one hook of one device; detached when this goes.
class TAttachment {
public:
    TAttachment() = default;
    ~TAttachment() { Detach(); }
    TAttachment(const TAttachment&) = delete;
    TAttachment& operator=(const TAttachment&) = delete;

    // 0 or -errno. In tcx mode the program goes in front of any other on the
    // hook, since it redirects every frame anyway.
    int Attach(int ifindex, THook hook, int programFd, TAttachMode mode);
    void Detach() noexcept;

private:
    TFd FLink;  // tcx
    int FIndex = 0;
    THook FHook = THook::Ingress;
    bool FFilter = false;  // netlink
};

// True when the kernel refused a tcx link in a way that means it has none
// (the caller then falls back to netlink filters).
bool IsTcxMissing(int error) noexcept;

// Removes the netlink filters of this program family from both hooks of the
// device. Returns how many were removed.
int RemoveStaleFilters(int ifindex);

}  // namespace lagforge
