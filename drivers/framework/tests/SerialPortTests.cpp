// The serial port's IRP-free pieces: the receive ring at its 255-byte limit, the
// ninth bit under every parity, the request table's codes and length rules, and the
// time-out arithmetic that must neither wrap nor fire early.
#include <framework/SerialPort.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(SerialRing, KeepsOrderAcrossTheWrapAndRefusesThe256thByte)
{
    CSerialRing ring;
    UCHAR out[300] = {};
    // Move the indices near the end so the next fill wraps.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(ring.Put(0));
    }
    ASSERT_EQ(ring.Take(out, 200), 200u);
    for (ULONG i = 0; i < 300; ++i) {
        EXPECT_EQ(ring.Put(static_cast<UCHAR>(i)), i < CSerialRing::kCapacity) << i;
    }
    EXPECT_EQ(ring.Count(), 255u);
    EXPECT_EQ(ring.Take(out, 10), 10u);
    EXPECT_EQ(ring.Count(), 245u);
    EXPECT_EQ(ring.Take(out + 10, sizeof(out) - 10), 245u);
    for (ULONG i = 0; i < 255; ++i) {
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
    EXPECT_EQ(ring.Take(&b, 1), 1u);
    EXPECT_EQ(b, 3);
}

TEST(SerialParity, NinthBitUnderEveryParity)
{
    struct Case {
        UCHAR parity;
        UCHAR byte;
        USHORT word;
    };
    const Case cases[] = {
        {NO_PARITY, 0x00, 0x000},    {NO_PARITY, 0xFF, 0x0FF},    {ODD_PARITY, 0x00, 0x100},
        {ODD_PARITY, 0x01, 0x001},   {ODD_PARITY, 0x03, 0x103},   {ODD_PARITY, 0xFE, 0x0FE},
        {EVEN_PARITY, 0x00, 0x000},  {EVEN_PARITY, 0x01, 0x101},  {EVEN_PARITY, 0x03, 0x003},
        {EVEN_PARITY, 0x7F, 0x17F},  {MARK_PARITY, 0x00, 0x100},  {MARK_PARITY, 0x55, 0x155},
        {SPACE_PARITY, 0xFF, 0x0FF}, {SPACE_PARITY, 0x01, 0x001}, {9, 0x01, 0x001},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeWithParity(c.parity, c.byte), c.word)
            << "parity " << int(c.parity) << " byte " << int(c.byte);
    }
}

TEST(SerialRequests, TheThirtyFiveCodesAndNoOthers)
{
    std::vector<ULONG> codes;
    for (ULONG f = 1; f <= 32; ++f) {
        codes.push_back(0x1B0000 | (f << 2));
    }
    codes.push_back(0x1B008C);
    codes.push_back(0x1B0090);
    codes.push_back(0x223000);
    EXPECT_EQ(SerialRequestCount(), codes.size());
    for (ULONG code : codes) {
        const SerialRequestRule* rule = FindSerialRequest(code);
        ASSERT_NE(rule, nullptr) << std::hex << code;
        EXPECT_EQ(rule->code, code);
    }
    // The comm-config and modem-control codes a generic serial driver has are not here.
    for (ULONG code : {0x1B0084u, 0x1B0088u, 0x1B0094u, 0x1B0098u, 0x1B009Cu, 0x223004u, 0u}) {
        EXPECT_EQ(FindSerialRequest(code), nullptr) << std::hex << code;
    }
}

