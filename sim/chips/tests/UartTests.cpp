// The Camera Link UART and the scripted camera on a virtual clock: divisors, pacing of
// the transmitter, the receive queue's overrun and framing errors, the ninth bit, the
// interrupt request by control value, and what a rate or format mismatch does to
// the words on the line. Then the UART test board, reached through its window.
#include <chips/UartRegisters.h>
#include <simchips/ScriptedCamera.h>
#include <simchips/Uart.h>
#include <simchips/UartTestBoard.h>
#include <simpci/Bus.h>
#include <simpci/EventQueue.h>
#include <win32/Clock.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace uart;
using simchips::Parity;
using simchips::ScriptedCamera;
using simchips::SerialFormat;
using simchips::Uart;
using Bytes = std::vector<std::uint8_t>;

// Checks the UART model's arithmetic, queues, status bits and interrupt request by calling it
// directly, then takes the main paths again through a board's register window. Both fixtures own a
// virtual clock and reach an event queue, and time passes only when a test calls RunFor or
// Advance, which step the clock from deadline to deadline. A typical test sets divisor and
// control, queues words or lets a camera send, runs a computed number of character times and then
// looks at the queues and logs. Since the test alone moves the clock, start times can be compared
// to the nanosecond.
constexpr std::uint32_t kPeriod = 8;

// A UART on a bare event queue and virtual clock, as a board would hold it.
class UartTest : public ::testing::Test {
protected:
    // The UART reaches its surroundings through callables: one gives the time, one schedules an
    // action on the fixture's queue, and the last is merely counted in levelCalls.
    UartTest()
        : uart_("UART0", Uart::Offsets { 0x0, 0x4, 0x8, 0xC }, kPeriod,
            simchips::SerialTiming { [] { return win32::GetClock().Now(); },
                [this](std::int64_t delay, std::string name, std::function<void()> action) {
                    events.ScheduleAfter(delay, std::move(name), std::move(action));
                } },
            [this] { ++levelCalls; })
    {
    }
    ~UartTest() override { uart_.Attach(nullptr); }

    // Runs every event due within `ns`, the clock stepping to each.
    void RunFor(std::int64_t ns)
    {
        // The deadline is read anew on each pass because an action may schedule another event
        // inside the span. The clock moves before the actions run, so they see their own due time,
        // and it finishes exactly at `end` even if no event falls there.
        const std::int64_t end = clock.Now() + ns;
        for (std::int64_t next = events.NextDeadline(); next <= end; next = events.NextDeadline()) {
            clock.AdvanceTo(next);
            events.RunDue(next);
        }
        clock.AdvanceTo(end);
    }
    // The divisor goes in before the control value, so the first word already leaves at the wanted
    // rate. The write log test counts on exactly these two writes.
    void Start(std::uint32_t rate)
    {
        uart_.WriteDivisor(UartDivisor(kPeriod, rate));
        uart_.WriteControl(UART_CONTROL_RUN);
    }
    void Send(const Bytes& bytes)
    {
        for (std::uint8_t b : bytes)
            uart_.WriteData(b);
    }
    // Takes every received word as a driver does: data, then 0x100 to the status.
    std::vector<std::uint16_t> Drain()
    {
        std::vector<std::uint16_t> words;
        // Reading the data leaves the word at the head of the queue; writing the taken bit removes
        // it and brings up the next. Without that write the loop would not end.
        while (uart_.ReadStatus() & UART_STATUS_RX_READY) {
            words.push_back(static_cast<std::uint16_t>(uart_.ReadData()));
            uart_.WriteStatus(UART_STATUS_RX_TAKEN);
        }
        return words;
    }
    // Drops the ninth bit so that received words compare with plain bytes.
    static Bytes Low8(const std::vector<std::uint16_t>& words)
    {
        Bytes bytes;
        for (std::uint16_t w : words)
            bytes.push_back(static_cast<std::uint8_t>(w));
        return bytes;
    }

    win32::VirtualClock clock { 1'000'000 };
    win32::ScopedClock useClock { clock };
    simpci::EventQueue events;
    int levelCalls = 0;
    // Declared last, so it is built after and destroyed before the clock, the event queue and the
    // counter that its callbacks use.
    Uart uart_;
};

