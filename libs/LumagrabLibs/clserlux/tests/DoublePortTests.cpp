// What the library asks of a port, seen from the double: the time-outs before every
// transfer, the rates it passes on, and its answers when a port fails a request. Each
// case runs with requests ending at once and with requests that pend.
#include "DoubleFixture.h"

#include <cstring>
#include <string>

namespace clserlux::test {
namespace {

// The parameter becomes each port's `pending` flag, so every test below must give the same answers
// whether requests end at once or pend.
class ThroughTheDouble : public DoubleTest, public ::testing::WithParamInterface<bool> {
protected:
    // Replaces the fixture's SetUp instead of calling it, because the ports must get their flag as
    // they are added, before the load. The log is cleared again after the init, so a test sees
    // only its own requests.
    void SetUp() override
    {
        for (const std::string& name : kDoubleNames)
            ports.Add(name, [](DoublePort& port) { port.pending = GetParam(); });
        Load();
        ref = library->Init(0);
        ASSERT_NE(ref, nullptr);
        ports.ClearLog();
    }

    // The count goes in as the length of the text and comes back through `moved` as the library
    // left it, on failure too.
    std::int32_t Write(const std::string& text, std::uint32_t timeout = 100, std::uint32_t* moved = nullptr)
    {
        std::string data = text;
        std::uint32_t count = static_cast<std::uint32_t>(data.size());
        const std::int32_t result = library->SerialWrite(ref, data.data(), &count, timeout);
        if (moved != nullptr)
            *moved = count;
        return result;
    }
    std::int32_t Read(std::string& text, std::uint32_t asked, std::uint32_t timeout = 100)
    {
        text.assign(asked, '\0');
        std::uint32_t count = asked;
        const std::int32_t result = library->SerialRead(ref, text.data(), &count, timeout);
        // Cuts the text to the returned count, so comparing `got` checks the bytes and the count
        // together.
        text.resize(count);
        return result;
    }

