// The configuration EEPROM requests of the framework's board device on a test board
// carrying the Microwire part: the image read once, byte ranges checked in 64 bits,
// writes through to exactly the words they touch, and a part that misbehaves; and the
// silicon id read from the same board's 1-Wire ROM.
#include "FrameworkFixture.h"

#include <chips/SerialEepromRegisters.h>
#include <lumaproto/BoardProtocol.h>
#include <simchips/SerialEepromTestBoard.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace framework::test {
namespace {

using namespace lumaproto;
using namespace seeprom;

std::uint16_t Pattern(std::uint32_t word)
{
    return static_cast<std::uint16_t>(0x5A00 ^ (word * 0x0101 + 7));
}

class Eeprom : public ::testing::Test {
protected:
    void SetUp() override
    {
        board.WithEeprom([](simchips::SerialEeprom& part) {
            for (std::uint32_t w = 0; w < SEEPROM_WORDS; ++w)
                part.SetWord(w, Pattern(w));
        });
        LoadTestDriverOver(bus, host, board, device);
    }
    void TearDown() override
    {
        CloseHandle(device);
        host.Unload("fwtest");
    }

    static DWORD ErrorOf(NTSTATUS status) { return RtlNtStatusToDosError(status); }

    DWORD Read(std::uint32_t offset, std::vector<std::uint8_t>& out)
    {
        DWORD returned = 0;
        return DeviceIoControl(device, kCodeReadEeprom, &offset, sizeof offset, out.data(),
                   static_cast<DWORD>(out.size()), &returned, nullptr)
            ? ERROR_SUCCESS
            : GetLastError();
    }
    DWORD Write(std::uint32_t offset, std::vector<std::uint8_t> data)
    {
        DWORD returned = 0;
        return DeviceIoControl(device, kCodeWriteEeprom, &offset, sizeof offset, data.data(),
                   static_cast<DWORD>(data.size()), &returned, nullptr)
            ? ERROR_SUCCESS
            : GetLastError();
    }
    std::vector<std::string> Commands()
    {
        std::vector<std::string> commands;
        board.WithEeprom([&](simchips::SerialEeprom& part) { commands = part.Commands(); });
        return commands;
    }
    void ClearCommands()
    {
        board.WithEeprom([](simchips::SerialEeprom& part) { part.ClearCommands(); });
    }
    std::uint16_t PartWord(std::uint32_t address)
    {
        std::uint16_t word = 0;
        board.WithEeprom([&](simchips::SerialEeprom& part) { word = part.Word(address); });
        return word;
    }

