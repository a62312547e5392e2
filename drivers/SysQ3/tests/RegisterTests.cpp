// The register requests of a configured Q3 board: one register or a local-bus word
// (0x80C), local-bus lists and register-write blocks (0xC00), the PCI identity (0x814)
// and the length rules in front of them.
#include "Q3Fixture.h"

#include <simchips/OneWireRom.h>
#include <simchips/SerialEeprom.h>

namespace q3::test {
namespace {

using namespace lumaproto;

constexpr std::int64_t kMs = 1'000'000;

class Registers : public Q3Test {
protected:
    void SetUp() override
    {
        device = StartConfigured();
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
    }
    simq3::Q3Board& Board() { return *boards[0]; }
    DWORD ReadRegister(std::uint32_t address, std::uint32_t* value)
    {
        std::vector<std::uint8_t> out(4);
        const DWORD result = Call(device, Code(kReadRegister), Words({ address }), out);
        *value = WordOf(out);
        return result;
    }
    HANDLE device = INVALID_HANDLE_VALUE;
};

// A register of the board window, inside it and on a word boundary; anything else
// below 0x1000000 is refused rather than read past the window.
TEST_F(Registers, ReadsStayInsideTheBoardWindow)
{
    std::uint32_t value = 0;
    ASSERT_TRUE(Board().RegisterWindow()->Write(Q3_REG_SCRATCH, 4, 0xA5A5F00D));
    const struct {
        const char* what;
        std::uint32_t address;
        bool served;
    } cases[] = {
        { "the scratch register", static_cast<std::uint32_t>(Q3_REG_SCRATCH), true },
        { "the window's last word", 0x7FFFC, true },
        { "the first word past the window", 0x80000, false },
        { "the top of the range", 0xFFFFFC, false },
        { "a word off its boundary", static_cast<std::uint32_t>(Q3_REG_SCRATCH) + 1, false },
        { "no route", 0x02000000, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadRegister(c.address, &value), c.served ? ERROR_SUCCESS : ErrorOf(STATUS_UNSUCCESSFUL));
        if (c.address == Q3_REG_SCRATCH) {
            EXPECT_EQ(value, 0xA5A5F00Du);
        }
    }
}

// 0xF1000010 sends the local-bus word 0x1000 and answers the controller's 16 bits.
TEST_F(Registers, LocalBusReadSendsTheShiftedWord)
{
    Board().SetLocalBusWord(0x1000, 0xBEEF);
    std::uint32_t value = 0;
    ASSERT_EQ(ReadRegister(0xF1000010, &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 0xBEEFu);
    EXPECT_EQ(Board().LocalBusWords().back(), 0x1000u);
}

// A silent controller: STATUS_IO_TIMEOUT after 10 s (not the request word as an
// answer), and the mailbox is idle for the next read.
TEST_F(Registers, SilentMailboxTimesOutThenWorks)
{
    Board().SetMailboxSilent(true);
    const std::int64_t before = clock.Now();
    std::uint32_t value = 0;
    EXPECT_EQ(ReadRegister(0xF1000010, &value), ErrorOf(STATUS_IO_TIMEOUT));
    EXPECT_GE(clock.Now() - before, 10'000 * kMs);
    EXPECT_EQ(Call(device, Code(kWriteRegisterList), Words({ Q3_LOCAL_BUS_LIST, 0x55, 0x66 }), none),
        ErrorOf(STATUS_IO_TIMEOUT))
        << "a list stops at the word nobody took";

    Board().SetMailboxSilent(false);
    Board().SetLocalBusWord(0x2000, 0x1234);
    ASSERT_EQ(ReadRegister(0xF1000020, &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 0x1234u);
}

// 0xC00 by its first word: a local-bus list, block 0 or (two engines) block 1; an
// unknown identifier, a bare one, a block whose done never comes: failures.
TEST_F(Registers, RegisterListsByBlockIdentifier)
{
    const std::size_t before = Board().LocalBusWords().size();
    ASSERT_EQ(Call(device, Code(kWriteRegisterList), Words({ Q3_LOCAL_BUS_LIST, 0x11, 0x22 }), none),
        ERROR_SUCCESS);
    const std::vector<std::uint32_t> words = Board().LocalBusWords();
    ASSERT_EQ(words.size(), before + 2);
    EXPECT_EQ(words[before], 0x11u);
    EXPECT_EQ(words[before + 1], 0x22u);

    EXPECT_EQ(Call(device, Code(kWriteRegisterList), Words({ Q3_BLOCK_ID0, 0xA, 0xB }), none), ERROR_SUCCESS);
    EXPECT_EQ(Board().BlockWords(0), (std::vector<std::uint32_t> { 0xA, 0xB }));
    EXPECT_EQ(Call(device, Code(kWriteRegisterList), Words({ Q3_BLOCK_ID1, 0xC }), none), ERROR_SUCCESS);
    EXPECT_EQ(Board().BlockWords(1), (std::vector<std::uint32_t> { 0xC }));

    const struct {
        const char* what;
        std::vector<std::uint8_t> in;
    } refused[] = {
        { "an unknown identifier", Words({ 0x0E700002, 1 }) },
        { "the identifier alone", Words({ Q3_BLOCK_ID0 }) },
        { "not whole words", { 1, 0, 0x70, 0x0E, 5 } },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(Call(device, Code(kWriteRegisterList), c.in, none), ERROR_SUCCESS);
    }

    Board().SetBlockNeverDone(true);
    EXPECT_EQ(Call(device, Code(kWriteRegisterList), Words({ Q3_BLOCK_ID0, 1 }), none),
        ErrorOf(STATUS_UNSUCCESSFUL))
        << "a block whose done never came";
}

// 0x814: the four ids, the fifth word zero; a short output is refused.
TEST_F(Registers, PciIdentity)
{
    std::vector<std::uint8_t> out(20, 0xEE);
    ASSERT_EQ(Call(device, Code(kGetPciIds), {}, out), ERROR_SUCCESS);
    EXPECT_EQ(WordOf(out, 0), model->vendorId);
    EXPECT_EQ(WordOf(out, 1), model->deviceId);
    EXPECT_EQ(WordOf(out, 2), model->subsystemVendorId);
    EXPECT_EQ(WordOf(out, 3), model->subsystemId);
    EXPECT_EQ(WordOf(out, 4), 0u);
    std::vector<std::uint8_t> shortOut(16);
    EXPECT_EQ(Call(device, Code(kGetPciIds), {}, shortOut), ErrorOf(STATUS_UNSUCCESSFUL));
}

// The family's length rules, one word short of each, and functions beyond the tables.
TEST_F(Registers, LengthRulesRefuseShortRequests)
{
    std::uint32_t two = 2;
    std::vector<std::uint8_t> setup(52);
    std::memcpy(setup.data() + 40, &two, 4);
    const struct {
        const char* what;
        std::uint32_t code;
        std::vector<std::uint8_t> in;
        std::size_t out;
        NTSTATUS status;
    } cases[] = {
        { "0x807 with 28 bytes", Code(kChannelBuffers), std::vector<std::uint8_t>(28), 16,
            STATUS_UNSUCCESSFUL },
        { "0x806 with 12 bytes", Code(kSurfaceStatus), std::vector<std::uint8_t>(12), 4,
            STATUS_UNSUCCESSFUL },
        { "0xC10 with 4 bytes out", Code(kGetPciLocation), {}, 4, STATUS_UNSUCCESSFUL },
        { "0x820 with no output", Code(kQueryMapRegisters), {}, 0, STATUS_INVALID_PARAMETER },
        { "0xC03 with two programs in 52 bytes", Code(kChannelSetup), setup, 0, STATUS_UNSUCCESSFUL },
        { "0x81F with 4 bytes", Code(kAllocKernelBuffer), Words({ 4096 }), 16, STATUS_INVALID_PARAMETER },
        { "0x80C with 3 bytes", Code(kReadRegister), { 0, 0, 0 }, 4, STATUS_UNSUCCESSFUL },
        { "0xC06 without an address", Code(kBoardWrite), {}, 8, STATUS_UNSUCCESSFUL },
        { "function 0x821", 0x220000 + 0x821 * 4, {}, 0, STATUS_INVALID_PARAMETER },
        { "function 0xC1B", 0x220000 + 0xC1B * 4, {}, 0, STATUS_INVALID_PARAMETER },
        { "0xC04", Code(kUnsupported4), {}, 0, STATUS_UNSUCCESSFUL },
        { "0xC12", Code(kSelectProgramKind), {}, 0, STATUS_UNSUCCESSFUL },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> out(c.out);
        EXPECT_EQ(Call(device, c.code, c.in, out), ErrorOf(c.status));
    }
}

// The silicon id from the 1-Wire ROM at 0x1000 of the board window, and the EEPROM on
// the bridge's pin port, as the framework's requests read them.
class Chips : public Q3Test { };

TEST_F(Chips, BoardIdAndEeprom)
{
    simq3::Q3Board& board = Plug();
    board.WithEeprom([](simchips::SerialEeprom& part) { part.SetWord(2, 0xBEEF); });
    Load();
    HANDLE device = Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    ASSERT_EQ(Call(device, Code(kLoadFirmware), drivertesting::Q3Container(*model), none), ERROR_SUCCESS);

    std::uint64_t code = 0;
    board.WithRom([&](simchips::OneWireRom& rom) { code = rom.Code(); });
    std::vector<std::uint8_t> id(8);
    ASSERT_EQ(Call(device, Code(kReadBoardId), {}, id), ERROR_SUCCESS);
    std::uint64_t answered = 0;
    std::memcpy(&answered, id.data(), sizeof answered);
    EXPECT_EQ(answered, code);

    std::vector<std::uint8_t> bytes(2);
    ASSERT_EQ(Call(device, kCodeReadEeprom, Words({ 4 }), bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t> { 0xEF, 0xBE }));
}

} // namespace
} // namespace q3::test
