// The board's register requests on a simulated board whose FPGA is configured: single
// registers and the local bus (0x80C), register blocks (0xC0E, 0xC0F), local-bus lists
// and the block writer (0xC00), board memory (0xC06).
#include "Fxb2Fixture.h"

#include <kernel/Verifier.h>

namespace fxb2::test {
namespace {

using namespace lumaproto;

// One millisecond in the virtual clock's nanoseconds; differences of clock.Now() are compared
// against multiples of it, so 10'000 * kMs is 10 s.
constexpr std::int64_t kMs = 1'000'000;

// Every test gets its own freshly plugged and configured board with one open handle, so local-bus
// words, engine blocks and register values never carry over from one test to another.
class Registers : public Fxb2Test {
protected:
    // The order matters: the board is plugged before the driver loads, and the FPGA is configured
    // before the handle opens. A failed assertion here keeps the test body from running with a bad
    // handle.
    void SetUp() override
    {
        simfx2g::Ferrox2gBoard& plugged = Plug();
        Load();
        board = &plugged;
        ConfigureFpga(*board);
        device = Open(0);
        ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError() << debug.Text();
    }

    // The word is taken from the output buffer whatever the result was, so `value` means something
    // only when the call returned ERROR_SUCCESS.
    DWORD ReadRegister(std::uint32_t address, std::uint32_t* value)
    {
        std::vector<std::uint8_t> out(4);
        const DWORD result = Call(device, Code(kReadRegister), Words({ address }), out);
        *value = WordOf(out);
        return result;
    }

    // As the driver library sends them: the data in the output buffer, by a direct method.
    DWORD Block(std::uint32_t function, std::uint32_t offset, std::vector<std::uint8_t>& data)
    {
        // The offset travels in the input buffer both ways; only the direction of the data
        // differs. Out-direct lets the driver fill the buffer, in-direct lets it take the words
        // from there.
        const std::uint32_t method = function == kReadRegisterBlock ? kMethodOutDirect : kMethodInDirect;
        return Call(device, Code(function, method), Words({ offset }), data);
    }

