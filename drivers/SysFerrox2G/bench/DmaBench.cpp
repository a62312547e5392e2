// The shared fixture of the fxb2 DMA benchmarks, the memcpy reference and the
// program's main.
#include "DmaBench.h"

#include "../tests/ChannelSetupLayout.h"
#include "../tests/ProgramRequestLayout.h"

#include <drivertesting/Ferrox2gOnBoard.h>
#include <kernel/ntddk.h>
#include <lumaproto/BoardProtocol.h>
#include <simferrox2g/FpgaShortcut.h>
#include <testsupport/BenchReferences.h>
#include <win32/Sync.h>

#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace fx2gbench {

using namespace lumaproto;

// Brings up the fxb2 driver over one simulated board for the benchmarks and times memcpy as their
// yardstick. The DmaBoard constructor sets the memory policy, loads the driver, configures the
// FPGA and opens the device, and throws if one of these steps fails. Later work goes through Call
// as device requests. A caller locks pages and registers an event first, because ArmOneProgram
// takes both indexes, and then drains that queue with PopUntilEmpty.
void FindModules()
{
    drivertesting::FindDriverModules();
}

double MemcpyNs(std::size_t bytes)
{
    std::vector<std::uint8_t> from(bytes, 0x5A);
    std::vector<std::uint8_t> to(bytes);
    // Fewer rounds for larger copies, but at least one: 64 KiB gives 2^31 / 65536 / 64 = 512
    // rounds, 4 MiB gives 8. The size is a divisor, so it must not be zero.
    const int rounds = static_cast<int>(std::max<std::size_t>(1, (std::size_t { 1 } << 31) / bytes / 64));
    return testsupport::bench::BestNanoseconds(rounds, [&] {
        std::memcpy(to.data(), from.data(), bytes);
        // Keeps the compiler from dropping copies whose result is never read.
        benchmark::ClobberMemory();
    });
}

namespace {

kernel::MemoryPolicy ScatteredAbove4GiB()
{
    kernel::MemoryPolicy policy;
    policy.layout = kernel::FrameLayout::Scattered;
    policy.above4GiB = true;
    policy.seed = 7;
    return policy;
}

} // namespace

// The old policy is saved in the initializer, before the body replaces it.
DmaBoard::PolicyScope::PolicyScope(const kernel::MemoryPolicy& policy)
    : saved_(kernel::PhysicalMemory::Instance().Policy())
{
    kernel::PhysicalMemory::Instance().SetPolicy(policy);
}

DmaBoard::PolicyScope::~PolicyScope()
{
    kernel::PhysicalMemory::Instance().SetPolicy(saved_);
}

// policy_ is the first member, so it is in force before the board, bus and host are built and is
// put back after they are gone. If a step throws, ~DmaBoard does not run, but the finished members
// are still destroyed and the old policy returns.
DmaBoard::DmaBoard(bool realTime)
    : policy_(ScatteredAbove4GiB())
{
    // The virtual clock has to be in place before the driver loads.
    if (!realTime)
        scopedClock_.emplace(clock_);
    FindModules();
    std::string error;
    if (drivertesting::PlugAndLoadFxb2(bus_, board_, host_, &error) != STATUS_SUCCESS)
        throw std::runtime_error("fxb2 did not load: " + error);
    if (!simfx2g::ConfigureFpgaDirectly(board_))
        throw std::runtime_error("the FPGA did not configure");
    device_
        = CreateFileA("\\\\.\\fxb20", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device_ == INVALID_HANDLE_VALUE)
        throw std::runtime_error("fxb20 did not open");
}

DmaBoard::~DmaBoard()
{
    CloseHandle(device_);
    for (HANDLE event : events_)
        CloseHandle(event);
    // The driver goes before the pages are unmapped, since nothing here unlocks them earlier.
    host_.Unload("fxb2");
    for (auto& [address, size] : mapped_)
        munmap(address, size);
}

bool DmaBoard::Call(
    std::uint32_t code, const void* in, std::size_t inLength, void* out, std::size_t outLength)
{
    DWORD returned = 0;
    return DeviceIoControl(device_, code, const_cast<void*>(in), static_cast<DWORD>(inLength), out,
        static_cast<DWORD>(outLength), &returned, nullptr);
}

std::int64_t DmaBoard::LockPages(std::size_t pages, std::uint8_t** where)
{
    const std::size_t size = pages * 4096;
    void* bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bytes == MAP_FAILED)
        return -1;
    // Recorded before the lock request, so the destructor unmaps the pages even if the driver
    // refuses them.
    mapped_.emplace_back(bytes, size);
    LockUserBufferIn in { reinterpret_cast<std::uint64_t>(bytes), static_cast<std::uint32_t>(size), 0 };
    std::uint32_t index = 0;
    if (!Call(Code(kLockUserBuffer), &in, sizeof in, &index, sizeof index))
        return -1;
    if (where != nullptr)
        *where = static_cast<std::uint8_t*>(bytes);
    return index;
}

bool DmaBoard::SelectKind(bool hostPages)
{
    const fx2g::SelectProgramKindIn in { .force = hostPages ? 1u : 0u };
    return Call(Code(kSelectProgramKind), &in, sizeof in, nullptr, 0);
}

std::int64_t DmaBoard::RegisterEvent(HANDLE* event)
{
    *event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Kept whether or not the registration succeeds, so the destructor closes the event and the
    // caller must not.
    events_.push_back(*event);
    RegisterEventIn in { reinterpret_cast<std::uint64_t>(*event) };
    std::uint32_t index = 0;
    return Call(Code(kRegisterEvent), &in, sizeof in, &index, sizeof index) ? index : -1;
}

const char* DmaBoard::ArmOneProgram(
    std::uint32_t buffer, std::uint32_t queue, std::uint32_t lineBytes, std::uint32_t lines)
{
    fxb2::test::Request request = fxb2::test::Plain(lineBytes, lines, lineBytes);
    request.bufferIndex[0] = buffer;
    std::uint32_t program = 0;
    // The program is built first because arming names it by the index returned here.
    if (!Call(Code(kBuildDmaProgram), &request, sizeof request, &program, sizeof program))
        return "the program was refused";
    fxb2::test::SetupIn connect;
    connect.operation = 2;
    fxb2::test::SetupIn arm;
    arm.queue = queue;
    arm.list[0] = static_cast<std::int32_t>(program);
    const std::vector<std::uint8_t> connectIn = connect.Bytes();
    const std::vector<std::uint8_t> armIn = arm.Bytes();
    // Connecting comes first, and a refusal there means the arm request is never sent.
    if (!Call(Code(kChannelSetup), connectIn.data(), connectIn.size(), nullptr, 0)
        || !Call(Code(kChannelSetup), armIn.data(), armIn.size(), nullptr, 0))
        return "the channel did not arm";
    return nullptr;
}

// Goes on past the wanted signal until the queue is empty, so old records cannot be taken for the
// next frame's. A failed request also ends the loop and returns what was seen so far.
bool DmaBoard::PopUntilEmpty(std::uint32_t queue, std::uint32_t wanted)
{
    bool seen = false;
    for (;;) {
        SignalRecordOut record {};
        // An empty queue answers signal -1.
        if (!Call(Code(kPopSignal), &queue, sizeof queue, &record, sizeof record)
            || record.signal == 0xFFFFFFFF)
            return seen;
        seen = seen || record.signal == wanted;
    }
}

} // namespace fx2gbench

BENCHMARK_MAIN();
