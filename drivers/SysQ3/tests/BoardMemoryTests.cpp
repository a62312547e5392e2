// Board memory of a configured Q3 board: 0xC06 in chunks through every engine's
// transfer engine, its refusals, an engine that never finishes, and the board-memory
// image of a firmware container (kind 2) with its handshake.
#include "Q3Fixture.h"

#include <simchips/KpxBuilder.h>

namespace q3::test {
namespace {

using namespace lumaproto;

constexpr std::int64_t kMs = 1'000'000;

class BoardMemory : public Q3Test {
protected:
    void SetUp() override
    {
        device = StartConfigured();
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        for (unsigned e = 0; e < model->engines; ++e)
            parkBlocks[e] = Board().EngineBlocks(e).size();
    }
    simq3::Q3Board& Board() { return *boards[0]; }
    DWORD WriteMemory(std::uint32_t address, std::vector<std::uint8_t> data)
    {
        return Call(device, Code(kBoardWrite, kMethodInDirect), Words({ address }), data);
    }
    static std::vector<std::uint8_t> Pattern(std::size_t bytes)
    {
        std::vector<std::uint8_t> data(bytes);
        for (std::size_t i = 0; i < bytes; ++i)
            data[i] = static_cast<std::uint8_t>(i * 13 + 1);
        return data;
    }
    static std::uint32_t WordAt(const std::vector<std::uint8_t>& data, std::size_t at)
    {
        std::uint32_t word = 0;
        std::memcpy(&word, data.data() + at, 4);
        return word;
    }
    // The blocks engine `e` wrote since the firmware's park descriptor.
    std::vector<simchips::BlockWriteEngine::Block> NewBlocks(unsigned e)
    {
        auto blocks = Board().EngineBlocks(e);
        blocks.erase(blocks.begin(), blocks.begin() + static_cast<long>(parkBlocks[e]));
        return blocks;
    }

    HANDLE device = INVALID_HANDLE_VALUE;
    std::size_t parkBlocks[Q3_ENGINES_MAX] = {};
};

// 0x10000 bytes go as 0xFFFC and then 4, through every engine of the board, and land.
TEST_F(BoardMemory, ChunksReachEveryEngine)
{
    const std::vector<std::uint8_t> data = Pattern(0x10000);
    ASSERT_EQ(WriteMemory(0x2000, data), ERROR_SUCCESS);
    for (unsigned e = 0; e < model->engines; ++e) {
        SCOPED_TRACE(e);
        const auto blocks = NewBlocks(e);
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[0].address, 0x2000u);
        EXPECT_EQ(blocks[0].words.size(), 0xFFFCu / 4);
        EXPECT_EQ(blocks[1].address, 0x2000u + 0xFFFC);
        EXPECT_EQ(blocks[1].words.size(), 1u);
        for (std::uint32_t at : { 0u, 0x8000u, 0xFFF8u, 0xFFFCu })
            EXPECT_EQ(Board().MemoryWord(e, 0x2000 + at), WordAt(data, at)) << at;
        EXPECT_EQ(Board().EngineStray(e), 0u);
    }
}

// Lengths the engines cannot take whole, or that run past 4 GiB, are refused before
// any engine moves.
TEST_F(BoardMemory, RefusedLengthsAndAddresses)
{
    const struct {
        const char* what;
        std::uint32_t address;
        std::size_t bytes;
    } cases[] = {
        { "12 bytes", 0x100, 12 },
        { "4 bytes", 0x100, 4 },
        { "past 4 GiB", 0xFFFFFFF8, 16 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WriteMemory(c.address, Pattern(c.bytes)), ErrorOf(STATUS_UNSUCCESSFUL));
        for (unsigned e = 0; e < model->engines; ++e)
            EXPECT_TRUE(NewBlocks(e).empty());
    }
    EXPECT_EQ(WriteMemory(0xFFFFFFF0, Pattern(16)), ERROR_SUCCESS) << "the last 16 bytes of the space";
}

// An engine that never finishes its block: the waited write gives up at 10 s and
// fails; once the engine works again the next write does too. Each engine in turn.
TEST_F(BoardMemory, SilentEngineFailsAtTenSecondsThenWorks)
{
    for (unsigned e = 0; e < model->engines; ++e) {
        SCOPED_TRACE(e);
        Board().HoldEngine(e, true);
        const std::int64_t before = clock.Now();
        EXPECT_EQ(WriteMemory(0x100, Pattern(64)), ErrorOf(STATUS_UNSUCCESSFUL));
        EXPECT_GE(clock.Now() - before, 10'000 * kMs);
        Board().HoldEngine(e, false);
        Advance(kMs);
        EXPECT_EQ(WriteMemory(0x400, Pattern(64)), ERROR_SUCCESS) << debug.Text();
        EXPECT_EQ(Board().MemoryWord(e, 0x400), WordAt(Pattern(64), 0));
    }
}

// A container's board-memory image: written on engine 0 in chunks, then started and
// done; the board's words around it. An image the board never finishes fails after
// its polls, with the failure words.
TEST_F(BoardMemory, ImageFromTheContainer)
{
    Close(device);
    device = Open();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    const auto image = drivertesting::Q3ImageEntry(*model, 0x10000, 0x10000);
    const std::vector<std::uint8_t> container
        = simchips::KpxBuilder().Add(drivertesting::Q3FpgaEntry(*model)).Add(image).Build();
    ASSERT_EQ(Call(device, Code(kLoadFirmware), container, none), ERROR_SUCCESS) << debug.Text();
    const auto blocks = Board().EngineBlocks(0);
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_EQ(blocks[blocks.size() - 2].address, 0x10000u);
    EXPECT_EQ(blocks[blocks.size() - 2].words.size(), 0xFFFCu / 4);
    EXPECT_EQ(blocks.back().words.size(), 1u);
    EXPECT_EQ(Board().MemoryWord(0, 0x10000 + 0xFFFC), WordAt(image.payload, 0xFFFC));
    EXPECT_EQ(Board().ImageStarts().back(), 1u);
    const auto controls = Board().ControlWrites(0);
    ASSERT_GE(controls.size(), 2u);
    EXPECT_EQ(controls[controls.size() - 2], Q3_CONTROL_IMAGE_DONE);
    EXPECT_EQ(controls.back(), Q3_CONTROL_RUN);

    Close(device);
    device = Open();
    Board().SetImageSilent(true);
    const std::int64_t before = clock.Now();
    EXPECT_EQ(Call(device, Code(kLoadFirmware), container, none), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_GE(clock.Now() - before, 501 * kMs) << "501 polls a millisecond apart";
    const auto failed = Board().ControlWrites(0);
    EXPECT_EQ(failed[failed.size() - 2], Q3_CONTROL_HALT);
    EXPECT_EQ(failed.back(), Q3_CONTROL_IMAGE_FAILED);
}

} // namespace
} // namespace q3::test
