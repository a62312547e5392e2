// Each input is a script of requests on one or two handles of the framework's test
// driver: any served code by any method, lengths, bytes, null or misaligned buffers,
// bogus or real events, user addresses good and bad, pumps, doorbells, closes. Then
// every handle closes and the driver unloads: no fault may be recorded (an IRP left
// pending at removal, pool left at unload, a bad completion), and no sanitizer report.
#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/Scheduler.h>
#include <kernel/Verifier.h>
#include <simpci/Bus.h>
#include <simpci/TestBoard.h>
#include <win32/Clock.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>
#include <win32/Library.h>
#include <win32/Sync.h>

#include <lumaproto/BoardProtocol.h>

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
        if (f < 0xC13 || f > 0xC1A || RuleOf(f) != nullptr)
            functions.push_back(f);
    return functions;
}

class Script {
public:
    Script(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }
    bool More() const { return at_ < size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t U16() { return Byte() | Byte() << 8; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

struct Call {
    OVERLAPPED overlapped {};
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
};

class Session {
public:
    Session()
    {
        region_ = static_cast<std::uint8_t*>(
            mmap(nullptr, kRegion, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        bus_.Plug(board_, 1, 0, 3);
        kernel::PciMatch match;
        match.vendor = simpci::TB_VENDOR_ID;
        match.device = simpci::TB_DEVICE_ID;
        std::string error;
        loaded_ = host_.Load("fwtest", { match }, &error) == STATUS_SUCCESS;
        for (HANDLE& handle : handles_)
            handle = Open();
    }
    ~Session()
    {
        for (HANDLE& handle : handles_)
            if (handle != INVALID_HANDLE_VALUE)
                CloseHandle(handle);
        kernel::Pump();
        if (loaded_)
            host_.Unload("fwtest");
        for (Call* call : calls_) {
            CloseHandle(call->overlapped.hEvent);
            delete call;
        }
        for (HANDLE event : events_)
            CloseHandle(event);
        munmap(region_, kRegion);
    }
    bool Loaded() const { return loaded_; }

    void Run(Script& script)
    {
        static const std::vector<std::uint32_t> functions = Functions();
        while (script.More() && calls_.size() < 64) {
            const std::uint8_t command = script.Byte();
            HANDLE& handle = handles_[command >> 7];
            switch ((command & 0x7F) % 6) {
            case 0: {
                const std::uint32_t function = functions[script.Byte() % functions.size()];
                const std::uint32_t method = script.Byte() & 3;
                std::vector<std::uint8_t> in(script.U16() % 6200);
                for (std::uint8_t& b : in)
                    b = script.Byte();
                if (function == kAllocKernelBuffer && in.size() >= 4)
                    in[2] &= 0x0F, in[3] = 0; // at most 1 MiB: a gigabyte is refused elsewhere
                Issue(handle, (kDeviceType << 16) | function << 2 | method, std::move(in), script.Byte() % 48,
                    script.Byte());
                break;
            }
            case 1:
                kernel::Pump();
                break;
            case 2:
                if (handle != INVALID_HANDLE_VALUE)
                    CloseHandle(handle);
                handle = Open();
                break;
            case 3: {
                HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
                events_.push_back(event);
                std::vector<std::uint8_t> in(8);
                const std::uint64_t value = reinterpret_cast<std::uint64_t>(event);
                std::memcpy(in.data(), &value, sizeof value);
                Issue(handle, Code(kRegisterEvent), std::move(in), 4, 0);
                break;
            }
            case 4: {
                // A user buffer inside the test's region, or just past it.
                const std::uint64_t address = reinterpret_cast<std::uint64_t>(region_) + script.U16() * 7;
                const std::uint32_t length = script.U16() * 3;
                std::vector<std::uint8_t> in(16);
                std::memcpy(in.data(), &address, sizeof address);
                std::memcpy(in.data() + 8, &length, sizeof length);
                Issue(handle, Code(kLockUserBuffer), std::move(in), 4, 0);
                break;
            }
            case 5:
                board_.Window(0)->Write(simpci::TB_REG_DOORBELL, 4, simpci::TB_DOORBELL_RAISE);
                kernel::Pump();
                break;
            }
        }
    }

private:
    static constexpr std::size_t kRegion = 64 * 4096;

    HANDLE Open()
    {
        return CreateFileA("\\\\.\\fwtest0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED, nullptr);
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

    simpci::TestBoard board_;
    simpci::Bus bus_;
    kernel::KernelHost host_;
    bool loaded_ = false;
    std::array<HANDLE, 2> handles_ {};
    std::vector<HANDLE> events_;
    std::vector<Call*> calls_;
    std::uint8_t* region_ = nullptr;
};

struct Environment {
    Environment()
    {
        std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
        win32::SetLibrarySearchFolder((self.parent_path().parent_path() / "bin").string());
        win32::SetLibrarySearchFolder(self.parent_path().string());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Environment environment;
    win32::VirtualClock clock;
    win32::ScopedClock scopedClock { clock };
    kernel::DebugCapture debug;
    kernel::FaultRecorder recorder;
    {
        Session session;
        if (!session.Loaded())
            std::abort();
        Script script(data, size);
        session.Run(script);
    }
    if (!recorder.Faults().empty()) {
        for (const kernel::FaultRecord& fault : recorder.Faults())
            std::fprintf(stderr, "fault %s: %s\n", fault.rule.c_str(), fault.detail.c_str());
        std::abort();
    }
    return 0;
}
