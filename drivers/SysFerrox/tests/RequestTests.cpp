// The board's requests on a simulated board, through the user-mode road: the tables,
// configuration by 0x80E as the board's access log shows it, the EEPROM and the
// silicon id, the register requests and their refusals, board writes, and the
// interrupt routine on a line shared with another board.
#include "Fx1gFixture.h"

#include <chips/BlockWriteRegisters.h>
#include <chips/BusBridgeRegisters.h>
#include <kernel/Scheduler.h>
#include <win32/Sync.h>

#include <algorithm>

namespace fx1g::test {
namespace {

using namespace lumaproto;
using namespace regblock;

// Sends device requests to a simulated board through the loaded driver and checks each answer
// against what the board model itself recorded. The fixture plugs, loads and opens once per test,
// and a test that needs a configured board calls Configure before its own requests. Call yields a
// Win32 error, so the expected NTSTATUS values go through ErrorOf before they are compared. The
// board's logs, reset count and engine blocks also gather what set-up did, so tests clear them or
// take a count first. Waits run on simulated time, which a test moves with AdvanceBy.
constexpr std::int64_t kMs = 1'000'000;

// Holds the board and the one open handle that each test starts from. The handle starts as
// INVALID_HANDLE_VALUE, so a failed open is told apart from a usable device.
class Requests : public Fx1gTest {
protected:
    // The board is plugged before the driver loads, and the device is opened only after that. A
    // failed assertion here is fatal, so googletest skips the test body and no request goes to an
    // invalid handle.
    void SetUp() override
    {
        board = &Plug();
        Load();
        device = Open(0);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
    }
    // Only reports success and leaves the assertion to the caller. Once a bitstream is applied, a
    // further load succeeds without touching the board until the last handle has closed.
    bool Configure() { return drivertesting::ApplyFx1gBitstream(device); }

