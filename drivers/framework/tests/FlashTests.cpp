// The flash requests on a test board whose PCI bridge carries the SPI NOR on pin port
// 1: the erase and program plans as the part saw them, data read back, ranges checked
// in 64 bits, and a part that did not take a change failing the request.
#include "FrameworkFixture.h"

#include <chips/SpiFlashRegisters.h>
#include <lumaproto/BoardProtocol.h>
#include <simchips/BridgeTestBoard.h>

#include <cstdint>
#include <string>
#include <vector>

namespace framework::test {
namespace {

using namespace lumaproto;
using namespace spiflash;
using simchips::BusBridgeModel;
using Lines = std::vector<std::string>;

// Sends program and read requests to the loaded test driver through DeviceIoControl and compares
// the outcome with what the simulated flash part holds and logged. The fixture plugs a board,
// loads the driver and opens its device before each test; a test then acts through Program and
// Read and looks at the part directly through WithFlash. The part's command log builds up during a
// test, so a test that checks several plans clears it between requests.
constexpr DWORD kCodeProgramFlash = Code(kProgramFlash, kMethodOutDirect);
constexpr DWORD kCodeReadFlash = Code(kReadFlash, kMethodInDirect);

// The i * 7 term alone repeats every 256 bytes, which would make all pages alike. Adding i >> 8
// shifts each page by one, so with seed 3 byte 0 is 3 and byte 256 is 4, and a page written to its
// neighbour's place shows up.
std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed)
{
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + seed + (i >> 8));
    return bytes;
}

class Flash : public ::testing::Test {
protected:
    void SetUp() override { Start(BusBridgeModel::Kind::PciBridge); }
    void Start(BusBridgeModel::Kind kind)
    {
        board = std::make_unique<simchips::BridgeTestBoard>(kind);
        LoadTestDriverOver(bus, host, *board, device);
    }
    // The handle is closed before the driver behind it is unloaded. One test also calls this
    // itself to change boards.
    void TearDown() override
    {
        CloseHandle(device);
        host.Unload("fwtest");
    }

    // DeviceIoControl reports a failed status as a Win32 error, so an expected NTSTATUS goes
    // through the same translation before it is compared.
    static DWORD ErrorOf(NTSTATUS status) { return RtlNtStatusToDosError(status); }
    // The address travels in the input buffer and the data to program in the output buffer. That
    // parameter is not const, hence the vector taken by value.
    DWORD Program(std::uint32_t address, std::vector<std::uint8_t> data)
    {
        DWORD returned = 0;
        return DeviceIoControl(device, kCodeProgramFlash, &address, sizeof address, data.data(),
                   static_cast<DWORD>(data.size()), &returned, nullptr)
            ? ERROR_SUCCESS
            : GetLastError();
    }
    // The size of `out` is the length asked for, so the caller sizes it before the call.
    DWORD Read(std::uint32_t address, std::vector<std::uint8_t>& out)
    {
        DWORD returned = 0;
        return DeviceIoControl(device, kCodeReadFlash, &address, sizeof address, out.data(),
                   static_cast<DWORD>(out.size()), &returned, nullptr)
            ? ERROR_SUCCESS
            : GetLastError();
    }
    // What changed the part, READs left out.
    Lines Changes()
    {
        // Holds the commands since the board was made or the log last cleared, in the order the
        // part logged them.
        Lines lines;
        board->WithFlash([&](simchips::SpiNorFlash& part) {
            for (const std::string& line : part.Commands())
                if (line.rfind("READ", 0) != 0)
                    lines.push_back(line);
        });
        return lines;
    }
    unsigned Errors()
    {
        unsigned errors = 0;
        board->WithFlash([&](simchips::SpiNorFlash& part) { errors = part.Errors(); });
        return errors;
    }
    // Copies from the model's memory without going through the driver, so a fault in the driver's
    // read path cannot hide one in programming. The range must lie inside the part, as nothing
    // checks it here.
    std::vector<std::uint8_t> PartBytes(std::uint32_t address, std::size_t n)
    {
        std::vector<std::uint8_t> bytes;
        board->WithFlash([&](simchips::SpiNorFlash& part) {
            bytes.assign(part.Contents().begin() + address, part.Contents().begin() + address + n);
        });
        return bytes;
    }

    win32::VirtualClock clock;
    win32::ScopedClock scopedClock { clock };
    kernel::DebugCapture debug;
    // Declared before the bus so that it is destroyed after it; the bus still refers to the
    // plugged board.
    std::unique_ptr<simchips::BridgeTestBoard> board;
    simpci::Bus bus;
    kernel::KernelHost host;
    HANDLE device = INVALID_HANDLE_VALUE;
};