    simfx2g::Ferrox2gBoard* board = nullptr;
    HANDLE device = INVALID_HANDLE_VALUE;
};

TEST_F(Registers, ReadRegisterReachesEachWindowByItsAddressRange)
{
    // Seeds the register with a non-zero value, so that the first row below cannot pass on a read
    // that merely gives 0.
    std::vector<std::uint8_t> word = Words({ 0x00ABCDEF });
    ASSERT_EQ(Block(kWriteRegisterBlock, fx2g::FX2G_REG_LIST0, word), ERROR_SUCCESS);
    board->SetLocalBusWord(0, 0x1234);
    // A local-bus request keeps the low 24 bits of its address and shifts them up by 8: 0xF1C10200
    // gives 0xC10200, which becomes 0xC1020000.
    board->SetLocalBusWord(0xC1020000, 0x0001);

    // A 4-byte read at 0x3FFFC ends exactly at 0x40000 and is served, while one at 0x3FFFE would
    // end at 0x40002 and is refused. The value of a refused row is a filler that is not compared.
    const struct {
        const char* what;
        std::uint32_t address;
        DWORD result;
        std::uint32_t value;
    } cases[] = {
        { "a board register", fx2g::FX2G_REG_LIST0, ERROR_SUCCESS, 0x00ABCDEF },
        { "the bridge's version", 0x01000040, ERROR_SUCCESS, 0x72 },
        { "the local bus at 0", 0xF1000000, ERROR_SUCCESS, 0x1234 },
        { "the PSoC's id word", 0xF1C10200, ERROR_SUCCESS, 0x0001 },
        { "the last word of window 1", 0x3FFFC, ERROR_SUCCESS, 0 },
        { "past window 1's mapping", 0x40000, ErrorOf(STATUS_UNSUCCESSFUL), 0 },
        { "the top of window 1's range", 0xFFFFFC, ErrorOf(STATUS_UNSUCCESSFUL), 0 },
        { "straddling window 1's end", 0x3FFFE, ErrorOf(STATUS_UNSUCCESSFUL), 0 },
        { "an unaligned register", 0x4002, ErrorOf(STATUS_UNSUCCESSFUL), 0 },
        { "past window 0's mapping", 0x01001000, ErrorOf(STATUS_UNSUCCESSFUL), 0 },
        { "between the ranges", 0x02000000, ErrorOf(STATUS_UNSUCCESSFUL), 0 },
        { "above the local bus", 0xF2000000, ErrorOf(STATUS_UNSUCCESSFUL), 0 },
    };
    for (const auto& c : cases) {
        std::uint32_t value = 0xCCCCCCCC;
        EXPECT_EQ(ReadRegister(c.address, &value), c.result) << c.what;
        if (c.result == ERROR_SUCCESS) {
            EXPECT_EQ(value, c.value) << c.what;
        }
    }
    // Exactly the two served local-bus rows may show up, in table order; the refused 0xF2000000
    // row must not have put anything on the bus.
    const std::vector<std::uint32_t> carried = { 0, 0xC1020000 };
    EXPECT_EQ(board->LocalBusWords(), carried) << "the address moved up 8 bits";
}

TEST_F(Registers, ALocalBusReadWithoutAnAnswerTimesOutAndLeavesTheMailboxIdle)
{
    board->SetMailboxSilent(true);
    const std::int64_t before = clock.Now();
    std::uint32_t value = 0;
    EXPECT_EQ(ReadRegister(0xF1000000, &value), ErrorOf(STATUS_IO_TIMEOUT));
    // The wait is measured in virtual time and only from below: the request may not give up before
    // 10 s.
    EXPECT_GE(clock.Now() - before, 10'000 * kMs);

    board->SetMailboxSilent(false);
    // Address 0xF1000001 becomes 1 << 8 = 0x100. It is a different word from the one that timed
    // out, so an answer left over from that read would not match. The odd address is fine here, as
    // local-bus addresses have no alignment rule like the registers' own.
    board->SetLocalBusWord(0x100, 0x5A5A);
    EXPECT_EQ(ReadRegister(0xF1000001, &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 0x5A5Au) << "the next read gets its own answer";
}

TEST_F(Registers, RegisterBlocksStayInsideTheirWindow)
{
    // Offset and length are checked together. In the wrapping row 0xFFFFFFFC + 8 is 4 when cut to
    // 32 bits, which would look like an end inside window 1, so the sum must not be trusted at
    // that width. A length of zero succeeds.
    const struct {
        const char* what;
        std::uint32_t offset;
        std::uint32_t bytes;
        bool served;
    } cases[] = {
        { "window 1's last word", 0x3FFFC, 4, true },
        { "two words past window 1", 0x3FFFC, 8, false },
        { "window 2's first word", 0x40000000, 4, true },
        { "window 2's last word", 0x4003FFFC, 4, true },
        { "two words past window 2", 0x4003FFFC, 8, false },
        { "between the windows", 0x00040000, 4, false },
        { "wrapping past 4 GiB", 0xFFFFFFFC, 8, false },
        { "an unaligned offset", 0x4002, 4, false },
        { "a length of 6", 0x4000, 6, false },
        { "nothing", 0x4000, 0, true },
    };
    for (const auto& c : cases) {
        // Both directions must obey the same bounds. The buffer is made anew for each, so the
        // write sends zeros and not what the read returned.
        for (std::uint32_t function : { kReadRegisterBlock, kWriteRegisterBlock }) {
            std::vector<std::uint8_t> data(c.bytes, 0);
            EXPECT_EQ(
                Block(function, c.offset, data), c.served ? ERROR_SUCCESS : ErrorOf(STATUS_UNSUCCESSFUL))
                << c.what << " function " << std::hex << function;
        }
    }
}

// Window 1 has no two registers side by side: the word before LIST0_0 is unlisted
// (reads 0, writes dropped), so a block starting there shows which register each word
// of the block reached.
TEST_F(Registers, RegisterBlocksMoveConsecutiveRegistersBothWays)
{
    constexpr std::uint32_t kBefore = fx2g::FX2G_REG_LIST0 - 4;
    std::vector<std::uint8_t> written = Words({ 0x11, 0x22 });
    ASSERT_EQ(Block(kWriteRegisterBlock, kBefore, written), ERROR_SUCCESS);
    std::uint32_t list0 = 0;
    // Looks at the simulated register directly, under the board's lock, so a mistake shared by the
    // driver's read and write paths cannot hide itself.
    board->RunLocked([&] { list0 = board->RegisterWindow().Value(fx2g::FX2G_REG_LIST0); });
    EXPECT_EQ(list0, 0x22u) << "the second word reaches the next register";

    // Filled with 0xCC so that the expected leading 0 has to come from the request; the 0x11
    // written there earlier was dropped.
    std::vector<std::uint8_t> read(8, 0xCC);
    ASSERT_EQ(Block(kReadRegisterBlock, kBefore, read), ERROR_SUCCESS);
    EXPECT_EQ(read, Words({ 0, 0x22 })) << "each word from its own register";
}

TEST_F(Registers, AnUnlistedOffsetReadsZeroAndDropsWrites)
{
    // Aligned and inside window 1 (below 0x40000), so the bounds checks let it through and the
    // outcome depends on the register window alone.
    constexpr std::uint32_t kUnlisted = 0x8000;
    std::vector<std::uint8_t> data = Words({ 0xDEADBEEF });
    EXPECT_EQ(Block(kWriteRegisterBlock, kUnlisted, data), ERROR_SUCCESS);
    std::vector<std::uint8_t> read(4, 0xCC);
    EXPECT_EQ(Block(kReadRegisterBlock, kUnlisted, read), ERROR_SUCCESS);
    EXPECT_EQ(WordOf(read), 0u);
    std::uint32_t value = 0xCCCCCCCC;
    // The single-register request must agree with the block request about the same offset.
    EXPECT_EQ(ReadRegister(kUnlisted, &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 0u);
}

TEST_F(Registers, ALocalBusListCarriesEveryWordInOrder)
{
    std::vector<std::uint8_t> none;
    // The first word is a marker, not data. 0xFFFFFF00 and 0xFFFFFF05 are both accepted as list
    // markers, and 0xFFFFFF10 below is not.
    EXPECT_EQ(Call(device, Code(kWriteRegisterList), Words({ 0xFFFFFF05 }), none), ERROR_SUCCESS);
    EXPECT_TRUE(board->LocalBusWords().empty()) << "a list of no words does nothing";

    EXPECT_EQ(Call(device, Code(kWriteRegisterList), Words({ 0xFFFFFF00, 0x01020304, 0x0A0B0C0D, 7 }), none),
        ERROR_SUCCESS);
    // Four words go in and three come out, since the marker stays behind. The exact match also
    // shows that nothing was added, repeated or reordered.
    const std::vector<std::uint32_t> carried = { 0x01020304, 0x0A0B0C0D, 7 };
    EXPECT_EQ(board->LocalBusWords(), carried);

    EXPECT_EQ(
        Call(device, Code(kWriteRegisterList), Words({ 0xFFFFFF10, 1 }), none), ErrorOf(STATUS_UNSUCCESSFUL))
        << "past the list range";
    EXPECT_EQ(
        Call(device, Code(kWriteRegisterList), Words({ 0x12345678, 1 }), none), ErrorOf(STATUS_UNSUCCESSFUL));

    board->SetMailboxSilent(true);
    EXPECT_EQ(Call(device, Code(kWriteRegisterList), Words({ 0xFFFFFF00, 0x55, 0x66 }), none),
        ErrorOf(STATUS_IO_TIMEOUT))
        << "a word nobody took fails the list";
}

TEST_F(Registers, TheBlockWriterTakesTheWordsAfterItsMarker)
{
    std::vector<std::uint8_t> none;
    // Unlike a local-bus list, which may be empty, a block-writer marker with no words after it is
    // an error.
    EXPECT_EQ(
        Call(device, Code(kWriteRegisterList), Words({ 0x0E700000 }), none), ErrorOf(STATUS_UNSUCCESSFUL))
        << "no data";
    EXPECT_EQ(
        Call(device, Code(kWriteRegisterList), Words({ 0x0E700000, 0xA, 0xB, 0xC }), none), ERROR_SUCCESS);
    const std::vector<std::uint32_t> words = { 0xA, 0xB, 0xC };
    EXPECT_EQ(board->BlockWriterWords(), words);
}

TEST_F(Registers, ABlockWriterThatIsNeverDoneFailsAfterAHundredPolls)
{
    board->SetBlockWriterNeverDone(true);
    // Logging starts just before the request, so the log holds this request's accesses and not
    // those of the set-up.
    board->RegisterWindow().EnableLog(true);
    const std::int64_t before = clock.Now();
    std::vector<std::uint8_t> none;
    EXPECT_EQ(Call(device, Code(kWriteRegisterList), Words({ 0x0E700000, 1, 2 }), none),
        ErrorOf(STATUS_UNSUCCESSFUL));
    const std::vector<simpci::Access> log = board->RegisterWindow().Log();
    board->RegisterWindow().EnableLog(false);
    std::size_t statusReads = 0;
    for (const simpci::Access& access : log)
        if (access.kind == simpci::Access::Kind::Read && access.offset == fx2g::FX2G_REG_BLOCK_WRITER_STATUS)
            ++statusReads;
    // The 100 polls have 99 gaps between them, so at least 99 * 18 = 1,782 ms of virtual time must
    // pass.
    EXPECT_EQ(statusReads, 101u) << "one read in the burst, then 100 polls";
    // 99 sleeps of 1 ms, each 17 ms longer.
    EXPECT_GE(clock.Now() - before, 99 * 18 * kMs);
}

TEST_F(Registers, BoardMemoryIsWrittenInPiecesAtTheMirrorThenAtTheAddress)
{
    constexpr std::uint32_t kAddress = 0x2000;
    // Chosen to need three pieces: 2 * 0xFFFC = 0x1FFF8, which leaves 8 of the 0x20000 bytes for
    // the last one.
    std::vector<std::uint8_t> data(0x20000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_EQ(Call(device, Code(kBoardWrite, kMethodInDirect), Words({ kAddress }), data), ERROR_SUCCESS);

    const std::vector<simchips::BlockWriteEngine::Block> blocks = board->EngineBlocks();
    // Three pieces in each of two passes. This has to be fatal, because the loop below indexes
    // `expected` by the number of blocks and would run past its end if there were more.
    ASSERT_EQ(blocks.size(), 6u);
    const std::uint32_t base = fx2g::FX2G_BOARD_MEMORY_BASE;
    // The whole mirror pass, 0x10000000 higher, comes before the first piece at the real address;
    // the two passes are not interleaved.
    const struct {
        std::uint32_t address;
        std::uint32_t length;
    } expected[] = {
        { base + 0x10000000 + kAddress, 0xFFFC },
        { base + 0x10000000 + kAddress + 0xFFFC, 0xFFFC },
        { base + 0x10000000 + kAddress + 0x1FFF8, 8 },
        { base + kAddress, 0xFFFC },
        { base + kAddress + 0xFFFC, 0xFFFC },
        { base + kAddress + 0x1FFF8, 8 },
    };
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].address, expected[i].address) << i;
        EXPECT_EQ(blocks[i].words.size() * 4, expected[i].length) << i;
    }
    std::uint32_t last = 0;
    // The last four bytes are 0xE4, 0xEB, 0xF2 and 0xF9 (0xFC * 7 = 0x6E4, cut to 0xE4, and so
    // on), read as 0xF9F2EBE4 on a little-endian machine.
    std::memcpy(&last, data.data() + data.size() - 4, 4);
    EXPECT_EQ(board->MemoryWord(base + kAddress + 0x1FFFC), last);
}

// The block-write engine never reports the last piece done: the request answers a
// time-out after 10 s, and the engine's late completion touches nothing of it.
TEST_F(Registers, ABoardWriteTheEngineNeverFinishesTimesOut)
{
    board->HoldEngine(true);
    std::vector<std::uint8_t> data(64, 0x5A);
    const std::int64_t before = clock.Now();
    EXPECT_EQ(
        Call(device, Code(kBoardWrite, kMethodInDirect), Words({ 0x100 }), data), ErrorOf(STATUS_IO_TIMEOUT));
    EXPECT_GE(clock.Now() - before, 10'000 * kMs);
    board->HoldEngine(false);
    // Gives the released engine time to complete the old piece before the next write starts.
    kernel::AdvanceBy(kMs);
    EXPECT_EQ(Call(device, Code(kBoardWrite, kMethodInDirect), Words({ 0x200 }), data), ERROR_SUCCESS)
        << "the engine moved on";
    EXPECT_EQ(board->EngineStray(), 0u);
}

TEST_F(Registers, PciLocationIdsAndStatusComeFromTheStart)
{
    std::vector<std::uint8_t> out(sizeof(PciIdsOut));
    ASSERT_EQ(Call(device, Code(kGetPciIds), {}, out), ERROR_SUCCESS);
    const auto ids = ReadLayout<PciIdsOut>(out.data());
    // The expected ids are those of the first model row, so this holds only while Plug() without
    // arguments makes that model.
    const fx2g::ModelRow& model = fx2g::FX2G_MODELS[0];
    EXPECT_EQ(ids.vendorId, model.vendorId);
    EXPECT_EQ(ids.deviceId, model.deviceId);
    EXPECT_EQ(ids.subsystemVendorId, model.subsystemVendorId);
    EXPECT_EQ(ids.subsystemId, model.subsystemId);
    // Resized for the other layout and zeroed, so that no id bytes are left to be taken for a
    // location.
    out.assign(sizeof(PciLocationOut), 0);
    ASSERT_EQ(Call(device, Code(kGetPciLocation), {}, out), ERROR_SUCCESS);
    const auto location = ReadLayout<PciLocationOut>(out.data());
    EXPECT_EQ(location.bus, 0u);
    // The function number takes the low three bits and the device number sits above them, so
    // device 1, function 0 is 8.
    EXPECT_EQ(location.location, 1u << 3) << "device 1, function 0";
}

} // namespace
} // namespace fxb2::test