    // Points at the board that Plug returned by reference; the tests never delete it.
    simfx1g::Ferrox1gBoard* board = nullptr;
    HANDLE device = INVALID_HANDLE_VALUE;
};

// Every function of both ranges reaches a handler or answers STATUS_INVALID_PARAMETER.
TEST_F(Requests, EachFunctionReachesItsHandlerOrIsNotServed)
{
    // A function that gains or loses its handler must be changed here too, because the loop below
    // checks both sides: listed functions must be served and the others refused.
    const std::uint32_t served[] = { 0x800, 0x801, 0x802, 0x803, 0x804, 0x805, 0x806, 0x807, 0x809, 0x80A,
        0x80B, 0x80C, 0x80E, 0x80F, 0x814, 0x81A, 0x81B, 0x81F, 0x820, 0xC00, 0xC01, 0xC02, 0xC03, 0xC04,
        0xC05, 0xC06, 0xC09, 0xC0A, 0xC0B, 0xC0C, 0xC0E, 0xC0F, 0xC10, 0xC11, 0xC12, 0xC13, 0xC14, 0xC17 };
    for (std::uint32_t first : { kLowFirst, kHighFirst }) {
        const std::uint32_t count = first == kLowFirst ? kLowCount : kHighCount;
        for (std::uint32_t function = first; function < first + count; ++function) {
            SCOPED_TRACE(function);
            std::vector<std::uint8_t> out(64);
            // The board is not configured and the input is 256 zero bytes, so a served request may
            // well fail. Only the kind of error counts here, not success.
            const DWORD result = Call(device, Code(function), std::vector<std::uint8_t>(256), out);
            const bool isServed
                = std::find(std::begin(served), std::end(served), function) != std::end(served);
            // 0x81F and 0x820 answer their own refusals with STATUS_INVALID_PARAMETER.
            if (!isServed) {
                EXPECT_EQ(result, ErrorOf(STATUS_INVALID_PARAMETER));
            } else if (function != kAllocKernelBuffer && function != kQueryMapRegisters) {
                EXPECT_NE(result, ErrorOf(STATUS_INVALID_PARAMETER));
            }
        }
    }
}

// The configuration as the board's registers saw it: the bridge's reset, the bitstream,
// the board's set-up, the idle descriptor in descriptor memory, DMA channel 0 started on
// it and the status words cleared; the interrupt line byte the reset cleared restored.
TEST_F(Requests, ConfigurationFollowsItsSequence)
{
    // The reset clears this byte, so a value other than zero is planted first; otherwise a missing
    // restore would go unnoticed.
    board->WriteConfig(kernel::PCI_CFG_INTERRUPT_LINE, 1, 13);
    // Both logs start only now, which keeps the accesses of plugging and loading out of the
    // sequences compared below.
    board->BridgeWindow().EnableLog(true);
    board->RegisterWindow().EnableLog(true);
    ASSERT_TRUE(Configure()) << debug.Text();
    EXPECT_EQ(board->Resets(), 1u);
    std::uint32_t line = 0;
    board->ReadConfig(kernel::PCI_CFG_INTERRUPT_LINE, 1, line);
    EXPECT_EQ(line, 13u) << "byte 60 restored after the reset";

    // The idle descriptor: the scratch page, 16 bytes, linked to itself.
    const std::uint32_t scratch = board->MemoryWord(FX1G_DESCRIPTOR_BASE);
    EXPECT_NE(scratch, 0u);
    EXPECT_EQ(board->MemoryWord(FX1G_DESCRIPTOR_BASE + 4), FX1G_IDLE_BOARD_WORD);
    EXPECT_EQ(board->MemoryWord(FX1G_DESCRIPTOR_BASE + 8), FX1G_IDLE_BYTES);
    EXPECT_EQ(board->MemoryWord(FX1G_DESCRIPTOR_BASE + 12), FX1G_IDLE_LINK);

    std::vector<std::uint32_t> pointer;
    std::vector<std::uint32_t> commands;
    for (const simpci::Access& access : board->BridgeWindow().Log()) {
        // Reads are logged as well, and polling would clutter the sequence, so only writes are
        // gathered.
        if (access.kind != simpci::Access::Kind::Write)
            continue;
        if (access.offset == RB_REG_DMA0_DIRECTION)
            pointer.push_back(access.value);
        // Only the low byte is kept, so bits above it in the shared command register cannot upset
        // the comparison.
        if (access.offset == RB_REG_DMA_COMMAND)
            commands.push_back(access.value & 0xFF);
    }
    EXPECT_EQ(pointer, std::vector<std::uint32_t> { FX1G_IDLE_LINK });
    // This has to be fatal: with fewer than two commands, end() - 2 below would point before the
    // start of the vector.
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(std::vector<std::uint32_t>(commands.end() - 2, commands.end()),
        (std::vector<std::uint32_t> { RB_DMA_CMD_ENABLE, RB_DMA_CMD_START }))
        << "enable, then enable and start";

    // Offset and value are folded into one word by exclusive or, so a single comparison checks
    // register, value and order together. Each status register takes the clear value and then 1,
    // with A finished before B begins.
    std::vector<std::uint32_t> statusWrites;
    for (const simpci::Access& access : board->RegisterWindow().Log())
        if (access.kind == simpci::Access::Kind::Write
            && (access.offset == FX1G_REG_STATUS_A || access.offset == FX1G_REG_STATUS_B))
            statusWrites.push_back(static_cast<std::uint32_t>(access.offset) ^ access.value);
    EXPECT_EQ(statusWrites,
        (std::vector<std::uint32_t> { FX1G_REG_STATUS_A ^ FX1G_STATUS_CLEAR, FX1G_REG_STATUS_A ^ 1,
            FX1G_REG_STATUS_B ^ FX1G_STATUS_CLEAR, FX1G_REG_STATUS_B ^ 1 }));
    EXPECT_EQ(board->ControlWrites(), (std::vector<std::uint32_t> { FX1G_CONTROL_START, FX1G_CONTROL_RUN }));

    // The descriptor links to itself, so a channel that kept following the link would fetch it
    // again during these 20 steps and show more than one move.
    for (int step = 0; step < 20; ++step)
        kernel::AdvanceBy(simchips::BusBridgeModel::kFetchRecordNs);
    EXPECT_EQ(
        board->Dma0Moves(), (std::vector<simfx1g::Ferrox1gBoard::Move> { { scratch, FX1G_IDLE_BYTES } }))
        << "one move into the scratch page, then parked";

    // Applied: a second 0x80E answers at once and touches nothing.
    board->BridgeWindow().ClearLog();
    board->RegisterWindow().ClearLog();
    // These three bytes are no usable bitstream, so success shows that the driver answers from its
    // applied state without loading them.
    EXPECT_TRUE(drivertesting::ApplyFx1gBitstream(device, { 1, 2, 3 }));
    EXPECT_EQ(board->BridgeWindow().LogCount(), 0u);
    EXPECT_EQ(board->RegisterWindow().LogCount(), 0u);
}

// Bitstreams that do not configure: the message, the request fails and the kept copy
// is freed; an empty one fails before anything.
TEST_F(Requests, ABitstreamThatDoesNotConfigureFailsAndIsFreed)
{
    std::vector<std::uint8_t> stream = drivertesting::Fx1gBitstream();
    // Has the length of the good stream, so its content alone makes it fail. The cut case lacks
    // just the last three bytes, and the third case sends a good stream to a board that never
    // reports done.
    std::vector<std::uint8_t> garbage(stream.size(), 0xA5);
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool doneNever;
    } cases[] = {
        { "cut", std::vector<std::uint8_t>(stream.begin(), stream.end() - 3), false },
        { "garbage", garbage, false },
        { "done never rises", stream, true },
    };
    // Loading and opening already hold pool blocks, so the leak check compares with this count
    // rather than with zero.
    const std::size_t before = PoolBlocks();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the message of the previous case would still be there, and the comparison
        // with exactly one line would fail.
        debug.Clear();
        board->SetDoneNever(c.doneNever);
        std::vector<std::uint8_t> none;
        EXPECT_EQ(Call(device, Code(kLoadFirmware), c.bytes, none), ErrorOf(STATUS_UNSUCCESSFUL));
        EXPECT_EQ(LinesStarting("FERROX: "), std::vector<std::string> { "FERROX: FPGA not configured" });
        EXPECT_EQ(PoolBlocks(), before) << "the kept bitstream went";
    }
    board->SetDoneNever(false);
    // Taken after the failed loads, which may have reset the board themselves, so only a reset by
    // the empty request could change it.
    const unsigned resets = board->Resets();
    std::vector<std::uint8_t> none;
    EXPECT_EQ(Call(device, Code(kLoadFirmware), {}, none), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_EQ(board->Resets(), resets) << "an empty bitstream touches nothing";
    // A good stream must still configure the board after all four failures, so none of them may
    // leave it marked as applied or stuck.
    EXPECT_TRUE(Configure());
}

// The applied state ends with the last handle. The reset count proves it: a load answered from the
// kept state would leave it at 1, while a real one takes it to 2.
TEST_F(Requests, AfterTheLastCloseTheNextLoadConfiguresAgain)
{
    ASSERT_TRUE(Configure());
    EXPECT_EQ(board->Resets(), 1u);
    Close(device);
    device = Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Configure());
    EXPECT_EQ(board->Resets(), 2u);
}

