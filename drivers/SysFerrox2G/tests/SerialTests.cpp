// The fxb2 serial ports end to end on the simulated board: a scripted camera on the
// line, the ports opened and driven as the serial library drives them, the UART's
// register log as the board saw it, and the board requests that reach a port.
#include "SerialFixture.h"

#include <chips/UartRegisters.h>

#include <sys/mman.h>

#include <algorithm>

namespace fxb2::test {
namespace {

using namespace lumaproto;
using simchips::ScriptedCamera;
using simchips::SerialFormat;

// The total time-out in milliseconds that LibraryTimeouts sets. The clock counts nanoseconds, so
// the tests multiply this by 1'000'000 before they compare it with clock.Now().
constexpr std::uint32_t kReplyMs = 100;
// The private request the serial library asks for the rates a port accepts.
constexpr std::uint32_t kBaudMaskRequest = 0x223000;

// The UART writes in order, data words counted: "c7" a control write of 7, "15"
// fifteen data words in a row, "d66" a divisor write. The board's acknowledge (control 1)
// is the interrupt routine's, not the port's, and is left out.
std::vector<std::string> Runs(const std::vector<simchips::Uart::Write>& writes)
{
    std::vector<std::string> runs;
    unsigned data = 0;
    // Ends a run of data words. It does nothing at a count of zero, so two control writes in a row
    // leave no "0" between them.
    auto flush = [&] {
        if (data != 0)
            runs.push_back(std::to_string(data));
        data = 0;
    };
    for (const simchips::Uart::Write& write : writes) {
        switch (write.reg) {
        case simchips::Uart::Reg::Data:
            ++data;
            break;
        case simchips::Uart::Reg::Control:
            // Leaves the switch before flush, so an acknowledge neither shows nor splits a run:
            // fifteen data words, an acknowledge and ten more words come out as "25".
            if (write.value == uart::UART_CONTROL_MASKED)
                break;
            // The words counted so far went out before this write, so they must be listed before
            // it.
            flush();
            runs.push_back("c" + std::to_string(write.value));
            break;
        case simchips::Uart::Reg::Divisor:
            flush();
            runs.push_back("d" + std::to_string(write.value));
            break;
        case simchips::Uart::Reg::Status:
            break;
        }
    }
    // Data words at the very end of the log have no later write to flush them.
    flush();
    return runs;
}

class SerialLibrary : public SerialTest {
protected:
    // Port 0 is open when a test body starts. The ASSERT matters here: after a fatal failure in
    // SetUp, googletest does not run the body, so no test works on an invalid handle.
    void SetUp() override
    {
        PlugConfigured();
        Camera(0, [](ScriptedCamera& camera) {
            // The first reply is ten bytes and the second two, so a read of ten is filled by one
            // and cut short by the other.
            camera.AddRule({ BytesOf("ID?\r"), BytesOf("FXCAM 1.0\r"), 2'000'000 });
            camera.AddRule({ BytesOf("ST?\r"), BytesOf("OK"), 2'000'000 });
        });
        port = OpenPort();
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError() << debug.Text();
    }

    // Time-outs as the serial library sets them: a total of `ms` for reads and writes.
    void LibraryTimeouts(std::uint32_t ms = kReplyMs)
    {
        // The fields are read interval, read multiplier, read constant, write multiplier and write
        // constant. With the interval and both multipliers zero, the limit is the same however
        // many bytes are asked for.
        ASSERT_EQ(SetTimeouts(port, { 0, 0, ms, 0, ms }), ERROR_SUCCESS);
    }

