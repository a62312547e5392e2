// Firmware containers on the framework's test driver over the EEPROM test board and
// its PSoC: the container checked whole before the board is touched, PSoC entries
// programmed through the ISSP pins (flash, security, checksum; parts and images that
// must be refused), and the firmware file the registry names.
#include "FrameworkFixture.h"

#include "drivers/FrameworkTestProtocol.h"

#include <chips/IsspRegisters.h>
#include <lumaproto/BoardProtocol.h>
#include <simchips/KpxBuilder.h>
#include <simchips/SerialEepromTestBoard.h>
#include <testsupport/TempFolder.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace framework::test {
namespace {

using namespace lumaproto;
using simchips::KpxBuilder;

// The device id sits in the low half and the vendor id in the high half: device 0x1234 with vendor
// 0xABCD gives 0xABCD1234. The vendor id is widened before the shift, as a promoted int could
// overflow for ids of 0x8000 and above.
constexpr std::uint32_t kBoardIds = testboard::TB_DEVICE_ID | std::uint32_t { testboard::TB_VENDOR_ID } << 16;
constexpr std::uint32_t kBoardSubsystem
    = testboard::TB_SUBSYSTEM_ID | std::uint32_t { testboard::TB_SUBSYSTEM_VENDOR_ID } << 16;
constexpr std::uint32_t kFirmwareId = 0x00C0FFEE;
constexpr std::size_t kImageBlocks = 6;

// Kind 4 selects the PSoC path, and the payload is the hex text itself, not decoded bytes. The id
// goes in doneValue; the tests build their images with the same kFirmwareId, so entry and image
// agree.
KpxBuilder::Entry PsocEntry(const std::string& hex, std::uint32_t id = kFirmwareId)
{
    KpxBuilder::Entry entry;
    entry.pciIds = kBoardIds;
    entry.subsystemIds = kBoardSubsystem;
    entry.kind = 4;
    entry.doneValue = id;
    entry.payload = simchips::BytesOf(hex);
    return entry;
}

// A kind 1 entry whose completion test is bit 0 of the register at 0x20 in window 0. The payload's
// content is constant; its size is what shows up in the "fpga entry N" debug line, so tests give
// entries different sizes to tell them apart.
KpxBuilder::Entry FpgaEntry(std::size_t bytes)
{
    KpxBuilder::Entry entry;
    entry.pciIds = kBoardIds;
    entry.subsystemIds = kBoardSubsystem;
    entry.kind = 1;
    entry.configRegister = 0x10;
    entry.doneWindow = 0;
    entry.doneOffset = 0x20;
    entry.doneMask = 1;
    entry.doneValue = 1;
    entry.payload.assign(bytes, 0xA5);
    return entry;
}

class Firmware : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(root.Path().empty());
        LoadTestDriverOver(bus, host, board, device);
    }
    // Runs even when SetUp or a reopening in a test body failed, so the handle may be invalid
    // here. It is closed before the driver is unloaded.
    void TearDown() override
    {
        if (device != INVALID_HANDLE_VALUE)
            CloseHandle(device);
        host.Unload("fwtest");
    }

    static DWORD ErrorOf(NTSTATUS status) { return RtlNtStatusToDosError(status); }

    // Returns ERROR_SUCCESS or the request's error code. An empty image is sent as a null pointer
    // with length 0, so that case does not depend on what data() gives for an empty vector.
    DWORD Load(std::vector<std::uint8_t> image)
    {
        DWORD returned = 0;
        return DeviceIoControl(device, Code(kLoadFirmware), image.empty() ? nullptr : image.data(),
                   static_cast<DWORD>(image.size()), nullptr, 0, &returned, nullptr)
            ? ERROR_SUCCESS
            : GetLastError();
    }
    // Passes no buffers at all: the driver has to find the container through the registry value
    // and the file it names.
    DWORD LoadFromFile()
    {
        DWORD returned = 0;
        return DeviceIoControl(
                   device, Code(kFwTestReadFirmwareFile), nullptr, 0, nullptr, 0, &returned, nullptr)
            ? ERROR_SUCCESS
            : GetLastError();
    }
    std::vector<std::string> Lines(const std::string& prefix) const
    {
        return testsupport::LinesStarting(debug.Lines(), prefix);
    }
    // Collects the debug lines that tell how far a load got. They come out grouped by prefix, not
    // in the order printed, so expectations list the reset first, then FPGA entries, then PSoC
    // entries, whatever the container's order.
    std::vector<std::string> Steps() const
    {
        std::vector<std::string> steps;
        for (const char* prefix : { "reset board", "fpga entry", "psoc entry" })
            for (const std::string& line : Lines(prefix))
                steps.push_back(line);
        return steps;
    }
    // Runs use on the part inside WithPsoc and hands back its result by value, so nothing refers
    // to the part after the call. The result is default-constructed and then assigned, so use must
    // return such a type; callbacks that return nothing go to board.WithPsoc directly.
    template <typename F> auto Psoc(F use)
    {
        decltype(use(std::declval<simchips::PsocIssp&>())) result {};
        board.WithPsoc([&](simchips::PsocIssp& part) { result = use(part); });
        return result;
    }
    std::uint64_t PinWrites()
    {
        return Psoc([](simchips::PsocIssp& part) { return part.PinWrites(); });
    }
    std::vector<std::string> PsocCommands()
    {
        return Psoc([](simchips::PsocIssp& part) { return part.Commands(); });
    }
    // Compares whole strings, so "program 1" does not also count "program 10".
    std::size_t Count(const std::vector<std::string>& commands, const std::string& command)
    {
        return static_cast<std::size_t>(std::count(commands.begin(), commands.end(), command));
    }

    // Member order matters from here on. The folder comes before the variable that takes its path,
    // the clock before its scope, and board and bus before the host. Destruction runs the other
    // way, so the host goes first and the folder last.
    testsupport::TempFolder root;
    testsupport::ScopedEnv rootEnv { "LUMAGRAB_ROOT", root.Path().c_str() };
    win32::VirtualClock clock;
    win32::ScopedClock scopedClock { clock };
    kernel::DebugCapture debug;
    simchips::SerialEepromTestBoard board;
    simpci::Bus bus;
    kernel::KernelHost host;
    HANDLE device = INVALID_HANDLE_VALUE;
};

