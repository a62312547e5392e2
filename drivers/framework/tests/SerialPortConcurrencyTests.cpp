// The serial port on the kernel layer's threaded mode, its camera sending all along:
// cancels, purges and closes race the UART's DPC and the port's timers. Every request
// ends exactly once (the layer faults a second completion), nothing is left.
#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/Scheduler.h>
#include <kernel/Verifier.h>
#include <simchips/ScriptedCamera.h>
#include <simchips/UartTestBoard.h>
#include <simpci/Bus.h>
#include <testsupport/RegistryRoot.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>
#include <win32/Serial.h>
#include <win32/Sync.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Switches the kernel layer to threaded mode for its lifetime. The destructor sets the
// deterministic mode whatever was set before, so two of these must not be nested.
class ThreadedMode {
public:
    ThreadedMode() { kernel::SetMode(kernel::Mode::Threaded); }
    ~ThreadedMode() { kernel::SetMode(kernel::Mode::Deterministic); }
};

// Runs an input-only ioctl to its end on an overlapped handle. A request that goes pending is
// waited for without a time limit, so it suits codes that end by themselves, unlike a wait on the
// event mask.
DWORD Call(HANDLE port, DWORD code, const void* in, DWORD inLength)
{
    OVERLAPPED overlapped {};
    // Each call has its own event: other threads have requests running on the same handle, so the
    // handle's own signal would not tell which one ended.
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD returned = 0;
    BOOL ok
        = DeviceIoControl(port, code, const_cast<void*>(in), inLength, nullptr, 0, &returned, &overlapped);
    if (!ok && GetLastError() == ERROR_IO_PENDING)
        ok = GetOverlappedResult(port, &overlapped, &returned, TRUE);
    CloseHandle(overlapped.hEvent);
    return ok ? ERROR_SUCCESS : GetLastError();
}

// An overlapped request with its own buffer and event.
struct Request {
    OVERLAPPED overlapped {};
    std::vector<std::uint8_t> buffer;
    // Set when the start returned ERROR_IO_PENDING. A request that ended or was refused at once
    // leaves it false, and Wait then returns without looking at the event.
    bool pending = false;

    explicit Request(size_t length)
        : buffer(length, 0x5A)
    {
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~Request() { CloseHandle(overlapped.hEvent); }
    // Waits for its end without the handle (which may be closed by now).
    void Wait()
    {
        // The limit of 20 s turns a request that never completes into a failed expectation instead
        // of a test that hangs.
        if (pending) {
            EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 20'000), WAIT_OBJECT_0);
        }
    }
};

// The request lives on the heap because the driver writes to its OVERLAPPED and buffer until it
// ends; both must keep their address while the caller moves the pointer about.
std::unique_ptr<Request> StartRead(HANDLE port, size_t length)
{
    auto r = std::make_unique<Request>(length);
    DWORD bytes = 0;
    r->pending = !ReadFile(port, r->buffer.data(), static_cast<DWORD>(length), &bytes, &r->overlapped)
        && GetLastError() == ERROR_IO_PENDING;
    return r;
}

std::unique_ptr<Request> StartWrite(HANDLE port, size_t length)
{
    auto r = std::make_unique<Request>(length);
    DWORD bytes = 0;
    r->pending = !WriteFile(port, r->buffer.data(), static_cast<DWORD>(length), &bytes, &r->overlapped)
        && GetLastError() == ERROR_IO_PENDING;
    return r;
}

// The member order matters: the mode is set before the bus and host exist and reset after they are
// gone, and the host is destroyed before the bus, board and camera it works on.
class SerialPortConcurrency : public ::testing::Test {
protected:
    void SetUp() override
    {
        board.AttachCamera(&camera);
        board.WithCamera(
            [](simchips::ScriptedCamera& c) { c.SetFormat(simchips::SerialFormat::AtBaud(115200)); });
        bus.Plug(board, 1, 0, 3);
        kernel::PciMatch match;
        match.vendor = testboard::TB_VENDOR_ID;
        match.device = testboard::TB_DEVICE_ID;
        std::string error;
        ASSERT_EQ(host.Load("fwserial", { match }, &error), STATUS_SUCCESS) << error;
    }
    void TearDown() override
    {
        // The talker uses the board, so it is stopped and joined before the driver is unloaded and
        // the camera detached. In a test that never called Talk there is no thread to join.
        stop = true;
        if (talker.joinable())
            talker.join();
        EXPECT_EQ(host.Unload("fwserial"), STATUS_SUCCESS) << debug.Text();
        board.AttachCamera(nullptr);
        // The message is evaluated only when the expectation fails, so front() is not reached with
        // an empty list.
        EXPECT_TRUE(recorder.Faults().empty())
            << recorder.Faults().front().rule << ": " << recorder.Faults().front().detail;
    }

