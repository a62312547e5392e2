// The serial port device as the serial library drives it, on the UART test board with
// a scripted camera: opens, reads and writes with their time-outs, events, purges,
// cancellation, names and registration, surprise removal and refused input.
#include "SerialPortFixture.h"

#include <win32/Registry.h>

#include <algorithm>
#include <cstring>

namespace framework::serialtest {
namespace {

using simchips::ScriptedCamera;
using simchips::Uart;
using namespace uart;

constexpr DWORD kMax = 0xFFFFFFFF;

class AsTheLibraryUsesIt : public SerialPortTest {
protected:
    void SetUp() override
    {
        Load();
        WithCamera([](ScriptedCamera& camera) {
            camera.AddRule({ BytesOf("ID?\r"), BytesOf("FXCAM-1\r"), 2 * kMs });
        });
    }
};

TEST_F(AsTheLibraryUsesIt, OpensOnceAndAnswersACommand)
{
    HANDLE port = Open();
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError() << debug.Text();
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Open("fwserial01"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Get<ULONG>(port, 0x223000), 63u);

    ASSERT_EQ(SetTimeouts(port, 0, 0, 100, 0, 100), ERROR_SUCCESS);
    auto write = StartWrite(port, BytesOf("ID?\r"));
    DWORD bytes = 0;
    EXPECT_EQ(Finish(port, *write, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, 4u);
    auto read = StartRead(port, 8);
    EXPECT_EQ(Finish(port, *read, &bytes), ERROR_SUCCESS);
    ASSERT_EQ(bytes, 8u);
    EXPECT_EQ(read->buffer, BytesOf("FXCAM-1\r"));
}

TEST_F(AsTheLibraryUsesIt, AReplyCutShortEndsAtTheTotalTimeOutWithWhatCame)
{
    HANDLE port = Open();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    ASSERT_EQ(SetTimeouts(port, 0, 0, 100, 0, 100), ERROR_SUCCESS);
    auto write = StartWrite(port, BytesOf("ID?\r"));
    ASSERT_EQ(Finish(port, *write), ERROR_SUCCESS);
    const std::int64_t start = clock.Now();
    auto read = StartRead(port, 20);
    DWORD bytes = 0;
    // A timed-out read succeeds with the bytes it has.
    EXPECT_EQ(Finish(port, *read, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(clock.Now() - start, 100 * kMs);
    ASSERT_EQ(bytes, 8u);
    EXPECT_EQ(Bytes(read->buffer.begin(), read->buffer.begin() + 8), BytesOf("FXCAM-1\r"));
}

TEST_F(AsTheLibraryUsesIt, QueueAmountAndPurgeOfTheReceiveQueue)
{
    HANDLE port = Open();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    CameraSends(BytesOf("hello"));
    EXPECT_EQ(Get<SERIAL_STATUS>(port, IOCTL_SERIAL_GET_COMMSTATUS).AmountInInQueue, 5u);
    EXPECT_EQ(Set(port, IOCTL_SERIAL_PURGE, ULONG { SERIAL_PURGE_RXCLEAR }), ERROR_SUCCESS);
    EXPECT_EQ(Get<SERIAL_STATUS>(port, IOCTL_SERIAL_GET_COMMSTATUS).AmountInInQueue, 0u);
    auto read = StartRead(port, 5);
    DWORD bytes = 99;
    EXPECT_EQ(Finish(port, *read, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, 0u);
}

TEST_F(AsTheLibraryUsesIt, TheCameraAnswersOnlyAtItsOwnRate)
{
    WithCamera([](ScriptedCamera& camera) { camera.SetFormat(simchips::SerialFormat::AtBaud(115200)); });
    HANDLE port = Open();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_EQ(
        Set(port, IOCTL_SERIAL_SET_BAUD_RATE, SERIAL_BAUD_RATE { 64 }), ErrorOf(STATUS_INVALID_PARAMETER));
    EXPECT_EQ(Get<SERIAL_BAUD_RATE>(port, IOCTL_SERIAL_GET_BAUD_RATE).BaudRate, 9600u);
    ASSERT_EQ(SetTimeouts(port, 0, 0, 50, 0, 100), ERROR_SUCCESS);
    auto write = StartWrite(port, BytesOf("ID?\r"));
    ASSERT_EQ(Finish(port, *write), ERROR_SUCCESS);
    auto read = StartRead(port, 8);
    DWORD bytes = 0;
    EXPECT_EQ(Finish(port, *read, &bytes), ERROR_SUCCESS);
    EXPECT_NE(Bytes(read->buffer.begin(), read->buffer.begin() + bytes), BytesOf("FXCAM-1\r"));

    ASSERT_EQ(Set(port, IOCTL_SERIAL_SET_BAUD_RATE, SERIAL_BAUD_RATE { 115200 }), ERROR_SUCCESS);
    EXPECT_EQ(Get<SERIAL_BAUD_RATE>(port, IOCTL_SERIAL_GET_BAUD_RATE).BaudRate, 115200u);
    ASSERT_EQ(Set(port, IOCTL_SERIAL_PURGE, ULONG { SERIAL_PURGE_RXCLEAR }), ERROR_SUCCESS);
    WithCamera([](ScriptedCamera& camera) { camera.ClearHeard(); });
    write = StartWrite(port, BytesOf("ID?\r"));
    ASSERT_EQ(Finish(port, *write), ERROR_SUCCESS);
    read = StartRead(port, 8);
    EXPECT_EQ(Finish(port, *read, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(Bytes(read->buffer.begin(), read->buffer.begin() + bytes), BytesOf("FXCAM-1\r"));
}

TEST_F(AsTheLibraryUsesIt, PropertiesAndLineControl)
{
    HANDLE port = Open();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    const auto properties = Get<SERIAL_COMMPROP>(port, IOCTL_SERIAL_GET_PROPERTIES);
    EXPECT_EQ(properties.MaxBaud, 230400u);
    EXPECT_EQ(properties.SettableBaud, 0x67FE0u);
    const auto line = Get<SERIAL_LINE_CONTROL>(port, IOCTL_SERIAL_GET_LINE_CONTROL);
    EXPECT_EQ(line.WordLength, 8);
    EXPECT_EQ(line.Parity, 0);
    EXPECT_EQ(line.StopBits, 0);
    EXPECT_EQ(Set(port, IOCTL_SERIAL_SET_LINE_CONTROL, SERIAL_LINE_CONTROL { 0, 0, 8 }), ERROR_SUCCESS);
}

// ---- time-outs

class TimeOuts : public SerialPortTest {
protected:
    void SetUp() override
    {
        Load();
        port = Open();
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
    }
    HANDLE port = INVALID_HANDLE_VALUE;
};

TEST_F(TimeOuts, ReadsEndAsTheirTimeOutsSay)
{
    const struct {
        const char* name;
        SERIAL_TIMEOUTS timeouts;
        size_t inRing; // bytes waiting before the read
        std::int64_t sendAfterMs; // a byte the camera sends after the read started; -1 none
        DWORD expectedBytes;
        std::int64_t expectedMs; // how long the read took
    } cases[] = {
        { "as initialised, bytes waiting", { kMax, 0, 0, 0, 0 }, 3, -1, 3, 0 },
        { "as initialised, nothing waiting", { kMax, 0, 0, 0, 0 }, 0, -1, 0, 0 },
        { "first byte, bytes waiting", { kMax, kMax, 500, 0, 0 }, 3, -1, 3, 0 },
        { "first byte, nothing comes", { kMax, kMax, 500, 0, 0 }, 0, -1, 0, 500 },
        { "all zero", { 0, 0, 0, 0, 0 }, 3, -1, 3, 0 },
        { "total from the multiplier", { 0, 10, 5, 0, 0 }, 3, -1, 3, 5 + 10 * 7 },
        { "interval after the first byte", { 20, 0, 0, 0, 0 }, 3, -1, 3, 20 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Set(port, IOCTL_SERIAL_PURGE, ULONG { SERIAL_PURGE_RXCLEAR }), ERROR_SUCCESS);
        if (c.inRing != 0)
            CameraSends(Bytes(c.inRing, 0x55));
        ASSERT_EQ(Set(port, IOCTL_SERIAL_SET_TIMEOUTS, c.timeouts), ERROR_SUCCESS);
        const std::int64_t start = clock.Now();
        auto read = StartRead(port, 10);
        DWORD bytes = 99;
        EXPECT_EQ(Finish(port, *read, &bytes), ERROR_SUCCESS);
        EXPECT_EQ(bytes, c.expectedBytes);
        EXPECT_EQ(clock.Now() - start, c.expectedMs * kMs);
    }
}

TEST_F(TimeOuts, AFirstByteWaitEndsWithTheByte)
{
    ASSERT_EQ(SetTimeouts(port, kMax, kMax, 500, 0, 0), ERROR_SUCCESS);
    WithCamera([](ScriptedCamera& camera) { camera.SendBurst(BytesOf("AB"), 100 * kMs); });
    const std::int64_t start = clock.Now();
    auto read = StartRead(port, 10);
    DWORD bytes = 0;
    EXPECT_EQ(Finish(port, *read, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, 1u);
    EXPECT_EQ(read->buffer[0], 'A');
    EXPECT_GT(clock.Now() - start, 100 * kMs);
    EXPECT_LT(clock.Now() - start, 110 * kMs);
}

TEST_F(TimeOuts, AWriteNotSentWholeEndsAtItsTotalWithTheCountSent)
{
    ASSERT_EQ(Set(port, IOCTL_SERIAL_SET_BAUD_RATE, SERIAL_BAUD_RATE { 600 }), ERROR_SUCCESS);
    ASSERT_EQ(SetTimeouts(port, kMax, 0, 0, 2, 10), ERROR_SUCCESS);
    WithUart([](Uart& u) { u.ClearWrites(); });
    const std::int64_t start = clock.Now();
    auto write = StartWrite(port, Bytes(100, 0x31));
    DWORD bytes = 0;
    EXPECT_EQ(Finish(port, *write, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(clock.Now() - start, 210 * kMs);
    size_t dataWrites = 0;
    WithUart([&](Uart& u) {
        dataWrites = static_cast<size_t>(std::count_if(u.Writes().begin(), u.Writes().end(),
            [](const Uart::Write& w) { return w.reg == Uart::Reg::Data; }));
    });
    EXPECT_EQ(bytes, dataWrites);
    EXPECT_EQ(bytes, UART_TX_RUN);
}

TEST_F(TimeOuts, ALongTotalDoesNotWrapShort)
{
    // 0xFFFFFFF0 + 10 x 100 ms wraps to 984 ms in 32 bits.
    ASSERT_EQ(SetTimeouts(port, 0, 10, 0xFFFFFFF0, 0, 0), ERROR_SUCCESS);
    auto read = StartRead(port, 100);
    Advance(5'000);
    EXPECT_FALSE(Done(port, *read));
    Advance((0xFFFFFFF0ll + 1000) - 5'000 - 1);
    EXPECT_FALSE(Done(port, *read));
    Advance(1);
    DWORD bytes = 99;
    EXPECT_EQ(Finish(port, *read, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, 0u);
}

// ---- events and queues

class EventsAndQueues : public TimeOuts { };

TEST_F(EventsAndQueues, AWaitReportsWhatAlreadyHappened)
{
    ASSERT_EQ(Set(port, IOCTL_SERIAL_SET_WAIT_MASK, ULONG { EV_RXCHAR }), ERROR_SUCCESS);
    CameraSends(BytesOf("x"));
    ULONG events = 0;
    EXPECT_EQ(Call(port, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, &events, sizeof events), ERROR_SUCCESS);
    EXPECT_EQ(events, static_cast<ULONG>(EV_RXCHAR));
}

TEST_F(EventsAndQueues, AWaitEndsWithTheEventOrANewMask)
{
    ASSERT_EQ(Set(port, IOCTL_SERIAL_SET_WAIT_MASK, ULONG { EV_RXCHAR | EV_TXEMPTY }), ERROR_SUCCESS);
    auto wait = StartIoctl(port, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, 4);
    ASSERT_EQ(wait->started, static_cast<DWORD>(ERROR_IO_PENDING));
    // A second wait while one is pending is refused.
    ULONG events = 0;
    EXPECT_EQ(Call(port, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, &events, sizeof events),
        ErrorOf(STATUS_INVALID_PARAMETER));
    auto write = StartWrite(port, BytesOf("abc"));
    ASSERT_EQ(Finish(port, *write), ERROR_SUCCESS);
    DWORD bytes = 0;
    EXPECT_EQ(Finish(port, *wait, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, 4u);
    std::memcpy(&events, wait->buffer.data(), 4);
    EXPECT_EQ(events, static_cast<ULONG>(EV_TXEMPTY));

    wait = StartIoctl(port, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, 4);
    ASSERT_EQ(wait->started, static_cast<DWORD>(ERROR_IO_PENDING));
    ASSERT_EQ(Set(port, IOCTL_SERIAL_SET_WAIT_MASK, ULONG { EV_ERR }), ERROR_SUCCESS);
    EXPECT_EQ(Finish(port, *wait, &bytes), ERROR_SUCCESS);
    std::memcpy(&events, wait->buffer.data(), 4);
    EXPECT_EQ(events, 0u);
    EXPECT_EQ(Get<ULONG>(port, IOCTL_SERIAL_GET_WAIT_MASK), static_cast<ULONG>(EV_ERR));
}

TEST_F(EventsAndQueues, AFlushWaitsForTheWritesBeforeIt)
{
    auto first = StartWrite(port, Bytes(20, 'a'));
    auto second = StartWrite(port, Bytes(20, 'b'));
    EXPECT_TRUE(FlushFileBuffers(port));
    EXPECT_TRUE(Done(port, *first));
    EXPECT_TRUE(Done(port, *second));
    DWORD bytes = 0;
    EXPECT_EQ(Finish(port, *first, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, 20u);
    EXPECT_EQ(Finish(port, *second, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, 20u);
    Advance(50);
    Bytes heard;
    WithCamera([&](ScriptedCamera& camera) { heard = camera.HeardBytes(); });
    Bytes sent(20, 'a');
    sent.insert(sent.end(), 20, 'b');
    EXPECT_EQ(heard, sent);
}

TEST_F(EventsAndQueues, PurgeAbortsTheCurrentReadAndWrite)
{
    ASSERT_EQ(Set(port, IOCTL_SERIAL_SET_BAUD_RATE, SERIAL_BAUD_RATE { 600 }), ERROR_SUCCESS);
    ASSERT_EQ(SetTimeouts(port, 0, 0, 10'000, 0, 0), ERROR_SUCCESS);
    auto read = StartRead(port, 10);
    auto queuedRead = StartRead(port, 10);
    auto write = StartWrite(port, Bytes(100, 'w'));
    auto queuedWrite = StartWrite(port, Bytes(10, 'q'));
    Advance(5);
    ASSERT_EQ(read->started, static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_EQ(Set(port, IOCTL_SERIAL_PURGE, ULONG { 16 }), ErrorOf(STATUS_INVALID_PARAMETER));
    EXPECT_FALSE(Done(port, *read));
    EXPECT_EQ(
        Set(port, IOCTL_SERIAL_PURGE, ULONG { SERIAL_PURGE_TXABORT | SERIAL_PURGE_RXABORT }), ERROR_SUCCESS);
    for (Pending* p : { read.get(), queuedRead.get(), write.get(), queuedWrite.get() })
        EXPECT_EQ(Finish(port, *p), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    // The port goes on serving.
    ASSERT_EQ(Set(port, IOCTL_SERIAL_SET_BAUD_RATE, SERIAL_BAUD_RATE { 9600 }), ERROR_SUCCESS);
    auto next = StartWrite(port, BytesOf("ok"));
    EXPECT_EQ(Finish(port, *next), ERROR_SUCCESS);
}

TEST_F(EventsAndQueues, CancelIoExEndsQueuedAndCurrentRequests)
{
    ASSERT_EQ(SetTimeouts(port, 0, 0, 10'000, 0, 0), ERROR_SUCCESS);
    auto current = StartRead(port, 10);
    auto queued = StartRead(port, 10);
    ASSERT_EQ(queued->started, static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_TRUE(CancelIoEx(port, &queued->overlapped));
    EXPECT_EQ(Finish(port, *queued), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_FALSE(Done(port, *current));
    CameraSends(BytesOf("12"));
    EXPECT_TRUE(CancelIoEx(port, &current->overlapped));
    DWORD bytes = 0;
    EXPECT_EQ(Finish(port, *current, &bytes), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(bytes, 2u);
    EXPECT_EQ(Bytes(current->buffer.begin(), current->buffer.begin() + 2), BytesOf("12"));
}

TEST_F(EventsAndQueues, CloseWithRequestsPendingEndsThemAndStopsTheUart)
{
    ASSERT_EQ(SetTimeouts(port, 0, 0, 10'000, 0, 0), ERROR_SUCCESS);
    ASSERT_EQ(Set(port, IOCTL_SERIAL_SET_WAIT_MASK, ULONG { EV_ERR }), ERROR_SUCCESS);
    auto read = StartRead(port, 10);
    auto wait = StartIoctl(port, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, 4);
    Close(port);
    EXPECT_EQ(static_cast<NTSTATUS>(read->overlapped.Internal), STATUS_CANCELLED);
    EXPECT_EQ(static_cast<NTSTATUS>(wait->overlapped.Internal), STATUS_CANCELLED);
    std::uint32_t control = 99;
    WithUart([&](Uart& u) { control = u.Control(); });
    EXPECT_EQ(control, UART_CONTROL_OFF);
    CloseHandle(read->overlapped.hEvent);
    CloseHandle(wait->overlapped.hEvent);
}

TEST_F(EventsAndQueues, AReopenResetsTheTimeOutsAndKeepsTheRate)
{
    ASSERT_EQ(SetTimeouts(port, 1, 2, 3, 4, 5), ERROR_SUCCESS);
    ASSERT_EQ(Set(port, IOCTL_SERIAL_SET_BAUD_RATE, SERIAL_BAUD_RATE { 115200 }), ERROR_SUCCESS);
    Close(port);
    port = Open();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    const auto t = Get<SERIAL_TIMEOUTS>(port, IOCTL_SERIAL_GET_TIMEOUTS);
    EXPECT_EQ(t.ReadIntervalTimeout, kMax);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier + t.ReadTotalTimeoutConstant + t.WriteTotalTimeoutMultiplier
            + t.WriteTotalTimeoutConstant,
        0u);
    EXPECT_EQ(Get<SERIAL_BAUD_RATE>(port, IOCTL_SERIAL_GET_BAUD_RATE).BaudRate, 115200u);
    std::uint32_t divisor = 0;
    WithUart([&](Uart& u) { divisor = u.Divisor(); });
    EXPECT_EQ(divisor, 66u);
}

} // namespace
} // namespace framework::serialtest
