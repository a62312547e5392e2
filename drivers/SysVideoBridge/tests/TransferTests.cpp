// Block transfers into board memory through request 0xC06 on the simulated board's
// block-write engine: the pieces and their waits, the request's bounds, and a silent
// engine.
#include "VideoBridgeFixture.h"

#include <kernel/Verifier.h>

namespace vbtest {
namespace {

using namespace lumaproto;
using namespace vbr;

// Writes byte patterns into board memory through the driver and compares them with the blocks the
// simulated engine logged and the words the memory then holds. SetUp readies the board and handle,
// Counting makes the data, and BoardWrite sends it and returns the error. The engine can also be
// held, which leaves a write waiting until the virtual clock reaches its limit.
class Transfers : public VideoBridgeTest {
protected:
    void SetUp() override
    {
        device = Ready(&board);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
    }
    // The offset travels as the input buffer and the data as the output buffer, although the data
    // flows towards the board. The vector is taken by value because DeviceIoControl wants a
    // non-const pointer there.
    DWORD BoardWrite(
        std::uint32_t offset, std::vector<std::uint8_t> data, std::uint32_t method = kMethodInDirect)
    {
        DWORD got = 0;
        return DeviceIoControl(device, Code(kBoardWrite, method), &offset, sizeof offset,
                   data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size()), &got, nullptr)
            ? ERROR_SUCCESS
            : GetLastError();
    }
    // Bytes run 1, 8, 15, 22 and so on, modulo 256. As 7 is odd, the pattern repeats only after
    // 256 bytes, so a word that lands a few bytes off shows up.
    static std::vector<std::uint8_t> Counting(std::size_t bytes)
    {
        std::vector<std::uint8_t> data(bytes);
        for (std::size_t i = 0; i < bytes; ++i)
            data[i] = static_cast<std::uint8_t>(i * 7 + 1);
        return data;
    }

    HANDLE device = INVALID_HANDLE_VALUE;
    simvb::VideoBridgeBoard* board = nullptr;
};

TEST_F(Transfers, ABlockOf0x20000BytesGoesAsTwoFullPiecesAndTheRest)
{
    const std::vector<std::uint8_t> data = Counting(0x20000);
    ASSERT_EQ(BoardWrite(0x1000, data), ERROR_SUCCESS);
    const auto blocks = board->EngineBlocks();
    ASSERT_EQ(blocks.size(), 3u);
    // Two pieces of 0xFFFC bytes make 0x1FFF8, which leaves 8 of the 0x20000. Each piece must
    // start where the one before ended: 0x1000, 0x10FFC and 0x20FF8 above the memory's base.
    const std::uint32_t sizes[] = { 0xFFFC, 0xFFFC, 8 };
    std::uint32_t at = VB_BOARD_MEMORY_BASE + 0x1000;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(blocks[i].address, at) << i;
        EXPECT_EQ(blocks[i].words.size() * 4, sizes[i]) << i;
        at += sizes[i];
    }
    // These are the words at the seams: the first and last of piece one, the first of piece two,
    // the first of piece three and the last of all.
    for (std::uint32_t offset : { 0u, 0xFFF8u, 0xFFFCu, 0x1FFF8u, 0x1FFFCu }) {
        std::uint32_t expected = 0;
        std::memcpy(&expected, data.data() + offset, 4);
        EXPECT_EQ(board->MemoryWord(VB_BOARD_MEMORY_BASE + 0x1000 + offset), expected) << std::hex << offset;
    }
    EXPECT_EQ(board->EngineStray(), 0u) << "each block started after the one before was done";
}

TEST_F(Transfers, BoardWritesStayInsideBoardMemoryAndAreWholeDescriptors)
{
    const std::uint32_t memory = static_cast<std::uint32_t>(BoardMemoryBytes(*build));
    // The last slot ends exactly at the memory's size, while memory - 8 runs 8 bytes over. In 32
    // bits 0xFFFFFFF8 + 16 wraps to 8, which would look like an offset inside the memory.
    const struct {
        const char* what;
        std::uint32_t offset;
        std::size_t bytes;
        std::uint32_t method;
        DWORD error;
    } cases[] = {
        { "the last descriptor slot", memory - 16, 16, kMethodInDirect, ERROR_SUCCESS },
        { "past the end", memory - 8, 16, kMethodInDirect, ErrorOf(STATUS_UNSUCCESSFUL) },
        { "wrapping in 32 bits", 0xFFFFFFF8, 16, kMethodInDirect, ErrorOf(STATUS_UNSUCCESSFUL) },
        { "an unaligned offset", 0x102, 8, kMethodInDirect, ErrorOf(STATUS_UNSUCCESSFUL) },
        { "not a multiple of 8", 0x100, 12, kMethodInDirect, ErrorOf(STATUS_UNSUCCESSFUL) },
        { "not a multiple of 4", 0x100, 6, kMethodInDirect, ErrorOf(STATUS_UNSUCCESSFUL) },
        { "buffered", 0x200, 8, kMethodBuffered, ERROR_SUCCESS },
        { "out direct", 0x300, 8, kMethodOutDirect, ERROR_SUCCESS },
        { "neither", 0x400, 8, kMethodNeither, ErrorOf(STATUS_INVALID_PARAMETER) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Counted afresh for each row because the log keeps growing; an accepted write here is
        // small enough to be one block.
        const std::size_t before = board->EngineBlocks().size();
        EXPECT_EQ(BoardWrite(c.offset, Counting(c.bytes), c.method), c.error);
        EXPECT_EQ(board->EngineBlocks().size(), before + (c.error == ERROR_SUCCESS ? 1 : 0))
            << "a refused write writes nothing";
    }
    std::vector<std::uint8_t> out(8);
    EXPECT_EQ(Call(device, Code(kBoardWrite, kMethodInDirect), {}, out), ErrorOf(STATUS_UNSUCCESSFUL))
        << "no offset";
}

TEST_F(Transfers, ASilentEngineFailsTheWriteAt10SecondsAndItsLateDoneIsHarmless)
{
    board->HoldEngine(true);
    const std::int64_t before = clock.Now();
    // A write that runs out of time reports STATUS_UNSUCCESSFUL, not the STATUS_IO_TIMEOUT of a
    // local-bus read.
    EXPECT_EQ(BoardWrite(0x2000, Counting(16)), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_GE(clock.Now() - before, 10'000 * kMs);

    // The block finishes after its waiter left: the done interrupt finds nothing.
    kernel::FaultRecorder recorder;
    // The recorder must exist before the engine is released, or a fault raised by the late
    // completion would go unrecorded.
    board->HoldEngine(false);
    kernel::Pump();
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
    EXPECT_EQ(BoardWrite(0x3000, Counting(16)), ERROR_SUCCESS) << "the next write goes through";
}

} // namespace
} // namespace vbtest
