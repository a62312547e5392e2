// The serial port device as the serial library drives it, on the UART test board with
// a scripted camera: opens, reads and writes with their time-outs, events, purges,
// cancellation, names and registration, surprise removal and refused input.
#include "SerialPortFixture.h"

#include <win32/Registry.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace framework::serialtest {
namespace {

using simchips::ScriptedCamera;
using simchips::Uart;
using namespace uart;

// As a serial time-out this is a marker, not a duration: as the interval with zero totals it makes
// a read return at once, and as interval and multiplier together it makes a read wait for its
// first byte.
constexpr DWORD kMax = 0xFFFFFFFF;

class PortLibraryUse : public SerialPortTest {
protected:
    void SetUp() override
    {
        Load();
        WithCamera([](ScriptedCamera& camera) {
            camera.AddRule({ BytesOf("ID?\r"), BytesOf("FXCAM-1\r"), 2 * kMs });
        });
    }
};

// A whole exchange at the default rate. The reply is 8 bytes long and the read asks for 8, so the
// read ends by being filled and not by its time-out.
TEST_F(PortLibraryUse, OpensOnceAndAnswersACommand)
{
    HANDLE port = Open();
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError() << debug.Text();
    // The port admits one open at a time; a second is refused with access denied, while a port the
    // board does not have is a name not found.
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Open("fwserial01"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Get<ULONG>(port, 0x223000), 63u);

    // The arguments are the read interval, read multiplier, read constant, write multiplier and
    // write constant, in milliseconds. Here a read and a write may each take 100 ms whatever their
    // length.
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

// Asks for 20 bytes where the camera sends 8. The reply is in after roughly 10 ms, but without an
// interval time-out the read holds on for the rest until its total of 100 ms, counted from its own
// start.
TEST_F(PortLibraryUse, AReplyCutShortEndsAtTheTotalTimeOutWithWhatCame)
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

TEST_F(PortLibraryUse, QueueAmountAndPurgeOfTheReceiveQueue)
{
    HANDLE port = Open();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    CameraSends(BytesOf("hello"));
    EXPECT_EQ(Get<SERIAL_STATUS>(port, IOCTL_SERIAL_GET_COMMSTATUS).AmountInInQueue, 5u);
    EXPECT_EQ(Set(port, IOCTL_SERIAL_PURGE, ULONG { SERIAL_PURGE_RXCLEAR }), ERROR_SUCCESS);
    EXPECT_EQ(Get<SERIAL_STATUS>(port, IOCTL_SERIAL_GET_COMMSTATUS).AmountInInQueue, 0u);
    // The time-outs are still those of a fresh open, under which a read returns at once with what
    // is queued; zero bytes therefore shows that the purge emptied the queue. Starting the count
    // at 99 shows that it was really written.
    auto read = StartRead(port, 5);
    DWORD bytes = 99;
    EXPECT_EQ(Finish(port, *read, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, 0u);
}

// The camera talks at 115200 baud while the port opens at 9600, so the first exchange must fail
// and the second, after the port's rate was changed, must work.
TEST_F(PortLibraryUse, TheCameraAnswersOnlyAtItsOwnRate)
{
    WithCamera([](ScriptedCamera& camera) { camera.SetFormat(simchips::SerialFormat::AtBaud(115200)); });
    HANDLE port = Open();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    // A refused rate has to leave the current one in force, which the next query checks.
    EXPECT_EQ(
        Set(port, IOCTL_SERIAL_SET_BAUD_RATE, SERIAL_BAUD_RATE { 64 }), ErrorOf(STATUS_INVALID_PARAMETER));
    EXPECT_EQ(Get<SERIAL_BAUD_RATE>(port, IOCTL_SERIAL_GET_BAUD_RATE).BaudRate, 9600u);
    ASSERT_EQ(SetTimeouts(port, 0, 0, 50, 0, 100), ERROR_SUCCESS);
    auto write = StartWrite(port, BytesOf("ID?\r"));
    ASSERT_EQ(Finish(port, *write), ERROR_SUCCESS);
    auto read = StartRead(port, 8);
    DWORD bytes = 0;
    EXPECT_EQ(Finish(port, *read, &bytes), ERROR_SUCCESS);
    // Some garbled bytes may have arrived or none at all; the test only requires that they are not
    // the reply.
    EXPECT_NE(Bytes(read->buffer.begin(), read->buffer.begin() + bytes), BytesOf("FXCAM-1\r"));

    ASSERT_EQ(Set(port, IOCTL_SERIAL_SET_BAUD_RATE, SERIAL_BAUD_RATE { 115200 }), ERROR_SUCCESS);
    EXPECT_EQ(Get<SERIAL_BAUD_RATE>(port, IOCTL_SERIAL_GET_BAUD_RATE).BaudRate, 115200u);
    // Leftovers of the mismatched exchange are dropped on both sides before the retry: the port's
    // queue, or the read of 8 could be filled with old bytes, and what the camera has heard.
    ASSERT_EQ(Set(port, IOCTL_SERIAL_PURGE, ULONG { SERIAL_PURGE_RXCLEAR }), ERROR_SUCCESS);
    WithCamera([](ScriptedCamera& camera) { camera.ClearHeard(); });
    write = StartWrite(port, BytesOf("ID?\r"));
    ASSERT_EQ(Finish(port, *write), ERROR_SUCCESS);
    read = StartRead(port, 8);
    EXPECT_EQ(Finish(port, *read, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(Bytes(read->buffer.begin(), read->buffer.begin() + bytes), BytesOf("FXCAM-1\r"));
}

TEST_F(PortLibraryUse, PropertiesAndLineControl)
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
    // The fields are stop bits, parity and word length, so this is one stop bit, no parity and 8
    // data bits: the format the port already reports, and setting it again is accepted.
    EXPECT_EQ(Set(port, IOCTL_SERIAL_SET_LINE_CONTROL, SERIAL_LINE_CONTROL { 0, 0, 8 }), ERROR_SUCCESS);
}

// ---- time-outs

class PortTimeOuts : public SerialPortTest {
protected:
    // The port is opened with its initial time-outs and at 9600 baud. A failed ASSERT here keeps
    // the test body from running with an invalid handle.
    void SetUp() override
    {
        Load();
        port = Open();
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
    }
    HANDLE port = INVALID_HANDLE_VALUE;
};

// Every case asks for 10 bytes and fixes both the count and the exact duration, which is possible
// because time is simulated.
TEST_F(PortTimeOuts, ReadsEndAsTheirTimeOutsSay)
{
    // The multiplier counts only the bytes still missing when the read starts: 3 of 10 are queued,
    // so the total is 5 + 10 x 7 = 75 ms, not 105. In the interval case the 3 queued bytes count
    // as received, so the 20 ms run from the start of the read. With all time-outs zero the read
    // returns at once with the 3 bytes.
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
        // Bytes left from an earlier case would change both the count and the time of this one.
        ASSERT_EQ(Set(port, IOCTL_SERIAL_PURGE, ULONG { SERIAL_PURGE_RXCLEAR }), ERROR_SUCCESS);
        if (c.inRing != 0)
            CameraSends(Bytes(c.inRing, 0x55));
        // The time-outs are set before the read starts because they decide how that read will end;
        // the clock is noted afterwards so that the bytes' time on the line is not counted.
        ASSERT_EQ(Set(port, IOCTL_SERIAL_SET_TIMEOUTS, c.timeouts), ERROR_SUCCESS);
        const std::int64_t start = clock.Now();
        auto read = StartRead(port, 10);
        DWORD bytes = 99;
        EXPECT_EQ(Finish(port, *read, &bytes), ERROR_SUCCESS);
        EXPECT_EQ(bytes, c.expectedBytes);
        EXPECT_EQ(clock.Now() - start, c.expectedMs * kMs);
    }
}

// With interval and multiplier at their maximum the read ends with the first byte, although 10
// were asked for and a second follows directly. A byte takes about 1 ms at 9600 baud, so the end
// lies shortly after the camera's delay of 100 ms.
TEST_F(PortTimeOuts, AFirstByteWaitEndsWithTheByte)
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

// The total is 2 x 100 + 10 = 210 ms. At 600 baud the first run of 15 bytes alone needs 250 ms, so
// the time-out strikes while the UART is still sending it and no second run has been handed over.
TEST_F(PortTimeOuts, AWriteNotSentWholeEndsAtItsTotalWithTheCountSent)
{
    ASSERT_EQ(Set(port, IOCTL_SERIAL_SET_BAUD_RATE, SERIAL_BAUD_RATE { 600 }), ERROR_SUCCESS);
    ASSERT_EQ(SetTimeouts(port, kMax, 0, 0, 2, 10), ERROR_SUCCESS);
    // Empties the register log so that the data words counted below belong to this write only.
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
    // The count reported is that of the bytes handed to the UART, not of those already out on the
    // line: after 210 ms only about 12 of the 15 have left.
    EXPECT_EQ(bytes, dataWrites);
    EXPECT_EQ(bytes, UART_TX_RUN);
}

TEST_F(PortTimeOuts, ALongTotalDoesNotWrapShort)
{
    // 0xFFFFFFF0 + 10 x 100 ms wraps to 984 ms in 32 bits.
    ASSERT_EQ(SetTimeouts(port, 0, 10, 0xFFFFFFF0, 0, 0), ERROR_SUCCESS);
    auto read = StartRead(port, 100);
    // Well past the 984 ms at which a wrapped total would have ended the read.
    Advance(5'000);
    EXPECT_FALSE(Done(port, *read));
    // Goes to 1 ms before the true total, 4294967280 + 1000 ms; the single millisecond that
    // follows must then end the read with nothing received.
    Advance((0xFFFFFFF0ll + 1000) - 5'000 - 1);
    EXPECT_FALSE(Done(port, *read));
    Advance(1);
    DWORD bytes = 99;
    EXPECT_EQ(Finish(port, *read, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, 0u);
}

// ---- events and queues

class PortEventsAndQueues : public PortTimeOuts { };

// The mask is set before the byte arrives, so the event is recorded with nobody waiting, and the
// later wait returns at once with it.
TEST_F(PortEventsAndQueues, AWaitReportsWhatAlreadyHappened)
{
    ASSERT_EQ(Set(port, IOCTL_SERIAL_SET_WAIT_MASK, ULONG { EV_RXCHAR }), ERROR_SUCCESS);
    CameraSends(BytesOf("x"));
    ULONG events = 0;
    EXPECT_EQ(Call(port, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, &events, sizeof events), ERROR_SUCCESS);
    EXPECT_EQ(events, static_cast<ULONG>(EV_RXCHAR));
}

TEST_F(PortEventsAndQueues, AWaitEndsWithTheEventOrANewMask)
{
    ASSERT_EQ(Set(port, IOCTL_SERIAL_SET_WAIT_MASK, ULONG { EV_RXCHAR | EV_TXEMPTY }), ERROR_SUCCESS);
    auto wait = StartIoctl(port, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, 4);
    ASSERT_EQ(wait->started, static_cast<DWORD>(ERROR_IO_PENDING));
    // A second wait while one is pending is refused.
    ULONG events = 0;
    EXPECT_EQ(Call(port, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, &events, sizeof events),
        ErrorOf(STATUS_INVALID_PARAMETER));
    // The camera is silent, so of the two events in the mask only the empty transmitter can end
    // the wait.
    auto write = StartWrite(port, BytesOf("abc"));
    ASSERT_EQ(Finish(port, *write), ERROR_SUCCESS);
    DWORD bytes = 0;
    EXPECT_EQ(Finish(port, *wait, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, 4u);
    std::memcpy(&events, wait->buffer.data(), 4);
    EXPECT_EQ(events, static_cast<ULONG>(EV_TXEMPTY));

    wait = StartIoctl(port, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, 4);
    // Going pending shows that the first wait consumed its event; had EV_TXEMPTY stayed recorded,
    // this wait would have ended at once.
    ASSERT_EQ(wait->started, static_cast<DWORD>(ERROR_IO_PENDING));
    // Setting a mask ends a pending wait with success and no events, so a caller has to accept an
    // event word of 0.
    ASSERT_EQ(Set(port, IOCTL_SERIAL_SET_WAIT_MASK, ULONG { EV_ERR }), ERROR_SUCCESS);
    EXPECT_EQ(Finish(port, *wait, &bytes), ERROR_SUCCESS);
    std::memcpy(&events, wait->buffer.data(), 4);
    EXPECT_EQ(events, 0u);
    EXPECT_EQ(Get<ULONG>(port, IOCTL_SERIAL_GET_WAIT_MASK), static_cast<ULONG>(EV_ERR));
}

// The flush returns only after both writes queued before it are complete, so Done must hold for
// each without any further time passing.
TEST_F(PortEventsAndQueues, AFlushWaitsForTheWritesBeforeIt)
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
    // A write completes once its last bytes are in the UART, which is before they are on the line.
    // The 40 bytes take about 42 ms at 9600 baud, so 50 ms is enough for the camera to hear the
    // end.
    Advance(50);
    Bytes heard;
    WithCamera([&](ScriptedCamera& camera) { heard = camera.HeardBytes(); });
    Bytes sent(20, 'a');
    sent.insert(sent.end(), 20, 'b');
    EXPECT_EQ(heard, sent);
}

// At 600 baud a write of 100 bytes needs well over a second, and the write time-outs are zero, so
// after 5 ms one request is current and one queued in each direction.
TEST_F(PortEventsAndQueues, PurgeAbortsTheCurrentReadAndWrite)
{
    ASSERT_EQ(Set(port, IOCTL_SERIAL_SET_BAUD_RATE, SERIAL_BAUD_RATE { 600 }), ERROR_SUCCESS);
    ASSERT_EQ(SetTimeouts(port, 0, 0, 10'000, 0, 0), ERROR_SUCCESS);
    auto read = StartRead(port, 10);
    auto queuedRead = StartRead(port, 10);
    auto write = StartWrite(port, Bytes(100, 'w'));
    auto queuedWrite = StartWrite(port, Bytes(10, 'q'));
    Advance(5);
    ASSERT_EQ(read->started, static_cast<DWORD>(ERROR_IO_PENDING));
    // 16 is the first value beyond the four purge bits. The request is refused as a whole and must
    // not abort anything, as the next line checks for the current read.
    EXPECT_EQ(Set(port, IOCTL_SERIAL_PURGE, ULONG { 16 }), ErrorOf(STATUS_INVALID_PARAMETER));
    EXPECT_FALSE(Done(port, *read));
    EXPECT_EQ(
        Set(port, IOCTL_SERIAL_PURGE, ULONG { SERIAL_PURGE_TXABORT | SERIAL_PURGE_RXABORT }), ERROR_SUCCESS);
    // An abort ends the queued requests along with the current ones.
    for (Pending* p : { read.get(), queuedRead.get(), write.get(), queuedWrite.get() })
        EXPECT_EQ(Finish(port, *p), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    // The port goes on serving.
    ASSERT_EQ(Set(port, IOCTL_SERIAL_SET_BAUD_RATE, SERIAL_BAUD_RATE { 9600 }), ERROR_SUCCESS);
    auto next = StartWrite(port, BytesOf("ok"));
    EXPECT_EQ(Finish(port, *next), ERROR_SUCCESS);
}

// Cancelling the queued read must not disturb the current one. The current read takes bytes into
// its buffer as they come, so when it is cancelled it ends as aborted but still reports the 2
// bytes it got.
TEST_F(PortEventsAndQueues, CancelIoExEndsQueuedAndCurrentRequests)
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

// After the close the requests cannot be finished through the handle, so their final status is
// read from the OVERLAPPED itself.
TEST_F(PortEventsAndQueues, CloseWithRequestsPendingEndsThemAndStopsTheUart)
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
    // Closing the port also switches the UART off; the 99 set before shows that the register was
    // really read.
    EXPECT_EQ(control, UART_CONTROL_OFF);
    // These two requests never go through Finish, which needs the open port, so their events are
    // closed by hand.
    CloseHandle(read->overlapped.hEvent);
    CloseHandle(wait->overlapped.hEvent);
}

// An open puts the time-outs back to those that make reads return at once, with no write limit,
// while the rate belongs to the port and survives the close.
TEST_F(PortEventsAndQueues, AReopenResetsTheTimeOutsAndKeepsTheRate)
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
    // The kept rate is also programmed into the UART: 66 is the divisor that goes with 115200
    // baud, the value the rate change test expects too.
    EXPECT_EQ(divisor, 66u);
}

// ---- names and registration

// The SERIALCOMM value of a port device as a program reads it; empty when none.
std::string SerialCommValue(const std::string& device)
{
    HKEY key = nullptr;
    // A missing key gives the same empty result as a missing value, so callers cannot tell the two
    // apart.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key)
        != ERROR_SUCCESS)
        return {};
    char text[128] = {};
    DWORD size = sizeof text;
    DWORD type = 0;
    const LONG result
        = RegQueryValueExA(key, device.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(text), &size);
    RegCloseKey(key);
    // A value of another type than REG_SZ counts as none.
    return result == ERROR_SUCCESS && type == REG_SZ ? std::string(text) : std::string();
}

// Nothing is loaded in a SetUp here: the COM names have to be in the registry before the driver
// starts, so each test sets them and then calls Load itself.
class PortNames : public SerialPortTest {
protected:
    // Opens and closes `name`: whether it opened.
    bool Opens(const std::string& name)
    {
        // The handle is closed again at once because the port admits one open at a time; a handle
        // left open would make the next check fail.
        HANDLE handle = Open(name);
        if (handle == INVALID_HANDLE_VALUE)
            return false;
        Close(handle);
        return true;
    }
};

TEST_F(PortNames, AComNameGivesALinkAndASerialCommValueUntilRemoval)
{
    // In a port's name the first digit is the board and the second the port on it, so fwserial10
    // is port 0 of the second board. Only that port gets a COM name, which leaves the first as the
    // comparison.
    SetComName(u"\\Device\\fwserial10", u"COM7");
    Load(2);
    EXPECT_TRUE(Opens("fwserial00"));
    EXPECT_TRUE(Opens("fwserial10"));
    EXPECT_TRUE(Opens("COM7"));
    EXPECT_EQ(SerialCommValue("\\Device\\fwserial10"), "COM7");
    EXPECT_EQ(SerialCommValue("\\Device\\fwserial00"), "");
    // The COM link reaches the same port: one open at a time.
    HANDLE port = Open("COM7");
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(Opens("fwserial10"));
    Close(port);

    // Removes the second board only. Its port link, the board's own link fwserial1, the COM link
    // and the SERIALCOMM value must all go, while the first board's port still opens.
    ASSERT_EQ(host.Remove(kModule, 1), STATUS_SUCCESS);
    EXPECT_FALSE(Opens("fwserial10"));
    EXPECT_FALSE(Opens("fwserial1"));
    EXPECT_FALSE(Opens("COM7"));
    EXPECT_EQ(SerialCommValue("\\Device\\fwserial10"), "");
    EXPECT_TRUE(Opens("fwserial00"));
}

// Each name is tried with a driver loaded afresh. It must not fail the start: the port keeps its
// own link, gets no SERIALCOMM value and logs one line.
TEST_F(PortNames, AnUnusableComNameLeavesThePortItsOwnLink)
{
    const struct {
        const char* name;
        std::u16string value;
    } cases[] = {
        { "empty", u"" },
        { "a path", u"COM7\\..\\fwserial00" },
        { "a slash", u"COM/7" },
        { "up a level", u".." },
        { "longer than a name", std::u16string(68, u'C') },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is emptied for each case, so that the comparison below with exactly one line
        // does not see those of earlier cases.
        debug.Clear();
        SetComName(u"\\Device\\fwserial00", c.value);
        Load();
        EXPECT_TRUE(Opens("fwserial00"));
        EXPECT_EQ(SerialCommValue("\\Device\\fwserial00"), "");
        EXPECT_EQ(LinesStarting("FWSERIAL: COM name"),
            std::vector<std::string> { "FWSERIAL: COM name for \\Device\\fwserial00 ignored" });
        // Takes everything down within the loop so that the next case can call Load again. The
        // driver goes first, then each board is parted from its camera and the bus, and only then
        // are the boards and cameras destroyed. The flag records that nothing is loaded any more.
        host.Unload(kModule);
        loaded = false;
        for (auto& board : boards) {
            board->AttachCamera(nullptr);
            bus.Unplug(*board);
        }
        boards.clear();
        cameras.clear();
    }
}

TEST_F(PortNames, APortFailingToRegisterFailsTheStart)
{
    // Two ports cannot both be COM9: the second board's start fails whole.
    SetComName(u"\\Device\\fwserial00", u"COM9");
    SetComName(u"\\Device\\fwserial10", u"COM9");
    Load(2);
    // The first board holds COM9 and runs. The second fails as a whole: besides the COM name, its
    // port link and its board link must be absent too, so nothing of a half-finished start
    // remains.
    EXPECT_TRUE(host.IsStarted(kModule, 0));
    EXPECT_FALSE(host.IsStarted(kModule, 1));
    EXPECT_EQ(LinesStarting("FWSERIAL: port start failed").size(), 1u);
    EXPECT_TRUE(Opens("COM9"));
    EXPECT_TRUE(Opens("fwserial00"));
    EXPECT_FALSE(Opens("fwserial10"));
    EXPECT_FALSE(Opens("fwserial1"));
    EXPECT_EQ(SerialCommValue("\\Device\\fwserial00"), "COM9");
    EXPECT_EQ(SerialCommValue("\\Device\\fwserial10"), "");
}

// ---- surprise removal

TEST_F(PortNames, SurpriseRemovalEndsEverythingAndDropsTheComNameAtOnce)
{
    SetComName(u"\\Device\\fwserial00", u"COM7");
    Load();
    HANDLE port = Open();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    // The read may take 10 s, the write is slowed to 600 baud and the wait is for a byte that
    // never comes, so all three are still pending when the board goes.
    ASSERT_EQ(SetTimeouts(port, 0, 0, 10'000, 0, 0), ERROR_SUCCESS);
    ASSERT_EQ(Set(port, IOCTL_SERIAL_SET_BAUD_RATE, SERIAL_BAUD_RATE { 600 }), ERROR_SUCCESS);
    ASSERT_EQ(Set(port, IOCTL_SERIAL_SET_WAIT_MASK, ULONG { EV_RXCHAR }), ERROR_SUCCESS);
    auto read = StartRead(port, 10);
    auto write = StartWrite(port, Bytes(100, 'w'));
    auto wait = StartIoctl(port, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, 4);
    Advance(5);
    ASSERT_EQ(read->started, static_cast<DWORD>(ERROR_IO_PENDING));
    ASSERT_EQ(write->started, static_cast<DWORD>(ERROR_IO_PENDING));
    ASSERT_EQ(wait->started, static_cast<DWORD>(ERROR_IO_PENDING));

    std::uint32_t controlBefore = 0;
    WithUart([&](Uart& u) {
        controlBefore = u.Control();
        u.ClearWrites();
    });
    // The hardware disappears first and the driver is told afterwards, so whatever the driver does
    // in response already meets a board that is gone.
    boards[0]->SurpriseRemove();
    ASSERT_EQ(host.SurpriseRemove(kModule, 0), STATUS_SUCCESS);
    // The requests end with the error for a missing device, not as cancelled, which lets a program
    // tell a removal from its own cancel.
    for (Pending* p : { read.get(), write.get(), wait.get() })
        EXPECT_EQ(Finish(port, *p), ErrorOf(STATUS_NO_SUCH_DEVICE));
    EXPECT_EQ(SerialCommValue("\\Device\\fwserial00"), "");
    EXPECT_FALSE(Opens("COM7"));
    EXPECT_FALSE(Opens("fwserial00"));
    // The handle stays open after the removal, but new requests on it are refused as they start.
    auto late = StartRead(port, 1);
    EXPECT_EQ(late->started, ErrorOf(STATUS_NO_SUCH_DEVICE));
    CloseHandle(late->overlapped.hEvent);
    EXPECT_EQ(Set(port, IOCTL_SERIAL_PURGE, ULONG { SERIAL_PURGE_RXCLEAR }), ErrorOf(STATUS_NO_SUCH_DEVICE));
    // Closing the last handle must not touch the hardware either. The log was emptied before the
    // removal, so any register write since then, from the removal or from this close, would show
    // up in the count.
    Close(port);
    size_t uartWrites = 99;
    WithUart([&](Uart& u) { uartWrites = u.Writes().size(); });
    EXPECT_EQ(uartWrites, 0u) << "the UART of a board that is gone is left alone";
    // Nothing of the port is left: the unload finds no device, link or pool block.
    EXPECT_EQ(host.Unload(kModule), STATUS_SUCCESS) << debug.Text();
    loaded = false;
}

// ---- board requests reaching the port

class PortBoardRequests : public SerialPortTest {
protected:
    // Opens the board itself, whose name has one digit, instead of one of its ports. The handle
    // does not come from Open, so it is added to the fixture's list here.
    void SetUp() override
    {
        Load();
        board = CreateFileA("\\\\.\\fwserial0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(board, INVALID_HANDLE_VALUE);
        handles.push_back(board);
    }
    HANDLE board = INVALID_HANDLE_VALUE;
};

// The input holds the port index as a little-endian 32-bit number. Input shorter than that, 2
// bytes or none, selects port 0; an index the board has no port for fails the request.
TEST_F(PortBoardRequests, ThePortIndexSelectsThePort)
{
    const struct {
        const char* name;
        DWORD code;
        Bytes input;
        DWORD expected;
    } cases[] = {
        { "init, 2-byte input: port 0", 0x223024, { 0, 0 }, ERROR_SUCCESS },
        { "init, no input: port 0", 0x223024, {}, ERROR_SUCCESS },
        { "init, port 1 of a one-port board", 0x223024, { 1, 0, 0, 0 }, ErrorOf(STATUS_UNSUCCESSFUL) },
        { "reset, port 2", 0x223044, { 2, 0, 0, 0 }, ErrorOf(STATUS_UNSUCCESSFUL) },
        { "reset, port 0", 0x223044, { 0, 0, 0, 0 }, ERROR_SUCCESS },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptying the log for each case lets a refused request be checked for not having written
        // a single UART register.
        WithUart([](Uart& u) { u.ClearWrites(); });
        EXPECT_EQ(
            Call(board, c.code, c.input.data(), static_cast<DWORD>(c.input.size()), nullptr, 0), c.expected);
        size_t writes = 99;
        WithUart([&](Uart& u) { writes = u.Writes().size(); });
        if (c.expected != ERROR_SUCCESS) {
            EXPECT_EQ(writes, 0u) << "a refused request leaves the port alone";
        }
    }
}

// Both transfer codes take the port index as input and pass the data through the second buffer,
// for the write as well as for the read.
TEST_F(PortBoardRequests, WriteAndReadThroughTheBoard)
{
    WithCamera([](ScriptedCamera& camera) {
        camera.AddRule({ BytesOf("ID?\r"), BytesOf("FXCAM-1\r"), 2 * kMs });
    });
    const ULONG port = 0;
    ASSERT_EQ(Call(board, 0x223024, &port, sizeof port, nullptr, 0), ERROR_SUCCESS);
    Bytes command = BytesOf("ID?\r");
    DWORD bytes = 0;
    ASSERT_EQ(
        Call(board, 0x22302A, &port, sizeof port, command.data(), static_cast<DWORD>(command.size()), &bytes),
        ERROR_SUCCESS);
    EXPECT_EQ(bytes, 4u);
    // At 9600 baud the command takes about 4 ms, the camera waits 2 ms and the reply takes about 8
    // ms, so after 30 ms the whole reply is in the receive queue.
    Advance(30);
    Bytes reply(8, 0);
    ASSERT_EQ(
        Call(board, 0x22302D, &port, sizeof port, reply.data(), static_cast<DWORD>(reply.size()), &bytes),
        ERROR_SUCCESS);
    EXPECT_EQ(bytes, 8u);
    EXPECT_EQ(reply, BytesOf("FXCAM-1\r"));
    // The reset switches the UART off, the same state a close of the port leaves.
    ASSERT_EQ(Call(board, 0x223044, &port, sizeof port, nullptr, 0), ERROR_SUCCESS);
    std::uint32_t control = 99;
    WithUart([&](Uart& u) { control = u.Control(); });
    EXPECT_EQ(control, UART_CONTROL_OFF);
}

TEST_F(PortBoardRequests, AReadIntoABufferThatCannotBeWrittenFails)
{
    const ULONG port = 0;
    ASSERT_EQ(Call(board, 0x223024, &port, sizeof port, nullptr, 0), ERROR_SUCCESS);
    CameraSends(BytesOf("data"));
    // A page that can be read but not written: the address is valid, so only a check for write
    // access can refuse it before the data is copied.
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    DWORD bytes = 99;
    EXPECT_EQ(
        Call(board, 0x22302D, &port, sizeof port, page, 4, &bytes), ErrorOf(STATUS_INVALID_USER_BUFFER));
    EXPECT_EQ(bytes, 0u);
    munmap(page, 4096);
    // Nothing was taken from the receive queue.
    Bytes data(4, 0);
    // The same read with a usable buffer gets all 4 bytes, so the refused one had not removed them
    // from the queue first.
    ASSERT_EQ(Call(board, 0x22302D, &port, sizeof port, data.data(), 4, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(data, BytesOf("data"));
}

TEST_F(PortNames, AFailedFirmwareLoadFailsTheOpenAndTheBoardForgetsIt)
{
    values.push_back(u"KPX");
    const std::u16string missing = u"C:\\firmware\\none.kpx";
    // The size is in bytes and includes the terminating zero: each UTF-16 unit counts 2.
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"fwserial\\Parameters", u"KPX", REG_SZ,
                  const_cast<char16_t*>(missing.c_str()), static_cast<ULONG>((missing.size() + 1) * 2)),
        STATUS_SUCCESS);
    Load();
    // The load itself succeeds; the missing firmware file shows up only when the port is opened.
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ErrorOf(STATUS_SERIAL_NO_DEVICE_INITED));
    EXPECT_EQ(
        LinesStarting("FWSERIAL.SYS: "), std::vector<std::string> { "FWSERIAL.SYS: ReadLcaFromFile failed" });
    // The board counted no open from the failed one: its own handle is its last.
    debug.Clear();
    // Opening and closing the board must log the last close. Had the failed open left its count
    // behind, this close would not be the last and the line would be missing.
    EXPECT_TRUE(Opens("fwserial0"));
    EXPECT_EQ(LinesStarting("FWSERIAL: last close"), std::vector<std::string> { "FWSERIAL: last close" });
}

// ---- refused input

TEST_F(PortTimeOuts, RefusedInputChangesNothing)
{
    // Five different values, none of them a default, so that any change made by a refused request
    // is seen at the end.
    ASSERT_EQ(SetTimeouts(port, 1, 2, 3, 4, 5), ERROR_SUCCESS);
    const SERIAL_TIMEOUTS allMax { kMax, kMax, kMax, kMax, kMax };
    const SERIAL_LINE_CONTROL sevenBits { 0, 0, 7 };
    const SERIAL_LINE_CONTROL evenParity { 0, 2, 8 };
    const SERIAL_LINE_CONTROL twoStops { 2, 0, 8 };
    const ULONG purge16 = 16;
    const ULONG rate12345 = 12345;
    const ULONG zero = 0;
    ULONG out[16] = {};
    // The short inputs also carry values that would be refused for themselves, such as rate 12345
    // with 3 of its 4 bytes. The expected error is the one for the length, so the length is
    // checked before the value. The time-outs are five 32-bit numbers, 20 bytes, and 19 is one
    // short.
    const struct {
        const char* name;
        DWORD code;
        const void* in;
        DWORD inLength;
        DWORD outLength;
        DWORD expected;
    } cases[] = {
        { "short rate", IOCTL_SERIAL_SET_BAUD_RATE, &rate12345, 3, 0, ErrorOf(STATUS_BUFFER_TOO_SMALL) },
        { "rate outside the table", IOCTL_SERIAL_SET_BAUD_RATE, &rate12345, 4, 0,
            ErrorOf(STATUS_INVALID_PARAMETER) },
        { "short time-outs", IOCTL_SERIAL_SET_TIMEOUTS, &allMax, 19, 0, ErrorOf(STATUS_BUFFER_TOO_SMALL) },
        { "all time-outs MAXULONG", IOCTL_SERIAL_SET_TIMEOUTS, &allMax, 20, 0,
            ErrorOf(STATUS_INVALID_PARAMETER) },
        { "seven data bits", IOCTL_SERIAL_SET_LINE_CONTROL, &sevenBits, 3, 0,
            ErrorOf(STATUS_INVALID_PARAMETER) },
        { "even parity", IOCTL_SERIAL_SET_LINE_CONTROL, &evenParity, 3, 0,
            ErrorOf(STATUS_INVALID_PARAMETER) },
        { "two stop bits", IOCTL_SERIAL_SET_LINE_CONTROL, &twoStops, 3, 0,
            ErrorOf(STATUS_INVALID_PARAMETER) },
        { "short line control", IOCTL_SERIAL_SET_LINE_CONTROL, &twoStops, 2, 0,
            ErrorOf(STATUS_BUFFER_TOO_SMALL) },
        { "purge 16", IOCTL_SERIAL_PURGE, &purge16, 4, 0, ErrorOf(STATUS_INVALID_PARAMETER) },
        { "wait with mask 0", IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, 4, ErrorOf(STATUS_INVALID_PARAMETER) },
        { "short wait output", IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, 3, ErrorOf(STATUS_BUFFER_TOO_SMALL) },
        { "short statistics", IOCTL_SERIAL_GET_STATS, nullptr, 0, 23, ErrorOf(STATUS_BUFFER_TOO_SMALL) },
        { "short status", IOCTL_SERIAL_GET_COMMSTATUS, nullptr, 0, 19, ErrorOf(STATUS_BUFFER_TOO_SMALL) },
        { "empty immediate character", IOCTL_SERIAL_IMMEDIATE_CHAR, nullptr, 0, 0,
            ErrorOf(STATUS_BUFFER_TOO_SMALL) },
        { "unknown serial code", 0x1B0084, &zero, 4, 4, ErrorOf(STATUS_NOT_IMPLEMENTED) },
        { "a board code", 0x223024, &zero, 4, 0, ErrorOf(STATUS_NOT_IMPLEMENTED) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD returned = 99;
        // The output buffer is large enough for each case, so the length passed alone decides
        // whether it counts as too short. A refused request must also report 0 bytes returned.
        EXPECT_EQ(Call(port, c.code, c.in, c.inLength, out, c.outLength, &returned), c.expected);
        EXPECT_EQ(returned, 0u);
    }
    const auto t = Get<SERIAL_TIMEOUTS>(port, IOCTL_SERIAL_GET_TIMEOUTS);
    EXPECT_EQ(t.ReadIntervalTimeout, 1u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 5u);
    EXPECT_EQ(Get<SERIAL_BAUD_RATE>(port, IOCTL_SERIAL_GET_BAUD_RATE).BaudRate, 9600u);
    // The mask is still 0, as after the open; that is also why the case of a wait with mask 0
    // could be refused without setting one.
    EXPECT_EQ(Get<ULONG>(port, IOCTL_SERIAL_GET_WAIT_MASK), 0u);
}

TEST_F(PortTimeOuts, ASecondImmediateCharacterIsBusy)
{
    // The camera is put on the same slow rate, since it has to hear the bytes correctly for the
    // comparison at the end.
    WithCamera([](ScriptedCamera& camera) { camera.SetFormat(simchips::SerialFormat::AtBaud(600)); });
    ASSERT_EQ(Set(port, IOCTL_SERIAL_SET_BAUD_RATE, SERIAL_BAUD_RATE { 600 }), ERROR_SUCCESS);
    // A long write keeps the transmitter busy: the first character waits for it.
    auto write = StartWrite(port, Bytes(40, 'w'));
    Advance(5);
    const UCHAR first = 'I';
    auto immediate = StartIoctl(port, IOCTL_SERIAL_IMMEDIATE_CHAR, &first, 1, 0);
    ASSERT_EQ(immediate->started, static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_EQ(Get<SERIAL_STATUS>(port, IOCTL_SERIAL_GET_COMMSTATUS).WaitForImmediate, TRUE);
    const UCHAR second = 'J';
    // There is room for one waiting immediate character. The second is refused as busy and must
    // not replace the first, so no 'J' may appear in what the camera hears.
    EXPECT_EQ(Call(port, IOCTL_SERIAL_IMMEDIATE_CHAR, &second, 1, nullptr, 0), ErrorOf(STATUS_DEVICE_BUSY));
    DWORD bytes = 0;
    EXPECT_EQ(Finish(port, *immediate, &bytes), ERROR_SUCCESS);
    // The character is input only, so its request succeeds with 0 bytes, and it is not added to
    // the count of the write it was slipped into.
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(Finish(port, *write, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, 40u);
    // The write is complete while its last run is still being sent. All 41 bytes need about 0.7 s
    // at 600 baud, so a second is enough for the camera to hear them.
    Advance(1000);
    Bytes heard;
    WithCamera([&](ScriptedCamera& camera) { heard = camera.HeardBytes(); });
    // The character went out between two runs of the write, before its next byte.
    Bytes expected(15, 'w');
    expected.push_back('I');
    expected.insert(expected.end(), 25, 'w');
    EXPECT_EQ(heard, expected);
}

// ---- the service steps, by the UART's register log

class PortUartService : public PortTimeOuts { };

// Rebuilds the service runs from the register log: data words are counted until a control word
// closes the run. 40 bytes have to give 15 + 15 + 10.
TEST_F(PortUartService, AWriteGoesOutInRunsOfFifteen)
{
    WithUart([](Uart& u) { u.ClearWrites(); });
    auto write = StartWrite(port, Bytes(40, 'x'));
    DWORD bytes = 0;
    ASSERT_EQ(Finish(port, *write, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, 40u);
    Advance(100);
    std::vector<Uart::Write> writes;
    WithUart([&](Uart& u) { writes = u.Writes(); });
    // The runs of data words, and the control word each service run ended with.
    std::vector<size_t> runs;
    std::vector<std::uint32_t> endings;
    size_t run = 0;
    for (const Uart::Write& w : writes) {
        if (w.reg == Uart::Reg::Data) {
            ++run;
        } else if (w.reg == Uart::Reg::Control && w.value != UART_CONTROL_MASKED) {
            // A service run may end without having sent anything, for instance the last one; it
            // adds a control word to the endings but no run of length 0.
            if (run != 0)
                runs.push_back(run);
            run = 0;
            endings.push_back(w.value);
        }
    }
    EXPECT_EQ(runs, (std::vector<size_t> { 15, 15, 10 }));
    ASSERT_FALSE(endings.empty());
    EXPECT_EQ(endings.back(), UART_CONTROL_RECEIVE_ONLY);
    // Running with the transmitter interrupt until the run that found nothing to send.
    const auto firstRest = std::find(endings.begin(), endings.end(), UART_CONTROL_RECEIVE_ONLY);
    // The count equals the distance only if each ending before the first rest keeps the
    // transmitter interrupt on. There are at least three of them, one for each run of data.
    EXPECT_EQ(std::count(endings.begin(), firstRest, UART_CONTROL_RUN), firstRest - endings.begin());
    EXPECT_GE(firstRest - endings.begin(), 3);
}

// The rate is changed in the middle of a write. The divisor may be written only once the
// transmitter is ready again, or the bytes still in it would go out at the wrong speed.
TEST_F(PortUartService, ARateChangeWaitsForTheTransmitter)
{
    auto write = StartWrite(port, Bytes(30, 'x'));
    Advance(2);
    // The first run is already in the UART after 2 ms, so the log from here on shows what happens
    // around the rate change.
    WithUart([](Uart& u) { u.ClearWrites(); });
    const ULONG fast = 115200;
    auto rate = StartIoctl(port, IOCTL_SERIAL_SET_BAUD_RATE, &fast, sizeof fast, 0);
    EXPECT_EQ(Finish(port, *rate), ERROR_SUCCESS);
    std::vector<Uart::Write> writes;
    WithUart([&](Uart& u) { writes = u.Writes(); });
    const auto divisor = std::find_if(
        writes.begin(), writes.end(), [](const Uart::Write& w) { return w.reg == Uart::Reg::Divisor; });
    ASSERT_NE(divisor, writes.end());
    EXPECT_EQ(divisor->value, 66u);
    EXPECT_NE(divisor->statusBefore & UART_STATUS_TX_READY, 0u);
    EXPECT_GT(divisor->time, writes.front().time) << "not before the transmitter had sent its run";
    // The rest of the write is not lost through the change; it goes on and completes.
    EXPECT_EQ(Finish(port, *write), ERROR_SUCCESS);
}

TEST_F(PortUartService, ReceivedWordsAndLineErrors)
{
    ASSERT_EQ(Set(port, IOCTL_SERIAL_SET_WAIT_MASK, ULONG { EV_ERR }), ERROR_SUCCESS);
    // A ninth bit that does not match no parity: a parity error, the byte still delivered.
    WithUart([](Uart& u) { u.InjectReceived(0x141); });
    Advance(5);
    auto read = StartRead(port, 4);
    DWORD bytes = 0;
    // The initial time-outs apply, so the read of 4 returns at once with the single byte that
    // arrived.
    ASSERT_EQ(Finish(port, *read, &bytes), ERROR_SUCCESS);
    ASSERT_EQ(bytes, 1u);
    EXPECT_EQ(read->buffer[0], 0x41);
    auto stats = Get<SERIALPERF_STATS>(port, IOCTL_SERIAL_GET_STATS);
    EXPECT_EQ(stats.ParityErrorCount, 1u);
    EXPECT_EQ(stats.ReceivedCount, 1u);
    // Reading the status also clears its errors: the query after the framing error below returns
    // that error alone, without this parity error. The counters in the statistics are kept.
    EXPECT_EQ(Get<SERIAL_STATUS>(port, IOCTL_SERIAL_GET_COMMSTATUS).Errors,
        static_cast<ULONG>(SERIAL_ERROR_PARITY));
    ULONG events = 0;
    // The error came before anyone waited, so its event is already recorded and the wait returns
    // at once.
    EXPECT_EQ(Call(port, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, &events, 4), ERROR_SUCCESS);
    EXPECT_EQ(events, static_cast<ULONG>(EV_ERR));

    // A stop bit missing: a framing error, reported to a waiter.
    auto wait = StartIoctl(port, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, 4);
    ASSERT_EQ(wait->started, static_cast<DWORD>(ERROR_IO_PENDING));
    // The second argument makes the word arrive without its stop bit. This time the wait is
    // already pending, and the error has to end it.
    WithUart([](Uart& u) { u.InjectReceived(0x42, true); });
    ASSERT_EQ(Finish(port, *wait), ERROR_SUCCESS);
    std::memcpy(&events, wait->buffer.data(), 4);
    EXPECT_EQ(events, static_cast<ULONG>(EV_ERR));
    EXPECT_EQ(Get<SERIALPERF_STATS>(port, IOCTL_SERIAL_GET_STATS).FrameErrorCount, 1u);
    EXPECT_EQ(Get<SERIAL_STATUS>(port, IOCTL_SERIAL_GET_COMMSTATUS).Errors,
        static_cast<ULONG>(SERIAL_ERROR_FRAMING));

    // The UART's own receive queue overran: reported as a queue overrun.
    ASSERT_EQ(Set(port, IOCTL_SERIAL_PURGE, ULONG { SERIAL_PURGE_RXCLEAR }), ERROR_SUCCESS);
    // All words are injected in one go with no time passing, so the driver cannot empty the UART
    // in between and the last 4 do not fit. The driver learns only that an overrun happened, hence
    // one error in the count although 4 words were lost.
    WithUart([](Uart& u) {
        for (std::uint16_t i = 0; i < UART_RX_DEPTH + 4; ++i)
            u.InjectReceived(static_cast<std::uint16_t>('a' + i % 26));
    });
    Advance(5);
    const auto status = Get<SERIAL_STATUS>(port, IOCTL_SERIAL_GET_COMMSTATUS);
    EXPECT_EQ(status.Errors, static_cast<ULONG>(SERIAL_ERROR_QUEUEOVERRUN));
    EXPECT_EQ(status.AmountInInQueue, UART_RX_DEPTH);
    EXPECT_EQ(Get<SERIALPERF_STATS>(port, IOCTL_SERIAL_GET_STATS).BufferOverrunErrorCount, 1u);
}

// Here the bytes arrive at line speed and the driver's own ring fills up. Unlike an overrun in the
// UART, each byte lost is counted: 300 - 255 = 45.
TEST_F(PortUartService, TheRingKeeps255UnreadBytes)
{
    Bytes burst(300);
    // Each byte holds its index modulo 256, so the final comparison shows which bytes were kept as
    // well as how many.
    for (size_t i = 0; i < burst.size(); ++i)
        burst[i] = static_cast<std::uint8_t>(i);
    CameraSends(burst);
    const auto status = Get<SERIAL_STATUS>(port, IOCTL_SERIAL_GET_COMMSTATUS);
    EXPECT_EQ(status.AmountInInQueue, 255u);
    EXPECT_EQ(status.Errors, static_cast<ULONG>(SERIAL_ERROR_QUEUEOVERRUN));
    EXPECT_EQ(Get<SERIALPERF_STATS>(port, IOCTL_SERIAL_GET_STATS).BufferOverrunErrorCount, 45u);
    auto read = StartRead(port, 300);
    DWORD bytes = 0;
    ASSERT_EQ(Finish(port, *read, &bytes), ERROR_SUCCESS);
    ASSERT_EQ(bytes, 255u);
    // The ring keeps the oldest bytes and drops the new ones: what is read are the first 255 of
    // the burst, in order.
    EXPECT_EQ(
        Bytes(read->buffer.begin(), read->buffer.begin() + 255), Bytes(burst.begin(), burst.begin() + 255));
}

} // namespace
} // namespace framework::serialtest