// A PSoC entry: the part holds the image's blocks, its security bytes and the
// checksum the image names; the running part then reports the image's id.
TEST_F(Firmware, APsocEntryProgramsFlashSecurityAndChecksum)
{
    const simchips::PsocImage image = simchips::MakePsocImage(kFirmwareId, kImageBlocks);
    ASSERT_EQ(Load(KpxBuilder().Add(PsocEntry(image.Hex())).Build()), ERROR_SUCCESS);
    board.WithPsoc([&](simchips::PsocIssp& part) {
        // The image covers only the start of the flash. That part must match byte for byte, and
        // the all_of check below requires zeros, the erased value, in the rest.
        std::vector<std::uint8_t> flash(part.Flash().begin(), part.Flash().begin() + image.flash.size());
        EXPECT_EQ(flash, image.flash);
        EXPECT_TRUE(std::all_of(part.Flash().begin() + image.flash.size(), part.Flash().end(),
            [](std::uint8_t b) { return b == 0; }));
        EXPECT_EQ(part.Security(), image.security);
        EXPECT_EQ(part.FlashChecksum(), image.Checksum());
        EXPECT_EQ(part.FirmwareId(), std::optional<std::uint32_t> { kFirmwareId });
    });
    const std::vector<std::string> commands = PsocCommands();
    const std::vector<std::string> expectedStart
        = { "reset", "init-1", "init-2", "init-3", "id-setup", "read-id", "erase", "program 0" };
    // Guards the iterator arithmetic below: begin() + 8 and end() - 4 are valid only with at least
    // eight commands.
    ASSERT_GE(commands.size(), expectedStart.size());
    EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 8), expectedStart);
    // Exactly one program and one verify for each block, so both a skipped block and a repeated
    // one fail.
    for (std::size_t b = 0; b < kImageBlocks; ++b) {
        EXPECT_EQ(Count(commands, "program " + std::to_string(b)), 1u) << b;
        EXPECT_EQ(Count(commands, "verify " + std::to_string(b)), 1u) << b;
    }
    // Security is written after the blocks, the checksum is read after that, and the closing reset
    // ends the session.
    const std::vector<std::string> expectedEnd = { "secure", "checksum-setup", "read-checksum", "reset" };
    EXPECT_EQ(std::vector<std::string>(commands.end() - 4, commands.end()), expectedEnd);
    EXPECT_EQ(Count(commands, "garbage"), 0u);
    EXPECT_EQ(Steps(), (std::vector<std::string> { "reset board", "psoc entry 1" }));
}

