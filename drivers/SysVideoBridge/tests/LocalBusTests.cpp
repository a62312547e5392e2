// Register and local-bus reads (0x80C) on both targets, local-bus lists and command
// FIFO blocks (0xC00), with their refusals, on the simulated board.
#include "VideoBridgeFixture.h"

#include <videobridge/VideoBridgeRequests.h>

namespace vbtest {
namespace {

using namespace lumaproto;
using namespace vbr;

// Drives the driver through an open handle and checks two sides of each request: the error that
// comes back, and the words the simulated board recorded. SetUp plugs and starts the board, then
// ReadRegister and List build the request bytes, taking lengths or method as parameters so that
// malformed requests can be sent too. The board's logs add up within a test, so expected word
// lists cover the requests made so far.
class LocalBus : public VideoBridgeTest {
protected:
    void SetUp() override
    {
        device = Ready(&board);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
    }
    DWORD ReadRegister(
        std::uint32_t address, std::uint32_t* value, std::size_t inBytes = 4, std::size_t outBytes = 4)
    {
        std::vector<std::uint8_t> in = LayoutBytes(ReadRegisterIn { address });
        // Cuts the laid-out request to the wanted length, so inBytes = 3 sends an address missing
        // its last byte.
        in.resize(inBytes);
        std::vector<std::uint8_t> out(outBytes);
        const DWORD error = Call(device, Code(kReadRegister), in, out);
        *value = outBytes >= 4 ? WordOf(out) : 0;
        return error;
    }
    // Takes raw bytes instead of words so that a test can send a length that is no multiple of 4.
    // The first word selects the destination, and nothing is read back.
    DWORD List(const std::vector<std::uint8_t>& words, std::uint32_t method = kMethodBuffered)
    {
        std::vector<std::uint8_t> none;
        return Call(device, Code(kWriteRegisterList, method), words, none);
    }