// The part stores 16-bit words while requests count bytes. Byte 255 lies in word 255 / 2 = 127, so
// writing that single byte must write word 127.
TEST_F(Requests, EepromWritesTheWordsItsBytesFallIn)
{
    ASSERT_TRUE(Configure());
    std::vector<std::uint8_t> one { 0x42 };
    const std::vector<std::uint8_t> offset255 = Words({ 255 });
    // Drops the commands the part saw during configuration, so the WRITE found below belongs to
    // this request.
    board->WithEeprom([](simchips::SerialEeprom& part) { part.ClearCommands(); });
    EXPECT_EQ(Call(device, kCodeWriteEeprom, offset255, one), ERROR_SUCCESS);
    std::vector<std::string> commands;
    std::uint16_t word = 0;
    board->WithEeprom([&](simchips::SerialEeprom& part) {
        commands = part.Commands();
        word = part.Word(127);
    });
    EXPECT_NE(std::find(commands.begin(), commands.end(), "WRITE 127"), commands.end());
    // Shows only that the word is no longer all ones; the read at the end checks the byte itself.
    EXPECT_NE(word, 0xFFFF);
    std::vector<std::uint8_t> two { 1, 2 };
    EXPECT_EQ(Call(device, kCodeWriteEeprom, offset255, two), ErrorOf(STATUS_UNSUCCESSFUL)) << "257 > 256";
    std::vector<std::uint8_t> back(1);
    EXPECT_EQ(Call(device, kCodeReadEeprom, offset255, back), ERROR_SUCCESS);
    EXPECT_EQ(back[0], 0x42);
}

