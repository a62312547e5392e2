// Each input is a script of requests on one or two handles of a driver over its
// simulated board, the family picked by the script's first byte from the table at the
// end (a family adds its row there): any served code by any method, lengths, bytes,
// null or misaligned buffers, bogus or real events, user addresses good and bad, pumps,
// closes, and what the family's board raises. Then every handle closes and the driver
// unloads: no fault may be recorded (an IRP left pending at removal, pool left at
// unload, a bad completion, a DMA the board was not given), nothing the family checks
// may be left over, and no sanitizer report. The framework's test driver over a test
// board takes every script no other row claims, doorbells among its commands. The
// second generation's row (first byte 0xF2) runs the fxb2 driver over a simulated
// second-generation board: its programs, channels and surfaces (0x80B/0xC01, 0xC02,
// 0xC12, 0xC03, 0x807, 0x806, 0x81C, 0xC14) from fields mostly near the valid, mixed
// with the board's frame causes; after the closes the driver's pool is back where it
// started and the block-write engine saw no stray word. The first generation's row
// (first byte 0xF1) runs fxtrunnel over a simulated first-generation board configured
// through 0x80E: board writes (0xC06) near the ends of descriptor memory, bitstreams
// whole and cut, EEPROM ranges, register reads and lists, the engine held, and the
// board's causes; after the closes its pool is back where it started. The Q3 row (first byte 0xF3)
// runs the lastrum driver over a simulated Q3 board with its firmware applied: the
// register, local-bus and register-write-block requests, board memory, firmware
// containers and variants, mixed with the board's causes and engines or a mailbox that
// go silent; after the closes the pool is back where it started and neither transfer
// engine saw a stray word. The Tavel row (first byte 0x7A)
// runs the tavelpro driver over a simulated TP3I board through its control device: any
// of its codes, and each live row's request from fields near the valid (registers and
// I2C devices behind 0x80C and 0xC03, the EEPROM's ranges and data addresses); after the
// closes its pool is back where it started and no refused register was written. The
// video bridges' row (first
// byte 0xB8) runs the wispel driver over a simulated video-bridge board: register and
// local-bus reads (0x80C), local-bus lists and command-FIFO blocks (0xC00), board-memory
// writes (0xC06) and the rest of its table, with the board's causes and a target that
// falls silent; after the closes its pool is back where it started, and neither the
// block-write engine nor the command FIFO saw a word they could not take.
#include "FuzzScript.h"

#include <drivertesting/DriverOnBoard.h>
#include <drivertesting/Ferrox1gOnBoard.h>
#include <drivertesting/Ferrox2gOnBoard.h>
#include <drivertesting/Q3OnBoard.h>
#include <drivertesting/RundelNovikOnBoard.h>
#include <drivertesting/TavelOnBoard.h>
#include <drivertesting/TestBoardOnBoard.h>
#include <drivertesting/VideoBridgeOnBoard.h>
#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/Pool.h>
#include <kernel/Scheduler.h>
#include <kernel/Verifier.h>
#include <simferrox1g/Ferrox1gBoard.h>
#include <simferrox2g/Ferrox2gBoard.h>
#include <simferrox2g/FpgaShortcut.h>
#include <simpci/Bus.h>
#include <simpci/TestBoard.h>
#include <simq3/Q3Board.h>
#include <simtavelpro/TavelBoard.h>
#include <simvideobridge/VideoBridgeBoard.h>
#include <win32/Clock.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>
#include <win32/Sync.h>

#include <ferrox2g/RequestRules.h>
#include <lumaproto/BoardProtocol.h>

#include <ferrox2g/Ferrox2gRequests.h>
#include <rundelnovik/RundelNovikRequests.h>
#include <tavelpro/TavelRequests.h>
#include <videobridge/VideoBridgeRegisters.h>
#include <videobridge/VideoBridgeRequests.h>

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace lumaproto;

// The protocol's functions; the test family's own test-only ones (which write by DMA
// into whatever a buffer names) are left out.
std::vector<std::uint32_t> Functions()
{
    std::vector<std::uint32_t> functions;
    for (std::uint32_t f = kLowFirst - 1; f <= kLowFirst + kLowCount; ++f)
        functions.push_back(f);
    for (std::uint32_t f = kHighFirst - 1; f <= kHighFirst + kHighCount; ++f)
        if (f < 0xC13 || f > 0xC1A || fx2g::kRequestRules.Find(f) != nullptr)
            functions.push_back(f);
    return functions;
}

using fuzz::Script;

struct Call {
    OVERLAPPED overlapped {};
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
};