    void* ref = nullptr;
};

// The double queues what is written for reading. Of the 5 bytes of "hello", 3 are read and 2
// remain, so asking for 10 yields "lo" and a time-out.
TEST_P(ThroughTheDouble, WhatIsWrittenIsReadBackAndAShortReadTimesOut)
{
    EXPECT_EQ(Write("hello"), CL_ERR_NO_ERR);
    std::uint32_t waiting = 0;
    EXPECT_EQ(library->GetNumBytesAvail(ref, &waiting), CL_ERR_NO_ERR);
    EXPECT_EQ(waiting, 5u);
    std::string got;
    EXPECT_EQ(Read(got, 3), CL_ERR_NO_ERR);
    EXPECT_EQ(got, "hel");
    EXPECT_EQ(Read(got, 10), CL_ERR_TIMEOUT);
    EXPECT_EQ(got, "lo") << "the count is what arrived";
    EXPECT_EQ(Read(got, 0), CL_ERR_NO_ERR) << "nothing asked, nothing missing";

    // The port now takes 2 bytes of a write. Six are offered, so the short write answers a
    // time-out with a count of 2.
    ports.With("Sorvel00", [](DoublePort& port) { port.writeLimit = 2; });
    std::uint32_t moved = 0;
    EXPECT_EQ(Write("abcdef", 100, &moved), CL_ERR_TIMEOUT);
    EXPECT_EQ(moved, 2u);
}

TEST_P(ThroughTheDouble, TimeoutsPrecedeEveryReadAndWrite)
{
    std::string got;
    // The two ends of the range are included to show that the value reaches the port unscaled and
    // unclamped.
    for (const std::uint32_t timeout : { 0u, 1u, 250u, 0xFFFFFFFFu }) {
        ports.ClearLog();
        Write("x", timeout);
        Read(got, 1, timeout);
        const std::vector<DoubleCall> calls = Requests("Sorvel00");
        // One write and one read make four requests: time-outs, write, time-outs, read. Even
        // positions therefore hold the settings and odd ones the transfers.
        ASSERT_EQ(calls.size(), 4u);
        for (const std::size_t i : { 0u, 2u }) {
            SCOPED_TRACE(timeout);
            EXPECT_EQ(calls[i].code, IOCTL_SERIAL_SET_TIMEOUTS);
            const auto t = calls[i].InputAs<SERIAL_TIMEOUTS>();
            EXPECT_EQ(calls[i].input.size(), sizeof(SERIAL_TIMEOUTS));
            EXPECT_EQ(t.ReadIntervalTimeout, 0u);
            // With both multipliers at zero the total time does not grow with the number of bytes
            // asked for. Each setting carries the timeout for both directions, whichever transfer
            // follows.
            EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
            EXPECT_EQ(t.ReadTotalTimeoutConstant, timeout);
            EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
            EXPECT_EQ(t.WriteTotalTimeoutConstant, timeout);
        }
        EXPECT_EQ(calls[1].what, "write");
        EXPECT_EQ(calls[3].what, "read");
    }
}

// Bits become their rates; any other value goes to the port as it is.
TEST_P(ThroughTheDouble, RateBitsBecomeRatesAndOtherValuesPassRaw)
{
    // 64 is a single bit and 3 is two bits together, yet both are sent unchanged, as is 0.
    const struct {
        std::uint32_t given;
        std::uint32_t sent;
        std::int32_t result;
    } cases[] = {
        { CL_BAUDRATE_9600, 9600, CL_ERR_NO_ERR }, { CL_BAUDRATE_19200, 19200, CL_ERR_NO_ERR },
        { CL_BAUDRATE_38400, 38400, CL_ERR_NO_ERR }, { CL_BAUDRATE_57600, 57600, CL_ERR_NO_ERR },
        { CL_BAUDRATE_115200, 115200, CL_ERR_NO_ERR }, { CL_BAUDRATE_230400, 230400, CL_ERR_NO_ERR },
        { 64, 64, CL_ERR_BAUD_RATE_NOT_SUPPORTED }, { 3, 3, CL_ERR_BAUD_RATE_NOT_SUPPORTED },
        { 0, 0, CL_ERR_BAUD_RATE_NOT_SUPPORTED },
        { 9600, 9600, CL_ERR_NO_ERR }, // a rate given as itself is passed on too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        ports.ClearLog();
        EXPECT_EQ(library->SetBaudRate(ref, c.given), c.result);
        const std::vector<DoubleCall> calls = Requests("Sorvel00");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].code, IOCTL_SERIAL_SET_BAUD_RATE);
        // Checked for the refused values too: they did reach the port, so the refusal is the
        // port's answer and not a check made beforehand.
        EXPECT_EQ(calls[0].InputAs<std::uint32_t>(), c.sent);
    }
}

TEST_P(ThroughTheDouble, APortWithoutTheMaskRequestRunsTheFiveLowRates)
{
    std::uint32_t mask = 0;
    EXPECT_EQ(library->GetSupportedBaudRates(ref, &mask), CL_ERR_NO_ERR);
    // 63 is the lowest six bits, the answer the double gives unless told otherwise. Once the mask
    // is reset the library supplies 31, the lowest five, by itself.
    EXPECT_EQ(mask, 63u);
    ports.With("Sorvel00", [](DoublePort& port) { port.baudMask = 12; });
    EXPECT_EQ(library->GetSupportedBaudRates(ref, &mask), CL_ERR_NO_ERR);
    EXPECT_EQ(mask, 12u) << "the port's own answer";
    ports.With("Sorvel00", [](DoublePort& port) { port.baudMask.reset(); });
    EXPECT_EQ(library->GetSupportedBaudRates(ref, &mask), CL_ERR_NO_ERR);
    EXPECT_EQ(mask, 31u);
    const std::vector<DoubleCall> calls = Requests("Sorvel00");
    // The log is not cleared between the queries, so three requests mean that the port was asked
    // each time, even before the fallback.
    ASSERT_EQ(calls.size(), 3u);
    for (const DoubleCall& call : calls)
        EXPECT_EQ(call.code, 0x223000u);
}

