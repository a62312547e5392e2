// The request engine of the framework's board device on a test board carrying the
// block-write engine, in each protocol of the engine's table: blocks written through
// the mailbox one at a time by the DPC, a block queued behind another started by the
// DPC, data copied when nobody waits.
#include "FrameworkFixture.h"

#include "drivers/FrameworkTestProtocol.h"

#include <chips/BlockWriteRegisters.h>
#include <lumaproto/BoardProtocol.h>
#include <simchips/BlockWriterTestBoard.h>

#include <cstdint>
#include <string>
#include <vector>

namespace framework::test {
namespace {

using namespace lumaproto;

class RequestEngine : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override { LoadTestDriverOver(bus, host, board, device); }
    void TearDown() override
    {
        CloseHandle(device);
        host.Unload("fwtest");
    }

    DWORD Write(std::uint32_t address, bool wait, const std::vector<std::uint32_t>& words)
    {
        std::vector<std::uint32_t> in = { address, wait ? 1u : 0u };
        in.insert(in.end(), words.begin(), words.end());
        DWORD returned = 0;
        return DeviceIoControl(device, Code(kFwTestBlockWrite), in.data(), static_cast<DWORD>(in.size() * 4),
                   nullptr, 0, &returned, nullptr)
            ? ERROR_SUCCESS
            : GetLastError();
    }

    win32::VirtualClock clock;
    win32::ScopedClock scopedClock { clock };
    kernel::DebugCapture debug;
    simchips::BlockWriterTestBoard board { GetParam() };
    simpci::Bus bus;
    kernel::KernelHost host;
    HANDLE device = INVALID_HANDLE_VALUE;
};

TEST_P(RequestEngine, AWaitingBlockWriteReturnsOnceTheEngineWroteIt)
{
    ASSERT_EQ(Write(0x100, true, { 1, 2, 3, 4 }), ERROR_SUCCESS);
    const auto blocks = board.Blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].address, 0x100u);
    EXPECT_EQ(blocks[0].words, (std::vector<std::uint32_t> { 1, 2, 3, 4 }));
    EXPECT_EQ(board.Stray(), 0u);
}

// The second block waits in the mailbox while the first runs; the engine's DPC starts
// it once the first completed, and its words are the request's own copy (the caller's
// buffer is gone by then).
TEST_P(RequestEngine, ABlockQueuedBehindAnotherIsStartedByTheDpc)
{
    ASSERT_EQ(Write(0x0, false, { 0xA1, 0xA2 }), ERROR_SUCCESS);
    ASSERT_EQ(Write(0x40, false, { 0xB1, 0xB2, 0xB3 }), ERROR_SUCCESS);
    EXPECT_TRUE(board.Blocks().empty()) << "nothing runs before the DPC";
    for (int i = 0; i < 10 && board.Blocks().size() < 2; ++i)
        kernel::AdvanceBy(bwe::BWE_TRANSFER_TIME_NS);
    const auto blocks = board.Blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].words, (std::vector<std::uint32_t> { 0xA1, 0xA2 }));
    EXPECT_EQ(blocks[1].address, 0x40u);
    EXPECT_EQ(blocks[1].words, (std::vector<std::uint32_t> { 0xB1, 0xB2, 0xB3 }));
    ASSERT_EQ(Write(0x80, true, { 0xC1 }), ERROR_SUCCESS) << "the engine went idle and starts again";
    EXPECT_EQ(board.Blocks().size(), 3u);
    EXPECT_EQ(board.Stray(), 0u);
}

// A third block finds the mailbox taken and waits for it (less than its 10 s): the
// engine moves on meanwhile and frees it.
TEST_P(RequestEngine, AThirdBlockWaitsForTheMailboxAndGetsThrough)
{
    ASSERT_EQ(Write(0x0, false, { 1 }), ERROR_SUCCESS); // current
    ASSERT_EQ(Write(0x10, false, { 2 }), ERROR_SUCCESS); // in the mailbox
    const std::int64_t before = clock.Now();
    ASSERT_EQ(Write(0x20, false, { 3 }), ERROR_SUCCESS);
    EXPECT_LT(clock.Now() - before, 10'000'000'000LL);
    for (int i = 0; i < 10 && board.Blocks().size() < 3; ++i)
        kernel::AdvanceBy(bwe::BWE_TRANSFER_TIME_NS);
    EXPECT_EQ(board.Blocks().size(), 3u);
}

// A part that never reports done: a waited block gives up after 10 s with a time-out,
// and the engine, when the part comes back, drops a block whose waiter went before it
// ran (its data was the waiter's) and carries on with the next.
TEST_P(RequestEngine, AWaitedBlockTheEngineNeverFinishesTimesOut)
{
    board.HoldEngine(true);
    ASSERT_EQ(Write(0x0, false, { 0xA1 }), ERROR_SUCCESS); // runs, never done
    std::int64_t before = clock.Now();
    EXPECT_EQ(Write(0x40, true, { 0xB1, 0xB2 }), ERROR_SEM_TIMEOUT) << "queued behind, never ran";
    EXPECT_GE(clock.Now() - before, 10'000'000'000LL);
    board.HoldEngine(false);
    for (int i = 0; i < 10; ++i)
        kernel::AdvanceBy(bwe::BWE_TRANSFER_TIME_NS);
    ASSERT_EQ(Write(0x80, true, { 0xC1 }), ERROR_SUCCESS) << "the engine moved on";
    std::vector<std::uint32_t> addresses;
    for (const auto& block : board.Blocks())
        addresses.push_back(block.address);
    EXPECT_EQ(addresses, (std::vector<std::uint32_t> { 0x0, 0x80 }))
        << "the given-up block was never written";

    board.HoldEngine(true);
    before = clock.Now();
    EXPECT_EQ(Write(0xC0, true, { 0xD1 }), ERROR_SEM_TIMEOUT) << "ran, never done";
    EXPECT_GE(clock.Now() - before, 10'000'000'000LL);
    board.HoldEngine(false);
    for (int i = 0; i < 10; ++i)
        kernel::AdvanceBy(bwe::BWE_TRANSFER_TIME_NS);
    ASSERT_EQ(Write(0x100, true, { 0xE1 }), ERROR_SUCCESS)
        << "the late completion set no event of a caller gone";
    const auto blocks = board.Blocks();
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[2].address, 0xC0u);
    EXPECT_EQ(blocks[2].words, (std::vector<std::uint32_t> { 0xD1 }));
    EXPECT_EQ(board.Stray(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Protocols, RequestEngine, ::testing::Range(0u, bwe::BWE_PROTOCOL_COUNT),
    [](const ::testing::TestParamInfo<unsigned>& info) {
        return std::string(bwe::BWE_PROTOCOLS[info.param].name);
    });

} // namespace
} // namespace framework::test
