// What the request fuzzer's sessions share: the requests a script makes on two handles
// of a family's driver (its calls in flight, events, a user region to lock), and the
// protocol's functions. Each family's session is a header of its own beside this one.
#pragma once

#include "../FuzzScript.h"

#include <drivertesting/DriverOnBoard.h>
#include <ferrox2g/RequestRules.h>
#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/Pool.h>
#include <kernel/Scheduler.h>
#include <kernel/Verifier.h>
#include <lumaproto/BoardProtocol.h>
#include <simpci/Bus.h>
#include <win32/Clock.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>
#include <win32/Sync.h>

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
#include <utility>
#include <vector>

namespace fuzz::requests {

using namespace lumaproto;
using fuzz::Script;

// The protocol's functions; the test family's own test-only ones (which write by DMA
// into whatever a buffer names) are left out.
inline std::vector<std::uint32_t> Functions()
{
    std::vector<std::uint32_t> functions;
    for (std::uint32_t f = kLowFirst - 1; f <= kLowFirst + kLowCount; ++f)
        functions.push_back(f);
    for (std::uint32_t f = kHighFirst - 1; f <= kHighFirst + kHighCount; ++f)
        if (f < 0xC13 || f > 0xC1A || fx2g::kRequestRules.Find(f) != nullptr)
            functions.push_back(f);
    return functions;
}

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

// A session on a family's driver over one simulated board: the board (it outlives the
// bus, which unplugs it), the bus and the kernel host. The family's constructor plugs
// the board, loads `module` and says whether it loaded; the session's end closes every
// handle and unloads the module.
template <class Board> class BoardSession : public Requests {
public:
    ~BoardSession() override
    {
        CloseAll();
        if (loaded_)
            host_.Unload(module_);
    }
    bool Loaded() const override { return loaded_; }

protected:
    template <class... BoardArguments>
    BoardSession(const char* device, const char* module, BoardArguments&&... board)
        : Requests(device)
        , module_(module)
        , board_(std::forward<BoardArguments>(board)...)
    {
    }

    // The module's pool blocks now. The DmaRequest lookaside list keeps freed records
    // for the next request, so its blocks are left out: one that leaks is still
    // reported at the unload.
    std::size_t PoolNow() const
    {
        std::size_t blocks = 0;
        for (const auto& [tag, count] : kernel::PoolUsage(module_))
            if (tag != "dma1")
                blocks += count.blocks;
        return blocks;
    }
    // What the pool holds beyond baseline_, as a line; empty when nothing.
    std::string PoolLeft() const
    {
        const std::size_t blocks = PoolNow();
        if (blocks == baseline_)
            return {};
        return "pool blocks " + std::to_string(blocks) + " after the closes, " + std::to_string(baseline_)
            + " at the start\n";
    }

    const char* module_;
    Board board_;
    simpci::Bus bus_;
    kernel::KernelHost host_;
    bool loaded_ = false;
    std::size_t baseline_ = 0; // PoolNow() once the session started
};

} // namespace fuzz::requests