// What a session on any family's driver keeps: two handles, the calls in flight (their
// buffers live until the session ends), events, and a user region to lock.
class Requests {
public:
    explicit Requests(const char* device)
        : device_(device)
    {
        region_ = static_cast<std::uint8_t*>(
            mmap(nullptr, kRegion, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    virtual ~Requests()
    {
        for (Call* call : calls_) {
            CloseHandle(call->overlapped.hEvent);
            delete call;
        }
        for (HANDLE event : events_)
            CloseHandle(event);
        munmap(region_, kRegion);
    }
    Requests(const Requests&) = delete;
    Requests& operator=(const Requests&) = delete;

    virtual bool Loaded() const = 0;
    virtual void Run(fuzz::Script& script) = 0;
    // Closes every handle; then what the family finds left over, empty when clean.
    virtual std::string Finish()
    {
        CloseAll();
        return {};
    }

protected:
    static constexpr std::size_t kRegion = 64 * 4096;

    bool Full() const { return calls_.size() >= 64; }

    void OpenAll()
    {
        for (HANDLE& handle : handles_)
            handle = Open();
    }
    void CloseAll()
    {
        for (HANDLE& handle : handles_)
            if (handle != INVALID_HANDLE_VALUE)
                CloseHandle(handle);
        handles_.fill(INVALID_HANDLE_VALUE);
        kernel::Pump();
    }
    void Reopen(HANDLE& handle)
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        handle = Open();
    }

    void RegisterEvent(HANDLE handle)
    {
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        events_.push_back(event);
        const std::uint64_t value = reinterpret_cast<std::uint64_t>(event);
        Issue(handle, Code(kRegisterEvent), Bytes(&value, sizeof value), 4, 0);
    }

    // A user buffer inside the region, or just past it.
    void LockSomewhere(HANDLE handle, Script& script)
    {
        const std::uint64_t address = reinterpret_cast<std::uint64_t>(region_) + script.U16() * 7;
        const std::uint32_t length = script.U16() * 3;
        Lock(handle, address, length);
    }
    // Whole pages of the region.
    void LockPages(HANDLE handle, Script& script)
    {
        const std::size_t first = script.Byte() % 56;
        const std::size_t pages = 1 + script.Byte() % 8;
        Lock(handle, reinterpret_cast<std::uint64_t>(region_) + first * 4096,
            static_cast<std::uint32_t>(pages * 4096));
    }

    static std::vector<std::uint8_t> Bytes(const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        return std::vector<std::uint8_t>(bytes, bytes + size);
    }

    // flags: bit 0 null input, bit 1 null output, bit 2 misaligned buffers. The output
    // starts as `outStart` (a request that carries its input there), else 0xEE bytes.
    void Issue(HANDLE handle, DWORD code, std::vector<std::uint8_t> in, DWORD outLength, std::uint8_t flags,
        const std::vector<std::uint8_t>& outStart = {})
    {
        if (handle == INVALID_HANDLE_VALUE)
            return;
        auto* call = new Call;
        calls_.push_back(call);
        call->overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        const std::size_t shift = (flags & 4) ? 1 : 0;
        call->in.assign(shift, 0);
        call->in.insert(call->in.end(), in.begin(), in.end());
        call->out.assign(outLength + shift, 0xEE);
        std::copy_n(
            outStart.begin(), std::min<std::size_t>(outStart.size(), outLength), call->out.begin() + shift);
        void* inPointer = (flags & 1) ? nullptr : call->in.data() + shift;
        void* outPointer = (flags & 2) ? nullptr : call->out.data() + shift;
        DWORD returned = 0;
        DeviceIoControl(handle, code, inPointer, static_cast<DWORD>(in.size()), outPointer, outLength,
            &returned, &call->overlapped);
    }

    // Any of `functions` by any method, with bytes of the script.
    void IssueRaw(HANDLE handle, Script& script, const std::vector<std::uint32_t>& functions)
    {
        const std::uint32_t function = functions[script.Byte() % functions.size()];
        const std::uint32_t method = script.Byte() & 3;
        std::vector<std::uint8_t> in(script.U16() % 6200);
        for (std::uint8_t& b : in)
            b = script.Byte();
        if (function == kAllocKernelBuffer && in.size() >= 4)
            in[2] &= 0x0F, in[3] = 0; // at most 1 MiB: a gigabyte is refused elsewhere
        Issue(handle, (kDeviceType << 16) | function << 2 | method, std::move(in), script.Byte() % 48,
            script.Byte());
    }

    // The commands of both drivers: 0 any of `functions`, 1 a pump, 2 a reopen, 3 an
    // event, 4 a lock; false for the others.
    bool RunCommon(
        unsigned command, HANDLE& handle, Script& script, const std::vector<std::uint32_t>& functions)
    {
        switch (command) {
        case 0:
            IssueRaw(handle, script, functions);
            return true;
        case 1:
            kernel::Pump();
            return true;
        case 2:
            Reopen(handle);
            return true;
        case 3:
            RegisterEvent(handle);
            return true;
        case 4:
            LockSomewhere(handle, script);
            return true;
        default:
            return false;
        }
    }

    std::array<HANDLE, 2> handles_ { INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE };
    std::uint8_t* Region() const { return region_; }

private:
    HANDLE Open()
    {
        return CreateFileA(
            device_, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    }
    void Lock(HANDLE handle, std::uint64_t address, std::uint32_t length)
    {
        std::vector<std::uint8_t> in(16);
        std::memcpy(in.data(), &address, sizeof address);
        std::memcpy(in.data() + 8, &length, sizeof length);
        Issue(handle, Code(kLockUserBuffer), std::move(in), 4, 0);
    }

    const char* device_;
    std::vector<HANDLE> events_;
    std::vector<Call*> calls_;
    std::uint8_t* region_ = nullptr;
};

// The framework's test driver over a test board, bus mastering off.
class Session : public Requests {
public:
    static constexpr const char* kModule = drivertesting::kFwtestModule;

    Session()
        : Requests("\\\\.\\fwtest0")
    {
        std::string error;
        loaded_ = drivertesting::PlugAndLoadFwtest(bus_, board_, host_, &error) == STATUS_SUCCESS;
        OpenAll();
    }
    ~Session() override
    {
        CloseAll();
        if (loaded_)
            host_.Unload(kModule);
    }
    bool Loaded() const override { return loaded_; }

    void Run(Script& script) override
    {
        static const std::vector<std::uint32_t> functions = Functions();
        while (script.More() && !Full()) {
            const std::uint8_t command = script.Byte();
            HANDLE& handle = handles_[command >> 7];
            if (!RunCommon((command & 0x7F) % 6, handle, script, functions)) {
                board_.Window(0)->Write(testboard::TB_REG_DOORBELL, 4, testboard::TB_DOORBELL_RAISE);
                kernel::Pump();
            }
        }
    }

private:
    simpci::TestBoard board_;
    simpci::Bus bus_;
    kernel::KernelHost host_;
    bool loaded_ = false;
};

// The fxb2 driver over a simulated second-generation board whose FPGA is configured.
class Fxb2Session : public Requests {
public:
    Fxb2Session()
        : Requests("\\\\.\\fxb20")
    {
        std::string error;
        loaded_ = drivertesting::PlugAndLoadFxb2(bus_, board_, host_, &error) == STATUS_SUCCESS
            && simfx2g::ConfigureFpgaDirectly(board_);
        baseline_ = PoolNow();
        OpenAll();
    }
    ~Fxb2Session() override
    {
        CloseAll();
        if (loaded_)
            host_.Unload(drivertesting::kFxb2Module);
    }
    bool Loaded() const override { return loaded_; }

    void Run(Script& script) override
    {
        // The rows under test, and the buffer, event and signal rows they lean on.
        static const std::vector<std::uint32_t> functions
            = { kLockUserBuffer, kReleaseDmaBuffer, kRegisterEvent, kReleaseEvent, kPopSignal, kSurfaceStatus,
                  kChannelBuffers, kBuildDmaProgram, kChannelStatistics, kBuildDmaProgram2,
                  kReleaseDmaProgram, kChannelSetup, kSelectProgramKind, kChannelCounter };
        while (script.More() && !Full()) {
            const std::uint8_t command = script.Byte();
            HANDLE& handle = handles_[command >> 7];
            const unsigned which = (command & 0x7F) % 14;
            if (RunCommon(which, handle, script, functions))
                continue;
            switch (which) {
            case 5:
                LockPages(handle, script);
                break;
            case 6:
                BuildProgram(handle, script);
                break;
            case 7:
                SetUpChannel(handle, script);
                break;
            case 8:
                ChannelBuffers(handle, script);
                break;
            case 9:
                SurfaceStatus(handle, script);
                break;
            case 10: {
                const ChannelCounterIn channel { .channel = script.Byte() % 3u };
                const bool counter = script.Byte() & 1;
                Issue(handle, Code(counter ? kChannelCounter : kChannelStatistics),
                    Bytes(&channel, counter ? sizeof channel : sizeof(ChannelIn)),
                    counter ? sizeof(ChannelCounterOut) : sizeof(ChannelStatisticsOut), 0);
                break;
            }
            case 11: {
                fx2g::SelectProgramKindIn in {};
                in.force = script.Byte() & 1u;
                in.bytes = script.U16() * 4096u;
                in.extraDescriptors = script.U16();
                Issue(handle, Code(kSelectProgramKind), Bytes(&in, sizeof in), 0, 0);
                break;
            }
            case 12: {
                const std::uint8_t pick = script.Byte();
                const fx2g::ProgramIndex program { pick & 0x80 ? 0xFFFFFFFFu - pick % 3 : pick % 8u };
                Issue(handle, Code(kReleaseDmaProgram), Bytes(&program, sizeof program), 0, 0);
                break;
            }
            case 13:
                Cause(script);
                kernel::Pump();
                break;
            }
        }
    }

    // After every handle closed: what the driver holds beyond what it held at the
    // start, and words the block-write engine could not place; empty when clean.
    std::string Finish() override
    {
        CloseAll();
        std::string found;
        const std::size_t blocks = PoolNow();
        if (blocks != baseline_)
            found += "pool blocks " + std::to_string(blocks) + " after the closes, "
                + std::to_string(baseline_) + " at the start\n";
        if (board_.EngineStray() != 0)
            found += std::to_string(board_.EngineStray()) + " stray block-write words\n";
        return found;
    }

private:
    // The DmaRequest lookaside list keeps freed records for the next request, so its
    // blocks are left out: one that leaks is still reported at the unload.
    static std::size_t PoolNow()
    {
        std::size_t blocks = 0;
        for (const auto& [tag, count] : kernel::PoolUsage(drivertesting::kFxb2Module))
            if (tag != "dma1")
                blocks += count.blocks;
        return blocks;
    }

    // A program request whose fields mostly lie near the valid: few small regions over
    // the first buffers, any plane count, kind of line order and surface.
    void BuildProgram(HANDLE handle, Script& script)
    {
        fx2g::ProgramRequest request {};
        const std::uint8_t shape = script.Byte();
        request.surface = shape & 0x80 ? 4096 + shape % 2 : static_cast<std::int32_t>(shape % 7) - 1;
        request.channel = script.Byte() % 3;
        request.planeCount = script.Byte() % 6;
        request.regionCount = shape & 0x40 ? 65 : script.Byte() % 4;
        for (std::uint32_t r = 0; r < request.regionCount && r < 3; ++r) {
            fx2g::ProgramRegion& region = request.regions[r];
            for (int plane = 0; plane < 4; ++plane) {
                region.sourceBytes[plane] = script.Byte() * 4u;
                region.storeBytes[plane] = script.Byte() * 4u;
                region.skipBytes[plane] = script.Byte();
                region.destinationOffset[plane] = script.Byte() * 8u;
            }
            region.sourceLines = script.Byte() % 16;
            region.storeLines = script.Byte() % 16;
            region.skipLines = script.Byte() % 8;
            region.destinationLine = script.Byte() % 8;
        }
        for (int plane = 0; plane < 4; ++plane) {
            request.pitch[plane] = script.Byte() * 16u;
            request.bufferIndex[plane] = script.Byte() % 6u;
        }
        request.lineOrder = script.Byte() % 4;
        request.bottomUp = script.Byte() & 1;
        const std::uint8_t cut = script.Byte();
        const std::size_t length = cut & 1 ? sizeof request - cut % 24 : sizeof request;
        Issue(
            handle, Code(shape & 0x20 ? kBuildDmaProgram2 : kBuildDmaProgram), Bytes(&request, length), 4, 0);
    }

    // 0xC03: arm, stop, connect, disconnect or the signal queue, with its list.
    void SetUpChannel(HANDLE handle, Script& script)
    {
        struct {
            ChannelSetupIn header;
            std::int32_t list[6];
        } in {};
        static_assert(sizeof in == sizeof in.header + sizeof in.list);
        ChannelSetupIn& h = in.header;
        h.operation = script.Byte() % 8;
        h.channel = script.Byte() % 3;
        h.queue = script.Byte() % 70;
        h.start = script.Byte() % 5;
        h.fallback = static_cast<std::int32_t>(script.Byte() % 7) - 2;
        h.tag = script.Byte();
        h.bufferFlags = script.Byte() % 8;
        h.timeOut = script.Byte();
        h.eventBit = script.Byte() % 10;
        h.source = script.Byte() % 3;
        h.count = script.Byte() % 7;
        for (std::int32_t& index : in.list)
            index = static_cast<std::int32_t>(script.Byte() % 9) - 1;
        // The header and at least one list entry, sometimes a word short.
        const std::size_t length
            = sizeof h + sizeof in.list[0] * std::clamp<std::size_t>(h.count, 1, 6) - (script.Byte() & 4);
        Issue(handle, Code(kChannelSetup), Bytes(&in, length), 0, 0);
    }

    // 0x807: select, find delivered, release, buffer flags.
    void ChannelBuffers(HANDLE handle, Script& script)
    {
        ChannelBuffersIn in {};
        in.stamp = script.Byte();
        in.operation = script.Byte() % 8;
        in.channel = script.Byte() % 3;
        in.position = static_cast<std::int32_t>(script.Byte() % 7) - 2;
        in.consumer = script.Byte() % 4;
        in.bufferFlags = script.Byte() % 8;
        Issue(handle, Code(kChannelBuffers), Bytes(&in, sizeof in), script.Byte() % 20, 0);
    }

    // 0x806 on the first surfaces, or past the table.
    void SurfaceStatus(HANDLE handle, Script& script)
    {
        SurfaceStatusIn in {};
        in.command = script.Byte() % 9;
        const std::uint8_t index = script.Byte();
        in.surface = index & 0x80 ? 4096 : index % 6u;
        in.value = script.Byte() % 6;
        Issue(handle, Code(kSurfaceStatus), Bytes(&in, sizeof in), script.Byte() % 12, 0);
    }

    // What the board raises: a source's event byte, a channel's run bit on or off, the
    // status words.
    void Cause(Script& script)
    {
        const std::uint8_t what = script.Byte();
        const unsigned which = (what >> 3) & 1;
        switch ((what & 7) % 5) {
        case 0:
            board_.RaiseSourceEvents(which, script.Byte());
            break;
        case 1:
            board_.StartProgram(which);
            break;
        case 2:
            board_.StopProgram(which);
            break;
        case 3:
            board_.RaiseStatusA(script.Byte());
            break;
        case 4:
            board_.RaiseStatusB(script.Byte());
            break;
        }
    }

    simfx2g::Ferrox2gBoard board_;
    simpci::Bus bus_;
    kernel::KernelHost host_;
    bool loaded_ = false;
    std::size_t baseline_ = 0;
};

// fxtrunnel over a simulated first-generation board configured through 0x80E.
class Fx1gSession : public Requests {
public:
    Fx1gSession()
        : Requests("\\\\.\\Trunnel0")
    {
        std::string error;
        loaded_ = drivertesting::PlugAndLoadFx1g(bus_, board_, host_, &error) == STATUS_SUCCESS;
        OpenAll();
        loaded_ = loaded_ && drivertesting::ApplyFx1gBitstream(handles_[0]);
        baseline_ = PoolNow();
    }
    ~Fx1gSession() override
    {
        CloseAll();
        if (loaded_)
            host_.Unload(drivertesting::kFx1gModule);
    }
    bool Loaded() const override { return loaded_; }

    void Run(Script& script) override
    {
        static const std::vector<std::uint32_t> functions
            = { kReadBoardId, kLockUserBuffer, kReleaseDmaBuffer, kRegisterEvent, kReleaseEvent, kPopSignal,
                  kWriteEeprom, kReadEeprom, kReadRegister, kLoadFirmware, kPostSignal, kGetPciIds,
                  kCheckEvent, kWriteRegisterList, kBoardWrite, kReadRegisterBlock, kWriteRegisterBlock,
                  kGetPciLocation, kSetDescriptorLimit, kChannelCounter, kGetBoardStatus };
        while (script.More() && !Full()) {
            const std::uint8_t command = script.Byte();
            HANDLE& handle = handles_[command >> 7];
            const unsigned which = (command & 0x7F) % 12;
            if (RunCommon(which, handle, script, functions))
                continue;
            switch (which) {
            case 5: {
                // Near either end of descriptor memory, or where the range wraps.
                const std::uint8_t pick = script.Byte();
                const std::uint32_t offset = pick & 0x80 ? 0xC0000000u - 4u * (pick % 5) : (pick % 64) * 4u;
                const std::uint32_t length = (script.U16() % 0x11000) & ~((script.Byte() & 1) ? 0u : 3u);
                Issue(handle, Code(kBoardWrite, script.Byte() % 3), Bytes(&offset, sizeof offset), length, 0);
                break;
            }
            case 6:
                Cause(script);
                kernel::Pump();
                break;
            case 7: {
                std::vector<std::uint8_t> bitstream = drivertesting::Fx1gBitstream(script.Byte());
                bitstream.resize(script.Byte() & 1 ? bitstream.size() : script.Byte() % bitstream.size());
                Issue(handle, Code(kLoadFirmware), std::move(bitstream), 0, 0);
                break;
            }
            case 8: {
                const std::uint32_t offset = script.Byte() | (script.Byte() & 0x80 ? 0xFFFFFF00u : 0u);
                const bool write = script.Byte() & 1;
                Issue(handle, write ? kCodeWriteEeprom : kCodeReadEeprom, Bytes(&offset, sizeof offset),
                    script.Byte() % 6, 0);
                break;
            }
            case 9:
                board_.HoldEngine(script.Byte() & 1);
                break;
            case 10: {
                const std::uint32_t offset
                    = script.Byte() & 0x80 ? 0x40000u - script.Byte() % 8 : script.U16() * 4u;
                Issue(handle, Code(kReadRegister), Bytes(&offset, sizeof offset), 4, 0);
                break;
            }
            case 11: {
                std::vector<std::uint8_t> list(script.Byte() % 40);
                for (std::uint8_t& b : list)
                    b = script.Byte();
                Issue(handle, Code(kWriteRegisterList), std::move(list), 0, 0);
                break;
            }
            }
        }
    }

    std::string Finish() override
    {
        CloseAll();
        // A held engine would keep a dropped block's words from ever landing.
        board_.HoldEngine(false);
        kernel::Pump();
        std::string found;
        const std::size_t blocks = PoolNow();
        if (blocks != baseline_)
            found += "pool blocks " + std::to_string(blocks) + " after the closes, "
                + std::to_string(baseline_) + " at the start\n";
        return found;
    }

private:
    static std::size_t PoolNow()
    {
        std::size_t blocks = 0;
        for (const auto& [tag, count] : kernel::PoolUsage(drivertesting::kFx1gModule))
            if (tag != "dma1")
                blocks += count.blocks;
        return blocks;
    }

    void Cause(Script& script)
    {
        const std::uint8_t what = script.Byte();
        const unsigned which = (what >> 3) & 1;
        switch ((what & 7) % 6) {
        case 0:
            board_.RaiseSourceEvents(which, script.Byte());
            break;
        case 1:
            board_.RaiseSerial(which);
            break;
        case 2:
            board_.RaiseSerialDone(which);
            break;
        case 3:
            board_.RaiseStatusA(script.Byte());
            break;
        case 4:
            board_.RaiseStatusB(script.Byte());
            break;
        case 5:
            board_.RaiseDma0Done();
            break;
        }
    }

    simfx1g::Ferrox1gBoard board_;
    simpci::Bus bus_;
    kernel::KernelHost host_;
    bool loaded_ = false;
    std::size_t baseline_ = 0;
};

// The lastrum driver over a simulated Q3 board whose firmware was applied once.
class Q3Session : public Requests {
public:
    Q3Session()
        : Requests("\\\\.\\Lastrum0")
    {
        std::string error;
        loaded_ = drivertesting::PlugAndLoadQ3(bus_, board_, host_, &error) == STATUS_SUCCESS;
        if (loaded_) {
            // The firmware's first load reads the EEPROM image the board keeps: the
            // baseline is taken after it.
            HANDLE device = CreateFileA(
                "\\\\.\\Lastrum0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            loaded_
                = device != INVALID_HANDLE_VALUE && drivertesting::ApplyQ3Firmware(device, board_.Model());
            if (device != INVALID_HANDLE_VALUE)
                CloseHandle(device);
        }
        baseline_ = PoolNow();
        OpenAll();
    }
    ~Q3Session() override
    {
        CloseAll();
        if (loaded_)
            host_.Unload(drivertesting::kLastrumModule);
    }
    bool Loaded() const override { return loaded_; }

    void Run(Script& script) override
    {
        static const std::vector<std::uint32_t> functions = { kReadRegister, kLoadFirmware, kSetBoardVariant,
            kGetPciIds, kWriteRegisterList, kBoardWrite, kGetPciLocation, kReadRegisterBlock,
            kWriteRegisterBlock, kReadEeprom, kWriteEeprom, kReadBoardId };
        while (script.More() && !Full()) {
            const std::uint8_t command = script.Byte();
            HANDLE& handle = handles_[command >> 7];
            const unsigned which = (command & 0x7F) % 12;
            if (RunCommon(which, handle, script, functions))
                continue;
            switch (which) {
            case 5: {
                // A register near the window's edges, off its boundary, or a local-bus word.
                static const std::uint32_t kAddresses[]
                    = { 0x17000, 0x7FFFC, 0x80000, 0xFFFFFC, 0x17002, 0xF1000010, 0xF1FFFFFF, 0x01000000 };
                const std::uint32_t address = kAddresses[script.Byte() % 8] + (script.Byte() & 4);
                Issue(handle, Code(kReadRegister), Bytes(&address, sizeof address), script.Byte() % 6, 0);
                break;
            }
            case 6: {
                static const std::uint32_t kFirst[]
                    = { q3::Q3_LOCAL_BUS_LIST, q3::Q3_BLOCK_ID0, q3::Q3_BLOCK_ID1, 0x0E700002, 0xFFFFFF00 };
                std::vector<std::uint32_t> words { kFirst[script.Byte() % 5] };
                for (unsigned n = script.Byte() % 5; n > 0; --n)
                    words.push_back(script.Byte());
                Issue(handle, Code(kWriteRegisterList), Bytes(words.data(), 4 * words.size()), 0, 0);
                break;
            }
            case 7: {
                const std::uint32_t address = script.Byte() & 0x80 ? 0xFFFFFFF0u : script.U16() * 8u;
                const std::uint32_t length = script.U16() % 0x11000;
                Issue(handle, Code(kBoardWrite, kMethodInDirect), Bytes(&address, sizeof address), length, 0);
                break;
            }
            case 8: {
                // A container for the board, whole or with one byte changed or cut short.
                std::vector<std::uint8_t> image = drivertesting::Q3Container(board_.Model());
                const std::uint8_t spoil = script.Byte();
                if (spoil & 1)
                    image[script.U16() % image.size()] ^= script.Byte();
                if (spoil & 2)
                    image.resize(script.U16() % image.size());
                Issue(handle, Code(kLoadFirmware), std::move(image), 0, 0);
                break;
            }
            case 9: {
                const std::uint32_t variant = script.Byte() % 3;
                Issue(handle, Code(kSetBoardVariant), Bytes(&variant, sizeof variant), 0, 0);
                break;
            }
            case 10:
                Cause(script);
                kernel::Pump();
                break;
            case 11: {
                const std::uint8_t what = script.Byte();
                if (what & 1)
                    board_.HoldEngine((what >> 1) & 1, (what >> 2) & 1);
                else
                    board_.SetMailboxSilent((what >> 1) & 1);
                break;
            }
            }
        }
    }

    std::string Finish() override
    {
        // Whatever went silent answers again, so what waits on it ends.
        for (unsigned e = 0; e < board_.Engines(); ++e)
            board_.HoldEngine(e, false);
        board_.SetMailboxSilent(false);
        kernel::Pump();
        CloseAll();
        std::string found;
        const std::size_t blocks = PoolNow();
        if (blocks != baseline_)
            found += "pool blocks " + std::to_string(blocks) + " after the closes, "
                + std::to_string(baseline_) + " at the start\n";
        for (unsigned e = 0; e < board_.Engines(); ++e)
            if (board_.EngineStray(e) != 0)
                found += std::to_string(board_.EngineStray(e)) + " stray transfer words on engine "
                    + std::to_string(e) + "\n";
        return found;
    }

private:
    static std::size_t PoolNow()
    {
        std::size_t blocks = 0;
        for (const auto& [tag, count] : kernel::PoolUsage(drivertesting::kLastrumModule))
            if (tag != "dma1")
                blocks += count.blocks;
        return blocks;
    }

    void Cause(Script& script)
    {
        const std::uint8_t what = script.Byte();
        const unsigned engine = (what >> 3) & 1;
        switch ((what & 7) % 4) {
        case 0:
            board_.RaiseChannelEvents(2 * engine + ((what >> 4) & 1), script.Byte());
            break;
        case 1:
            board_.CompleteProgram(2 * engine + ((what >> 4) & 1));
            break;
        case 2:
            board_.RaiseStatusA(engine);
            break;
        case 3:
            board_.RaiseStatusB(engine);
            break;
        }
    }

    simq3::Q3Board board_;
    simpci::Bus bus_;
    kernel::KernelHost host_;
    bool loaded_ = false;
    std::size_t baseline_ = 0;
};

// The wispel driver over a simulated video-bridge board, configured directly.
class WispelSession : public Requests {
public:
    WispelSession()
        : Requests("\\\\.\\Wispel0")
    {
        std::string error;
        loaded_ = drivertesting::PlugAndLoadVideoBridge(bus_, board_, host_, &error) == STATUS_SUCCESS
            && drivertesting::ConfigureVideoBridgeDirectly(board_);
        // The board keeps the EEPROM's image from its first read until it stops: read
        // once here, it belongs to the baseline rather than to a script.
        OpenAll();
        std::uint32_t offset = 0;
        std::uint8_t image[2] = {};
        DWORD returned = 0;
        OVERLAPPED overlapped {};
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!DeviceIoControl(handles_[0], kCodeReadEeprom, &offset, sizeof offset, image, sizeof image,
                &returned, &overlapped))
            GetOverlappedResult(handles_[0], &overlapped, &returned, TRUE);
        CloseHandle(overlapped.hEvent);
        CloseAll();
        baseline_ = PoolNow();
        OpenAll();
    }
    ~WispelSession() override
    {
        CloseAll();
        if (loaded_)
            host_.Unload(drivertesting::kWispelModule);
    }
    bool Loaded() const override { return loaded_; }

    void Run(Script& script) override
    {
        // The rows under test, and the event, buffer and window rows beside them.
        static const std::vector<std::uint32_t> functions = { kReadBoardId, kLockUserBuffer,
            kReleaseDmaBuffer, kRegisterEvent, kReleaseEvent, kPopSignal, kReadEeprom, kWriteEeprom,
            kReadRegister, kGetPciIds, kCheckEvent, kQueryMapRegisters, kWriteRegisterList, kUnsupported4,
            kUnsupported5, kBoardWrite, kReadRegisterBlock, kGetPciLocation, kSelectProgramKind };
        while (script.More() && !Full()) {
            const std::uint8_t command = script.Byte();
            HANDLE& handle = handles_[command >> 7];
            const unsigned which = (command & 0x7F) % 9;
            if (RunCommon(which, handle, script, functions))
                continue;
            switch (which) {
            case 5:
                ReadRegister(handle, script);
                break;
            case 6:
                List(handle, script);
                break;
            case 7:
                BoardWrite(handle, script);
                break;
            case 8:
                Cause(script);
                kernel::Pump();
                break;
            }
        }
    }

    // After every handle closed: what the driver holds beyond what it held at the
    // start, and words the board's engines could not take; empty when clean.
    std::string Finish() override
    {
        CloseAll();
        std::string found;
        const std::size_t blocks = PoolNow();
        if (blocks != baseline_)
            found += "pool blocks " + std::to_string(blocks) + " after the closes, "
                + std::to_string(baseline_) + " at the start\n";
        if (board_.EngineStray() != 0)
            found += std::to_string(board_.EngineStray()) + " stray block-write words\n";
        if (board_.FifoOverflows() != 0)
            found += std::to_string(board_.FifoOverflows()) + " blocks past the command FIFO's depth\n";
        return found;
    }

private:
    static std::size_t PoolNow()
    {
        std::size_t blocks = 0;
        for (const auto& [tag, count] : kernel::PoolUsage(drivertesting::kWispelModule))
            if (tag != "dma1")
                blocks += count.blocks;
        return blocks;
    }

    // 0x80C: a register of the board window near its end, a word of either target, or
    // an address of neither; sometimes a byte short either way.
    void ReadRegister(HANDLE handle, Script& script)
    {
        const std::uint8_t kind = script.Byte();
        std::uint32_t address = script.U16() * 4u;
        switch (kind % 4) {
        case 0:
            address = static_cast<std::uint32_t>(vbr::VB_WINDOW1_SIZE) - address % 64 + (kind >> 6);
            break;
        case 1:
            address |= vbr::VB_READ_LOCAL_BUS0;
            break;
        case 2:
            address |= vbr::VB_READ_LOCAL_BUS1;
            break;
        default:
            address = script.U32();
            break;
        }
        const std::size_t in = kind & 0x20 ? 3 : 4;
        Issue(handle, Code(kReadRegister), Bytes(&address, in), kind & 0x10 ? 3 : 4, 0);
    }

    // 0xC00: a local-bus list of either target, a FIFO block up to past its depth, or
    // another first word.
    void List(HANDLE handle, Script& script)
    {
        const std::uint8_t kind = script.Byte();
        std::vector<std::uint32_t> words;
        switch (kind % 3) {
        case 0:
            words.push_back(vbr::VB_LIST_LOCAL_BUS_FIRST | (kind >> 2) % 16);
            for (unsigned n = script.Byte() % 4; n > 0; --n)
                words.push_back(script.U16());
            break;
        case 1:
            words.push_back(vbr::VB_LIST_COMMAND_FIFO);
            words.resize(1 + (script.Byte() * 2u) % (vbr::VB_COMMAND_FIFO_WORDS + 8), script.Byte());
            break;
        default:
            words.push_back(script.U32());
            words.push_back(script.U32());
            break;
        }
        std::vector<std::uint8_t> in = Bytes(words.data(), words.size() * 4);
        if (kind & 0x80)
            in.pop_back();
        Issue(handle, Code(kWriteRegisterList, script.Byte() & 3), std::move(in), 0, 0);
    }

    // 0xC06: descriptors near the start or the end of board memory, whole or not.
    void BoardWrite(HANDLE handle, Script& script)
    {
        const std::uint8_t kind = script.Byte();
        const std::uint32_t memory = static_cast<std::uint32_t>(vbr::BoardMemoryBytes(board_.Build()));
        std::uint32_t offset = script.U16() * 4u;
        if (kind & 1)
            offset = memory - offset % 0x100;
        if (kind & 2)
            offset = 0xFFFFFFFF - offset % 0x100;
        const vbr::BoardWriteIn in { offset };
        const DWORD length = (script.U16() % 0x11000) & ~(kind & 4 ? 3u : 7u);
        Issue(handle, Code(kBoardWrite, kMethodInDirect), Bytes(&in, sizeof in), length, 0);
    }

    // What the board raises: a cause at its source, the bridge's DMA done, a target
    // falling silent or answering again.
    void Cause(Script& script)
    {
        static constexpr std::uint64_t kSources[] = { vbr::VB_REG_FAILURE, vbr::VB_REG_BOARD_EVENT,
            vbr::VB_REG_GROUP_STOP, vbr::VB_REG_FRAME, vbr::VB_REG_SECONDARY, vbr::VB_REG_PROCESSOR_EVENTS,
            vbr::VB_REG_END_REQUEST, vbr::VB_REG_IO_EVENTS };
        const std::uint8_t what = script.Byte();
        switch (what % 4) {
        case 0:
            board_.RaiseCause(kSources[(what >> 2) % 8], script.U16() | 1u);
            break;
        case 1:
            board_.RaiseBridgeDma1Done();
            break;
        case 2:
            board_.SetLocalBusSilent((what >> 2) & 1, (what >> 3) & 1);
            break;
        default:
            board_.SetFifoNeverTakes((what >> 2) & 1);
            break;
        }
    }

    simvb::VideoBridgeBoard board_;
    simpci::Bus bus_;
    kernel::KernelHost host_;
    bool loaded_ = false;
    std::size_t baseline_ = 0;
};

// The families, one row each: the script's first byte that picks the row (none: the
// row that takes every script no other row claims, whole), the driver module, the
// session that plugs its board and loads the module, and the name prefix of the seeds
// in the corpus that start on it (none: the rest). A family adds its row and its seeds.
// The tavelpro driver over a simulated TP3I board, through its control device.
class TavelSession : public Requests {
public:
    TavelSession()
        : Requests("\\\\.\\UniLUFilter0")
    {
        drivertesting::PlugTavel(bus_, board_);
        std::string error;
        loaded_ = drivertesting::LoadTavel(host_, &error) == STATUS_SUCCESS;
        baseline_ = PoolNow();
        resets_ = board_.Decoder(0).Resets();
        OpenAll();
        // The first open turns on what the video input asks for; requests change nothing.
        mask_ = board_.Decoder(0).Window(0)->Read(bt878::BT878_REG_INT_MASK, 4).value_or(0);
    }
    ~TavelSession() override
    {
        CloseAll();
        if (loaded_)
            host_.Unload(drivertesting::kTavelModule);
    }
    bool Loaded() const override { return loaded_; }

    void Run(Script& script) override
    {
        static const std::vector<std::uint32_t> functions = [] {
            std::vector<std::uint32_t> list;
            for (const tavel::LengthRule& rule : tavel::kRequestRules)
                list.push_back(FunctionOf(rule.code));
            return list;
        }();
        while (script.More() && !Full()) {
            const std::uint8_t command = script.Byte();
            HANDLE& handle = handles_[command >> 7];
            const unsigned which = (command & 0x7F) % 15;
            if (which < 5) {
                RunCommon(which, handle, script, functions);
                continue;
            }
            LiveRow(which - 5, handle, script);
        }
    }

    std::string Finish() override
    {
        CloseAll();
        std::string left;
        if (PoolNow() != baseline_)
            left += "tavelpro pool not back at its baseline\n";
        if (board_.Decoder(0).Resets() != resets_)
            left += "a request reset the decoder\n";
        const auto mask = board_.Decoder(0).Window(0)->Read(bt878::BT878_REG_INT_MASK, 4);
        if (!mask || *mask != mask_ || (mask_ & bt878::BT878_INT_I2CDONE) == 0)
            left += "a request changed the interrupt mask\n";
        return left;
    }

private:
    std::size_t PoolNow() const
    {
        std::size_t blocks = 0;
        for (const auto& [tag, count] : kernel::PoolUsage(drivertesting::kTavelModule))
            blocks += count.blocks;
        return blocks;
    }

    // One valid request of a live row, its fields from the script.
    void LiveRow(unsigned row, HANDLE handle, Script& script)
    {
        using namespace tavel;
        switch (row) {
        case 0: {
            const BoardRequestIn in { 0, script.Byte() % 2u, 0, 0 };
            Issue(handle, TP_READ_BOARD_ID, Bytes(&in, sizeof in), 8, 0);
            break;
        }
        case 1: {
            // The request names bytes in the region, or an address nothing maps.
            const bool bad = script.Byte() & 1;
            const std::uint64_t data = bad ? 0x10 : reinterpret_cast<std::uint64_t>(Region());
            const EepromWriteRequest request { data, script.Byte(), script.Byte() % 16u };
            const BoardRequestIn in { 0, 0, 0, 0 };
            // The request travels in the output buffer.
            Issue(handle, TP_WRITE_EEPROM, Bytes(&in, sizeof in), sizeof request, 0,
                Bytes(&request, sizeof request));
            break;
        }
        case 2: {
            const BoardRequestIn in { 0, 0, 0, 0 };
            Issue(handle, TP_READ_EEPROM, Bytes(&in, sizeof in), 256 + script.Byte() % 64, 0);
            break;
        }
        case 3: {
            const bool i2c = script.Byte() & 1;
            const std::uint32_t low = script.U16();
            const std::uint32_t count = script.Byte();
            const std::uint32_t address = i2c ? 0x0F000000u | low | count << 16 : low & 0xFFFu;
            const ReadRegisterIn in { { 0, 0, script.Byte() % 5u, 0 }, address };
            Issue(handle, TP_READ_REGISTER, Bytes(&in, sizeof in), script.Byte() % 8, 0);
            break;
        }
        case 4: {
            const ChannelTableIn header { TP_TABLE_WRITE_REGISTERS << 24, 0, script.Byte() % 2u, 0 };
            std::vector<std::uint8_t> in = Bytes(&header, sizeof header);
            const unsigned entries = 1 + script.Byte() % 3;
            for (unsigned i = 0; i < entries; ++i) {
                const bool i2c = script.Byte() & 1;
                const std::uint32_t reg = script.U16();
                const std::uint32_t maskLow = script.U16();
                const std::uint32_t maskHigh = script.U16();
                const RegisterEntry entry { i2c ? 0x0F000000u | reg : reg & 0x1FFu, maskLow | maskHigh << 16,
                    script.U16() };
                const auto bytes = Bytes(&entry, sizeof entry);
                in.insert(in.end(), bytes.begin(), bytes.end());
            }
            Issue(handle, TP_CHANNEL_TABLE, std::move(in), 0, 0);
            break;
        }
        case 5: {
            const BoardRequestIn in { 0, script.Byte() % 3u, 0, 0 };
            Issue(handle, TP_UPDATE_FIRMWARE, Bytes(&in, sizeof in), 0, 0);
            break;
        }
        case 6: {
            const std::uint32_t board = script.Byte() % 2u;
            Issue(handle, TP_MANY_MAP_REGISTERS, Bytes(&board, sizeof board), 4, 0);
            break;
        }
        case 7:
            Issue(handle, TP_BOARD_COUNT, {}, 4, 0);
            break;
        case 8:
            Issue(handle, TP_BOARD_TYPES, {}, script.Byte() % 12, 0);
            break;
        default: {
            std::vector<std::uint8_t> in(32);
            in[0] = script.Byte() % 2;
            Issue(handle, TP_BOARD_INFO, std::move(in), 31 + script.Byte() % 3, 0);
            break;
        }
        }
    }

    simpci::Bus bus_ { 1 };
    std::uint32_t mask_ = 0; // INT_MASK after the opens
    simtavel::TavelBoard board_ { *tavel::FindModel(tavel::TAVEL_TYPE_TP3I) };
    kernel::KernelHost host_;
    bool loaded_ = false;
    std::size_t baseline_ = 0;
    std::uint32_t resets_ = 0;
};

struct Family {
    std::optional<std::uint8_t> marker;
    const char* module;
    std::unique_ptr<Requests> (*session)();
    const char* seeds;
};

// The rundel driver over a simulated Rundel-Novik board (model 2): FPGA loads good and
// bad, EEPROM ranges, board-memory writes, register and window requests, the board's
// causes, the 1-Wire id and software signals.
class RundelNovikSession : public Requests {
public:
    RundelNovikSession()
        : Requests("\\\\.\\Rundel0")
    {
        std::string error;
        loaded_ = drivertesting::PlugAndLoadRundelNovik(bus_, board_, host_, &error) == STATUS_SUCCESS;
        baseline_ = PoolNow();
        OpenAll();
    }
    ~RundelNovikSession() override
    {
        CloseAll();
        if (loaded_)
            host_.Unload(drivertesting::kRundelModule);
    }
    bool Loaded() const override { return loaded_; }

    void Run(Script& script) override
    {
        static const std::vector<std::uint32_t> functions = { kReadBoardId, kWriteEeprom, kReadEeprom,
            kReadRegister, kLoadFirmware, kPostSignal, kGetPciIds, kWriteRegisterList, kBoardWrite,
            kReadRegisterBlock, kWriteRegisterBlock, kGetBoardStatus, kSurfaceStatus, kBuildDmaProgram };
        while (script.More() && !Full()) {
            const std::uint8_t command = script.Byte();
            HANDLE& handle = handles_[command >> 7];
            const unsigned which = (command & 0x7F) % 11;
            if (RunCommon(which, handle, script, functions))
                continue;
            switch (which) {
            case 5: { // a bitstream, whole or with a byte flipped, or cut short
                std::vector<std::uint8_t> stream = drivertesting::RundelNovikBitstream();
                const std::uint8_t how = script.Byte();
                if (how & 1)
                    stream[how % stream.size()] ^= 0x40;
                if (how & 2)
                    stream.resize(how % stream.size());
                Issue(handle, Code(kLoadFirmware), std::move(stream), 0, 0);
                break;
            }
            case 6: { // an EEPROM range near the part's end, read or written
                const rn::OffsetIn in { script.Byte() + 0u };
                const bool write = script.Byte() & 1;
                Issue(handle, write ? rn::kCodeWriteEeprom : rn::kCodeReadEeprom, Bytes(&in, sizeof in),
                    script.Byte() % 12, 0);
                break;
            }
            case 7: { // board memory near its ends
                const std::uint8_t where = script.Byte();
                const rn::OffsetIn in { where & 0x80 ? rn::RN_BOARD_MEMORY_SIZE - script.U16()
                                                     : script.U16() * 4u };
                Issue(
                    handle, rn::kCodeBoardWrite, Bytes(&in, sizeof in), (where & 0x7F) * 4u + (where & 3), 0);
                break;
            }
            case 8: { // a window request at a chosen offset
                const std::uint32_t offsets[]
                    = { 0x7000, 0x3FFFC, 0x40000, 0x40000000, 0x4003FFFC, 0xFFFFFFFC, 0x20000 };
                const std::uint8_t pick = script.Byte();
                const rn::OffsetIn in { offsets[pick % 7] };
                const std::uint32_t function = (pick >> 3) % 3 == 0 ? kReadRegister
                    : (pick >> 3) % 3 == 1                          ? kReadRegisterBlock
                                                                    : kWriteRegisterBlock;
                Issue(handle, Code(function, kMethodInDirect), Bytes(&in, sizeof in), script.Byte() % 16, 0);
                break;
            }
            case 9:
                Cause(script);
                kernel::Pump();
                break;
            case 10: {
                const PostSignalIn post { script.Byte() % 3u, script.Byte(), script.Byte(), script.Byte(),
                    script.Byte() };
                Issue(handle, Code(kPostSignal), Bytes(&post, sizeof post), 0, 0);
                break;
            }
            }
        }
    }

    // After every handle closed: what the driver holds beyond what it held at the
    // start, and words the block-write engine could not place; empty when clean.
    std::string Finish() override
    {
        CloseAll();
        std::string found;
        const std::size_t blocks = PoolNow();
        if (blocks != baseline_)
            found += "pool blocks " + std::to_string(blocks) + " after the closes, "
                + std::to_string(baseline_) + " at the start\n";
        if (board_.EngineStray() != 0)
            found += std::to_string(board_.EngineStray()) + " stray block-write words\n";
        return found;
    }

private:
    static std::size_t PoolNow()
    {
        std::size_t blocks = 0;
        for (const auto& [tag, count] : kernel::PoolUsage(drivertesting::kRundelModule))
            if (tag != "dma1")
                blocks += count.blocks;
        return blocks;
    }

    void Cause(Script& script)
    {
        const std::uint8_t what = script.Byte();
        switch (what % 4) {
        case 0:
            board_.RaiseConnectorEvent((what >> 2) % 3, script.U32());
            break;
        case 1:
            board_.RaiseEvents(script.U32());
            break;
        case 2:
            board_.RaiseStatus20();
            break;
        case 3:
            board_.SetChannelStatus(script.U32());
            break;
        }
    }

    simrn::RundelNovikBoard board_; // outlives the bus, which unplugs it
    simpci::Bus bus_;
    kernel::KernelHost host_;
    bool loaded_ = false;
    std::size_t baseline_ = 0;
};

template <class S> std::unique_ptr<Requests> Make()
{
    return std::make_unique<S>();
}

const Family kFamilies[] = {
    { std::nullopt, Session::kModule, Make<Session>, nullptr },
    { 0xF2, drivertesting::kFxb2Module, Make<Fxb2Session>, "fxb2-" },
    { 0xF1, drivertesting::kFx1gModule, Make<Fx1gSession>, "fxtrunnel-" },
    { 0xF3, drivertesting::kLastrumModule, Make<Q3Session>, "q3-" },
    { 0xB7, drivertesting::kRundelModule, Make<RundelNovikSession>, "rundel-" },
    { 0x7A, drivertesting::kTavelModule, Make<TavelSession>, "tavel-" },
    { 0xB8, drivertesting::kWispelModule, Make<WispelSession>, "wispel-" },
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool found = (drivertesting::FindDriverModules(), true);
    (void)found;
    const Family* family = nullptr;
    for (const Family& row : kFamilies)
        if (row.marker ? size > 0 && data[0] == *row.marker : family == nullptr)
            family = &row;
    if (family->marker) // the marker is the row's, not the script's
        ++data, --size;
    win32::VirtualClock clock;
    win32::ScopedClock scopedClock { clock };
    kernel::DebugCapture debug;
    kernel::FaultRecorder recorder;
    std::string leftovers;
    {
        std::unique_ptr<Requests> session = family->session();
        if (!session->Loaded()) {
            std::fprintf(stderr, "%s did not load\n", family->module);
            std::abort();
        }
        Script script(data, size);
        session->Run(script);
        leftovers = session->Finish();
    }
    if (!recorder.Faults().empty() || !leftovers.empty()) {
        for (const kernel::FaultRecord& fault : recorder.Faults())
            std::fprintf(stderr, "fault %s: %s\n", fault.rule.c_str(), fault.detail.c_str());
        std::fprintf(stderr, "%s", leftovers.c_str());
        std::abort();
    }
    return 0;
}
