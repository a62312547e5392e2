// The family's requests over its windows and its engine, on both modules: 0xC06 in
// pieces with only the last waited for, a dead engine's 10 s bound, two writers in turn;
// 0x80C's and the register blocks' window tables; the FIFO list; the 1-Wire id; 0x80F
// to channels without a queue; 0x803's handle as each module takes it.
#include "RnFixture.h"

#include <chips/BlockWriteRegisters.h>
#include <simchips/OneWireRom.h>
#include <win32/Sync.h>

#include <thread>

namespace rn::test {
namespace {

class Requests : public RnTest {
protected:
    void SetUp() override
    {
        board = &Plug();
        Load();
        ASSERT_TRUE(drivertesting::ConfigureRundelNovikFpga(*board));
        // The board's line as the FPGA load leaves it (the engine's done reaches the host).
        std::uint32_t enables = regblock::RB_INT_PCI_ENABLE | regblock::RB_INT_BOARD_ENABLE;
        ASSERT_TRUE(board->BridgeWindow().Write(regblock::RB_REG_INTERRUPT, 4, enables));
        device = Open(0);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
    }
    DWORD BoardWrite(std::uint32_t offset, std::vector<std::uint8_t> data)
    {
        return Call(device, kCodeBoardWrite, LayoutBytes(OffsetIn { offset }), data);
    }