    HANDLE OpenFast()
    {
        // The last close of a handle comes once its last request let go of the file,
        // which may be a moment after the request's event was set: until then the port
        // is still open.
        HANDLE port = INVALID_HANDLE_VALUE;
        for (int attempt = 0; attempt < 2000 && port == INVALID_HANDLE_VALUE; ++attempt) {
            port = CreateFileA("\\\\.\\fwserial00", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                FILE_FLAG_OVERLAPPED, nullptr);
            if (port == INVALID_HANDLE_VALUE) {
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        EXPECT_NE(port, INVALID_HANDLE_VALUE);
        const ULONG rate = 115200;
        EXPECT_EQ(Call(port, IOCTL_SERIAL_SET_BAUD_RATE, &rate, sizeof rate), ERROR_SUCCESS);
        // Interval 2 ms, reads end after 3 ms and writes after 4 ms. A 40-byte write takes about
        // 3.5 ms at 115200 baud (10 bits a byte), so its timer expires close to its normal end.
        const SERIAL_TIMEOUTS timeouts { 2, 0, 3, 0, 4 };
        EXPECT_EQ(Call(port, IOCTL_SERIAL_SET_TIMEOUTS, &timeouts, sizeof timeouts), ERROR_SUCCESS);
        const ULONG mask = EV_RXCHAR | EV_TXEMPTY | EV_ERR;
        EXPECT_EQ(Call(port, IOCTL_SERIAL_SET_WAIT_MASK, &mask, sizeof mask), ERROR_SUCCESS);
        return port;
    }

    // The camera keeps the receive side busy.
    void Talk()
    {
        // A burst of 24 bytes takes about 2.1 ms on the line at 115200 baud, longer than the pause
        // of 1 ms, so there is hardly a gap in the received data.
        talker = std::thread([this] {
            while (!stop) {
                board.WithCamera(
                    [](simchips::ScriptedCamera& c) { c.SendBurst(std::vector<std::uint8_t>(24, 0x41)); });
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }

    ThreadedMode mode;
    kernel::DebugCapture debug;
    kernel::FaultRecorder recorder;
    simchips::ScriptedCamera camera;
    simchips::UartTestBoard board;
    testsupport::TemporaryRegistryRoot registry; // the ports' SERIALCOMM values
    simpci::Bus bus;
    kernel::KernelHost host;
    std::atomic<bool> stop { false };
    std::thread talker;
};

TEST_F(SerialPortConcurrency, CancelsAndPurgesRaceTheDpcAndTheTimers)
{
    HANDLE port = OpenFast();
    Talk();
    std::atomic<int> running { 3 };
    // Two reads are outstanding in each round. Rounds divisible by 3 cancel the second, those
    // divisible by 5 the first, and 0, 15, 30 and 45 both. The result of CancelIoEx is ignored,
    // since the read may have ended already.
    auto reads = [&] {
        for (int round = 0; round < 60; ++round) {
            auto a = StartRead(port, 16);
            auto b = StartRead(port, 8);
            if (round % 3 == 0)
                CancelIoEx(port, &b->overlapped);
            if (round % 5 == 0)
                CancelIoEx(port, &a->overlapped);
            a->Wait();
            b->Wait();
        }
        --running;
    };
    auto writes = [&] {
        for (int round = 0; round < 60; ++round) {
            auto a = StartWrite(port, 40);
            auto wait = std::make_unique<Request>(4);
            DWORD bytes = 0;
            wait->pending = !DeviceIoControl(port, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, wait->buffer.data(),
                                4, &bytes, &wait->overlapped)
                && GetLastError() == ERROR_IO_PENDING;
            if (round % 2 == 0)
                CancelIoEx(port, &a->overlapped);
            a->Wait();
            // No event need ever come for the mask wait, so it is cancelled before the wait for
            // its end.
            if (wait->pending)
                CancelIoEx(port, &wait->overlapped);
            wait->Wait();
        }
        --running;
    };
    auto purges = [&] {
        // The three masks take turns, 40 times each: abort reads only, abort writes while clearing
        // received data, and all four purge bits together.
        const ULONG masks[] = { SERIAL_PURGE_RXABORT, SERIAL_PURGE_TXABORT | SERIAL_PURGE_RXCLEAR, 0xF };
        for (int round = 0; round < 120; ++round)
            EXPECT_EQ(Call(port, IOCTL_SERIAL_PURGE, &masks[round % 3], sizeof(ULONG)), ERROR_SUCCESS);
        --running;
    };
    std::thread r(reads), w(writes), p(purges);
    r.join();
    w.join();
    p.join();
    EXPECT_EQ(running.load(), 0);
    EXPECT_TRUE(CloseHandle(port));
}

TEST_F(SerialPortConcurrency, ClosesWithRequestsPendingRaceTheDpc)
{
    Talk();
    // The requests outlive the handle: the close has to end all four, and Wait then needs only
    // their events. OpenFast in the next round may find the port still held for a moment and tries
    // again.
    for (int round = 0; round < 25; ++round) {
        HANDLE port = OpenFast();
        std::vector<std::unique_ptr<Request>> requests;
        requests.push_back(StartRead(port, 64));
        requests.push_back(StartRead(port, 64));
        requests.push_back(StartWrite(port, 64));
        requests.push_back(StartWrite(port, 8));
        std::thread closer([port] { EXPECT_TRUE(CloseHandle(port)); });
        closer.join();
        for (auto& r : requests)
            r->Wait();
    }
}

} // namespace
