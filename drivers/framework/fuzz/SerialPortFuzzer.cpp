// Each input is a script on the serial test driver's port while its camera sends:
// opens (a second one is refused), serial requests of any code and lengths, reads,
// writes, purges, cancels, closes and clock steps. Then every handle closes and the
// driver unloads: no fault may be recorded (an IRP completed twice or left pending,
// pool left at unload, a bad completion), and no sanitizer report.
#include "FuzzScript.h"

#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/Scheduler.h>
#include <kernel/Verifier.h>
#include <simchips/ScriptedCamera.h>
#include <simchips/UartTestBoard.h>
#include <simpci/Bus.h>
#include <win32/Clock.h>
#include <win32/FileIo.h>
#include <win32/Library.h>
#include <win32/Serial.h>
#include <win32/Sync.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// The port's table, a neighbour of it, the private baud-mask request and the board's
// serial requests sent to the port by mistake.
std::vector<std::uint32_t> Codes()
{
    std::vector<std::uint32_t> codes;
    for (std::uint32_t function = 0; function <= 0x25; ++function)
        codes.push_back((0x1B << 16) | function << 2);
    for (std::uint32_t code : { 0x223000u, 0x223024u, 0x22302Au, 0x22302Du, 0x223044u, 0x222000u, 0x222004u })
        codes.push_back(code);
    return codes;
}

using fuzz::Script;

struct Call {
    OVERLAPPED overlapped {};
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
    HANDLE handle = INVALID_HANDLE_VALUE;
};

class Session {
public:
    Session()
    {
        board_.AttachCamera(&camera_);
        bus_.Plug(board_, 1, 0, 3);
        kernel::PciMatch match;
        match.vendor = testboard::TB_VENDOR_ID;
        match.device = testboard::TB_DEVICE_ID;
        std::string error;
        loaded_ = host_.Load("fwserial", { match }, &error) == STATUS_SUCCESS;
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
            host_.Unload("fwserial");
        board_.AttachCamera(nullptr);
        for (Call* call : calls_) {
            CloseHandle(call->overlapped.hEvent);
            delete call;
        }
    }
    bool Loaded() const { return loaded_; }

    void Run(Script& script)
    {
        static const std::vector<std::uint32_t> codes = Codes();
        while (script.More() && calls_.size() < 64) {
            const std::uint8_t command = script.Byte();
            HANDLE& handle = handles_[command >> 7];
            switch ((command & 0x7F) % 8) {
            case 0: {
                const std::uint32_t code = codes[script.Byte() % codes.size()];
                std::vector<std::uint8_t> in(script.Byte() % 72);
                for (std::uint8_t& b : in)
                    b = script.Byte();
                Issue(handle, code, std::move(in), script.Byte() % 72);
                break;
            }
            case 1: {
                // Time-outs a script can live with: up to a minute.
                const SERIAL_TIMEOUTS t { Small(script), Small(script), Small(script), Small(script),
                    Small(script) };
                std::vector<std::uint8_t> in(sizeof t);
                std::memcpy(in.data(), &t, sizeof t);
                Issue(handle, IOCTL_SERIAL_SET_TIMEOUTS, std::move(in), 0);
                break;
            }
            case 2:
                Transfer(handle, true, script.U16() % 600);
                break;
            case 3:
                Transfer(handle, false, script.U16() % 600);
                break;
            case 4:
                if (!calls_.empty()) {
                    Call* call = calls_[script.Byte() % calls_.size()];
                    for (HANDLE h : handles_)
                        if (h == call->handle)
                            CancelIoEx(h, &call->overlapped);
                }
                break;
            case 5:
                if (handle != INVALID_HANDLE_VALUE)
                    CloseHandle(handle);
                handle = Open();
                break;
            case 6:
                kernel::AdvanceBy(static_cast<std::int64_t>(script.U16()) * 100'000);
                break;
            case 7: {
                std::vector<std::uint8_t> bytes(script.Byte() % 64);
                for (std::uint8_t& b : bytes)
                    b = script.Byte();
                const bool framing = script.Byte() & 1;
                board_.WithCamera([&](simchips::ScriptedCamera& camera) { camera.SendBurst(bytes); });
                if (framing)
                    board_.WithUart([](simchips::Uart& uart) { uart.InjectReceived(0x1FF, true); });
                kernel::Pump();
                break;
            }
            }
        }
    }

private:
    static DWORD Small(Script& script)
    {
        const std::uint8_t pick = script.Byte();
        return pick == 0xFF ? 0xFFFFFFFF : pick % 4 == 0 ? 0 : script.U16();
    }

    HANDLE Open()
    {
        return CreateFileA("\\\\.\\fwserial00", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED, nullptr);
    }

    Call* NewCall(HANDLE handle)
    {
        auto* call = new Call;
        calls_.push_back(call);
        call->handle = handle;
        call->overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        return call;
    }

    void Issue(HANDLE handle, DWORD code, std::vector<std::uint8_t> in, DWORD outLength)
    {
        if (handle == INVALID_HANDLE_VALUE)
            return;
        Call* call = NewCall(handle);
        call->in = std::move(in);
        call->out.assign(outLength, 0xEE);
        DWORD returned = 0;
        DeviceIoControl(handle, code, call->in.empty() ? nullptr : call->in.data(),
            static_cast<DWORD>(call->in.size()), call->out.empty() ? nullptr : call->out.data(), outLength,
            &returned, &call->overlapped);
    }

    void Transfer(HANDLE handle, bool read, DWORD length)
    {
        if (handle == INVALID_HANDLE_VALUE)
            return;
        Call* call = NewCall(handle);
        call->out.assign(length + 1, 0x33);
        DWORD moved = 0;
        if (read)
            ReadFile(handle, call->out.data(), length, &moved, &call->overlapped);
        else
            WriteFile(handle, call->out.data(), length, &moved, &call->overlapped);
    }

    simchips::ScriptedCamera camera_;
    simchips::UartTestBoard board_;
    simpci::Bus bus_;
    kernel::KernelHost host_;
    bool loaded_ = false;
    std::array<HANDLE, 2> handles_ {};
    std::vector<Call*> calls_;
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