    win32::VirtualClock clock;
    win32::ScopedClock scopedClock { clock };
    kernel::DebugCapture debug;
    simchips::SerialEepromTestBoard board;
    simpci::Bus bus;
    kernel::KernelHost host;
    HANDLE device = INVALID_HANDLE_VALUE;
};

TEST_F(Eeprom, TheImageIsReadFromThePartOnceLowByteFirst)
{
    std::vector<std::uint8_t> all(SEEPROM_BYTES);
    ASSERT_EQ(Read(0, all), ERROR_SUCCESS);
    for (std::uint32_t w = 0; w < SEEPROM_WORDS; ++w) {
        ASSERT_EQ(all[2 * w], Pattern(w) & 0xFF) << "word " << w;
        ASSERT_EQ(all[2 * w + 1], Pattern(w) >> 8) << "word " << w;
    }
    std::vector<std::uint8_t> some(3);
    ASSERT_EQ(Read(5, some), ERROR_SUCCESS);
    EXPECT_EQ(some, (std::vector<std::uint8_t>(all.begin() + 5, all.begin() + 8)));
    EXPECT_EQ(Commands(), (std::vector<std::string> { "READ 0" })) << "the second read used the image";
}

// Ranges are checked before the part is touched, with offset + length in 64 bits.
TEST_F(Eeprom, RangesOutsideThePartFailBeforeAnyAccess)
{
    struct Case {
        std::uint32_t offset;
        std::size_t length;
        bool fits;
    };
    const Case cases[] = {
        { 0, SEEPROM_BYTES, true }, { SEEPROM_BYTES - 1, 1, true }, { SEEPROM_BYTES, 0, true },
        { SEEPROM_BYTES, 1, false }, { 1, SEEPROM_BYTES, false },
        { 0xFFFFFFFF, 2, false }, // wraps to 1 in 32 bits
        { 0xFFFFFE00, SEEPROM_BYTES, false }, // wraps to 0
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> buffer(c.length, 0xEE);
        const DWORD expected = c.fits ? ERROR_SUCCESS : ErrorOf(STATUS_UNSUCCESSFUL);
        EXPECT_EQ(Read(c.offset, buffer), expected) << "read at " << c.offset << " of " << c.length;
        if (!c.fits) {
            EXPECT_EQ(Write(c.offset, buffer), expected) << "write at " << c.offset << " of " << c.length;
        }
    }
    for (const std::string& command : Commands())
        EXPECT_EQ(command, "READ 0") << "only the image's read reached the part";
}

// A write rewrites the whole words that hold its bytes, and only those.
TEST_F(Eeprom, AWriteRewritesTheWordsItTouches)
{
    struct Case {
        std::uint32_t offset;
        std::vector<std::uint8_t> data;
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        { 3, { 0x11 }, { "EWEN", "WRITE 1", "EWDS" } },
        { 3, { 0x21, 0x22 }, { "EWEN", "WRITE 1", "WRITE 2", "EWDS" } },
        { 4, { 0x31, 0x32 }, { "EWEN", "WRITE 2", "EWDS" } },
        { 4, { 0x41 }, { "EWEN", "WRITE 2", "EWDS" } },
        { 510, { 0x51, 0x52 }, { "EWEN", "WRITE 255", "EWDS" } },
        { 7, {}, {} },
    };
    std::vector<std::uint8_t> image(SEEPROM_BYTES);
    ASSERT_EQ(Read(0, image), ERROR_SUCCESS);
    for (const Case& c : cases) {
        ClearCommands();
        ASSERT_EQ(Write(c.offset, c.data), ERROR_SUCCESS) << "at " << c.offset;
        EXPECT_EQ(Commands(), c.commands) << "at " << c.offset << " of " << c.data.size();
        std::copy(c.data.begin(), c.data.end(), image.begin() + c.offset);
        std::vector<std::uint8_t> now(SEEPROM_BYTES);
        ASSERT_EQ(Read(0, now), ERROR_SUCCESS);
        EXPECT_EQ(now, image) << "the image after a write at " << c.offset;
        for (std::uint32_t w = 0; w < SEEPROM_WORDS; ++w)
            ASSERT_EQ(PartWord(w), image[2 * w] | image[2 * w + 1] << 8) << "part word " << w;
    }
}

// A part that does not answer its dummy 0 leaves no image: the next request reads
// it again.
TEST_F(Eeprom, APartWithoutItsDummyZeroLeavesNoImage)
{
    board.WithEeprom([](simchips::SerialEeprom& part) { part.SetNoDummyZero(true); });
    std::vector<std::uint8_t> some(2);
    EXPECT_EQ(Read(0, some), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_EQ(Write(0, some), ErrorOf(STATUS_UNSUCCESSFUL));
    board.WithEeprom([](simchips::SerialEeprom& part) { part.SetNoDummyZero(false); });
    ASSERT_EQ(Read(2, some), ERROR_SUCCESS);
    EXPECT_EQ(some,
        (std::vector<std::uint8_t> {
            static_cast<std::uint8_t>(Pattern(1)), static_cast<std::uint8_t>(Pattern(1) >> 8) }));
    EXPECT_EQ(Commands(), (std::vector<std::string> { "READ 0", "READ 0", "READ 0" }));
}

// A part that never reports ready fails the write after its polls; the image is
// dropped, so what is read afterwards is what the part holds (the first word written,
// the second never sent), not the bytes the request asked for.
TEST_F(Eeprom, AWriteThePartNeverFinishesFailsAndReadsGiveThePartsBytes)
{
    std::vector<std::uint8_t> before(4);
    ASSERT_EQ(Read(0, before), ERROR_SUCCESS);
    board.WithEeprom([](simchips::SerialEeprom& part) { part.SetNeverReady(true); });
    EXPECT_EQ(Write(0, { 0x01, 0x02, 0x03, 0x04 }), ErrorOf(STATUS_UNSUCCESSFUL));
    board.WithEeprom([](simchips::SerialEeprom& part) { part.SetNeverReady(false); });
    std::vector<std::uint8_t> after(4);
    ASSERT_EQ(Read(0, after), ERROR_SUCCESS);
    EXPECT_EQ(after, (std::vector<std::uint8_t> { 0x01, 0x02, before[2], before[3] }));
}

using BoardId = Eeprom;

TEST_F(BoardId, TheRequestAnswersTheRomsCode)
{
    std::uint64_t code = 0;
    board.WithRom([&](simchips::OneWireRom& rom) { code = rom.Code(); });
    std::uint8_t out[12] = {};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(device, Code(kReadBoardId), nullptr, 0, out, sizeof out, &returned, nullptr))
        << GetLastError();
    std::uint64_t answered = 0;
    std::memcpy(&answered, out, sizeof answered);
    EXPECT_EQ(answered, code);
}

// No presence pulse, or a code whose CRC fails, on every one of the 10 tries.
TEST_F(BoardId, AnAbsentOrCorruptRomFailsAfterTenTries)
{
    for (bool absent : { true, false }) {
        board.WithRom([&](simchips::OneWireRom& rom) {
            rom.SetAbsent(absent);
            rom.SetCorrupt(!absent);
        });
        unsigned before = 0;
        board.WithRom([&](simchips::OneWireRom& rom) { before = rom.Resets(); });
        std::uint8_t out[8] = {};
        DWORD returned = 0;
        EXPECT_FALSE(
            DeviceIoControl(device, Code(kReadBoardId), nullptr, 0, out, sizeof out, &returned, nullptr));
        EXPECT_EQ(GetLastError(), ErrorOf(STATUS_UNSUCCESSFUL));
        unsigned after = 0;
        board.WithRom([&](simchips::OneWireRom& rom) { after = rom.Resets(); });
        EXPECT_EQ(after - before, absent ? 0u : 10u) << (absent ? "absent" : "corrupt");
    }
}

} // namespace
} // namespace framework::test
