// Each input is a script on a serial port of a driver over its simulated board while
// the port's camera sends, the family picked by the script's first byte from the table
// at the end (a family adds its row there): opens (a second one is refused), serial
// requests of any code and lengths, reads, writes, purges, cancels, closes and clock
// steps. Then every handle closes and the driver unloads: no fault may be recorded (an
// IRP completed twice or left pending, pool left at unload, a bad completion), and no
// sanitizer report. The serial test driver over the UART test board takes every script
// no other row claims; the second generation's row (first byte 0xF2) runs the fxb2
// driver's first port, its firmware applied.
#include "FuzzFamilies.h"
#include "FuzzScript.h"

#include <drivertesting/DriverOnBoard.h>
#include <drivertesting/Ferrox2gOnBoard.h>
#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/Scheduler.h>
#include <kernel/Verifier.h>
#include <simchips/ScriptedCamera.h>
#include <simchips/UartTestBoard.h>
#include <simpci/Bus.h>
#include <win32/Clock.h>
#include <win32/FileIo.h>
#include <win32/Serial.h>
#include <win32/Sync.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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

// A family's board with a camera on the port under test, its driver loaded, and the
// way to that port.
class SerialBoard {
public:
    virtual ~SerialBoard() = default;
    virtual bool Loaded() const = 0;
    virtual const char* Port() const = 0;
    virtual void WithCamera(const std::function<void(simchips::ScriptedCamera&)>& use) = 0;
    virtual void WithUart(const std::function<void(simchips::Uart&)>& use) = 0;
};

// The serial test driver's one port on the UART test board.
class TestBoardPort : public SerialBoard {
public:
    static constexpr const char* kModule = "fwserial";

    TestBoardPort()
    {
        board_.AttachCamera(&camera_);
        std::string error;
        loaded_ = drivertesting::PlugAndLoad(bus_, board_, host_, kModule, &error, { .busMaster = false })
            == STATUS_SUCCESS;
    }
    ~TestBoardPort() override
    {
        if (loaded_)
            host_.Unload(kModule);
        board_.AttachCamera(nullptr);
    }
    bool Loaded() const override { return loaded_; }
    const char* Port() const override { return "\\\\.\\fwserial00"; }
    void WithCamera(const std::function<void(simchips::ScriptedCamera&)>& use) override
    {
        board_.WithCamera(use);
    }
    void WithUart(const std::function<void(simchips::Uart&)>& use) override { board_.WithUart(use); }

private:
    simchips::ScriptedCamera camera_;
    simchips::UartTestBoard board_;
    simpci::Bus bus_;
    kernel::KernelHost host_;
    bool loaded_ = false;
};

// The fxb2 driver's first port, its firmware applied through a board handle that stays
// open for the session.
class Fxb2Port : public SerialBoard {
public:
    Fxb2Port()
    {
        board_.AttachCamera(0, &camera_);
        std::string error;
        module_ = drivertesting::PlugAndLoadFxb2(bus_, board_, host_, &error) == STATUS_SUCCESS;
        if (!module_)
            return;
        device_ = CreateFileA(
            "\\\\.\\fxb20", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        loaded_ = device_ != INVALID_HANDLE_VALUE && drivertesting::ApplyFxb2Firmware(device_, board_);
    }
    ~Fxb2Port() override
    {
        if (device_ != INVALID_HANDLE_VALUE)
            CloseHandle(device_);
        kernel::Pump();
        if (module_)
            host_.Unload(drivertesting::kFxb2Module);
        board_.AttachCamera(0, nullptr);
    }
    bool Loaded() const override { return loaded_; }
    const char* Port() const override { return "\\\\.\\fxb200"; }
    void WithCamera(const std::function<void(simchips::ScriptedCamera&)>& use) override
    {
        board_.WithCamera(0, use);
    }
    void WithUart(const std::function<void(simchips::Uart&)>& use) override { board_.WithUart(0, use); }

private:
    simchips::ScriptedCamera camera_;
    simfx2g::Ferrox2gBoard board_;
    simpci::Bus bus_;
    kernel::KernelHost host_;
    HANDLE device_ = INVALID_HANDLE_VALUE;
    bool module_ = false;
    bool loaded_ = false;
};

// The script on the board's port; the driver unloads before the calls' buffers go.
class Session {
public:
    explicit Session(std::unique_ptr<SerialBoard> board)
        : board_(std::move(board))
    {
        for (HANDLE& handle : handles_)
            handle = Open();
    }
    ~Session()
    {
        for (HANDLE& handle : handles_)
            if (handle != INVALID_HANDLE_VALUE)
                CloseHandle(handle);
        kernel::Pump();
        board_.reset();
        for (Call* call : calls_) {
            CloseHandle(call->overlapped.hEvent);
            delete call;
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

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
                board_->WithCamera([&](simchips::ScriptedCamera& camera) { camera.SendBurst(bytes); });
                if (framing)
                    board_->WithUart([](simchips::Uart& uart) { uart.InjectReceived(0x1FF, true); });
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
        return CreateFileA(board_->Port(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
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

    std::unique_ptr<SerialBoard> board_;
    std::array<HANDLE, 2> handles_ {};
    std::vector<Call*> calls_;
};

template <class B> constexpr auto Make = fuzz::Make<SerialBoard, B>;

// Each row's board carries the port under test (fuzz::Family).
const fuzz::Family<SerialBoard> kFamilies[] = {
    { std::nullopt, TestBoardPort::kModule, Make<TestBoardPort>, nullptr },
    { 0xF2, drivertesting::kFxb2Module, Make<Fxb2Port>, "fxb2-" },
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool found = (drivertesting::FindDriverModules(), true);
    (void)found;
    const fuzz::Family<SerialBoard>& family = fuzz::PickFamily(kFamilies, data, size);
    win32::VirtualClock clock;
    win32::ScopedClock scopedClock { clock };
    kernel::DebugCapture debug;
    kernel::FaultRecorder recorder;
    {
        std::unique_ptr<SerialBoard> board = family.make();
        if (!board->Loaded()) {
            std::fprintf(stderr, "%s did not load\n", family.module);
            std::abort();
        }
        Session session(std::move(board));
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
