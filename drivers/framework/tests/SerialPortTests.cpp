// The serial port's IRP-free pieces: the receive ring at its 255-byte limit, the
// ninth bit under every parity, the request table's codes and length rules, and the
// time-out arithmetic that must neither wrap nor fire early.
#include <framework/SerialPort.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace fw;

namespace {

// Exercises the serial port's logic by direct calls, with expected values written out by hand. The
// stateless rules (parity, request lengths, time-outs) run from tables of cases, each row giving
// inputs and the exact answer. The stateful tests drive a CSerialPortState the way a client and a
// line would: Settings carries requests, through the Serve and ServeOut helpers, and Receive,
// NoteFraming and NoteWriteDone feed in line events. Each test builds its own ring or port, so
// tests share no state, but the order of steps inside a test matters, because reading errors,
// events or ring bytes also consumes them.
TEST(SerialRing, KeepsOrderAcrossTheWrapAndRefusesThe256thByte)
{
    CSerialRing ring;
    UCHAR out[300] = {};
    // Move the indices near the end so the next fill wraps.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(ring.Put(0));
    }
    // Emptying the ring leaves no bytes behind but keeps the indices advanced, which is what makes
    // the fill below cross the end of the storage.
    ASSERT_EQ(ring.Take(out, 200), 200u);
    for (ULONG i = 0; i < 300; ++i) {
        // Values 0 to 254 are accepted and the last 45 calls return false. A refused byte must not
        // overwrite an older one, which the comparison further down would show.
        EXPECT_EQ(ring.Put(static_cast<UCHAR>(i)), i < CSerialRing::kCapacity) << i;
    }
    EXPECT_EQ(ring.Count(), 255u);
    EXPECT_EQ(ring.Take(out, 10), 10u);
    EXPECT_EQ(ring.Count(), 245u);
    // Asks for 290 bytes when 245 are left: a take larger than the content returns what there is
    // instead of failing.
    EXPECT_EQ(ring.Take(out + 10, sizeof(out) - 10), 245u);
    for (ULONG i = 0; i < 255; ++i) {
        // The accepted bytes are all different, so a byte lost, repeated or swapped at the wrap
        // shows up at its exact position.
        ASSERT_EQ(out[i], static_cast<UCHAR>(i)) << i;
    }
    EXPECT_EQ(ring.Take(out, 5), 0u);
}

TEST(SerialRing, ClearEmptiesAndStartsOver)
{
    CSerialRing ring;
    ring.Put(1);
    ring.Put(2);
    ring.Clear();
    EXPECT_EQ(ring.Count(), 0u);
    ring.Put(3);
    UCHAR b = 0;
    // Getting one byte with the value 3 proves that 1 and 2 are gone and that reading and writing
    // still agree on the position after Clear.
    EXPECT_EQ(ring.Take(&b, 1), 1u);
    EXPECT_EQ(b, 3);
}

// Bit 8 of the word carries the parity bit above the data byte. For odd parity, 0x03 has two ones,
// so the bit is set and the word is 0x103; 0xFE already has seven ones and stays 0x0FE. Even
// parity turns the seven ones of 0x7F into eight, giving 0x17F.
TEST(SerialParity, NinthBitUnderEveryParity)
{
    struct Case {
        UCHAR parity;
        UCHAR byte;
        USHORT word;
    };
    // Mark sets the bit and space clears it whatever the data is. The last row passes a parity
    // value outside the five named ones, which is encoded like no parity.
    const Case cases[] = {
        { NO_PARITY, 0x00, 0x000 },
        { NO_PARITY, 0xFF, 0x0FF },
        { ODD_PARITY, 0x00, 0x100 },
        { ODD_PARITY, 0x01, 0x001 },
        { ODD_PARITY, 0x03, 0x103 },
        { ODD_PARITY, 0xFE, 0x0FE },
        { EVEN_PARITY, 0x00, 0x000 },
        { EVEN_PARITY, 0x01, 0x101 },
        { EVEN_PARITY, 0x03, 0x003 },
        { EVEN_PARITY, 0x7F, 0x17F },
        { MARK_PARITY, 0x00, 0x100 },
        { MARK_PARITY, 0x55, 0x155 },
        { SPACE_PARITY, 0xFF, 0x0FF },
        { SPACE_PARITY, 0x01, 0x001 },
        { 9, 0x01, 0x001 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeWithParity(c.parity, c.byte), c.word)
            << "parity " << int(c.parity) << " byte " << int(c.byte);
    }
}