// Parts and images the programmer must refuse, and what each leaves behind.
TEST_F(Firmware, RefusedPartsAndImages)
{
    const simchips::PsocImage image = simchips::MakePsocImage(kFirmwareId, kImageBlocks);
    std::string badRecord = image.Hex();
    // The character before the first line break is the last checksum digit. Flipping its lowest
    // bit always changes it, for instance '4' to '5', and leaves the record's other characters as
    // they were.
    badRecord[badRecord.find("\r\n") - 1] ^= 1; // the first record's checksum digit
    struct Case {
        const char* name;
        std::string hex;
        std::uint8_t id[2];
        int mismatchBlock;
        bool touched; // a pin moved
        // Zero when the load stops before the erase, two when it fails later: one erase before
        // programming and one more that clears the partly accepted image.
        std::size_t erases;
    };
    // Ordered by how far each load gets. The first two fail on the text alone, before a pin moves;
    // cutting at 6 * 141 = 846 characters keeps the block records and drops what follows. The next
    // two fail on the id, each with one byte different from 00 34, so both bytes must be compared.
    // The last two fail after the erase.
    const Case cases[] = {
        { "a record with a wrong checksum", badRecord, { 0x00, 0x34 }, -1, false, 0 },
        { "an image without security bytes", image.Hex().substr(0, kImageBlocks * 141), { 0x00, 0x34 }, -1,
            false, 0 },
        { "silicon id 00 35", image.Hex(), { 0x00, 0x35 }, -1, true, 0 },
        { "silicon id 01 34", image.Hex(), { 0x01, 0x34 }, -1, true, 0 },
        { "block 3 reads back wrong", image.Hex(), { 0x00, 0x34 }, 3, true, 2 },
        { "a checksum the part does not compute", image.HexWithChecksum(image.Checksum() + 1), { 0x00, 0x34 },
            -1, true, 2 },
    };
    // A fill that differs from the erased value 0, so an untouched part and an erased one can be
    // told apart.
    const std::vector<std::uint8_t> before(16 * 1024, 0x3C);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The part is shared by all cases and an earlier one may have erased it, so contents, id,
        // fault setting and logs are set afresh. The logs are cleared last, so they hold only what
        // this load does.
        board.WithPsoc([&](simchips::PsocIssp& part) {
            part.SetFlash(before);
            part.SetSiliconId(c.id[0], c.id[1]);
            part.SetMismatchBlock(c.mismatchBlock);
            part.ClearCommands();
            part.ClearPinWrites();
        });
        EXPECT_EQ(Load(KpxBuilder().Add(PsocEntry(c.hex)).Build()), ErrorOf(STATUS_UNSUCCESSFUL));
        EXPECT_EQ(PinWrites() != 0, c.touched);
        const std::vector<std::string> commands = PsocCommands();
        EXPECT_EQ(Count(commands, "erase"), c.erases);
        board.WithPsoc([&](simchips::PsocIssp& part) {
            // Only two end states are accepted: the old contents whole, or an erased part that
            // reports no firmware id. A half-programmed flash matches neither.
            if (c.erases == 0) {
                EXPECT_EQ(part.Flash(), before) << "the part is left as it was";
            } else {
                EXPECT_TRUE(std::all_of(part.Flash().begin(), part.Flash().end(), [](std::uint8_t b) {
                    return b == 0;
                })) << "a failure after the erase leaves the part erased";
                EXPECT_EQ(part.FirmwareId(), std::nullopt);
            }
        });
    }
}