TEST(UartArithmetic, DivisorsAndBitTimes)
{
    struct Case {
        std::uint32_t period, rate, divisor, bitNs;
    };
    const Case cases[] = {
        { 8, 9600, 812, 104'192 },
        { 10, 9600, 649, 104'160 },
        { 8, 115200, 66, 8'704 },
        { 8, 230400, 32, 4'352 },
        { 10, 57600, 107, 17'440 },
    };
    // Each row fits bit time = period * 16 * (divisor + 2). For 8 ns and 115200 baud the nominal
    // bit of 8,681 ns is 67.8 units of 128 ns; that rounds to 68, is stored as 66 and gives 68 *
    // 128 = 8,704 ns.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.period) + " ns, " + std::to_string(c.rate) + " baud");
        EXPECT_EQ(UartDivisor(c.period, c.rate), c.divisor);
        EXPECT_EQ(UartBitNs(c.period, c.divisor), c.bitNs);
    }
}

TEST_F(UartTest, WordsLeaveOneCharacterTimeApartAndTheQueueReportsReady)
{
    Start(115200);
    // Start bit, eight data bits and stop bit: 87,040 ns.
    const std::int64_t frame = 10 * 8'704;
    EXPECT_TRUE(uart_.ReadStatus() & UART_STATUS_TX_READY);
    const std::int64_t t0 = clock.Now();
    Send({ 0x41, 0x42, 0x43 });
    // The first word went straight onto the line; two wait.
    EXPECT_FALSE(uart_.ReadStatus() & UART_STATUS_TX_READY);
    EXPECT_FALSE(uart_.InterruptRequested());
    // One frame later 0x42 takes the line but 0x43 still waits, so ready stays clear: the bit
    // reports an empty queue, not merely a free place in it.
    RunFor(frame);
    EXPECT_FALSE(uart_.ReadStatus() & UART_STATUS_TX_READY);
    RunFor(frame);
    // The last word is on the line: the queue is empty and takes the next run.
    EXPECT_TRUE(uart_.ReadStatus() & UART_STATUS_TX_READY);
    EXPECT_TRUE(uart_.InterruptRequested());
    ASSERT_EQ(uart_.SentWords().size(), 3u);
    // The log holds the moment each word started: t0, then 87,040 and 174,080 ns later.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(uart_.SentWords()[i].time, t0 + static_cast<std::int64_t>(i) * frame);
        EXPECT_EQ(uart_.SentWords()[i].word, 0x41 + i);
    }
}

TEST_F(UartTest, TheQueueHoldsSixteenWordsAndDropsMore)
{
    Start(9600);
    Send(Bytes(1 + UART_TX_DEPTH + 2, 0x55)); // one on the line, sixteen queued, two too many
    EXPECT_EQ(uart_.TxDropped(), 2u);
    // The seventeen accepted words need seventeen frames; the three spare ones would show a
    // dropped word if it were sent after all.
    RunFor(20 * 10 * 104'192);
    EXPECT_EQ(uart_.SentWords().size(), 1 + UART_TX_DEPTH);
}

TEST_F(UartTest, InterruptRequestByControlValue)
{
    // Receive waiting, transmitter ready: what each control value lets through.
    struct Case {
        std::uint32_t control;
        bool withReceived;
        bool request;
    };
    const Case cases[] = {
        { UART_CONTROL_RUN, false, true }, // transmitter ready
        { UART_CONTROL_RUN, true, true },
        { UART_CONTROL_RECEIVE_ONLY, false, false },
        { UART_CONTROL_RECEIVE_ONLY, true, true },
        { UART_CONTROL_MASKED, true, false },
        { UART_CONTROL_OFF, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("control " + std::to_string(c.control) + (c.withReceived ? " with a word" : ""));
        // Off empties the queues, so no word is carried over from the row before. Masked then
        // switches the UART on without a request, so an injected word is held until the control
        // value under test is written.
        uart_.WriteControl(UART_CONTROL_OFF);
        uart_.WriteControl(UART_CONTROL_MASKED);
        if (c.withReceived)
            uart_.InjectReceived(0x31);
        uart_.WriteControl(c.control);
        EXPECT_EQ(uart_.InterruptRequested(), c.request);
    }
    EXPECT_GT(levelCalls, 0);
}

TEST_F(UartTest, ReceiveQueueOverrunsAndTheStickyBitsClearWhenWrittenBack)
{
    Start(9600);
    // Twenty words meet a queue of sixteen: 0 to 15 stay, and 16 to 19 are lost and counted.
    for (unsigned i = 0; i < UART_RX_DEPTH + 4; ++i)
        uart_.InjectReceived(static_cast<std::uint16_t>(i));
    EXPECT_EQ(uart_.RxOverruns(), 4u);
    std::uint32_t status = uart_.ReadStatus();
    EXPECT_EQ(status & (UART_STATUS_RX_READY | UART_STATUS_OVERRUN | UART_STATUS_FRAMING),
        UART_STATUS_RX_READY | UART_STATUS_OVERRUN);
    // The ready bit that is read and the taken bit that is written are different bits, so a driver
    // can echo the status to clear errors without losing a word.
    uart_.WriteStatus(status); // written back as read: the overrun clears, no word is taken
    EXPECT_FALSE(uart_.ReadStatus() & UART_STATUS_OVERRUN);
    EXPECT_EQ(uart_.ReceiveQueued(), UART_RX_DEPTH);
    // The oldest sixteen stayed, in order.
    const std::vector<std::uint16_t> words = Drain();
    ASSERT_EQ(words.size(), UART_RX_DEPTH);
    for (unsigned i = 0; i < UART_RX_DEPTH; ++i)
        EXPECT_EQ(words[i], i);
    uart_.InjectReceived(0x7E, true);
    status = uart_.ReadStatus();
    EXPECT_TRUE(status & UART_STATUS_FRAMING);
    uart_.WriteStatus(status);
    EXPECT_EQ(uart_.ReadStatus() & UART_STATUS_FRAMING, 0u);
    EXPECT_EQ(Drain(), std::vector<std::uint16_t> { 0x7E }); // the garbled word is still delivered
}

TEST_F(UartTest, SwitchingOffEmptiesBothQueuesAndIgnoresTheLine)
{
    ScriptedCamera camera(SerialFormat::AtBaud(9600));
    uart_.Attach(&camera);
    Start(9600);
    Send({ 1, 2, 3 });
    uart_.InjectReceived(9);
    uart_.WriteControl(UART_CONTROL_OFF);
    EXPECT_EQ(uart_.ReadStatus() & (UART_STATUS_RX_READY | UART_STATUS_TX_READY), UART_STATUS_TX_READY);
    camera.SendBurst({ 0x10, 0x11 });
    // Long enough for both bytes of the burst, about 2.1 ms at 9600 baud, to arrive and be
    // ignored.
    RunFor(5'000'000);
    EXPECT_EQ(uart_.ReceiveQueued(), 0u);
    EXPECT_EQ(uart_.SentWords().size(), 1u); // only the word already on the line
    EXPECT_EQ(camera.HeardBytes(), Bytes { 1 });
    // A word written while the UART is off counts as dropped; it is not kept for the next start.
    uart_.WriteData(4);
    EXPECT_EQ(uart_.TxDropped(), 1u);
}

TEST_F(UartTest, AWordStillOnTheLineWhenSwitchedOffDelaysTheNextOne)
{
    ScriptedCamera camera(SerialFormat::AtBaud(9600));
    uart_.Attach(&camera);
    Start(9600);
    Send({ 0x31, 0x32 });
    const std::int64_t t0 = clock.Now();
    // 0x31 is 1 us into its frame of 1,041,920 ns when the UART goes off and on again. 0x32 is
    // lost with the queue, and 0x33 has to wait for the end of that frame: starting at once would
    // put two words on the line together and garble them for the camera.
    RunFor(1'000);
    uart_.WriteControl(UART_CONTROL_OFF);
    uart_.WriteControl(UART_CONTROL_RUN);
    Send({ 0x33 });
    RunFor(3 * 10 * 104'192);
    ASSERT_EQ(uart_.SentWords().size(), 2u);
    EXPECT_EQ(uart_.SentWords()[1].time, t0 + 10 * 104'192);
    EXPECT_EQ(camera.HeardBytes(), (Bytes { 0x31, 0x33 }));
    EXPECT_EQ(camera.FramingErrors(), 0u);
}

TEST_F(UartTest, CameraAnswersItsCommandsAfterTheirDelay)
{
    ScriptedCamera camera(SerialFormat::AtBaud(115200));
    camera.AddRule({ { 'I', 'D', '?', '\r' }, { 'F', 'X', '-', '1', '\r' }, 2'000'000 });
    camera.AddRule({ { 'T', '\r' }, { 'O', 'K', '\r' }, 0 });
    uart_.Attach(&camera);
    Start(115200);
    Send({ 'x', 'I', 'D', '?', '\r' }); // a stray byte before the command is ignored
    // Five characters out take 435,200 ns; the extra millisecond is half of the reply's delay.
    RunFor(5 * 10 * 8'704 + 1'000'000);
    EXPECT_EQ(camera.HeardBytes(), (Bytes { 'x', 'I', 'D', '?', '\r' }));
    EXPECT_EQ(camera.FramingErrors(), 0u);
    EXPECT_EQ(uart_.ReceiveQueued(), 0u); // the reply is still 1 ms away
    // The rest of the delay, then five characters at the camera's own bit time of 8,681 ns. The
    // UART's 8,704 ns differs by less than 0.3 percent, too little over ten bits to move a sample
    // into the wrong one.
    RunFor(1'000'000 + 5 * 10 * 8'681);
    EXPECT_EQ(Low8(Drain()), (Bytes { 'F', 'X', '-', '1', '\r' }));
    EXPECT_FALSE(uart_.ReadStatus() & (UART_STATUS_FRAMING | UART_STATUS_OVERRUN));
    Send({ 'T', '\r' });
    RunFor(2 * 10 * 8'704 + 3 * 10 * 8'681 + 10'000);
    EXPECT_EQ(Low8(Drain()), (Bytes { 'O', 'K', '\r' }));
    // The entries are rule numbers, in the order the rules were added.
    EXPECT_EQ(camera.Answered(), (std::vector<std::size_t> { 0, 1 }));
}

TEST_F(UartTest, ACameraUnpluggedAndDestroyedMidConversationLeavesNothingBehind)
{
    auto camera = std::make_unique<ScriptedCamera>(SerialFormat::AtBaud(115200));
    camera->AddRule({ { 'Q' }, { 'A', 'B' }, 1'000'000 });
    uart_.Attach(camera.get());
    Start(115200);
    Send({ 'Q' });
    RunFor(10 * 8'704 + 100); // heard: its reply is a millisecond away
    // A command is logged as answered once it is recognised, before any byte of the reply has
    // left.
    ASSERT_EQ(camera->Answered().size(), 1u);
    Send({ 'Z' });
    RunFor(3 * 8'704); // a word half sampled
    // Both the delayed reply and the rest of the sampling of 'Z' are still outstanding. The camera
    // must be detached before it is destroyed, and the 5 ms run then passes the times of both, so
    // neither may still lead to the destroyed object.
    uart_.Attach(nullptr);
    camera.reset();
    RunFor(5'000'000);
    EXPECT_EQ(uart_.ReceiveQueued(), 0u);
    EXPECT_EQ(uart_.Peer(), nullptr);
}

TEST_F(UartTest, AnUnansweredBurstOverrunsTheQueue)
{
    ScriptedCamera camera(SerialFormat::AtBaud(115200));
    uart_.Attach(&camera);
    Start(115200);
    // Nothing drains the queue during the burst, so 16 of the 40 bytes stay and 24 count as
    // overruns.
    camera.SendBurst(Bytes(40, 0x5A));
    RunFor(40 * 10 * 8'681 + 100'000);
    EXPECT_EQ(uart_.ReceiveQueued(), UART_RX_DEPTH);
    EXPECT_EQ(uart_.RxOverruns(), 40 - UART_RX_DEPTH);
    EXPECT_TRUE(uart_.ReadStatus() & UART_STATUS_OVERRUN);
}

TEST_F(UartTest, AMismatchedCameraGivesFramingErrorsAndGarbage)
{
    const Bytes reply { 'H', 'e', 'l', 'l', 'o', ',', ' ', 'c', 'a', 'm', 'e', 'r', 'a', '\r' };
    struct Case {
        const char* name;
        SerialFormat camera;
        std::uint32_t uartRate;
        bool garbage;
        bool framing;
    };
    // With 7 data bits the camera's stop bit lands in the UART's bit 7, so 'H' (0x48) reads as
    // 0xC8, and the next start bit is sampled as the stop bit: wrong data and a framing error
    // together. With even parity 'H' has two ones, so its parity bit is 0 and looks like a missing
    // stop bit.
    const Case cases[] = {
        { "same rate and format", SerialFormat::AtBaud(115200), 115200, false, false },
        { "camera fast", SerialFormat::AtBaud(115200), 9600, true, true },
        { "camera slow", SerialFormat::AtBaud(9600), 115200, true, true },
        // The parity bit is sampled where the stop bit should be: the data is right.
        { "camera sends a parity bit", SerialFormat::AtBaud(115200, 8, Parity::Even), 115200, false, true },
        { "camera sends 7 data bits", SerialFormat::AtBaud(115200, 7), 115200, true, true },
        { "two stop bits are fine", SerialFormat::AtBaud(115200, 8, Parity::None, 2), 115200, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCamera camera(c.camera);
        // Switching off discards whatever the row before left in the queues.
        uart_.WriteControl(UART_CONTROL_OFF);
        uart_.Attach(&camera);
        Start(c.uartRate);
        camera.SendBurst(reply);
        std::vector<std::uint16_t> words;
        std::uint32_t errors = 0;
        // The steps add up to 40 ms, while the slowest row needs 14 * 10 * 104,167 ns, about 14.6
        // ms. A step of 100 us brings two words at most, so the queue cannot overrun between
        // drains.
        for (int step = 0; step < 400; ++step) {
            RunFor(100'000);
            errors |= uart_.ReadStatus() & UART_STATUS_FRAMING;
            // Only the framing bit goes back: the sticky error is cleared once it is noted in
            // `errors`, and the words stay queued for Drain.
            uart_.WriteStatus(uart_.ReadStatus() & UART_STATUS_FRAMING);
            for (std::uint16_t w : Drain())
                words.push_back(w);
        }
        if (c.garbage)
            EXPECT_NE(Low8(words), reply);
        else
            EXPECT_EQ(Low8(words), reply);
        EXPECT_EQ(errors != 0, c.framing);
        uart_.Attach(nullptr);
    }
}

TEST_F(UartTest, TheCameraHearsGarbageFromAMismatchedUart)
{
    ScriptedCamera camera(SerialFormat::AtBaud(115200));
    // A single '?' heard correctly would fire this rule, so an empty answer list shows that none
    // came through intact.
    camera.AddRule({ { '?' }, { '!' }, 0 });
    uart_.Attach(&camera);
    Start(9600);
    Send(Bytes(8, '?'));
    RunFor(8 * 10 * 104'192 + 1'000'000);
    EXPECT_NE(camera.HeardBytes(), Bytes(8, '?'));
    EXPECT_GT(camera.FramingErrors(), 0u);
    EXPECT_TRUE(camera.Answered().empty());
}

TEST_F(UartTest, ARateChangeTakesEffectBetweenWords)
{
    Start(9600);
    Send({ 0xA5, 0x5A });
    // A word is logged as it starts, so the first entry is there before any time has passed.
    const std::int64_t t0 = uart_.SentWords().front().time;
    uart_.WriteDivisor(UartDivisor(kPeriod, 115200)); // while the first word is on the line
    RunFor(3 * 10 * 104'192);
    ASSERT_EQ(uart_.SentWords().size(), 2u);
    EXPECT_EQ(uart_.SentWords()[1].time - t0, 10 * 104'192); // the first kept its own rate
    EXPECT_EQ(uart_.BitNs(), 8'704u);
}

TEST_F(UartTest, TheNinthBitTravelsWhenTheLineCarriesIt)
{
    // The UART's ninth bit sits where the camera's parity bit is.
    ScriptedCamera camera(SerialFormat::AtBaud(115200, 8, Parity::Mark));
    // Both ends now use frames of 11 bits: start, eight data bits, the ninth or parity bit, stop.
    // Mark parity is a constant 1, so the camera's 0x41 arrives as 0x141.
    uart_.SetLineFormat(8, Parity::Ninth, 1);
    uart_.Attach(&camera);
    Start(115200);
    camera.SendBurst({ 0x41, 0x42 });
    RunFor(2 * 11 * 8'704 + 10'000);
    EXPECT_EQ(Drain(), (std::vector<std::uint16_t> { 0x141, 0x142 }));
    EXPECT_EQ(uart_.ReadStatus() & UART_STATUS_FRAMING, 0u);
    // A word written with its ninth bit clear is a parity error for a mark-parity camera.
    uart_.WriteData(0x143);
    uart_.WriteData(0x044);
    RunFor(2 * 11 * 8'704 + 10'000);
    ASSERT_EQ(camera.HeardWords().size(), 2u);
    EXPECT_FALSE(camera.HeardWords()[0].word.parityError);
    EXPECT_TRUE(camera.HeardWords()[1].word.parityError);
    // Injected words keep whatever ninth bit they are given, even on a plain line.
    uart_.SetLineFormat(8, Parity::None, 1);
    uart_.InjectReceived(0x1FF);
    EXPECT_EQ(uart_.ReadData(), 0x1FFu);
}

TEST_F(UartTest, TheWriteLogKeepsTheStatusEachWriteSaw)
{
    Start(115200);
    Send({ 0x20 });
    // Start made the first two entries and Send the third.
    ASSERT_EQ(uart_.Writes().size(), 3u);
    EXPECT_EQ(uart_.Writes()[0].reg, Uart::Reg::Divisor);
    EXPECT_EQ(uart_.Writes()[0].value, 66u);
    EXPECT_EQ(uart_.Writes()[1].reg, Uart::Reg::Control);
    EXPECT_EQ(uart_.Writes()[2].reg, Uart::Reg::Data);
    EXPECT_TRUE(uart_.Writes()[2].statusBefore & UART_STATUS_TX_READY);
}

TEST_F(UartTest, TheWriteLogKeepsTheLatestEntriesOfALongRun)
{
    // A thousand more writes than the log may hold, each masked to 16 bits so that it reads back
    // unchanged.
    const std::uint32_t writes = static_cast<std::uint32_t>(simchips::kSerialLogLimit) + 1000;
    for (std::uint32_t i = 0; i < writes; ++i)
        uart_.WriteDivisor(i & 0xFFFF);
    // The size may lie anywhere from above half the limit up to the limit, which lets the log shed
    // old entries in blocks as long as the newest stays at the back.
    ASSERT_LE(uart_.Writes().size(), simchips::kSerialLogLimit);
    EXPECT_GT(uart_.Writes().size(), simchips::kSerialLogLimit / 2);
    EXPECT_EQ(uart_.Writes().back().value, (writes - 1) & 0xFFFF);
    EXPECT_EQ(uart_.Divisor(), (writes - 1) & 0xFFFF);
}

// ---- the UART test board --------------------------------------------------------------

class UartBoardTest : public ::testing::Test {
protected:
    // The last argument is the interrupt line, the same one that LineUp looks at.
    void SetUp() override { bus.Plug(board, 5, 0, 11); }
    void TearDown() override
    {
        board.AttachCamera(nullptr);
        // Unplugged while both objects still exist; the board, declared after the bus, is
        // destroyed before it.
        bus.Unplug(board);
    }
    std::uint32_t Read(std::uint64_t offset)
    {
        // A read that yields no value comes back as 0xDEADBEEF, which cannot pass for the zero
        // some tests expect.
        return board.UartWindow().Read(offset, 4).value_or(0xDEADBEEF);
    }
    void Write(std::uint64_t offset, std::uint32_t value)
    {
        EXPECT_TRUE(board.UartWindow().Write(offset, 4, value));
    }
    // Steps like RunFor, but over the bus's own queue, where the board's UART has its events.
    void Advance(std::int64_t ns)
    {
        const std::int64_t end = clock.Now() + ns;
        for (std::int64_t next = bus.Events().NextDeadline(); next <= end;
             next = bus.Events().NextDeadline()) {
            clock.AdvanceTo(next);
            bus.Events().RunDue(next);
        }
        clock.AdvanceTo(end);
    }
    bool LineUp() { return bus.LineAt(11).IsAsserted(); }

    win32::VirtualClock clock { 1'000'000 };
    win32::ScopedClock useClock { clock };
    simpci::Bus bus;
    simchips::UartTestBoard board;
};

TEST_F(UartBoardTest, TheUartDrivesTheLineAndShowsItsRequest)
{
    EXPECT_FALSE(LineUp());
    Write(UART_TEST_REG_DIVISOR, UartDivisor(UART_TEST_CLOCK_PERIOD_NS, 115200));
    Write(UART_TEST_REG_CONTROL, UART_CONTROL_RUN);
    EXPECT_TRUE(LineUp()); // the transmitter is ready
    EXPECT_EQ(Read(UART_TEST_REG_INT_STATUS), UART_TEST_INT_UART);
    // Masking drops the request although the transmitter is still ready. Receive-only then
    // disregards that readiness, so the line stays low until a word is received.
    Write(UART_TEST_REG_CONTROL, UART_CONTROL_MASKED); // what an interrupt routine writes
    EXPECT_FALSE(LineUp());
    EXPECT_EQ(Read(UART_TEST_REG_INT_STATUS), 0u);
    Write(UART_TEST_REG_CONTROL, UART_CONTROL_RECEIVE_ONLY);
    EXPECT_FALSE(LineUp());
    // The word enters without a register access, so the line has to follow by the time WithUart
    // returns.
    board.WithUart([](Uart& uart) { uart.InjectReceived(0x33); });
    EXPECT_TRUE(LineUp());
    EXPECT_EQ(Read(UART_TEST_REG_STATUS) & UART_STATUS_RX_READY, UART_STATUS_RX_READY);
    EXPECT_EQ(Read(UART_TEST_REG_DATA), 0x33u);
    // The received word is the only cause left under receive-only, so taking it releases the line.
    Write(UART_TEST_REG_STATUS, UART_STATUS_RX_TAKEN);
    EXPECT_FALSE(LineUp());
}

TEST_F(UartBoardTest, ACameraOnTheLineAnswersThroughTheWindow)
{
    ScriptedCamera camera(SerialFormat::AtBaud(115200));
    camera.AddRule({ { 'V', '\r' }, { '1', '.', '0' }, 500'000 });
    board.AttachCamera(&camera);
    Write(UART_TEST_REG_DIVISOR, UartDivisor(UART_TEST_CLOCK_PERIOD_NS, 115200));
    // Receive-only narrows the interrupt request, not the transmitter: both command bytes still go
    // out.
    Write(UART_TEST_REG_CONTROL, UART_CONTROL_RECEIVE_ONLY);
    Write(UART_TEST_REG_DATA, 'V');
    Write(UART_TEST_REG_DATA, '\r');
    // Two characters out, the 0.5 ms delay and three characters back come to about 0.93 ms.
    Advance(2'000'000);
    Bytes got;
    while (Read(UART_TEST_REG_STATUS) & UART_STATUS_RX_READY) {
        got.push_back(static_cast<std::uint8_t>(Read(UART_TEST_REG_DATA)));
        Write(UART_TEST_REG_STATUS, UART_STATUS_RX_TAKEN);
    }
    EXPECT_EQ(got, (Bytes { '1', '.', '0' }));
    std::size_t heard = 0;
    board.WithCamera([&](ScriptedCamera& c) { heard = c.HeardWords().size(); });
    EXPECT_EQ(heard, 2u);
}

TEST_F(UartBoardTest, PowerLossSwitchesTheUartOff)
{
    Write(UART_TEST_REG_DIVISOR, 66);
    Write(UART_TEST_REG_CONTROL, UART_CONTROL_RUN);
    // The idle transmitter held the line up under the run value, so the low line below comes from
    // the power change. The divisor is lost as well as the control value, so both need writing
    // again before the UART is used.
    board.SetPowerState(3);
    board.WithUart([](Uart& uart) { EXPECT_EQ(uart.Control(), 0u); });
    EXPECT_EQ(Read(UART_TEST_REG_DIVISOR), 0u);
    EXPECT_FALSE(LineUp());
}

} // namespace
