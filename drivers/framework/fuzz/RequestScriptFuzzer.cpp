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
// started and the block-write engine saw no stray word. The video bridges' row (first
// byte 0xB8) runs the wispel driver over a simulated video-bridge board: register and
// local-bus reads (0x80C), local-bus lists and command-FIFO blocks (0xC00), board-memory
// writes (0xC06) and the rest of its table, with the board's causes and a target that
// falls silent; after the closes its pool is back where it started, and neither the
// block-write engine nor the command FIFO saw a word they could not take.
#include "FuzzScript.h"

#include <drivertesting/DriverOnBoard.h>
#include <drivertesting/Ferrox2gOnBoard.h>
#include <drivertesting/TestBoardOnBoard.h>
#include <drivertesting/VideoBridgeOnBoard.h>
#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/Pool.h>
#include <kernel/Scheduler.h>
#include <kernel/Verifier.h>
#include <simferrox2g/Ferrox2gBoard.h>
#include <simferrox2g/FpgaShortcut.h>
#include <simpci/Bus.h>
#include <simpci/TestBoard.h>
#include <simvideobridge/VideoBridgeBoard.h>
#include <win32/Clock.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>
#include <win32/Sync.h>

#include <ferrox2g/RequestRules.h>
#include <lumaproto/BoardProtocol.h>

#include <ferrox2g/Ferrox2gRequests.h>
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

    // flags: bit 0 null input, bit 1 null output, bit 2 misaligned buffers.
    void Issue(HANDLE handle, DWORD code, std::vector<std::uint8_t> in, DWORD outLength, std::uint8_t flags)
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
struct Family {
    std::optional<std::uint8_t> marker;
    const char* module;
    std::unique_ptr<Requests> (*session)();
    const char* seeds;
};

template <class S> std::unique_ptr<Requests> Make()
{
    return std::make_unique<S>();
}

const Family kFamilies[] = {
    { std::nullopt, Session::kModule, Make<Session>, nullptr },
    { 0xF2, drivertesting::kFxb2Module, Make<Fxb2Session>, "fxb2-" },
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
