// The serial EEPROM through 0x809 and 0x80A on the simulated part, on both modules:
// a round trip, the range table (whole words inside 256 bytes, refused before a pin
// moves), a part without its dummy 0, one bridge reset and one replayed bitstream per
// access, a reload the part refuses, and a read buffer the caller cannot write.
#include "RnFixture.h"

#include <sys/mman.h>

namespace rn::test {
namespace {

class Eeprom : public RnTest {
protected:
    void SetUp() override
    {
        board = &Plug();
        Load();
        device = Open(0);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        ASSERT_EQ(LoadBitstream(device), ERROR_SUCCESS);
    }
    DWORD ReadEeprom(std::uint32_t offset, std::vector<std::uint8_t>& data)
    {
        return Call(device, kCodeReadEeprom, LayoutBytes(OffsetIn { offset }), data);
    }
    DWORD WriteEeprom(std::uint32_t offset, std::vector<std::uint8_t> data)
    {
        return Call(device, kCodeWriteEeprom, LayoutBytes(OffsetIn { offset }), data);
    }
    unsigned Configurations()
    {
        unsigned n = 0;
        board->WithFpga([&](simchips::FpgaConfigPort& port) { n = port.Configurations(); });
        return n;
    }
    std::size_t Commands()
    {
        std::size_t n = 0;
        board->WithEeprom([&](simchips::SerialEeprom& part) { n = part.Commands().size(); });
        return n;
    }

    simrn::RundelNovikBoard* board = nullptr;
    HANDLE device = INVALID_HANDLE_VALUE;
};

TEST_P(Eeprom, WordsWrittenReadBackAndEachAccessResetsAndReloadsOnce)
{
    board->WithEeprom([](simchips::SerialEeprom& part) { part.SetWord(0x10, 0x3412); });
    std::vector<std::uint8_t> data(2);
    const unsigned resets = board->BridgeResets();
    const unsigned loads = Configurations();
    ASSERT_EQ(ReadEeprom(0x20, data), ERROR_SUCCESS);
    EXPECT_EQ(data, (std::vector<std::uint8_t> { 0x12, 0x34 }));
    // One begin (its reset) and one end (the reload, whose load resets once more).
    EXPECT_EQ(board->BridgeResets(), resets + 2);
    EXPECT_EQ(Configurations(), loads + 1) << "the stored bitstream replayed";
    EXPECT_TRUE(board->FpgaConfigured());

    ASSERT_EQ(WriteEeprom(0x40, { 0xA1, 0xB2, 0xC3, 0xD4 }), ERROR_SUCCESS);
    EXPECT_EQ(board->BridgeResets(), resets + 4);
    EXPECT_EQ(Configurations(), loads + 2);
    std::vector<std::uint8_t> back(4);
    ASSERT_EQ(ReadEeprom(0x40, back), ERROR_SUCCESS);
    EXPECT_EQ(back, (std::vector<std::uint8_t> { 0xA1, 0xB2, 0xC3, 0xD4 }));
    board->WithEeprom([](simchips::SerialEeprom& part) { EXPECT_EQ(part.Word(0x20), 0xB2A1); });
}

// Whole words inside the part, worked in 64 bits; a refused request moves no pin.
struct RangeCase {
    std::uint32_t offset;
    std::uint32_t length;
    bool fits;
};
const RangeCase kRanges[] = {
    { 250, 6, true }, { 252, 6, false }, { 0, 256, true }, { 0, 258, false },
    { 1, 2, false }, // an odd offset would shift every word
    { 2, 3, false }, // an odd length too
    { 0xFFFFFFFE, 4, false }, // wraps in 32 bits
};

TEST_P(Eeprom, TheRangeTableIsCheckedBeforeAPinMoves)
{
    for (const RangeCase& c : kRanges) {
        SCOPED_TRACE(testing::Message() << c.offset << " + " << c.length);
        const unsigned resets = board->BridgeResets();
        const std::size_t commands = Commands();
        std::vector<std::uint8_t> data(c.length);
        const DWORD expected = c.fits ? ERROR_SUCCESS : ErrorOf(STATUS_UNSUCCESSFUL);
        EXPECT_EQ(ReadEeprom(c.offset, data), expected);
        EXPECT_EQ(WriteEeprom(c.offset, data), expected);
        if (!c.fits) {
            EXPECT_EQ(board->BridgeResets(), resets);
            EXPECT_EQ(Commands(), commands);
        }
    }
    std::vector<std::uint8_t> data(2);
    std::vector<std::uint8_t> shortIn(3);
    EXPECT_EQ(Call(device, kCodeReadEeprom, shortIn, data), ErrorOf(STATUS_UNSUCCESSFUL)) << "the rule's";
}

TEST_P(Eeprom, APartWithoutItsDummyZeroFailsTheRead)
{
    board->WithEeprom([](simchips::SerialEeprom& part) { part.SetNoDummyZero(true); });
    std::vector<std::uint8_t> data(2);
    EXPECT_EQ(ReadEeprom(0, data), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_TRUE(board->FpgaConfigured()) << "the end still reloads the FPGA";
}

// The reload the access ends with fails: the access itself succeeded, the flag says
// the FPGA is blank, and the next 0x80E loads it instead of answering over nothing.
TEST_P(Eeprom, AReloadThePartRefusesClearsTheConfiguredFlag)
{
    board->WithFpga([](simchips::FpgaConfigPort& port) { port.SetNeverDone(true); });
    std::vector<std::uint8_t> data(2);
    EXPECT_EQ(ReadEeprom(0, data), ERROR_SUCCESS);
    EXPECT_FALSE(board->FpgaConfigured());
    EXPECT_EQ(LinesStarting("NOVIK.SYS: FPGA not configured").size(), 1u);
    board->WithFpga([](simchips::FpgaConfigPort& port) { port.SetNeverDone(false); });
    const unsigned loads = Configurations();
    ASSERT_EQ(LoadBitstream(device), ERROR_SUCCESS);
    EXPECT_EQ(Configurations(), loads + 1) << "loaded, not answered at once";
    EXPECT_TRUE(board->FpgaConfigured());
}

// 0x80A's buffer comes locked for reading; the driver stores into it only once it is
// locked for writing, and a buffer the caller may not write fails before a pin moves.
TEST_P(Eeprom, AReadIntoABufferTheCallerCannotWriteFails)
{
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    const unsigned resets = board->BridgeResets();
    const OffsetIn in { 0 };
    EXPECT_NE(CallRaw(device, kCodeReadEeprom, &in, sizeof in, page, 8), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(board->BridgeResets(), resets);
    munmap(page, 4096);
}

RN_MODULE_TESTS(Eeprom);

} // namespace
} // namespace rn::test