    HANDLE device = INVALID_HANDLE_VALUE;
    simvb::VideoBridgeBoard* board = nullptr;
};

TEST_F(LocalBus, ReadsReachBothTargetsWithTheWordMovedUp8Bits)
{
    // The read address carries the target and the bus word: 0xF0123456 goes to target 0, and its
    // low 24 bits, 0x123456, move up 8 bits to become 0x12345600.
    board->SetLocalBusWord(0, 0x12345600, 0xBEEF);
    std::uint32_t value = 0;
    EXPECT_EQ(ReadRegister(0xF0123456, &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 0xBEEFu);
    // The shift binds tighter than the OR, so just the id word is moved down; the driver moves it
    // up again, and target 1 logs the full VB_LOCAL_BUS_PSOC_ID.
    EXPECT_EQ(ReadRegister(VB_READ_LOCAL_BUS1 | VB_LOCAL_BUS_PSOC_ID >> VB_READ_LOCAL_BUS_SHIFT, &value),
        ERROR_SUCCESS);
    EXPECT_EQ(value, 1u) << "the PSoC's firmware id";
    EXPECT_EQ(board->LocalBusWords(0), std::vector<std::uint32_t> { 0x12345600 });
    EXPECT_EQ(board->LocalBusWords(1), std::vector<std::uint32_t> { VB_LOCAL_BUS_PSOC_ID });
}

TEST_F(LocalBus, RegisterReadsStayInsideTheBoardWindowAndShortRequestsChangeNothing)
{
    // Each short row uses 0xF0000001, a well-formed local-bus address, so the length alone causes
    // the refusal. The straddling row, at size - 2, would run 2 bytes past the window and is
    // unaligned as well.
    const struct {
        const char* what;
        std::uint32_t address;
        std::size_t in;
        std::size_t out;
        DWORD error;
    } cases[] = {
        { "the local-bus check", static_cast<std::uint32_t>(VB_REG_LOCAL_BUS_CHECK), 4, 4, ERROR_SUCCESS },
        { "the window's last register", static_cast<std::uint32_t>(VB_WINDOW1_SIZE - 4), 4, 4,
            ERROR_SUCCESS },
        { "past the window", static_cast<std::uint32_t>(VB_WINDOW1_SIZE), 4, 4,
            ErrorOf(STATUS_UNSUCCESSFUL) },
        { "straddling its end", static_cast<std::uint32_t>(VB_WINDOW1_SIZE - 2), 4, 4,
            ErrorOf(STATUS_UNSUCCESSFUL) },
        { "unaligned", 0x1B001, 4, 4, ErrorOf(STATUS_UNSUCCESSFUL) },
        { "neither window nor local bus", 0x01000000, 4, 4, ErrorOf(STATUS_UNSUCCESSFUL) },
        { "above the targets", 0xF2000000, 4, 4, ErrorOf(STATUS_UNSUCCESSFUL) },
        { "input one byte short", 0xF0000001, 3, 4, ErrorOf(STATUS_UNSUCCESSFUL) },
        { "output one byte short", 0xF0000001, 4, 3, ErrorOf(STATUS_UNSUCCESSFUL) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint32_t value = 0;
        EXPECT_EQ(ReadRegister(c.address, &value, c.in, c.out), c.error);
    }
    EXPECT_TRUE(board->LocalBusWords(0).empty()) << "a refused read sends no word";
}

TEST_F(LocalBus, ASilentTargetTimesOutAt10SecondsAndTheNextReadIsRight)
{
    board->SetLocalBusSilent(0, true);
    // The clock counts nanoseconds, so 10'000 * kMs is 10 s of the fixture's virtual time.
    const std::int64_t before = clock.Now();
    std::uint32_t value = 0;
    EXPECT_EQ(ReadRegister(0xF0000001, &value), ErrorOf(STATUS_IO_TIMEOUT)) << "not the request word";
    EXPECT_GE(clock.Now() - before, 10'000 * kMs);

    board->SetLocalBusSilent(0, false);
    // Address 0xF0000002 becomes word 0x200. The timed-out read asked for 0x100, so an answer left
    // over from it would not pass as 0x5A5A.
    board->SetLocalBusWord(0, 0x200, 0x5A5A);
    EXPECT_EQ(ReadRegister(0xF0000002, &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 0x5A5Au) << "the next read gets its own answer";
}

TEST_F(LocalBus, AListCarriesItsWordsToTheTargetItsFirstWordNames)
{
    // The first word is consumed as the selector and never reaches the bus. The others arrive
    // unshifted, unlike a read's address. FIRST selects target 0, while FIRST | 1 and LAST both
    // select target 1, which therefore logs 0x300 and then 0x400.
    EXPECT_EQ(List(Words({ VB_LIST_LOCAL_BUS_FIRST, 0x100, 0x200 })), ERROR_SUCCESS);
    EXPECT_EQ(List(Words({ VB_LIST_LOCAL_BUS_FIRST | 1, 0x300 }), kMethodInDirect), ERROR_SUCCESS);
    EXPECT_EQ(List(Words({ VB_LIST_LOCAL_BUS_LAST, 0x400 }), kMethodOutDirect), ERROR_SUCCESS);
    EXPECT_EQ(board->LocalBusWords(0), (std::vector<std::uint32_t> { 0x100, 0x200 }));
    EXPECT_EQ(board->LocalBusWords(1), (std::vector<std::uint32_t> { 0x300, 0x400 }));
}

TEST_F(LocalBus, TheFifoFormWritesTheWordsAndWaitsForTheBoard)
{
    EXPECT_EQ(List(Words({ VB_LIST_COMMAND_FIFO, 0xA, 0xB, 0xC })), ERROR_SUCCESS);
    EXPECT_EQ(board->FifoWords(), (std::vector<std::uint32_t> { 0xA, 0xB, 0xC }));

    // A FIFO that never takes the block: 100 polls 10 us apart, then the failure.
    board->SetFifoNeverTakes(true);
    const std::int64_t before = clock.Now();
    EXPECT_EQ(List(Words({ VB_LIST_COMMAND_FIFO, 0xD })), ErrorOf(STATUS_UNSUCCESSFUL));
    const std::int64_t waited = clock.Now() - before;
    // A hundred polls have 99 gaps of 10'000 ns, 990 us in all, so the bound holds whether or not
    // a wait follows the last poll.
    EXPECT_GE(waited, 99 * 10'000);
    EXPECT_LT(waited, 10 * kMs) << "polled in microseconds, not slept";
}

TEST_F(LocalBus, ABlockAboveTheFifosDepthIsRefusedBeforeAWordMoves)
{
    // One selector word, a full FIFO's worth of data and one word too many, at 4 bytes each.
    std::vector<std::uint8_t> words((1 + VB_COMMAND_FIFO_WORDS + 1) * 4, 0);
    std::memcpy(words.data(), &VB_LIST_COMMAND_FIFO, 4);
    EXPECT_EQ(List(words), ErrorOf(STATUS_INVALID_PARAMETER));
    EXPECT_TRUE(board->FifoWords().empty());
    // Dropping the last word keeps the selector at the front and leaves exactly the FIFO's depth
    // of data.
    words.resize((1 + VB_COMMAND_FIFO_WORDS) * 4);
    EXPECT_EQ(List(words), ERROR_SUCCESS) << "a block of the depth fits";
    EXPECT_EQ(board->FifoOverflows(), 0u);
}

TEST_F(LocalBus, ListsWithABadFirstWordOrLengthChangeNothing)
{
    // Each row is meant to break one rule. The word-and-a-byte row spells 0xFFFFFF00 in
    // little-endian order, just above the 0xFFFFFEFF that the table puts below the range, so its
    // stray fifth byte is what fails. The method-neither row is otherwise a good list and gets a
    // different error from the rest.
    const struct {
        const char* what;
        std::vector<std::uint8_t> in;
        std::uint32_t method;
        DWORD error;
    } cases[] = {
        { "no words", {}, kMethodBuffered, ErrorOf(STATUS_UNSUCCESSFUL) },
        { "three bytes", { 0x00, 0xFF, 0xFF }, kMethodBuffered, ErrorOf(STATUS_UNSUCCESSFUL) },
        { "a word and a byte", { 0x00, 0xFF, 0xFF, 0xFF, 0x01 }, kMethodBuffered,
            ErrorOf(STATUS_UNSUCCESSFUL) },
        { "below the list range", Words({ 0xFFFFFEFF, 0x100 }), kMethodBuffered,
            ErrorOf(STATUS_UNSUCCESSFUL) },
        { "above the list range", Words({ 0xFFFFFF10, 0x100 }), kMethodBuffered,
            ErrorOf(STATUS_UNSUCCESSFUL) },
        { "next to the FIFO's word", Words({ VB_LIST_COMMAND_FIFO + 1, 0x100 }), kMethodBuffered,
            ErrorOf(STATUS_UNSUCCESSFUL) },
        { "method neither", Words({ VB_LIST_LOCAL_BUS_FIRST, 0x100 }), kMethodNeither,
            ErrorOf(STATUS_INVALID_PARAMETER) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(List(c.in, c.method), c.error);
    }
    // Checked once after the loop: no row may succeed, so a single word in either target's log or
    // in the FIFO means a refusal came too late.
    EXPECT_TRUE(board->LocalBusWords(0).empty());
    EXPECT_TRUE(board->LocalBusWords(1).empty());
    EXPECT_TRUE(board->FifoWords().empty());
}

} // namespace
} // namespace vbtest