// The whole container is checked before the board is reset: a refused one changes
// nothing and moves no pin.
TEST_F(Firmware, BadContainersChangeNothing)
{
    const std::string hex = simchips::MakePsocImage(kFirmwareId, 2).Hex();
    const std::vector<std::uint8_t> good = KpxBuilder().Add(FpgaEntry(16)).Add(PsocEntry(hex)).Build();
    // Patches one 32-bit field in a copy of the sound container, so each case built this way has a
    // single difference from an image that loads.
    const auto with = [&](std::size_t at, std::uint32_t value) {
        std::vector<std::uint8_t> image = good;
        KpxBuilder::Put(image, at, value);
        return image;
    };
    // Offsets into the good container. The header takes 120 bytes and two 4-byte entry offsets
    // follow, so the first entry starts at 128. Its 152-byte header and 16-byte payload put the
    // second at 296. The payload size is an entry's first field, so writing at these offsets
    // changes that size.
    const std::uint32_t firstEntry = 120 + 8;
    const std::uint32_t secondEntry = firstEntry + 152 + 16;
    auto otherVariant = PsocEntry(hex);
    otherVariant.variant = 1;
    auto otherBoard = PsocEntry(hex);
    otherBoard.pciIds ^= 1;
    auto doneWindow3 = FpgaEntry(4);
    doneWindow3.doneWindow = 3;
    auto doneOutside = FpgaEntry(4);
    // A 4-byte register at size - 3 has its last byte one past the end of the window, the smallest
    // overrun possible.
    doneOutside.doneOffset = static_cast<std::uint32_t>(testboard::TB_BAR0_SIZE - 3);
    auto doneOffsetHuge = FpgaEntry(4);
    doneOffsetHuge.doneOffset = 0xFFFFFFFE; // offset + 4 wraps in 32 bits
    auto configOutside = FpgaEntry(4);
    // Adding 4 to this offset wraps to exactly 0 in 32 bits, so a sum kept in 32 bits would seem
    // to fit.
    configOutside.configRegister = 0xFFFFFFFC;
    std::vector<std::uint8_t> truncated = good;
    // One byte short of the 120-byte header, which cuts into the count field at 116. The size
    // field is rewritten to 119 so that the size comparison passes and the short header itself is
    // what gets refused.
    truncated.resize(119);
    KpxBuilder::Put(truncated, 0, 119);
    std::vector<std::uint8_t> shortOfVersion(good.begin(), good.begin() + 60);
    // Several values are picked to wrap in 32 bits: a count of 0x40000000 times 4 is 0, entry
    // offset 0xFFFFFFF0 plus 152 is 136, and payload size 0xFFFFFFF0 after the first header at 128
    // ends at 264. A header starting 100 bytes before the end lacks 52 of its 152 bytes. The case
    // with the bad done register puts a sound PSoC entry first, so applying entries while checking
    // them would show up in the steps.
    const struct {
        const char* name;
        std::vector<std::uint8_t> image;
    } cases[] = {
        { "empty", {} },
        { "shorter than the version field", shortOfVersion },
        { "shorter than one entry offset", truncated },
        { "size one more than the length", with(0, static_cast<std::uint32_t>(good.size() + 1)) },
        { "size one less than the length", with(0, static_cast<std::uint32_t>(good.size() - 1)) },
        { "version 2", with(96, 2) },
        { "no entries", with(116, 0) },
        { "a huge count", with(116, 0xFFFFFFFF) },
        { "offsets past the end", with(116, 0x40000000) },
        { "an entry header past the end", with(124, static_cast<std::uint32_t>(good.size() - 100)) },
        { "an entry offset that wraps", with(124, 0xFFFFFFF0) },
        { "a payload past the end", with(secondEntry, static_cast<std::uint32_t>(hex.size() + 1)) },
        { "a huge payload", with(firstEntry, 0xFFFFFFF0) },
        { "no entry for this variant", KpxBuilder().Add(otherVariant).Build() },
        { "no entry for these ids", KpxBuilder().Add(otherBoard).Build() },
        { "done window 3", KpxBuilder().Add(doneWindow3).Add(PsocEntry(hex)).Build() },
        { "done register past its window", KpxBuilder().Add(PsocEntry(hex)).Add(doneOutside).Build() },
        { "done offset wrapping", KpxBuilder().Add(doneOffsetHuge).Build() },
        { "configuration register outside window 1", KpxBuilder().Add(configOutside).Build() },
    };
    // Debug lines and pin writes are cleared for each case, so whatever is found afterwards comes
    // from that load alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        debug.Clear();
        board.WithPsoc([](simchips::PsocIssp& part) { part.ClearPinWrites(); });
        EXPECT_EQ(Load(c.image), ErrorOf(STATUS_UNSUCCESSFUL));
        EXPECT_EQ(Steps(), std::vector<std::string> {}) << "the board was reset or an entry applied";
        EXPECT_EQ(PinWrites(), 0u);
    }
    debug.Clear();
    // Repeats one refusal to check its message, which names both the container's version and the
    // driver's.
    EXPECT_EQ(Load(with(96, 2)), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_EQ(Lines("KPX version"),
        (std::vector<std::string> { "KPX version 2 does not match driver (version 1)" }));
    // The same container, sound, applies both entries in order.
    debug.Clear();
    // Shows that the unpatched container loads, so the refusals above came from the patched
    // fields, and that the refused loads did not block a later one.
    EXPECT_EQ(Load(good), ERROR_SUCCESS);
    EXPECT_EQ(Steps(), (std::vector<std::string> { "reset board", "fpga entry 16", "psoc entry 1" }));
}