TEST_F(Flash, OneByteErasesItsWholeSectorAndProgramsTheByte)
{
    // Zeroes three sectors, 0xF000 to 0x11FFF. Erased bytes read 0xFF, so the zeros left over show
    // exactly where the erase stopped.
    board->WithFlash([](simchips::SpiNorFlash& part) {
        std::fill(part.Contents().begin() + 0xF000, part.Contents().begin() + 0x12000, 0x00);
    });
    ASSERT_EQ(Program(0x10FFF, { 0x5A }), ERROR_SUCCESS);
    EXPECT_EQ(Changes(), (Lines { "WREN", "SE 0x010000", "WREN", "PP 0x010fff 1" }));
    // The sector's other bytes are erased with it; its neighbours keep theirs.
    EXPECT_EQ(PartBytes(0x10000, 2), (std::vector<std::uint8_t> { 0xFF, 0xFF }));
    EXPECT_EQ(PartBytes(0x10FFE, 2), (std::vector<std::uint8_t> { 0xFF, 0x5A }));
    EXPECT_EQ(PartBytes(0xFFFF, 1), (std::vector<std::uint8_t> { 0x00 }));
    EXPECT_EQ(PartBytes(0x11000, 1), (std::vector<std::uint8_t> { 0x00 }));
    EXPECT_EQ(Errors(), 0u) << "every wait outlasted the part's busy time";
}

TEST_F(Flash, ABlockIsErasedOnlyWhenMoreThanABlockRemains)
{
    // One byte more than a 64 KB block: the block erase covers the first 0x10000 bytes, and the
    // single byte left gets a sector erase at 0x10000.
    const auto data = Pattern(0x10001, 3);
    ASSERT_EQ(Program(0, data), ERROR_SUCCESS);
    Lines erases;
    unsigned pages = 0;
    for (const std::string& line : Changes()) {
        if (line.rfind("PP", 0) == 0)
            ++pages;
        else if (line != "WREN")
            erases.push_back(line);
    }
    EXPECT_EQ(erases, (Lines { "BE 0x000000", "SE 0x010000" }));
    // 0x10000 / 256 gives 256 full pages, and the last byte needs one more.
    EXPECT_EQ(pages, 257u);
    EXPECT_EQ(PartBytes(0, data.size()), data);

    // Without this the first request's erases would be counted with the second's.
    board->WithFlash([](simchips::SpiNorFlash& part) { part.ClearCommands(); });
    ASSERT_EQ(Program(0, Pattern(0x10000, 4)), ERROR_SUCCESS);
    erases.clear();
    for (const std::string& line : Changes())
        if (line.rfind("SE", 0) == 0 || line.rfind("BE", 0) == 0)
            erases.push_back(line);
    Lines sectors;
    for (std::uint32_t s = 0; s < 16; ++s) {
        char text[16];
        std::snprintf(text, sizeof text, "SE 0x%06x", s * 0x1000);
        sectors.push_back(text);
    }
    EXPECT_EQ(erases, sectors) << "exactly a block: sixteen sectors";
    EXPECT_EQ(Errors(), 0u);
}

TEST_F(Flash, PagesAreProgrammedWithoutCrossingAPageAndReadBack)
{
    // Bytes 200 to 499 lie in one sector but two pages: 256 - 200 = 56 bytes fill the first page
    // and the other 244 start at 0x100.
    const auto data = Pattern(300, 9);
    ASSERT_EQ(Program(200, data), ERROR_SUCCESS);
    EXPECT_EQ(
        Changes(), (Lines { "WREN", "SE 0x000000", "WREN", "PP 0x0000c8 56", "WREN", "PP 0x000100 244" }));
    std::vector<std::uint8_t> back(300);
    ASSERT_EQ(Read(200, back), ERROR_SUCCESS);
    EXPECT_EQ(back, data);
    // Starts one byte early, so a read that is off by one cannot pass: the erased 0xFF must come
    // before the first data byte.
    std::vector<std::uint8_t> around(2);
    ASSERT_EQ(Read(199, around), ERROR_SUCCESS);
    EXPECT_EQ(around, (std::vector<std::uint8_t> { 0xFF, data[0] }));
}