TEST(SerialRequests, TheThirtyFiveCodesAndNoOthers)
{
    std::vector<ULONG> codes;
    // The function number sits above the two lowest bits, so 1 to 32 give 0x1B0004 to 0x1B0080 in
    // steps of four.
    for (ULONG f = 1; f <= 32; ++f) {
        codes.push_back(0x1B0000 | (f << 2));
    }
    codes.push_back(0x1B008C);
    codes.push_back(0x1B0090);
    codes.push_back(0x223000);
    // The count closes the table: the 35 codes are distinct and each must be found below, so an
    // extra entry would make the sizes differ. Adding a request to the table means extending this
    // list too.
    EXPECT_EQ(SerialRequestCount(), codes.size());
    for (ULONG code : codes) {
        const SerialRequestRule* rule = FindSerialRequest(code);
        ASSERT_NE(rule, nullptr) << std::hex << code;
        // Checks that the lookup returned the row of this code and not a neighbouring one.
        EXPECT_EQ(rule->code, code);
    }
    // The comm-config and modem-control codes a generic serial driver has are not here.
    for (ULONG code : { 0x1B0084u, 0x1B0088u, 0x1B0094u, 0x1B0098u, 0x1B009Cu, 0x223004u, 0u }) {
        EXPECT_EQ(FindSerialRequest(code), nullptr) << std::hex << code;
    }
}