// Applied firmware is not applied again until the last handle closes; a failing entry
// ends the walk.
TEST_F(Firmware, AppliedFirmwareStaysUntilTheLastClose)
{
    const std::string hex = simchips::MakePsocImage(kFirmwareId, 2).Hex();
    const std::vector<std::uint8_t> image = KpxBuilder().Add(FpgaEntry(8)).Add(PsocEntry(hex)).Build();
    ASSERT_EQ(Load(image), ERROR_SUCCESS);
    debug.Clear();
    board.WithPsoc([](simchips::PsocIssp& part) { part.ClearPinWrites(); });
    EXPECT_EQ(Load(image), ERROR_SUCCESS);
    // An empty container is refused on a board without firmware, so success here can only come
    // from the applied state.
    EXPECT_EQ(Load({}), ERROR_SUCCESS) << "applied firmware answers before the input is looked at";
    EXPECT_EQ(Steps(), std::vector<std::string> {});
    EXPECT_EQ(PinWrites(), 0u);
    // The fixture's handle is the only one open, so closing it drops the applied state. The new
    // handle goes back into device for Load and TearDown to use.
    CloseHandle(device);
    device
        = CreateFileA("\\\\.\\fwtest0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    auto unknownKind = FpgaEntry(4);
    unknownKind.kind = 2;
    debug.Clear();
    // An unknown kind is found during the walk, not in the check beforehand: the board is reset
    // and the 4-byte entry applied before the failure, and the 5-byte entry is not reached.
    EXPECT_EQ(Load(KpxBuilder().Add(FpgaEntry(4)).Add(unknownKind).Add(FpgaEntry(5)).Build()),
        ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_EQ(Steps(), (std::vector<std::string> { "reset board", "fpga entry 4" }));
    debug.Clear();
    // No close comes between the failure and this load, so a walk that ended early must not have
    // marked the firmware as applied.
    EXPECT_EQ(Load(image), ERROR_SUCCESS);
    EXPECT_EQ(Steps(), (std::vector<std::string> { "reset board", "fpga entry 8", "psoc entry 1" }));
}

// The firmware file the registry value "KPX" names, below drive_c.
class FirmwareFile : public Firmware {
protected:
    // The length is in bytes and includes the terminating null: a 5-character path gives (5 + 1) *
    // 2 = 12.
    void SetValue(const std::u16string& path)
    {
        ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"fwtest\\Parameters", u"KPX", REG_SZ,
                      const_cast<char16_t*>(path.c_str()), static_cast<ULONG>((path.size() + 1) * 2)),
            STATUS_SUCCESS);
    }
    // Takes a path relative to drive_c, the folder that stands for C:, so "firmware/board.kpx" is
    // what the registry names as C:\firmware\board.kpx. The stream is a temporary that closes at
    // the end of the statement, so the file is complete before the driver opens it.
    void WriteFile(const std::string& relative, const std::vector<std::uint8_t>& bytes)
    {
        const std::filesystem::path path = root.Path() + "/drive_c/" + relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<std::uint8_t> Image() const { return KpxBuilder().Add(FpgaEntry(32)).Build(); }
};

TEST_F(FirmwareFile, FailuresSayWhatFailed)
{
    const std::vector<std::uint8_t> image = Image();
    // A container with one entry has 120 + 4 + 152 = 276 bytes around its payload, so a payload of
    // limit - 276 + 1 makes the file exactly one byte too long.
    std::vector<std::uint8_t> tooBig
        = KpxBuilder().Add(FpgaEntry(kFwTestFirmwareLimit - 120 - 4 - 152 + 1)).Build();
    ASSERT_EQ(tooBig.size(), kFwTestFirmwareLimit + 1);
    WriteFile("firmware/board.kpx", image);
    WriteFile("firmware/big.kpx", tooBig);
    std::vector<std::uint8_t> exact
        = KpxBuilder().Add(FpgaEntry(kFwTestFirmwareLimit - 120 - 4 - 152)).Build();
    WriteFile("firmware/exact.kpx", exact);
    // A sibling of drive_c that holds a sound container, so the case that climbs out with ".."
    // names a file that does exist and has to fail on the path.
    std::filesystem::create_directories(root.Path() + "/outside");
    std::ofstream(root.Path() + "/outside/board.kpx", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    const std::string registryFailed = "FWTEST.SYS: Registry access failed";
    const std::string fileFailed = "FWTEST.SYS: ReadLcaFromFile failed";
    // The cases share one error code, so the debug message is what tells a failed registry read
    // from a failed file read. The D: case names a file that exists under C:, so ignoring the
    // drive letter would make it load.
    const struct {
        const char* name;
        std::u16string value; // empty: no value
        DWORD expected;
        std::string message;
    } cases[] = {
        { "no value", u"", ErrorOf(STATUS_SERIAL_NO_DEVICE_INITED), registryFailed },
        { "a missing file", u"C:\\firmware\\none.kpx", ErrorOf(STATUS_SERIAL_NO_DEVICE_INITED), fileFailed },
        { "a folder", u"C:\\firmware", ErrorOf(STATUS_SERIAL_NO_DEVICE_INITED), fileFailed },
        { "one byte over the limit", u"C:\\firmware\\big.kpx", ErrorOf(STATUS_SERIAL_NO_DEVICE_INITED),
            fileFailed },
        { "outside drive_c", u"C:\\..\\outside\\board.kpx", ErrorOf(STATUS_SERIAL_NO_DEVICE_INITED),
            fileFailed },
        { "another drive", u"D:\\firmware\\board.kpx", ErrorOf(STATUS_SERIAL_NO_DEVICE_INITED), fileFailed },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        debug.Clear();
        // The value outlives each case, so "no value" has to delete it rather than just skip the
        // write.
        if (c.value.empty())
            RtlDeleteRegistryValue(RTL_REGISTRY_SERVICES, u"fwtest\\Parameters", u"KPX");
        else
            SetValue(c.value);
        EXPECT_EQ(LoadFromFile(), c.expected);
        EXPECT_EQ(Lines("FWTEST.SYS: "), std::vector<std::string> { c.message });
        EXPECT_EQ(Steps(), std::vector<std::string> {});
    }
    // A number is not a path.
    const ULONG number = 7;
    // Replaces the string under the same name with a number. The failure expected is the registry
    // one, so the type is rejected before any file is tried.
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"fwtest\\Parameters", u"KPX", REG_DWORD,
                  const_cast<ULONG*>(&number), sizeof number),
        STATUS_SUCCESS);
    debug.Clear();
    EXPECT_EQ(LoadFromFile(), ErrorOf(STATUS_SERIAL_NO_DEVICE_INITED));
    EXPECT_EQ(Lines("FWTEST.SYS: "), std::vector<std::string> { registryFailed });
    // A file of exactly the limit is read whole.
    SetValue(u"C:\\firmware\\exact.kpx");
    debug.Clear();
    // This success has to come last: once firmware is applied, later loads would answer without
    // looking at the registry or the file.
    EXPECT_EQ(LoadFromFile(), ERROR_SUCCESS);
    EXPECT_EQ(Steps(),
        (std::vector<std::string> {
            "reset board", "fpga entry " + std::to_string(kFwTestFirmwareLimit - 120 - 4 - 152) }));
}