TEST_F(Requests, AnAbsentEepromFailsUntilItAnswers)
{
    board->SetEepromAbsent(true);
    ASSERT_TRUE(Configure()) << "the image's load does not hold up the configuration";
    std::vector<std::uint8_t> out(2);
    EXPECT_EQ(Call(device, kCodeReadEeprom, Words({ 0 }), out), ErrorOf(STATUS_UNSUCCESSFUL));
    board->SetEepromAbsent(false);
    // Set directly in the part after the failed read, so the value can only come back if the
    // driver reads the EEPROM again instead of keeping the failed result.
    board->WithEeprom([](simchips::SerialEeprom& part) { part.SetWord(0, 0x1234); });
    EXPECT_EQ(Call(device, kCodeReadEeprom, Words({ 0 }), out), ERROR_SUCCESS);
    // The low byte comes first: 0x34 | 0x12 << 8 gives 0x1234.
    EXPECT_EQ(out[0] | out[1] << 8, 0x1234) << "read the next time";
}

TEST_F(Requests, AnEventQueueThePoolCannotGiveAnswersNoMemory)
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The request carries the event handle as a 64-bit value, which fills the whole 8-byte input.
    const std::uint64_t handle = reinterpret_cast<std::uint64_t>(event);
    std::vector<std::uint8_t> in(8);
    std::memcpy(in.data(), &handle, sizeof handle);
    std::vector<std::uint8_t> out(4);
    kernel::FailPoolAllocation(kModule, "OMal");
    EXPECT_EQ(Call(device, Code(kRegisterEvent), in, out), ErrorOf(STATUS_NO_MEMORY));
    // The same request must succeed once the pool gives memory again, so the failed attempt may
    // not leave anything behind that blocks it.
    kernel::ClearPoolFailure();
    EXPECT_EQ(Call(device, Code(kRegisterEvent), in, out), ERROR_SUCCESS);
    CloseHandle(event);
}

TEST_F(Requests, BoardIdComesFromTheOneWireRom)
{
    ASSERT_TRUE(Configure());
    std::uint64_t code = 0;
    // The expected id is taken from the ROM model, so the test does not depend on a particular
    // code.
    board->WithRom([&](simchips::OneWireRom& rom) { code = rom.Code(); });
    std::vector<std::uint8_t> out(8);
    ASSERT_EQ(Call(device, Code(kReadBoardId), {}, out), ERROR_SUCCESS);
    std::uint64_t read = 0;
    std::memcpy(&read, out.data(), 8);
    EXPECT_EQ(read, code);
}

