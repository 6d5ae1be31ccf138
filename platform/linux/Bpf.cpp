#include "platform/linux/Bpf.h"

#include "common/Errors.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <linux/bpf.h>
#include <linux/pkt_cls.h>
#include <sys/random.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace lagforge {

namespace {

// Attach types of tcx links (kernel 6.6); newer than the system's headers.
constexpr std::uint32_t AttachTcxIngress = 46;
constexpr std::uint32_t AttachTcxEgress = 47;
// Link flag: put the program in front of those already on the hook.
constexpr std::uint32_t AttachBefore = 1U << 3;

// Identity of the netlink fallback's filters, so a later run finds them.
constexpr std::uint32_t FilterHandle = 0x4C46;
constexpr std::uint32_t FilterPriority = 7;

constexpr std::uint8_t R0 = 0, R1 = 1, R2 = 2;
constexpr std::int16_t MarkOffset = offsetof(__sk_buff, mark);
// Let the frame go on as if no program were there (the next program or
// filter, or the stack).
constexpr std::int32_t ActContinue = TC_ACT_UNSPEC;

constexpr bpf_insn Insn(std::uint8_t code, std::uint8_t dst, std::uint8_t src, std::int16_t off, std::int32_t imm)
{
    bpf_insn insn{};
    insn.code = code;
    insn.dst_reg = dst & 0xF;
    insn.src_reg = src & 0xF;
    insn.off = off;
    insn.imm = imm;
    return insn;
}

constexpr bpf_insn LoadMark(std::uint8_t dst)
{
    return Insn(BPF_LDX | BPF_MEM | BPF_W, dst, R1, MarkOffset, 0);
}
// R1 must still hold the context.
constexpr bpf_insn StoreMark(std::uint8_t src)
{
    return Insn(BPF_STX | BPF_MEM | BPF_W, R1, src, MarkOffset, 0);
}
constexpr bpf_insn Mov32(std::uint8_t dst, std::uint32_t value)
{
    return Insn(BPF_ALU | BPF_MOV | BPF_K, dst, 0, 0, static_cast<std::int32_t>(value));
}
constexpr bpf_insn Mov64(std::uint8_t dst, std::int32_t value)
{
    return Insn(BPF_ALU64 | BPF_MOV | BPF_K, dst, 0, 0, value);
}
// Compares the low 32 bits, so marks with the top bit set compare right.
constexpr bpf_insn JumpIfNot32(std::uint8_t reg, std::uint32_t value, std::int16_t skip)
{
    return Insn(BPF_JMP32 | BPF_JNE | BPF_K, reg, 0, skip, static_cast<std::int32_t>(value));
}
constexpr bpf_insn Call(std::int32_t helper)
{
    return Insn(BPF_JMP | BPF_CALL, 0, 0, 0, helper);
}
constexpr bpf_insn Exit()
{
    return Insn(BPF_JMP | BPF_EXIT, 0, 0, 0, 0);
}

TFd Load(const char* name, const bpf_insn* insns, std::size_t count, int& code, std::string& error)
{
    char log[4096] = {};
    bpf_prog_load_opts opts{};
    opts.sz = sizeof opts;
    opts.log_buf = log;
    opts.log_size = sizeof log;
    opts.log_level = 0;  // the log is filled only if the verifier refuses
    const int fd = bpf_prog_load(BPF_PROG_TYPE_SCHED_CLS, name, "Dual BSD/GPL", insns, count, &opts);
    if (fd >= 0)
        return TFd(fd);
    code = -fd;
    error = ErrorText(code);
    if (log[0]) {
        error += ": ";
        error += log;
    }
    return TFd();
}

// The clsact hook of a device that the netlink fallback attaches to.
bpf_tc_hook TcHook(int ifindex, THook hook)
{
    bpf_tc_hook tcHook{};
    tcHook.sz = sizeof tcHook;
    tcHook.ifindex = ifindex;
    tcHook.attach_point = hook == THook::Ingress ? BPF_TC_INGRESS : BPF_TC_EGRESS;
    return tcHook;
}

// The handle and priority that mark a filter as one of ours.
bpf_tc_opts OurFilterOpts()
{
    bpf_tc_opts opts{};
    opts.sz = sizeof opts;
    opts.handle = FilterHandle;
    opts.priority = FilterPriority;
    return opts;
}

// 0 or -errno (the device or the filter is gone).
int DetachOurFilter(int ifindex, THook hook)
{
    const bpf_tc_hook tcHook = TcHook(ifindex, hook);
    const bpf_tc_opts opts = OurFilterOpts();
    return bpf_tc_detach(&tcHook, &opts);
}

}  // namespace