TEST_F(FirmwareFile, AppliedFirmwareReadsNeitherRegistryNorFile)
{
    WriteFile("firmware/board.kpx", Image());
    SetValue(u"C:\\firmware\\board.kpx");
    // Applies the firmware once by the full route, registry value then file, which is the state
    // the next load depends on.
    EXPECT_EQ(LoadFromFile(), ERROR_SUCCESS);
    EXPECT_EQ(Steps(), (std::vector<std::string> { "reset board", "fpga entry 32" }));
    // With the firmware applied, a port opens even when value and file are gone.
    RtlDeleteRegistryValue(RTL_REGISTRY_SERVICES, u"fwtest\\Parameters", u"KPX");
    debug.Clear();
    // The value is gone, so a load that still consulted the registry would fail and print the
    // registry message.
    EXPECT_EQ(LoadFromFile(), ERROR_SUCCESS);
    EXPECT_EQ(Lines("FWTEST.SYS: "), std::vector<std::string> {});
    EXPECT_EQ(Steps(), std::vector<std::string> {});
    // A container the board refuses is the load's failure, not the file's.
    CloseHandle(device);
    // Closing the only handle dropped the applied state. Without this reopening the next load
    // would succeed without reading the bad file.
    device
        = CreateFileA("\\\\.\\fwtest0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    std::vector<std::uint8_t> bad = Image();
    // Offset 96 holds the version, so the file is found and read without trouble and only the
    // container check can refuse it.
    KpxBuilder::Put(bad, 96, 3);
    WriteFile("firmware/bad.kpx", bad);
    SetValue(u"C:\\firmware\\bad.kpx");
    debug.Clear();
    // The code differs from the one for registry and file failures, and no "FWTEST.SYS: " line is
    // printed, which keeps the two kinds of failure apart for a caller.
    EXPECT_EQ(LoadFromFile(), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_EQ(Lines("FWTEST.SYS: "), std::vector<std::string> {});
}

} // namespace
} // namespace framework::test
