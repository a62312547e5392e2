// Clients cancelling, purging and closing a port while the camera talks and the UART's
// DPC and the port's timers run on their own threads: every request ends once, and
// the kernel sees no fault. Threaded mode; a clock thread moves the virtual time.
#include "SerialFixture.h"

#include <kernel/Verifier.h>

#include <atomic>
#include <memory>
#include <thread>

namespace fxb2::test {
namespace {

class SerialRaces : public SerialTest {
protected:
    void SetUp() override { kernel::SetMode(kernel::Mode::Threaded); }
    void TearDown() override
    {
        StopClock();
        SerialTest::TearDown();
        kernel::SetMode(kernel::Mode::Deterministic);
    }

    // Time runs in steps of 0.2 ms until stopped: characters, timers and DPCs fall due.
    void StartClock()
    {
        ticking = true;
        ticker = std::thread([this] {
            while (ticking) {
                clock.AdvanceBy(200'000);
                std::this_thread::yield();
            }
        });
    }
    void StopClock()
    {
        ticking = false;
        if (ticker.joinable())
            ticker.join();
    }

    std::atomic<bool> ticking { false };
    std::thread ticker;
};

TEST_F(SerialRaces, CancelPurgeAndCloseAgainstTheUart)
{
    // The firmware's and the open's waits need the clock running too.
    StartClock();
    PlugConfigured();
    Camera(0, [](simchips::ScriptedCamera& camera) {
        camera.AddRule({ BytesOf("?"), Bytes(40, 'r'), 100'000 });
        camera.SendBurst(Bytes(200, 'b'));
    });
    kernel::FaultRecorder recorder;
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        HANDLE port = ReopenPort();
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
        ASSERT_EQ(SetTimeouts(port, { 0, 0, 5 + static_cast<ULONG>(round), 0, 50 }), ERROR_SUCCESS);
        ASSERT_EQ(
            Ioctl(port, IOCTL_SERIAL_SET_WAIT_MASK, Raw(ULONG { EV_RXCHAR | EV_TXEMPTY })), ERROR_SUCCESS);

        std::vector<std::unique_ptr<Pending>> requests;
        for (int i = 0; i < 4; ++i) {
            requests.push_back(std::make_unique<Pending>());
            StartRead(port, 16, *requests.back());
            requests.push_back(std::make_unique<Pending>());
            StartWrite(port, Bytes(24, '?'), *requests.back());
        }
        requests.push_back(std::make_unique<Pending>());
        StartIoctl(port, IOCTL_SERIAL_WAIT_ON_MASK, {}, 4, *requests.back());

        std::thread canceller([&] {
            for (std::size_t i = 0; i < requests.size(); i += 2)
                CancelIoEx(port, &requests[i]->overlapped);
        });
        std::thread purger([&] {
            Pending purge;
            StartIoctl(port, IOCTL_SERIAL_PURGE,
                Raw(ULONG { SERIAL_PURGE_TXABORT | SERIAL_PURGE_RXABORT | SERIAL_PURGE_RXCLEAR }), 0, purge);
            Finish(port, purge);
        });
        canceller.join();
        purger.join();
        std::erase(handles, port);
        ASSERT_TRUE(CloseHandle(port));
        // Closing ended whatever was left: every request has finished.
        for (const std::unique_ptr<Pending>& request : requests) {
            if (request->error == ERROR_IO_PENDING || request->completedAtOnce) {
                EXPECT_EQ(WaitForSingleObject(request->overlapped.hEvent, 10'000), WAIT_OBJECT_0);
            }
        }
    }
    StopClock();
    EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
}

} // namespace
} // namespace fxb2::test