TMarks RandomMarks()
{
    std::uint32_t base = 0;
    while (base == 0) {
        if (::getrandom(&base, sizeof base, 0) != static_cast<ssize_t>(sizeof base))
            base = static_cast<std::uint32_t>(::time(nullptr)) * 2654435761U;
        base &= ~3U;
    }
    return {base | 1, base | 2, base | 3};
}

TFd LoadAdapterIngress(const TMarks& marks, int captureIndex, int& code, std::string& error)
{
    const bpf_insn program[] = {
        LoadMark(R2),  JumpIfNot32(R2, marks.Stack, 4),
        Mov32(R2, 0),  // a frame given back to the stack: unmarked, on it goes
        StoreMark(R2), Mov64(R0, ActContinue),
        Exit(),        Mov32(R2, marks.Capture),  // from the wire: to the incoming capture device
        StoreMark(R2), Mov32(R1, static_cast<std::uint32_t>(captureIndex)),
        Mov64(R2, 0),  Call(BPF_FUNC_redirect),
        Exit(),
    };
    return Load("lfg_ingress", program, std::size(program), code, error);
}

TFd LoadAdapterEgress(const TMarks& marks, int adapterIndex, int captureIndex, int& code, std::string& error)
{
    const bpf_insn program[] = {
        LoadMark(R2),
        JumpIfNot32(R2, marks.Wire, 4),
        Mov32(R2, 0),  // given back towards the wire: through the qdisc to the driver
        StoreMark(R2),
        Mov64(R0, ActContinue),
        Exit(),
        JumpIfNot32(R2, marks.Stack, 4),
        Mov32(R1, static_cast<std::uint32_t>(adapterIndex)),  // towards the stack: into our own ingress
        Mov64(R2, BPF_F_INGRESS),
        Call(BPF_FUNC_redirect),
        Exit(),
        Mov32(R2, marks.Capture),  // sent by the stack: to the outgoing capture device
        StoreMark(R2),
        Mov32(R1, static_cast<std::uint32_t>(captureIndex)),
        Mov64(R2, 0),
        Call(BPF_FUNC_redirect),
        Exit(),
    };
    return Load("lfg_egress", program, std::size(program), code, error);
}

TFd LoadCaptureGuard(const TMarks& marks, int& code, std::string& error)
{
    const bpf_insn program[] = {
        LoadMark(R2), JumpIfNot32(R2, marks.Capture, 2), Mov64(R0, ActContinue), Exit(), Mov64(R0, TC_ACT_SHOT), Exit(),
    };
    return Load("lfg_guard", program, std::size(program), code, error);
}

int TAttachment::Attach(int ifindex, THook hook, int programFd, TAttachMode mode)
{
    Detach();
    if (mode == TAttachMode::Tcx) {
        bpf_attr attr;
        std::memset(&attr, 0, sizeof attr);
        attr.link_create.prog_fd = static_cast<std::uint32_t>(programFd);
        attr.link_create.target_ifindex = static_cast<std::uint32_t>(ifindex);
        attr.link_create.attach_type = hook == THook::Ingress ? AttachTcxIngress : AttachTcxEgress;
        attr.link_create.flags = AttachBefore;
        const long fd = ::syscall(__NR_bpf, BPF_LINK_CREATE, &attr, sizeof attr);
        if (fd < 0)
            return -errno;
        FLink.Reset(static_cast<int>(fd));
    } else {
        bpf_tc_hook tcHook = TcHook(ifindex, hook);
        const int created = bpf_tc_hook_create(&tcHook);
        if (created < 0 && created != -EEXIST)
            return created;
        bpf_tc_opts opts = OurFilterOpts();
        opts.prog_fd = programFd;
        opts.flags = BPF_TC_F_REPLACE;
        const int attached = bpf_tc_attach(&tcHook, &opts);
        if (attached < 0)
            return attached;
        FFilter = true;
    }
    FIndex = ifindex;
    FHook = hook;
    return 0;
}

void TAttachment::Detach() noexcept
{
    if (FFilter) {
        DetachOurFilter(FIndex, FHook);  // fails harmlessly when the device is gone
        FFilter = false;
    }
    FLink.Reset();
    FIndex = 0;
}

bool IsTcxMissing(int error) noexcept
{
    // Kernels before 6.6 do not know the attach type.
    return error == -EINVAL;
}

int RemoveStaleFilters(int ifindex)
{
    int removed = 0;
    for (const THook hook : {THook::Ingress, THook::Egress}) {
        const bpf_tc_hook tcHook = TcHook(ifindex, hook);
        bpf_tc_opts found = OurFilterOpts();
        if (bpf_tc_query(&tcHook, &found) < 0)
            continue;
        if (DetachOurFilter(ifindex, hook) == 0)
            ++removed;
    }
    return removed;
}

}  // namespace lagforge