// Length rules are minimums, so most requests are tried one byte short and then at the exact size.
// Input and output are judged separately.
TEST(SerialRequests, ShortBuffersAreTooSmall)
{
    struct Case {
        ULONG code;
        ULONG in;
        ULONG out;
        NTSTATUS status;
    };
    // SERIAL_TIMEOUTS is five 32-bit values, hence the limit of 20 bytes. A set with 19 bytes in
    // fails despite 100 bytes of output room, and a get with 19 bytes out fails despite 100 bytes
    // of input, so one buffer cannot make up for the other.
    const Case cases[] = {
        { IOCTL_SERIAL_SET_BAUD_RATE, 3, 0, STATUS_BUFFER_TOO_SMALL },
        { IOCTL_SERIAL_SET_BAUD_RATE, 4, 0, STATUS_SUCCESS },
        { IOCTL_SERIAL_SET_LINE_CONTROL, 2, 0, STATUS_BUFFER_TOO_SMALL },
        { IOCTL_SERIAL_SET_LINE_CONTROL, 3, 0, STATUS_SUCCESS },
        { IOCTL_SERIAL_SET_TIMEOUTS, 19, 100, STATUS_BUFFER_TOO_SMALL },
        { IOCTL_SERIAL_SET_TIMEOUTS, 20, 0, STATUS_SUCCESS },
        { IOCTL_SERIAL_GET_TIMEOUTS, 100, 19, STATUS_BUFFER_TOO_SMALL },
        { IOCTL_SERIAL_GET_TIMEOUTS, 0, 20, STATUS_SUCCESS },
        { IOCTL_SERIAL_GET_COMMSTATUS, 0, 19, STATUS_BUFFER_TOO_SMALL },
        { IOCTL_SERIAL_GET_COMMSTATUS, 0, 20, STATUS_SUCCESS },
        { IOCTL_SERIAL_GET_PROPERTIES, 0, 63, STATUS_BUFFER_TOO_SMALL },
        { IOCTL_SERIAL_GET_PROPERTIES, 0, 64, STATUS_SUCCESS },
        { IOCTL_SERIAL_GET_STATS, 0, 23, STATUS_BUFFER_TOO_SMALL },
        { IOCTL_SERIAL_GET_STATS, 0, 24, STATUS_SUCCESS },
        { IOCTL_SERIAL_GET_CHARS, 0, 5, STATUS_BUFFER_TOO_SMALL },
        { IOCTL_SERIAL_SET_HANDFLOW, 15, 0, STATUS_BUFFER_TOO_SMALL },
        { IOCTL_SERIAL_PURGE, 3, 0, STATUS_BUFFER_TOO_SMALL },
        { IOCTL_SERIAL_IMMEDIATE_CHAR, 0, 0, STATUS_BUFFER_TOO_SMALL },
        { IOCTL_SERIAL_IMMEDIATE_CHAR, 1, 0, STATUS_SUCCESS },
        { IOCTL_SERIAL_WAIT_ON_MASK, 4, 3, STATUS_BUFFER_TOO_SMALL },
        { IOCTL_SERIAL_WAIT_ON_MASK, 0, 4, STATUS_SUCCESS },
        { lumaproto::kCodeSerialBaudMask, 0, 3, STATUS_BUFFER_TOO_SMALL },
        { lumaproto::kCodeSerialBaudMask, 0, 4, STATUS_SUCCESS },
        { IOCTL_SERIAL_SET_DTR, 0, 0, STATUS_SUCCESS },
        { IOCTL_SERIAL_CLEAR_STATS, 0, 0, STATUS_SUCCESS },
    };
    for (const Case& c : cases) {
        const SerialRequestRule* rule = FindSerialRequest(c.code);
        // Stops the test before the rule is dereferenced if a code is not in the table.
        ASSERT_NE(rule, nullptr) << std::hex << c.code;
        EXPECT_EQ(CheckSerialRequest(*rule, c.in, c.out), c.status)
            << std::hex << c.code << std::dec << " in " << c.in << " out " << c.out;
    }
}

constexpr ULONG kMax = MAXULONG;

// Each row feeds the same time-outs to three functions: whether the read ends at once, the total
// timer and the interval timer. The last two are computed even for reads that end at once.
TEST(SerialTimeouts, WhenAReadCompletesAtOnceAndItsTimers)
{
    struct Case {
        SERIAL_TIMEOUTS t; // interval, read multiplier, read constant, write m, write c
        ULONG length;
        // Bytes the read already has; the total timer is worked out from length minus this.
        ULONG moved;
        bool atOnce;
        ULONGLONG totalMs;
        ULONG intervalMs;
    };
    // With multiplier 10, constant 5 and 3 of 8 bytes moved, five are missing: 5 * 10 + 5 = 55 ms.
    // An interval of MAXULONG selects a mode and is no duration, so its interval timer is 0; with
    // a MAXULONG multiplier as well, the total is the bare constant, 500, and not a product.
    const Case cases[] = {
        // As initialised: what the ring holds, at once.
        { { kMax, 0, 0, 0, 0 }, 10, 3, true, 0, 0 },
        { { kMax, 0, 0, 0, 0 }, 10, 0, true, 0, 0 },
        // Wait up to 500 ms for the first byte, none when bytes are waiting.
        { { kMax, kMax, 500, 0, 0 }, 10, 2, true, 500, 0 },
        { { kMax, kMax, 500, 0, 0 }, 10, 0, false, 500, 0 },
        // All zero: at once.
        { { 0, 0, 0, 0, 0 }, 10, 0, true, 0, 0 },
        // The serial library's reply wait: constant T.
        { { 0, 0, 300, 0, 300 }, 8, 0, false, 300, 0 },
        { { 0, 0, 300, 0, 300 }, 8, 8, true, 300, 0 },
        // Multiplier counts the bytes still missing.
        { { 0, 10, 5, 0, 0 }, 8, 3, false, 55, 0 },
        // An interval alone.
        { { 20, 0, 0, 0, 0 }, 8, 1, false, 0, 20 },
        // Near the 32-bit limit the sum is not wrapped into a short time-out.
        { { 0, 2, kMax - 1, 0, 0 }, 100, 0, false, 0xFFFFFFFEull + 200, 0 },
        { { 0, kMax - 1, kMax, 0, 0 }, kMax, 0, false, kSerialTimeoutCapMs, 0 },
    };
    for (const Case& c : cases) {
        // Three checks follow for each row, so the trace names the row whichever of them fails.
        SCOPED_TRACE(::testing::Message()
            << c.t.ReadIntervalTimeout << "/" << c.t.ReadTotalTimeoutMultiplier << "/"
            << c.t.ReadTotalTimeoutConstant << " length " << c.length << " moved " << c.moved);
        EXPECT_EQ(SerialReadCompletesAtOnce(c.t, c.length, c.moved), c.atOnce);
        EXPECT_EQ(SerialReadTotalMs(c.t, c.length - c.moved), c.totalMs);
        EXPECT_EQ(SerialReadIntervalMs(c.t), c.intervalMs);
    }
}