// A change the part did not take is seen in what it reads back.
TEST_F(Flash, APartThatDidNotTakeTheChangeFailsTheProgram)
{
    // This sector is still blank, so a refused erase leaves the same 0xFF bytes a done one would;
    // the missing data is what gives the refusal away.
    board->WithFlash([](simchips::SpiNorFlash& part) { part.SetProtectedSector(0x20000); });
    EXPECT_EQ(Program(0x20010, { 1, 2, 3 }), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_EQ(PartBytes(0x20010, 3), (std::vector<std::uint8_t> { 0xFF, 0xFF, 0xFF }));
    EXPECT_EQ(Program(0x21000, { 1, 2, 3 }), ERROR_SUCCESS) << "the next sector is not protected";

    // Programmed bits cannot come back without the erase: a protected sector holding
    // old data fails the erase's check before anything is programmed.
    board->WithFlash([](simchips::SpiNorFlash& part) {
        // Written straight into the model, which gets around the sector's protection.
        part.Contents()[0x20100] = 0x00;
        part.ClearCommands();
    });
    EXPECT_EQ(Program(0x20100, { 0xAB }), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_EQ(Changes(), (Lines { "WREN", "protected SE 0x020000" }));

    // A part slower than the driver's wait: the next command finds it busy.
    board->WithFlash([](simchips::SpiNorFlash& part) {
        // Only the last time changes, to 50 ms for a page program; the erases keep their usual
        // times, so they are not what fails.
        part.SetBusyTimes(SPI_SECTOR_ERASE_BUSY_NS, SPI_BLOCK_ERASE_BUSY_NS, 50'000'000);
        part.ClearCommands();
    });
    // 512 bytes are two pages, so there is more to send after the first page program.
    EXPECT_EQ(Program(0x30000, Pattern(512, 1)), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_GT(Errors(), 0u);
}

TEST_F(Flash, RangesAreCheckedInSixtyFourBitsBeforeAnyPinMoves)
{
    struct Case {
        std::uint32_t address;
        std::size_t length;
        bool fits;
    };
    // The part ends at 0x1000000. A range must end at or below that and hold at least one byte;
    // the first case is the last byte on its own.
    const Case cases[] = {
        { 0xFFFFFF, 1, true },
        { 0x1000000, 1, false },
        { 0, 0, false },
        { 0xFFFFFF, 2, false },
        { 0xFFFFFFFF, 2, false }, // wraps to 1 in 32 bits
        { 0x80000000, 1, false },
    };
    board->BridgeWindow().EnableLog(true);
    for (const Case& c : cases) {
        board->WithFlash([](simchips::SpiNorFlash& part) { part.ClearCommands(); });
        // Cleared ahead of both requests, so one look at the log below covers the read and the
        // program together.
        board->BridgeWindow().ClearLog();
        std::vector<std::uint8_t> out(c.length);
        EXPECT_EQ(Read(c.address, out), c.fits ? ERROR_SUCCESS : ErrorOf(STATUS_UNSUCCESSFUL))
            << std::hex << c.address << " + " << c.length;
        EXPECT_EQ(Program(c.address, std::vector<std::uint8_t>(c.length, 0x42)),
            c.fits ? ERROR_SUCCESS : ErrorOf(STATUS_UNSUCCESSFUL))
            << std::hex << c.address << " + " << c.length;
        if (!c.fits) {
            EXPECT_TRUE(board->BridgeWindow().Log().empty()) << std::hex << c.address << " + " << c.length;
        }
    }
    // Shows that the accepted case really reached the last byte of the part.
    EXPECT_EQ(PartBytes(0xFFFFFF, 1), (std::vector<std::uint8_t> { 0x42 }));
    // An address shorter than 4 bytes.
    std::uint8_t shortIn[3] = {};
    std::uint8_t out[4] = {};
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(
        device, kCodeReadFlash, shortIn, sizeof shortIn, out, sizeof out, &returned, nullptr));
}

TEST_F(Flash, ABoardWhoseBridgeHasNoFlashPortFailsBothRequests)
{
    // The test framework runs TearDown again after the body, so Start must leave a fresh handle
    // and a loaded driver for it to close and unload.
    TearDown();
    board.reset();
    Start(BusBridgeModel::Kind::RegisterBlock);
    // Address 0 with a few bytes is a range the other board accepts, so the failure comes from the
    // missing port.
    std::vector<std::uint8_t> out(4);
    EXPECT_EQ(Read(0, out), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_EQ(Program(0, { 1 }), ErrorOf(STATUS_UNSUCCESSFUL));
}

} // namespace
} // namespace framework::test