    simrn::RundelNovikBoard* board = nullptr;
    HANDLE device = INVALID_HANDLE_VALUE;
};

TEST_P(Requests, ABoardWriteGoesInPiecesOf0xFFFC)
{
    std::vector<std::uint8_t> data(0x20000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_EQ(BoardWrite(0x100, data), ERROR_SUCCESS);
    const auto blocks = board->EngineBlocks();
    ASSERT_EQ(blocks.size(), 3u) << "the last waited for, the others before it";
    const std::uint32_t base = RN_BOARD_MEMORY_BASE + 0x100;
    EXPECT_EQ(blocks[0].address, base);
    EXPECT_EQ(blocks[0].words.size() * 4, 0xFFFCu);
    EXPECT_EQ(blocks[1].address, base + 0xFFFC);
    EXPECT_EQ(blocks[1].words.size() * 4, 0xFFFCu);
    EXPECT_EQ(blocks[2].address, base + 2 * 0xFFFC);
    EXPECT_EQ(blocks[2].words.size() * 4, 8u);
    std::uint32_t last = 0;
    std::memcpy(&last, data.data() + data.size() - 4, 4);
    EXPECT_EQ(board->MemoryWord(base + 0x20000 - 4), last);
    EXPECT_EQ(board->EngineStray(), 0u);
}

// A length that is no whole number of words is the rule's refusal; nothing is a
// success at once; an offset whose end leaves the 4 MiB fails, also where 32 bits
// would wrap; nothing reaches the engine.
TEST_P(Requests, BoardWriteRefusalsReachNoEngine)
{
    EXPECT_EQ(BoardWrite(0, std::vector<std::uint8_t>(6)), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_EQ(BoardWrite(0, {}), ERROR_SUCCESS);
    EXPECT_EQ(
        BoardWrite(RN_BOARD_MEMORY_SIZE - 4, std::vector<std::uint8_t>(8)), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_EQ(BoardWrite(0xFFFFFFFC, std::vector<std::uint8_t>(8)), ErrorOf(STATUS_UNSUCCESSFUL));
    std::vector<std::uint8_t> data(4);
    EXPECT_EQ(Call(device, kCodeBoardWrite, {}, data), ErrorOf(STATUS_UNSUCCESSFUL)) << "no offset";
    EXPECT_TRUE(board->EngineBlocks().empty());
    EXPECT_EQ(BoardWrite(RN_BOARD_MEMORY_SIZE - 4, std::vector<std::uint8_t>(4)), ERROR_SUCCESS)
        << "the last word";
}

// An engine that never finishes: the waited piece gives up after 10 s, and the late
// finish touches neither the caller's event nor its data (ASan watches the latter).
TEST_P(Requests, AWriteTheEngineNeverFinishesFailsAfterTenSeconds)
{
    board->HoldEngine(true);
    const std::int64_t before = clock.Now();
    EXPECT_EQ(BoardWrite(0, std::vector<std::uint8_t>(16, 0xAB)), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_GE(clock.Now() - before, 10'000'000'000LL);
    board->HoldEngine(false);
    for (int i = 0; i < 10; ++i)
        kernel::AdvanceBy(bwe::BWE_TRANSFER_TIME_NS);
    EXPECT_EQ(BoardWrite(0x40, std::vector<std::uint8_t>(4, 0xCD)), ERROR_SUCCESS) << "the engine moved on";
    EXPECT_EQ(board->MemoryWord(RN_BOARD_MEMORY_BASE + 0x40), 0xCDCDCDCDu);
}

// 0x80C: a word offset with four bytes inside window 1.
TEST_P(Requests, ARegisterReadStaysInsideItsWindow)
{
    struct Case {
        std::uint32_t offset;
        bool served;
    };
    const Case cases[] = { { 0x7000, true }, { 0x3FFFC, true }, { 0x40000, false }, { 0x7002, false },
        { 0xFFFFFFFC, false } };
    ASSERT_TRUE(board->RegisterWindow().Write(RN_REG_IDLE_HEAD, 4, 0x1234));
    for (const Case& c : cases) {
        std::vector<std::uint8_t> out(4, 0xCC);
        EXPECT_EQ(Call(device, Code(kReadRegister), LayoutBytes(OffsetIn { c.offset }), out),
            c.served ? ERROR_SUCCESS : ErrorOf(STATUS_UNSUCCESSFUL))
            << std::hex << c.offset;
        if (c.offset == RN_REG_IDLE_HEAD) {
            EXPECT_EQ(WordOf(out), 0x1234u);
        }
    }
}

// 0xC0E and 0xC0F: window 1 below 0x40000, window 2 from 0x40000000, nothing across or
// where the sum would wrap in 32 bits; words go to and come from consecutive registers
// (the framework's register block).
TEST_P(Requests, RegisterBlocksFollowTheWindowTable)
{
    struct Case {
        std::uint32_t offset;
        std::uint32_t length;
        bool served;
    };
    const Case cases[] = { { 0x3FFF8, 8, true }, { 0x3FFFC, 8, false }, { 0x40000000, 0x40000, true },
        { 0x40000000 - 4, 8, false }, { 0x4003FFFC, 8, false }, { 0xFFFFFFFC, 8, false } };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> data(c.length);
        const DWORD expected = c.served ? ERROR_SUCCESS : ErrorOf(STATUS_UNSUCCESSFUL);
        EXPECT_EQ(Call(device, Code(kReadRegisterBlock), LayoutBytes(OffsetIn { c.offset }), data), expected)
            << std::hex << c.offset << "+" << c.length;
    }
    // The data ride in the output buffer: a direct request carries them to the driver.
    std::vector<std::uint8_t> words = Words({ 0xA0, 0xA1 });
    ASSERT_EQ(Call(device, Code(kWriteRegisterBlock, kMethodInDirect),
                  LayoutBytes(OffsetIn { RN_REG_IDLE_HEAD }), words),
        ERROR_SUCCESS);
    std::vector<std::uint8_t> read(4);
    ASSERT_EQ(Call(device, Code(kReadRegisterBlock), LayoutBytes(OffsetIn { RN_REG_IDLE_HEAD }), read),
        ERROR_SUCCESS);
    EXPECT_EQ(WordOf(read), 0xA0u) << "consecutive registers: the second word went to the next one";
}

// 0xC00: the words in order into the FIFO, then one read of the channel status.
TEST_P(Requests, AFifoListWritesEveryWordThenReadsTheStatusOnce)
{
    board->RegisterWindow().EnableLog(true);
    std::vector<std::uint8_t> words = Words({ 0x11, 0x22, 0x33 });
    ASSERT_EQ(Call(device, Code(kWriteRegisterList, kMethodInDirect), {}, words), ERROR_SUCCESS);
    EXPECT_EQ(board->FifoWords(), (std::vector<std::uint32_t> { 0x11, 0x22, 0x33 }));
    std::vector<std::string> accesses;
    for (const simpci::Access& a : board->RegisterWindow().Log())
        accesses.push_back(std::string(a.kind == simpci::Access::Kind::Read ? "r " : "w ") + a.name);
    EXPECT_EQ(accesses, (std::vector<std::string> { "w FIFO", "w FIFO", "w FIFO", "r CHANNEL_CONTROL" }));
    std::vector<std::uint8_t> odd(6), none;
    EXPECT_EQ(Call(device, Code(kWriteRegisterList, kMethodInDirect), {}, odd), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_EQ(
        Call(device, Code(kWriteRegisterList, kMethodInDirect), {}, none), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_EQ(board->FifoWords().size(), 3u);
}

// 0x800 reads the board's 1-Wire ROM; no part or a bad CRC fails after its tries.
TEST_P(Requests, TheBoardIdIsTheRomsCode)
{
    std::uint64_t code = 0;
    board->WithRom([&](simchips::OneWireRom& rom) { code = rom.Code(); });
    std::vector<std::uint8_t> out(8);
    ASSERT_EQ(Call(device, Code(kReadBoardId), {}, out), ERROR_SUCCESS);
    std::uint64_t id = 0;
    std::memcpy(&id, out.data(), 8);
    EXPECT_EQ(id, code);
    for (auto knob : { &simchips::OneWireRom::SetAbsent, &simchips::OneWireRom::SetCorrupt }) {
        board->WithRom([&](simchips::OneWireRom& rom) {
            rom.SetAbsent(false);
            rom.SetCorrupt(false);
            (rom.*knob)(true);
        });
        EXPECT_EQ(Call(device, Code(kReadBoardId), {}, out), ErrorOf(STATUS_UNSUCCESSFUL));
    }
}

// 0x80F operation 0 with mask 5: channels 0 and 2 have no queue, so every queue gets
// {signal, 2, channel} for those two only. 0x803 takes each module's handle size.
TEST_P(Requests, APostToChannelsWithoutAQueueReachesEveryQueue)
{
    HANDLE events[2]
        = { CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr) };
    std::uint32_t queues[2] = {};
    for (int q = 0; q < 2; ++q) {
        const auto handle = reinterpret_cast<std::uint64_t>(events[q]);
        ASSERT_LE(handle, 0xFFFFFFFFull) << "user handles fit in 32 bits";
        std::vector<std::uint8_t> in = Row().eventHandleBytes == 4
            ? LayoutBytes(RegisterEvent32In { static_cast<std::uint32_t>(handle) })
            : LayoutBytes(RegisterEventIn { handle });
        std::vector<std::uint8_t> out(4);
        ASSERT_EQ(Call(device, Code(kRegisterEvent), in, out), ERROR_SUCCESS);
        queues[q] = WordOf(out);
        std::vector<std::uint8_t> shortIn(in.size() - 1);
        EXPECT_EQ(Call(device, Code(kRegisterEvent), shortIn, out), ErrorOf(STATUS_UNSUCCESSFUL));
    }
    const PostSignalIn post { 0, 9, 7, 5, 5 };
    std::vector<std::uint8_t> none;
    ASSERT_EQ(Call(device, Code(kPostSignal), LayoutBytes(post), none), ERROR_SUCCESS);
    for (std::uint32_t queue : queues) {
        std::vector<std::uint32_t> got;
        for (;;) {
            std::vector<std::uint8_t> record(12);
            ASSERT_EQ(Call(device, Code(kPopSignal), LayoutBytes(IndexIn { queue }), record), ERROR_SUCCESS);
            if (WordOf(record, 0) == 0xFFFFFFFF)
                break;
            for (int w = 0; w < 3; ++w)
                got.push_back(WordOf(record, w));
        }
        EXPECT_EQ(got, (std::vector<std::uint32_t> { 9, 2, 0, 9, 2, 2 })) << "queue " << queue;
    }
    for (HANDLE event : events)
        CloseHandle(event);
}

RN_MODULE_TESTS(Requests);

} // namespace
} // namespace rn::test
