// What the fxb2 DMA benchmarks share: the driver loaded over one simulated board whose
// FPGA is configured, host memory handed out on scattered pages above 4 GiB, user
// buffers locked for the board (0x801), and requests made as the driver library makes
// them. The references they are priced against run in the same program.
#pragma once

#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/PhysicalMemory.h>
#include <simferrox2g/Ferrox2gBoard.h>
#include <simpci/Bus.h>
#include <win32/Clock.h>
#include <win32/FileIo.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace fx2gbench {

// Lets the kernel host find the driver modules, in the build's bin folder.
void FindModules();

// Nanoseconds of one memcpy of `bytes` between two buffers of their own; the best of a
// few runs.
double MemcpyNs(std::size_t bytes);

// The fxb2 driver over one simulated board, its first device open. Sleeps, time-outs
// and the board's transfers run on a virtual clock unless `realTime`.
class DmaBoard {
public:
    explicit DmaBoard(bool realTime = false);
    ~DmaBoard();
    DmaBoard(const DmaBoard&) = delete;
    DmaBoard& operator=(const DmaBoard&) = delete;

    simfx2g::Ferrox2gBoard& Board() { return board_; }
    // A request as the driver library makes it; true when it succeeded.
    bool Call(std::uint32_t code, const void* in, std::size_t inLength, void* out, std::size_t outLength);
    // `pages` user pages locked for the board (0x801): the buffer index, -1 on failure.
    // The bytes stay mapped until the board goes.
    std::int64_t LockPages(std::size_t pages, std::uint8_t** where = nullptr);
    // 0xC12: the kind of the programs built while none exists (true: kind B).
    bool SelectKind(bool hostPages);
    // An auto-reset event registered for signals (0x803): the queue's index, -1 on
    // failure. The event is the board's to close.
    std::int64_t RegisterEvent(HANDLE* event);
    // A program of `lines` lines of `lineBytes` into locked buffer `buffer` (0x80B, of
    // the kind selected), channel 0 connected to its camera and armed over it on
    // `queue` (0xC03). Null when it is armed; else what was refused.
    const char* ArmOneProgram(
        std::uint32_t buffer, std::uint32_t queue, std::uint32_t lineBytes, std::uint32_t lines);
    // Pops the queue (0x805) until it is empty; true when signal `wanted` was among.
    bool PopUntilEmpty(std::uint32_t queue, std::uint32_t wanted);

private:
    // Installed before the driver loads, put back after it unloads.
    class PolicyScope {
    public:
        explicit PolicyScope(const kernel::MemoryPolicy& policy);
        ~PolicyScope();
        PolicyScope(const PolicyScope&) = delete;
        PolicyScope& operator=(const PolicyScope&) = delete;

    private:
        kernel::MemoryPolicy saved_;
    };

    PolicyScope policy_;
    win32::VirtualClock clock_;
    std::optional<win32::ScopedClock> scopedClock_;
    kernel::DebugCapture debug_;
    simfx2g::Ferrox2gBoard board_;
    simpci::Bus bus_;
    kernel::KernelHost host_;
    HANDLE device_ = INVALID_HANDLE_VALUE;
    std::vector<std::pair<void*, std::size_t>> mapped_;
    std::vector<HANDLE> events_;
};

} // namespace fx2gbench