TEST_F(Requests, ReadRegisterStaysInsideTheBoardWindow)
{
    ASSERT_TRUE(Configure());
    board->SetLineCounter(1, 0x00070000);
    // The window's last whole word at size - 4 is readable, while size - 2 would run two bytes
    // past the end. 0x1F002 is not a multiple of four. 0xFFFFFFFC + 4 wraps to 0 in 32 bits, so a
    // bound check on that sum alone would let it through.
    const struct {
        std::uint32_t offset;
        DWORD result;
    } cases[] = {
        { static_cast<std::uint32_t>(FX1G_REG_LINE_COUNTER + FX1G_CHANNEL_STRIDE), ERROR_SUCCESS },
        { static_cast<std::uint32_t>(FX1G_WINDOW1_SIZE - 4), ERROR_SUCCESS },
        { static_cast<std::uint32_t>(FX1G_WINDOW1_SIZE - 2), ErrorOf(STATUS_UNSUCCESSFUL) },
        { static_cast<std::uint32_t>(FX1G_WINDOW1_SIZE), ErrorOf(STATUS_UNSUCCESSFUL) },
        { 0x1F002, ErrorOf(STATUS_UNSUCCESSFUL) },
        { 0xFFFFFFFC, ErrorOf(STATUS_UNSUCCESSFUL) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        std::vector<std::uint8_t> out(4);
        EXPECT_EQ(Call(device, Code(kReadRegister), Words({ c.offset }), out), c.result);
        if (c.offset == FX1G_REG_LINE_COUNTER + FX1G_CHANNEL_STRIDE) {
            EXPECT_EQ(WordOf(out), 0x00070000u);
        }
    }
}

TEST_F(Requests, RegisterListsFillTheListPortInWholeWords)
{
    ASSERT_TRUE(Configure());
    EXPECT_EQ(Call(device, Code(kWriteRegisterList), {}), ErrorOf(STATUS_UNSUCCESSFUL));
    // Six bytes are one and a half words. The whole request is refused, and the empty list port
    // checked next shows that not even the first word went out.
    EXPECT_EQ(
        Call(device, Code(kWriteRegisterList), std::vector<std::uint8_t>(6)), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_TRUE(board->TakeListWords().empty());
    EXPECT_EQ(Call(device, Code(kWriteRegisterList), Words({ 0x11, 0x22 })), ERROR_SUCCESS);
    EXPECT_EQ(board->TakeListWords(), (std::vector<std::uint32_t> { 0x11, 0x22 }));
}

TEST_F(Requests, CounterIdsLimitAndStatusAnswerFromTheBoard)
{
    ASSERT_TRUE(Configure());
    // The count sits in the upper half of the register: 0x00050000 is answered as 5 and 0x00090000
    // as 9. Different values show which channel was read.
    board->SetLineCounter(0, 0x00050000);
    board->SetLineCounter(1, 0x00090000);
    std::vector<std::uint8_t> out(4);
    ChannelCounterIn channel1;
    channel1.channel = 1;
    ASSERT_EQ(Call(device, Code(kChannelCounter), LayoutBytes(channel1), out), ERROR_SUCCESS);
    EXPECT_EQ(WordOf(out), 9u) << "the first byte picks channel 1";
    ASSERT_EQ(Call(device, Code(kChannelCounter), LayoutBytes(ChannelCounterIn {}), out), ERROR_SUCCESS);
    EXPECT_EQ(WordOf(out), 5u);
    EXPECT_EQ(Call(device, Code(kChannelCounter), std::vector<std::uint8_t>(11), out),
        ErrorOf(STATUS_UNSUCCESSFUL));

    // Filled with 0xEE so that the zero expected in the fifth word must come from the reply and
    // not from the caller's own buffer.
    std::vector<std::uint8_t> ids(sizeof(PciIdsOut), 0xEE);
    ASSERT_EQ(Call(device, Code(kGetPciIds), {}, ids), ERROR_SUCCESS);
    EXPECT_EQ(WordOf(ids, 0), FX1G_VENDOR_ID);
    EXPECT_EQ(WordOf(ids, 1), FX1G_MODELS[0].deviceId);
    EXPECT_EQ(WordOf(ids, 2), FX1G_MODELS[0].subsystemVendorId);
    EXPECT_EQ(WordOf(ids, 3), FX1G_MODELS[0].subsystemId);
    EXPECT_EQ(WordOf(ids, 4), 0u) << "the fifth word is not written";
    // Sixteen bytes would hold the four ids, yet the request wants room for the whole structure,
    // unwritten fifth word included.
    std::vector<std::uint8_t> shortIds(16);
    EXPECT_EQ(Call(device, Code(kGetPciIds), {}, shortIds), ErrorOf(STATUS_UNSUCCESSFUL));

    std::vector<std::uint8_t> none;
    EXPECT_EQ(
        Call(device, Code(kSetDescriptorLimit), LayoutBytes(DescriptorLimitIn { 1 }), none), ERROR_SUCCESS);
    EXPECT_EQ(Call(device, Code(kSetDescriptorLimit), std::vector<std::uint8_t>(3), none),
        ErrorOf(STATUS_UNSUCCESSFUL));
}

// 0x20000 bytes go as 0xFFFC, 0xFFFC and 8, only the last waited for; the earlier
// pieces are the request's own copies.
TEST_F(Requests, BoardWritesGoInPiecesIntoDescriptorMemory)
{
    ASSERT_TRUE(Configure());
    // Configuration has already sent blocks through the engine, so this request's pieces are
    // counted from here.
    const std::size_t idleBlocks = board->EngineBlocks().size();
    std::vector<std::uint8_t> data(0x20000);
    // Neighbouring bytes differ by 13, so a shifted piece shows. The last four bytes come out as
    // 0xCC, 0xD9, 0xE6 and 0xF3.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 13);
    constexpr std::uint32_t kOffset = 0x100;
    ASSERT_EQ(Call(device, Code(kBoardWrite, kMethodInDirect), Words({ kOffset }), data), ERROR_SUCCESS);
    const std::vector<simchips::BlockWriteEngine::Block> blocks = board->EngineBlocks();
    // Fatal, because the loop below indexes three blocks past idleBlocks.
    ASSERT_EQ(blocks.size(), idleBlocks + 3);
    const std::uint32_t lengths[] = { 0xFFFC, 0xFFFC, 8 };
    // Each piece must start where the one before it ended: at base + 0x100, base + 0x100FC and
    // base + 0x200F8, with the last ending at base + 0x20100.
    std::uint32_t at = FX1G_DESCRIPTOR_BASE + kOffset;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(blocks[idleBlocks + i].address, at);
        EXPECT_EQ(blocks[idleBlocks + i].words.size() * 4, lengths[i]);
        at += lengths[i];
    }
    std::uint32_t last = 0;
    std::memcpy(&last, data.data() + data.size() - 4, 4);
    EXPECT_EQ(board->MemoryWord(FX1G_DESCRIPTOR_BASE + kOffset + 0x1FFFC), last);

    std::vector<std::uint8_t> odd(6);
    EXPECT_EQ(
        Call(device, Code(kBoardWrite, kMethodInDirect), Words({ 0 }), odd), ErrorOf(STATUS_UNSUCCESSFUL));
    std::vector<std::uint8_t> four(4);
    EXPECT_EQ(Call(device, Code(kBoardWrite, kMethodInDirect), Words({ 0xBFFFFFFC }), four), ERROR_SUCCESS)
        << "the last word of the board space";
    EXPECT_EQ(Call(device, Code(kBoardWrite, kMethodInDirect), Words({ 0xC0000000 }), four),
        ErrorOf(STATUS_UNSUCCESSFUL))
        << "past it: the range would wrap";
    // Starts at an offset that was just accepted but ends four bytes too far, so the length has to
    // count in the check as well as the start.
    std::vector<std::uint8_t> eight(8);
    EXPECT_EQ(Call(device, Code(kBoardWrite, kMethodInDirect), Words({ 0xBFFFFFFC }), eight),
        ErrorOf(STATUS_UNSUCCESSFUL));
}

// A waited write the engine never finishes fails after 10 s; the next goes through once
// the engine answers again.
TEST_F(Requests, AWriteTheEngineNeverTakesFailsAtTenSeconds)
{
    ASSERT_TRUE(Configure());
    board->HoldEngine(true);
    std::vector<std::uint8_t> data(64, 0x5A);
    const std::int64_t before = clock.Now();
    EXPECT_EQ(Call(device, Code(kBoardWrite, kMethodInDirect), Words({ 0x100 }), data),
        ErrorOf(STATUS_UNSUCCESSFUL));
    // The clock counts nanoseconds, so 10'000 * kMs is 10 s of simulated time. Only the lower
    // bound is checked.
    EXPECT_GE(clock.Now() - before, 10'000 * kMs);
    board->HoldEngine(false);
    // Gives the released engine a millisecond of simulated time before the next write is sent.
    kernel::AdvanceBy(kMs);
    // Goes to 0x200, clear of the 64 bytes at 0x100, so the word checked below cannot come from
    // the write that timed out.
    EXPECT_EQ(Call(device, Code(kBoardWrite, kMethodInDirect), Words({ 0x200 }), data), ERROR_SUCCESS);
    EXPECT_EQ(board->MemoryWord(FX1G_DESCRIPTOR_BASE + 0x200), 0x5A5A5A5Au);
}

} // namespace
} // namespace fx1g::test