// A request the port fails is -1 (a refused rate is -10008); a failed time-out setting
// stops the transfer before it starts.
TEST_P(ThroughTheDouble, FailingRequestsAnswerTheirCodes)
{
    std::string got;
    // Starts at 7 so that the 3 expected below can only be the count of "abc" handed back.
    std::uint32_t moved = 7;
    ports.With("Sorvel00", [](DoublePort& port) { port.failingCode = IOCTL_SERIAL_SET_TIMEOUTS; });
    ports.ClearLog();
    EXPECT_EQ(Write("abc", 10, &moved), -1);
    EXPECT_EQ(moved, 3u) << "no transfer, the count as given";
    EXPECT_EQ(Read(got, 3), -1);
    EXPECT_TRUE(ports.Calls("read").empty());
    EXPECT_TRUE(ports.Calls("write").empty());

    // The time-out request must work again for the read itself to be reached. Two bytes are
    // queued, so -1 cannot be mistaken for a read that found nothing.
    ports.With("Sorvel00", [](DoublePort& port) {
        port.failingCode.reset();
        port.failReads = true;
        port.queue = { 'a', 'b' };
    });
    EXPECT_EQ(Read(got, 2), -1);
    // An empty text means the failed read set its count to 0, although 2 bytes were asked for.
    EXPECT_EQ(got, "");
    ports.With("Sorvel00", [](DoublePort& port) {
        port.failReads = false;
        port.failWrites = true;
    });
    EXPECT_EQ(Write("abc"), -1);

    const struct {
        std::uint32_t code;
        std::function<std::int32_t()> call;
        std::int32_t result;
    } requests[] = {
        { IOCTL_SERIAL_GET_COMMSTATUS,
            [&] {
                std::uint32_t n = 0;
                return library->GetNumBytesAvail(ref, &n);
            },
            -1 },
        { IOCTL_SERIAL_PURGE, [&] { return library->FlushPort(ref); }, -1 },
        { IOCTL_SERIAL_PURGE, [&] { return library->FlushInputBuffer(ref); }, -1 },
        { IOCTL_SERIAL_SET_BAUD_RATE, [&] { return library->SetBaudRate(ref, CL_BAUDRATE_9600); },
            CL_ERR_BAUD_RATE_NOT_SUPPORTED },
    };
    for (const auto& r : requests) {
        SCOPED_TRACE(r.code);
        // `failingCode` holds one code, so each turn replaces the last and no reset is needed
        // between cases.
        ports.With("Sorvel00", [&](DoublePort& port) { port.failingCode = r.code; });
        EXPECT_EQ(r.call(), r.result);
    }
}

// Both flushes empty the receive side only, with SERIAL_PURGE_RXCLEAR.
TEST_P(ThroughTheDouble, FlushesClearTheReceiveSide)
{
    for (const bool input : { false, true }) {
        // Puts three bytes in the queue first, so the 0 read back below shows that the flush
        // removed them.
        Write("abc");
        ports.ClearLog();
        EXPECT_EQ(input ? library->FlushInputBuffer(ref) : library->FlushPort(ref), CL_ERR_NO_ERR);
        std::uint32_t waiting = 9;
        EXPECT_EQ(library->GetNumBytesAvail(ref, &waiting), CL_ERR_NO_ERR);
        EXPECT_EQ(waiting, 0u);
        const std::vector<DoubleCall> calls = Requests("Sorvel00");
        ASSERT_FALSE(calls.empty());
        // The purge is the first request because the log was cleared after the write. The byte
        // count query comes later in the same log.
        EXPECT_EQ(calls[0].code, IOCTL_SERIAL_PURGE);
        EXPECT_EQ(calls[0].InputAs<std::uint32_t>(), static_cast<std::uint32_t>(SERIAL_PURGE_RXCLEAR));
    }
}

// The name function makes the two runs end in AtOnce for false and Pending for true, where the
// default would be the bare indexes 0 and 1.
INSTANTIATE_TEST_SUITE_P(Requests, ThroughTheDouble, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Pending" : "AtOnce"; });

} // namespace
} // namespace clserlux::test