    HANDLE port = INVALID_HANDLE_VALUE;
};

// SetUp already holds port 0, so a second open of it is denied, while index 2 is past the two
// ports 0 and 1 and is not found. Each error is read straight after its open, before another call
// can replace it.
TEST_F(SerialLibrary, OpensOnceAndOnlyPortsThatExist)
{
    EXPECT_EQ(OpenPort(0, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(OpenPort(0, 2), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Port 1 is a line of its own.
    EXPECT_NE(OpenPort(0, 1), INVALID_HANDLE_VALUE) << GetLastError();
    // One line for each port, in order: the refused opens add none.
    EXPECT_EQ(LinesStarting("FERROX: COM port initialized: "),
        (std::vector<std::string> { "FERROX: COM port initialized: 0", "FERROX: COM port initialized: 1" }));
}

TEST_F(SerialLibrary, ACommandWrittenGetsTheCamerasReply)
{
    LibraryTimeouts();
    const Outcome written = WriteAll(port, BytesOf("ID?\r"));
    EXPECT_EQ(written.error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(written.bytes, 4u);
    Outcome read;
    // The reply is exactly the ten bytes asked for, so the count is reached without the time-out.
    EXPECT_EQ(ReadSome(port, 10, &read), BytesOf("FXCAM 1.0\r"));
    EXPECT_EQ(read.error, static_cast<DWORD>(ERROR_SUCCESS));
    Camera(0, [](ScriptedCamera& camera) {
        EXPECT_EQ(camera.HeardBytes(), BytesOf("ID?\r"));
        EXPECT_EQ(camera.FramingErrors(), 0u);
    });
}

// A reply shorter than asked for ends at the total time-out with what came, as a
// success.
TEST_F(SerialLibrary, AReplyCutShortCompletesAfterTheTimeoutWithWhatCame)
{
    LibraryTimeouts();
    ASSERT_EQ(WriteAll(port, BytesOf("ST?\r")).bytes, 4u);
    // Taken after the write has completed, so the bounds below measure the read alone: at least
    // 100 ms, which shows that two bytes of ten did not end it early, and less than 150 ms.
    const std::int64_t before = clock.Now();
    Outcome read;
    EXPECT_EQ(ReadSome(port, 10, &read), BytesOf("OK"));
    EXPECT_EQ(read.error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_GE(clock.Now() - before, std::int64_t { kReplyMs } * 1'000'000);
    EXPECT_LT(clock.Now() - before, std::int64_t { kReplyMs + 50 } * 1'000'000);
}

TEST_F(SerialLibrary, CommStatusCountsTheQueueAndPurgeEmptiesIt)
{
    Camera(0, [](ScriptedCamera& camera) { camera.SendBurst(BytesOf("hello")); });
    // At 9600 baud a character of ten bits takes about 1.04 ms, so five need a little over 5 ms
    // and 20 ms is ample.
    Run(20);
    EXPECT_EQ(CommStatus(port).AmountInInQueue, 5u);
    ASSERT_EQ(Ioctl(port, IOCTL_SERIAL_PURGE, Raw(ULONG { SERIAL_PURGE_RXCLEAR })), ERROR_SUCCESS);
    EXPECT_EQ(CommStatus(port).AmountInInQueue, 0u);
    // Read at once with the time-outs an open leaves: nothing.
    EXPECT_EQ(ReadSome(port, 5), Bytes {});
}

TEST_F(SerialLibrary, RatesTheLibraryMayAskFor)
{
    Bytes out(4);
    ASSERT_EQ(Ioctl(port, kBaudMaskRequest, {}, &out), ERROR_SUCCESS);
    // 63 is the six lowest bits set. The 64 tried next is the first bit outside that mask.
    EXPECT_EQ(As<ULONG>(out), 63u);
    EXPECT_EQ(SetBaud(port, 64), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(SetBaud(port, 12345), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The buffer still holds the 63 of the mask request. Zeroing it makes sure that the 9600
    // checked below comes from this call.
    out.assign(4, 0);
    ASSERT_EQ(Ioctl(port, IOCTL_SERIAL_GET_BAUD_RATE, {}, &out), ERROR_SUCCESS);
    EXPECT_EQ(As<ULONG>(out), 9600u) << "a refused rate changes nothing";
}

// A camera at 115200 hears garbage until the port runs at its rate.
TEST_F(SerialLibrary, AfterTheCamerasRateTheCameraAnswers)
{
    Camera(0, [](ScriptedCamera& camera) { camera.SetFormat(SerialFormat::AtBaud(115200)); });
    LibraryTimeouts();
    // The write still reports four bytes: a port counts what it sent and cannot tell that the
    // camera misread it. The read then comes back empty because no rule matched the garbage.
    ASSERT_EQ(WriteAll(port, BytesOf("ID?\r")).bytes, 4u);
    EXPECT_EQ(ReadSome(port, 10), Bytes {});
    Camera(0, [](ScriptedCamera& camera) {
        EXPECT_TRUE(camera.Answered().empty());
        EXPECT_NE(camera.HeardBytes(), BytesOf("ID?\r"));
        camera.ClearHeard();
    });

    ASSERT_EQ(SetBaud(port, 115200), ERROR_SUCCESS);
    ASSERT_EQ(WriteAll(port, BytesOf("ID?\r")).bytes, 4u);
    EXPECT_EQ(ReadSome(port, 10), BytesOf("FXCAM 1.0\r"));
}

// ---------------------------------------------------------------- the UART's registers

class UartRegisters : public SerialTest {
protected:
    // The short run lets the register writes of the open come out before both logs are cleared.
    // Without it they could mix with the writes a test compares word for word.
    void SetUp() override
    {
        PlugConfigured();
        port = OpenPort();
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError() << debug.Text();
        Run(5);
        Uart(0, [](simchips::Uart& uart) { uart.ClearWrites(), uart.ClearSent(); });
    }

    // Returns a copy taken inside the callback. Writes the UART gets later do not appear in it, so
    // call this after the run that is to be checked.
    std::vector<simchips::Uart::Write> Writes()
    {
        std::vector<simchips::Uart::Write> writes;
        Uart(0, [&](simchips::Uart& uart) { writes = uart.Writes(); });
        return writes;
    }
    std::vector<std::uint16_t> Sent()
    {
        std::vector<std::uint16_t> sent;
        Uart(0, [&](simchips::Uart& uart) {
            for (const simchips::Uart::Sent& word : uart.SentWords())
                sent.push_back(word.word);
        });
        return sent;
    }
    // The check is an EXPECT because googletest's ASSERT macros return without a value and do not
    // compile in a function that returns one.
    SERIALPERF_STATS Stats()
    {
        Bytes out(sizeof(SERIALPERF_STATS));
        EXPECT_EQ(Ioctl(port, IOCTL_SERIAL_GET_STATS, {}, &out), ERROR_SUCCESS);
        return As<SERIALPERF_STATS>(out);
    }

    HANDLE port = INVALID_HANDLE_VALUE;
};

// Forty bytes split into 15, 15 and 10. A c7 stands before each run and once more after the last,
// and the closing c5 drops the bit of value 2 that c7 had set.
TEST_F(UartRegisters, FortyBytesGoInRunsOfFifteen)
{
    Bytes data(40);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>('a' + i % 26);
    const Outcome written = WriteAll(port, data);
    EXPECT_EQ(written.error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(written.bytes, 40u);
    Run(30); // the last run leaves the transmitter
    EXPECT_EQ(Runs(Writes()), (std::vector<std::string> { "c7", "15", "c7", "15", "c7", "10", "c7", "c5" }));
    const std::vector<std::uint16_t> sent = Sent();
    // The form with four iterators compares the lengths too, so a lost or an extra word fails. The
    // words are 16 bits wide, so a stray ninth bit would fail as well.
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), data.begin(), data.end()));
}

// Fifteen bytes are already with the UART when 'X' is asked for, so it comes out sixteenth, ahead
// of the other 25. A port holds one immediate character at a time: 'Y' is refused as busy and
// never reaches the line. The write still reports 40 bytes, without counting 'X'.
TEST_F(UartRegisters, TheImmediateCharacterGoesBeforeTheNextWriteByte)
{
    const Bytes data(40, 'w');
    Pending write;
    StartWrite(port, data, write);
    kernel::Pump(); // the first run of the write is out
    Pending immediate;
    StartIoctl(port, IOCTL_SERIAL_IMMEDIATE_CHAR, Bytes { 'X' }, 0, immediate);
    Pending second;
    StartIoctl(port, IOCTL_SERIAL_IMMEDIATE_CHAR, Bytes { 'Y' }, 0, second);
    EXPECT_EQ(Finish(port, second).error, ErrorOf(STATUS_DEVICE_BUSY));
    EXPECT_EQ(Finish(port, immediate).error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(Finish(port, write).bytes, 40u);
    Run(30); // the last run leaves the transmitter
    std::vector<std::uint16_t> expected(15, 'w');
    expected.push_back('X');
    expected.insert(expected.end(), 25, 'w');
    EXPECT_EQ(Sent(), expected);
}

// The divisor waits for the transmitter: a write under way finishes its run first.
TEST_F(UartRegisters, ARateChangeWritesItsDivisorWhenTheTransmitterIsReady)
{
    Pending write;
    // Twenty bytes are one full run of fifteen and a rest of five, so the transmitter is busy when
    // the rate is asked for and the request has to wait.
    StartWrite(port, Bytes(20, 'r'), write);
    kernel::Pump();
    Pending rate;
    StartIoctl(port, IOCTL_SERIAL_SET_BAUD_RATE, Raw(SERIAL_BAUD_RATE { 115200 }), 0, rate);
    EXPECT_TRUE(rate.Waiting());
    EXPECT_EQ(Finish(port, rate).error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(Finish(port, write).bytes, 20u);
    std::vector<simchips::Uart::Write> divisors;
    for (const simchips::Uart::Write& w : Writes())
        if (w.reg == simchips::Uart::Reg::Divisor)
            divisors.push_back(w);
    ASSERT_EQ(divisors.size(), 1u);
    EXPECT_EQ(divisors[0].value, 66u);
    // The log keeps the status as it was before each write. The ready bit there proves that the
    // divisor was not changed under characters still going out.
    EXPECT_NE(divisors[0].statusBefore & uart::UART_STATUS_TX_READY, 0u);
    Bytes out(4);
    ASSERT_EQ(Ioctl(port, IOCTL_SERIAL_GET_BAUD_RATE, {}, &out), ERROR_SUCCESS);
    EXPECT_EQ(As<ULONG>(out), 115200u);
}

TEST_F(UartRegisters, ANinthBitCountsAParityErrorAndDeliversTheByte)
{
    // 0x100 | 'A' is 0x141: the byte 0x41 with the ninth bit set. The reader gets the byte without
    // that bit, and the error shows in the status and the counters.
    Uart(0, [](simchips::Uart& uart) { uart.InjectReceived(0x100 | 'A'); });
    Run(1);
    EXPECT_EQ(ReadSome(port, 4), Bytes { 'A' });
    EXPECT_EQ(CommStatus(port).Errors, static_cast<ULONG>(SERIAL_ERROR_PARITY));
    EXPECT_EQ(Stats().ParityErrorCount, 1u);
    // The byte counts as received in spite of its error. This second query still finds the count,
    // so reading the statistics does not reset them.
    EXPECT_EQ(Stats().ReceivedCount, 1u);
}

TEST_F(UartRegisters, UnreadBytesPastTheRingAreAQueueOverrun)
{
    Bytes burst(300);
    for (std::size_t i = 0; i < burst.size(); ++i)
        burst[i] = static_cast<std::uint8_t>(i);
    Camera(0, [&](ScriptedCamera& camera) { camera.SendBurst(burst); });
    // 300 characters at 9600 baud take about 313 ms, so the whole burst has arrived after 400 ms.
    Run(400);
    const SERIAL_STATUS status = CommStatus(port);
    EXPECT_EQ(status.AmountInInQueue, 255u);
    EXPECT_EQ(status.Errors, static_cast<ULONG>(SERIAL_ERROR_QUEUEOVERRUN));
    // The oldest bytes are kept and the newest dropped: the first 255 are read back, and the other
    // 45 of the 300 are the overrun count below.
    EXPECT_EQ(ReadSome(port, 300), Bytes(burst.begin(), burst.begin() + 255));
    EXPECT_EQ(Stats().BufferOverrunErrorCount, 45u);
}

// The UART's own receive overrun is reported as the ring's (as callers have always
// seen it); a framing error raises EV_ERR.
TEST_F(UartRegisters, LineErrorsOfTheUartReachTheClient)
{
    // The words go in with no run between them, so the driver cannot empty the receiver and four
    // more than its depth overflow it.
    Uart(0, [](simchips::Uart& uart) {
        for (unsigned i = 0; i < uart::UART_RX_DEPTH + 4; ++i)
            uart.InjectReceived('0' + i % 10);
    });
    Run(1);
    EXPECT_EQ(CommStatus(port).Errors, static_cast<ULONG>(SERIAL_ERROR_QUEUEOVERRUN));
    EXPECT_GE(Stats().BufferOverrunErrorCount, 1u);
    EXPECT_EQ(Ioctl(port, IOCTL_SERIAL_PURGE, Raw(ULONG { SERIAL_PURGE_RXCLEAR })), ERROR_SUCCESS);

    // The mask is set after the overrun, yet the first wait ends at once, so the event was
    // remembered. That wait uses it up, which is why the next one stays pending until the framing
    // error.
    ASSERT_EQ(Ioctl(port, IOCTL_SERIAL_SET_WAIT_MASK, Raw(ULONG { EV_ERR })), ERROR_SUCCESS);
    Bytes events(4);
    ASSERT_EQ(Ioctl(port, IOCTL_SERIAL_WAIT_ON_MASK, {}, &events), ERROR_SUCCESS);
    EXPECT_EQ(As<ULONG>(events), static_cast<ULONG>(EV_ERR)) << "the overrun, at once";
    Pending wait;
    StartIoctl(port, IOCTL_SERIAL_WAIT_ON_MASK, {}, 4, wait);
    EXPECT_TRUE(wait.Waiting());
    Uart(0, [](simchips::Uart& uart) { uart.InjectReceived('F', true); });
    EXPECT_EQ(Finish(port, wait).error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(As<ULONG>(wait.buffer), static_cast<ULONG>(EV_ERR));
    // The framing error stands alone: the overrun reported by the earlier status query is not
    // reported again.
    EXPECT_EQ(CommStatus(port).Errors, static_cast<ULONG>(SERIAL_ERROR_FRAMING));
    EXPECT_EQ(Stats().FrameErrorCount, 1u);
}

// ---------------------------------------------------------------- board requests

class BoardRequests : public SerialTest {
protected:
    void SetUp() override { PlugConfigured(); }

    // `in` starts with the port's index. `out` carries data both ways: for a serial write it holds
    // the bytes to send, for a serial read it is filled with what came.
    DWORD Request(std::uint32_t code, const Bytes& in, Bytes& out)
    {
        return Call(boardHandle, code, in, out);
    }
};

// The two bytes given are less than the 32-bit index, so they are not read as one: although the
// first is 1, port 0 is set up and port 1 sees no write. The divisor must be written before the
// control word.
TEST_F(BoardRequests, AShortInputServesPortZero)
{
    Uart(0, [](simchips::Uart& uart) { uart.ClearWrites(); });
    Uart(1, [](simchips::Uart& uart) { uart.ClearWrites(); });
    Bytes none;
    ASSERT_EQ(Request(kCodeSerialInit, Bytes { 1, 0 }, none), ERROR_SUCCESS);
    Uart(0, [](simchips::Uart& uart) {
        EXPECT_EQ(uart.Divisor(), 812u);
        std::vector<std::string> writes = Runs(uart.Writes());
        // The min keeps the range inside a log of fewer than two entries, so such a log fails the
        // comparison instead of being read past its end.
        EXPECT_EQ(std::vector<std::string>(
                      writes.begin(), writes.begin() + std::min<std::size_t>(2, writes.size())),
            (std::vector<std::string> { "d812", "c7" }));
    });
    Uart(1, [](simchips::Uart& uart) { EXPECT_TRUE(uart.Writes().empty()); });
}

TEST_F(BoardRequests, APortPastTheLastFailsEveryRequest)
{
    Bytes data(4, 'x');
    Bytes none;
    const struct {
        const char* what;
        std::uint32_t code;
        Bytes* out;
    } cases[] = {
        { "0xC09", kCodeSerialInit, &none },
        { "0xC0A", kCodeSerialWrite, &data },
        { "0xC0B", kCodeSerialRead, &data },
        { "0xC11", Code(kSerialReset), &none },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Request(c.code, Words({ 2 }), *c.out), ErrorOf(STATUS_UNSUCCESSFUL)) << c.what;
    // Port 0 is still off, so the bad index was not quietly served by the first port.
    Uart(0, [](simchips::Uart& uart) { EXPECT_EQ(uart.Control(), uart::UART_CONTROL_OFF); });
}

TEST_F(BoardRequests, WriteAndReadThroughTheBoard)
{
    Camera(1, [](ScriptedCamera& camera) {
        camera.AddRule({ BytesOf("ID?\r"), BytesOf("CAM1\r"), 1'000'000 });
    });
    Bytes none;
    // Set-up comes first, since a port never set up refuses a write.
    ASSERT_EQ(Request(kCodeSerialInit, Words({ 1 }), none), ERROR_SUCCESS);
    Bytes command = BytesOf("ID?\r");
    ASSERT_EQ(Request(kCodeSerialWrite, Words({ 1 }), command), ERROR_SUCCESS);
    Run(20);
    Bytes reply(5);
    ASSERT_EQ(Request(kCodeSerialRead, Words({ 1 }), reply), ERROR_SUCCESS);
    EXPECT_EQ(reply, BytesOf("CAM1\r"));

    // A buffer the caller cannot write takes no byte.
    Camera(1, [](ScriptedCamera& camera) { camera.SendBurst(BytesOf("more")); });
    Run(20);
    // A page mapped for reading only is a real address that cannot be written, so the request
    // fails on the copy out. The four bytes of "more" must still be queued for the read that
    // follows.
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    std::uint32_t port = 1;
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(boardHandle, kCodeSerialRead, &port, 4, page, 16, &returned, nullptr));
    munmap(page, 4096);
    Bytes rest(4);
    ASSERT_EQ(Request(kCodeSerialRead, Words({ 1 }), rest), ERROR_SUCCESS);
    EXPECT_EQ(rest, BytesOf("more"));

    ASSERT_EQ(Request(Code(kSerialReset), Words({ 1 }), none), ERROR_SUCCESS);
    Uart(1, [](simchips::Uart& uart) { EXPECT_EQ(uart.Control(), uart::UART_CONTROL_OFF); });
}

// A firmware reload (0x812) takes every port as an open would: refused while one is
// open, and the ports open again once it is done.
TEST_F(BoardRequests, AFirmwareReloadWaitsForNoPortToBeOpen)
{
    simfx2g::Ferrox2gBoard& board = *boards[0];
    // The input is one 32-bit word followed directly by the firmware container.
    Bytes reload = Words({ 1 });
    const Bytes image = Container(board, 1);
    reload.insert(reload.end(), image.begin(), image.end());
    Bytes none;
    // Port 1 is the one held open, so the reload gets port 0 before it is refused. That makes the
    // test cover the giving back as well as the refusal.
    HANDLE port = OpenPort(0, 1);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(Request(Code(kSetBoardVariant), reload, none), ErrorOf(STATUS_ACCESS_DENIED));
    // Port 0, taken first, was given back.
    HANDLE other = OpenPort(0, 0);
    EXPECT_NE(other, INVALID_HANDLE_VALUE) << GetLastError();
    for (HANDLE handle : { port, other }) {
        // The handle leaves the list before it is closed by hand, so the list never holds a closed
        // handle.
        std::erase(handles, handle);
        CloseHandle(handle);
    }
    // The same input now succeeds, so the open ports were the reason for the refusal. The opens
    // below show that the reload released both ports.
    EXPECT_EQ(Request(Code(kSetBoardVariant), reload, none), ERROR_SUCCESS);
    EXPECT_NE(OpenPort(0, 0), INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_NE(OpenPort(0, 1), INVALID_HANDLE_VALUE) << GetLastError();
}

// The serial library opens a port of a board nobody configured: the open loads the
// firmware file the registry names.
class FirmwareOnOpen : public SerialTest {
protected:
    drivertesting::DataRoot files;
};

TEST_F(FirmwareOnOpen, AnOpenLoadsTheFirmwareFileTheRegistryNames)
{
    simfx2g::Ferrox2gBoard& board = Plug();
    Load();
    EXPECT_EQ(OpenPort(), INVALID_HANDLE_VALUE) << "no firmware, no file named";
    EXPECT_EQ(GetLastError(), ErrorOf(STATUS_SERIAL_NO_DEVICE_INITED));
    EXPECT_EQ(LinesStarting("fxb2: Registry access failed").size(), 1u);

    // The file is written relative to the data root, while the registry value gives the same file
    // as a path on drive C.
    files.Write("firmware/board.kpx", Container(board));
    SetParameter("KPX", "C:\\firmware\\board.kpx");
    // Shows that the failed open and the registry value configured nothing, so the configured
    // board below is the work of the second open.
    ASSERT_FALSE(board.FpgaConfigured());
    HANDLE port = OpenPort();
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError() << debug.Text();
    EXPECT_TRUE(board.FpgaConfigured());
    Uart(0, [](simchips::Uart& uart) { EXPECT_EQ(uart.Divisor(), 812u); });
}

} // namespace
} // namespace fxb2::test