TEST(SerialRequests, ShortBuffersAreTooSmall)
{
    struct Case {
        ULONG code;
        ULONG in;
        ULONG out;
        NTSTATUS status;
    };
    const Case cases[] = {
        {IOCTL_SERIAL_SET_BAUD_RATE, 3, 0, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_SERIAL_SET_BAUD_RATE, 4, 0, STATUS_SUCCESS},
        {IOCTL_SERIAL_SET_LINE_CONTROL, 2, 0, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_SERIAL_SET_LINE_CONTROL, 3, 0, STATUS_SUCCESS},
        {IOCTL_SERIAL_SET_TIMEOUTS, 19, 100, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_SERIAL_SET_TIMEOUTS, 20, 0, STATUS_SUCCESS},
        {IOCTL_SERIAL_GET_TIMEOUTS, 100, 19, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_SERIAL_GET_TIMEOUTS, 0, 20, STATUS_SUCCESS},
        {IOCTL_SERIAL_GET_COMMSTATUS, 0, 19, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_SERIAL_GET_COMMSTATUS, 0, 20, STATUS_SUCCESS},
        {IOCTL_SERIAL_GET_PROPERTIES, 0, 63, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_SERIAL_GET_PROPERTIES, 0, 64, STATUS_SUCCESS},
        {IOCTL_SERIAL_GET_STATS, 0, 23, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_SERIAL_GET_STATS, 0, 24, STATUS_SUCCESS},
        {IOCTL_SERIAL_GET_CHARS, 0, 5, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_SERIAL_SET_HANDFLOW, 15, 0, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_SERIAL_PURGE, 3, 0, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_SERIAL_IMMEDIATE_CHAR, 0, 0, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_SERIAL_IMMEDIATE_CHAR, 1, 0, STATUS_SUCCESS},
        {IOCTL_SERIAL_WAIT_ON_MASK, 4, 3, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_SERIAL_WAIT_ON_MASK, 0, 4, STATUS_SUCCESS},
        {kSerialBaudMaskRequest, 0, 3, STATUS_BUFFER_TOO_SMALL},
        {kSerialBaudMaskRequest, 0, 4, STATUS_SUCCESS},
        {IOCTL_SERIAL_SET_DTR, 0, 0, STATUS_SUCCESS},
        {IOCTL_SERIAL_CLEAR_STATS, 0, 0, STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        const SerialRequestRule* rule = FindSerialRequest(c.code);
        ASSERT_NE(rule, nullptr) << std::hex << c.code;
        EXPECT_EQ(CheckSerialRequest(*rule, c.in, c.out), c.status)
            << std::hex << c.code << std::dec << " in " << c.in << " out " << c.out;
    }
}

constexpr ULONG kMax = MAXULONG;

TEST(SerialTimeouts, WhenAReadCompletesAtOnceAndItsTimers)
{
    struct Case {
        SERIAL_TIMEOUTS t; // interval, read multiplier, read constant, write m, write c
        ULONG length;
        ULONG moved;
        bool atOnce;
        ULONGLONG totalMs;
        ULONG intervalMs;
    };
    const Case cases[] = {
        // As initialised: what the ring holds, at once.
        {{kMax, 0, 0, 0, 0}, 10, 3, true, 0, 0},
        {{kMax, 0, 0, 0, 0}, 10, 0, true, 0, 0},
        // Wait up to 500 ms for the first byte, none when bytes are waiting.
        {{kMax, kMax, 500, 0, 0}, 10, 2, true, 500, 0},
        {{kMax, kMax, 500, 0, 0}, 10, 0, false, 500, 0},
        // All zero: at once.
        {{0, 0, 0, 0, 0}, 10, 0, true, 0, 0},
        // The serial library's reply wait: constant T.
        {{0, 0, 300, 0, 300}, 8, 0, false, 300, 0},
        {{0, 0, 300, 0, 300}, 8, 8, true, 300, 0},
        // Multiplier counts the bytes still missing.
        {{0, 10, 5, 0, 0}, 8, 3, false, 55, 0},
        // An interval alone.
        {{20, 0, 0, 0, 0}, 8, 1, false, 0, 20},
        // Near the 32-bit limit the sum is not wrapped into a short time-out.
        {{0, 2, kMax - 1, 0, 0}, 100, 0, false, 0xFFFFFFFEull + 200, 0},
        {{0, kMax - 1, kMax, 0, 0}, kMax, 0, false, kSerialTimeoutCapMs, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.t.ReadIntervalTimeout << "/"
                                          << c.t.ReadTotalTimeoutMultiplier << "/"
                                          << c.t.ReadTotalTimeoutConstant << " length " << c.length
                                          << " moved " << c.moved);
        EXPECT_EQ(SerialReadCompletesAtOnce(c.t, c.length, c.moved), c.atOnce);
        EXPECT_EQ(SerialReadTotalMs(c.t, c.length - c.moved), c.totalMs);
        EXPECT_EQ(SerialReadIntervalMs(c.t), c.intervalMs);
    }
}

TEST(SerialTimeouts, WriteTimerAndTheDueTimeNeverWrap)
{
    EXPECT_EQ(SerialWriteTotalMs({0, 0, 0, 2, 10}, 100), 210u);
    EXPECT_EQ(SerialWriteTotalMs({0, 0, 0, 0, 0}, 100), 0u);
    EXPECT_EQ(SerialWriteTotalMs({0, 0, 0, kMax, kMax}, kMax), kSerialTimeoutCapMs);
    EXPECT_EQ(SerialDueTime(210), -2'100'000);
    // 0xFFFFFFFE ms is 4.29e13 in 100-ns units, far past 32 bits: kept whole.
    EXPECT_EQ(SerialDueTime(0xFFFFFFFEull), -static_cast<LONGLONG>(0xFFFFFFFEull) * 10'000);
    EXPECT_LT(SerialDueTime(~0ull), 0);
    EXPECT_EQ(SerialDueTime(~0ull), SerialDueTime(kSerialTimeoutCapMs));
}

TEST(SerialTimeouts, AllFiveMaxulongAreRefused)
{
    EXPECT_FALSE(SerialTimeoutsValid({kMax, kMax, kMax, kMax, kMax}));
    const SERIAL_TIMEOUTS oneDiffers[] = {
        {0, kMax, kMax, kMax, kMax}, {kMax, 0, kMax, kMax, kMax}, {kMax, kMax, 0, kMax, kMax},
        {kMax, kMax, kMax, 0, kMax}, {kMax, kMax, kMax, kMax, 0},
    };
    for (const SERIAL_TIMEOUTS& t : oneDiffers) {
        EXPECT_TRUE(SerialTimeoutsValid(t));
    }
}

} // namespace