// A write's total is multiplier times length plus constant, here 2 * 100 + 10 = 210 ms. Results
// too large are held at kSerialTimeoutCapMs.
TEST(SerialTimeouts, WriteTimerAndTheDueTimeNeverWrap)
{
    EXPECT_EQ(SerialWriteTotalMs({ 0, 0, 0, 2, 10 }, 100), 210u);
    EXPECT_EQ(SerialWriteTotalMs({ 0, 0, 0, 0, 0 }, 100), 0u);
    EXPECT_EQ(SerialWriteTotalMs({ 0, 0, 0, kMax, kMax }, kMax), kSerialTimeoutCapMs);
    // Due times are in 100-ns units, 10,000 to the millisecond, and negative because the kernel
    // reads a negative due time as relative to now. A positive one would be an absolute time.
    EXPECT_EQ(SerialDueTime(210), -2'100'000);
    // 0xFFFFFFFE ms is 4.29e13 in 100-ns units, far past 32 bits: kept whole.
    EXPECT_EQ(SerialDueTime(0xFFFFFFFEull), -static_cast<LONGLONG>(0xFFFFFFFEull) * 10'000);
    // Multiplying the largest 64-bit value by 10,000 would overflow and could flip the sign, so
    // the input is capped before it is scaled; the next check pins the result to the cap.
    EXPECT_LT(SerialDueTime(~0ull), 0);
    EXPECT_EQ(SerialDueTime(~0ull), SerialDueTime(kSerialTimeoutCapMs));
}

TEST(SerialTimeouts, AllFiveMaxulongAreRefused)
{
    EXPECT_FALSE(SerialTimeoutsValid({ kMax, kMax, kMax, kMax, kMax }));
    // Each row changes a different field to 0, so a check that overlooked one of the five fields
    // would wrongly refuse that row.
    const SERIAL_TIMEOUTS oneDiffers[] = {
        { 0, kMax, kMax, kMax, kMax },
        { kMax, 0, kMax, kMax, kMax },
        { kMax, kMax, 0, kMax, kMax },
        { kMax, kMax, kMax, 0, kMax },
        { kMax, kMax, kMax, kMax, 0 },
    };
    for (const SERIAL_TIMEOUTS& t : oneDiffers) {
        EXPECT_TRUE(SerialTimeoutsValid(t));
    }
}

// Serves a settings request with fixed buffers, returning status and Information.
struct Served {
    NTSTATUS status;
    ULONG_PTR information;
};

// The input length comes from the argument's type, so pass the exact structure the request
// expects.
template <typename In>
Served Serve(CSerialPortState& port, ULONG code, const In& in, void* out = nullptr, ULONG outLength = 0)
{
    Served s {};
    s.status = port.Settings(code, &in, sizeof(In), out, outLength, &s.information);
    return s;
}

// For requests without input: Settings gets a null input pointer with length 0.
Served ServeOut(CSerialPortState& port, ULONG code, void* out, ULONG outLength)
{
    Served s {};
    s.status = port.Settings(code, nullptr, 0, out, outLength, &s.information);
    return s;
}

TEST(SerialPortState, FreshPortAndWhatAResetKeeps)
{
    CSerialPortState port;
    SERIAL_CHARS chars {};
    // The defaults are read through the same requests a client uses, so this covers the answers as
    // well as the initial values.
    ASSERT_EQ(ServeOut(port, IOCTL_SERIAL_GET_CHARS, &chars, sizeof chars).status, STATUS_SUCCESS);
    EXPECT_EQ(chars.XonChar, 17);
    EXPECT_EQ(chars.XoffChar, 19);
    SERIAL_LINE_CONTROL line {};
    ServeOut(port, IOCTL_SERIAL_GET_LINE_CONTROL, &line, sizeof line);
    EXPECT_EQ(line.WordLength, 8);
    EXPECT_EQ(line.Parity, 0);
    EXPECT_EQ(line.StopBits, 0);
    SERIAL_TIMEOUTS t {};
    const Served got = ServeOut(port, IOCTL_SERIAL_GET_TIMEOUTS, &t, sizeof t);
    EXPECT_EQ(got.information, sizeof(SERIAL_TIMEOUTS));
    EXPECT_EQ(t.ReadIntervalTimeout, MAXULONG);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);

    // Settings a client made: time-outs, flags and ring go at the next open, the rest stay.
    ASSERT_EQ(
        Serve(port, IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS { 0, 0, 300, 0, 300 }).status, STATUS_SUCCESS);
    SERIAL_CHARS mine { 1, 2, 3, 4, 5, 6 };
    Serve(port, IOCTL_SERIAL_SET_CHARS, mine);
    Serve(port, IOCTL_SERIAL_SET_HANDFLOW, SERIAL_HANDFLOW { 1, 2, 3, 4 });
    port.SetBaudRate(115200);
    // With no read buffer given, the byte goes to the ring, and ResetState has something to clear.
    port.Receive(0x41, nullptr, 0, nullptr);
    port.ResetState();
    EXPECT_EQ(port.Timeouts().ReadIntervalTimeout, MAXULONG);
    EXPECT_EQ(port.Timeouts().ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(port.Ring().Count(), 0u);
    // The statistics are cleared by the reset as well.
    EXPECT_EQ(port.Stats().ReceivedCount, 0u);
    ServeOut(port, IOCTL_SERIAL_GET_CHARS, &chars, sizeof chars);
    // EventChar is the fourth member of SERIAL_CHARS, so 4 is the client's own value and not a
    // default.
    EXPECT_EQ(chars.EventChar, 4);
    SERIAL_HANDFLOW flow {};
    ServeOut(port, IOCTL_SERIAL_GET_HANDFLOW, &flow, sizeof flow);
    EXPECT_EQ(flow.XoffLimit, 4);
    SERIAL_BAUD_RATE rate {};
    ServeOut(port, IOCTL_SERIAL_GET_BAUD_RATE, &rate, sizeof rate);
    EXPECT_EQ(rate.BaudRate, 115200u);
}

TEST(SerialPortState, RefusedValuesChangeNothing)
{
    CSerialPortState port;
    // Five different values, so that any field a refused request overwrote can be recognised.
    Serve(port, IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS { 1, 2, 3, 4, 5 });
    const Served all
        = Serve(port, IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS { kMax, kMax, kMax, kMax, kMax });
    EXPECT_EQ(all.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(port.Timeouts().ReadTotalTimeoutConstant, 3u);
    const Served shortSet = [&] {
        Served s {};
        // One byte short of the structure and all zero: had it been applied in spite of the
        // length, the write constant would read 0 instead of 5.
        const UCHAR few[19] = {};
        s.status = port.Settings(IOCTL_SERIAL_SET_TIMEOUTS, few, sizeof few, nullptr, 0, &s.information);
        return s;
    }();
    EXPECT_EQ(shortSet.status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(port.Timeouts().WriteTotalTimeoutConstant, 5u);

    struct Line {
        SERIAL_LINE_CONTROL line;
        NTSTATUS status;
    };
    // Members are stop bits, parity and word length. Only 8 data bits, no parity and one stop bit
    // are accepted, even though EncodeWithParity can encode the other parities.
    const Line lines[] = {
        { { 0, 0, 8 }, STATUS_SUCCESS },
        { { 0, EVEN_PARITY, 8 }, STATUS_INVALID_PARAMETER },
        { { 2, 0, 8 }, STATUS_INVALID_PARAMETER },
        { { 0, 0, 7 }, STATUS_INVALID_PARAMETER },
    };
    for (const Line& l : lines) {
        EXPECT_EQ(Serve(port, IOCTL_SERIAL_SET_LINE_CONTROL, l.line).status, l.status);
    }
    EXPECT_EQ(port.Parity(), NO_PARITY);

    // Starts at a nonzero value so the check below proves that Settings writes 0 here even for a
    // code it does not know.
    ULONG_PTR information = 7;
    EXPECT_EQ(port.Settings(0x1B0084, nullptr, 0, nullptr, 0, &information), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(information, 0u);
    ULONG small = 0;
    const Served shortGet = ServeOut(port, IOCTL_SERIAL_GET_STATS, &small, sizeof small);
    EXPECT_EQ(shortGet.status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortGet.information, 0u);
}

TEST(SerialPortState, BaudMaskAndConstantAnswers)
{
    CSerialPortState port;
    // Preset to a value none of the answers use, so an answer that was never written cannot pass.
    ULONG value = 99;
    EXPECT_EQ(ServeOut(port, lumaproto::kCodeSerialBaudMask, &value, 4).information, 4u);
    EXPECT_EQ(value, 63u);
    // The mask is read from the port at each request, so a change shows in the next answer.
    port.baudMask = 31;
    ServeOut(port, lumaproto::kCodeSerialBaudMask, &value, 4);
    EXPECT_EQ(value, 31u);
    for (ULONG code : { ULONG(IOCTL_SERIAL_GET_MODEMSTATUS), ULONG(IOCTL_SERIAL_GET_DTRRTS),
             ULONG(IOCTL_SERIAL_CONFIG_SIZE) }) {
        value = 99;
        EXPECT_EQ(ServeOut(port, code, &value, 4).status, STATUS_SUCCESS);
        EXPECT_EQ(value, 0u) << std::hex << code;
    }
    // These are accepted without any buffer and report success.
    for (ULONG code : { ULONG(IOCTL_SERIAL_SET_DTR), ULONG(IOCTL_SERIAL_SET_BREAK_ON),
             ULONG(IOCTL_SERIAL_XOFF_COUNTER), ULONG(IOCTL_SERIAL_LSRMST_INSERT) }) {
        EXPECT_EQ(ServeOut(port, code, nullptr, 0).status, STATUS_SUCCESS) << std::hex << code;
    }
}

TEST(SerialPortState, ReceivedBytesErrorsAndEvents)
{
    CSerialPortState port;
    // 300 bytes with no read: 255 kept, the rest counted as queue overruns.
    for (int i = 0; i < 300; ++i) {
        // The mask keeps bit 8 clear; from i = 256 on, the plain counter would set it and add
        // parity errors to the overruns counted here.
        port.Receive(static_cast<USHORT>(i & 0xFF), nullptr, 0, nullptr);
    }
    EXPECT_EQ(port.Ring().Count(), 255u);
    // Bytes dropped for lack of room still count as received: 300 received, 255 kept and 45
    // overruns.
    EXPECT_EQ(port.Stats().ReceivedCount, 300u);
    EXPECT_EQ(port.Stats().BufferOverrunErrorCount, 45u);
    SERIAL_STATUS status {};
    ServeOut(port, IOCTL_SERIAL_GET_COMMSTATUS, &status, sizeof status);
    EXPECT_EQ(status.Errors, ULONG(SERIAL_ERROR_QUEUEOVERRUN));
    EXPECT_EQ(status.AmountInInQueue, 255u);
    ServeOut(port, IOCTL_SERIAL_GET_COMMSTATUS, &status, sizeof status);
    EXPECT_EQ(status.Errors, 0u) << "the error word is taken";

    // A ninth bit where no parity is expected counts a parity error and keeps the byte.
    port.Ring().Clear();
    // 0x141 is the byte 0x41 with bit 8 set. The ring had to be emptied first, or this byte would
    // have been dropped as an overrun.
    port.Receive(0x141, nullptr, 0, nullptr);
    UCHAR b = 0;
    EXPECT_EQ(port.Ring().Take(&b, 1), 1u);
    EXPECT_EQ(b, 0x41);
    EXPECT_EQ(port.Stats().ParityErrorCount, 1u);
    port.NoteFraming();
    // Exactly these two flags are left, because the overrun was already taken by the status
    // request above.
    EXPECT_EQ(port.TakeErrors(), ULONG(SERIAL_ERROR_PARITY | SERIAL_ERROR_FRAMING));
}

TEST(SerialPortState, AFullReadTakesNoMoreBytes)
{
    CSerialPortState port;
    UCHAR buffer[4] = {};
    ULONG count = 0;
    UCHAR guard[8] = {};
    for (UCHAR c : { 'a', 'b', 'c', 'd' }) {
        // True means the byte went into the read's buffer and the count moved on; false means it
        // did not go to the read.
        EXPECT_TRUE(port.Receive(c, buffer, 4, &count));
    }
    // The read is full but still current (its cancellation is running): later bytes go
    // to the ring, never past the buffer.
    EXPECT_FALSE(port.Receive('e', buffer, 4, &count));
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "abcd");
    // Room for eight bytes but only one comes back, so the four bytes given to the read were not
    // put in the ring as well.
    EXPECT_EQ(port.Ring().Take(guard, sizeof guard), 1u);
    EXPECT_EQ(guard[0], 'e');
}

TEST(SerialPortState, WaitEventsAreConsumedMaskedOrNot)
{
    struct Case {
        ULONG mask;
        bool rx, framing, txEmpty;
        ULONG events;
    };
    const Case cases[] = {
        { EV_RXCHAR, true, false, false, EV_RXCHAR },
        { EV_RXCHAR, false, true, true, 0 },
        { EV_ERR | EV_TXEMPTY, true, true, true, EV_ERR | EV_TXEMPTY },
        { 0, true, true, true, 0 },
    };
    for (const Case& c : cases) {
        // A new port for each row, so no event is carried over from the one before.
        CSerialPortState port;
        port.SetWaitMask(c.mask);
        if (c.rx) {
            port.Receive('x', nullptr, 0, nullptr);
        }
        if (c.framing) {
            port.NoteFraming();
        }
        if (c.txEmpty) {
            port.NoteWriteDone();
        }
        EXPECT_EQ(port.TakeWaitEvents(), c.events) << "mask " << c.mask;
        // Opens the mask to every event. In the second row the framing error and the finished
        // write were hidden by the EV_RXCHAR mask, and they must not turn up late in a wait with a
        // wider mask.
        port.SetWaitMask(~0u);
        EXPECT_EQ(port.TakeWaitEvents(), 0u) << "flags outside the mask went too";
    }
}

} // namespace
