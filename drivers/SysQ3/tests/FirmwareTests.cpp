// Firmware of a Q3 board through requests 0x80E and 0x812 on the simulated board: the
// FPGA configured from the container's kind 1 entry (the sequence around it), the PSoC
// programmed only when its id differs, and the containers and parts refused.
#include "Q3Fixture.h"

#include <simchips/KpxBuilder.h>
#include <simchips/PsocIssp.h>

#include <optional>

namespace q3::test {
namespace {

using namespace lumaproto;
using drivertesting::Q3FpgaEntry;
using simchips::KpxBuilder;

constexpr std::uint16_t kPsocId = 0x2345;

class Firmware : public Q3Test {
protected:
    void SetUp() override
    {
        Plug();
        Load();
        device = Open();
        ASSERT_NE(device, INVALID_HANDLE_VALUE) << host.StartProblem(Module(), 0);
    }

    simq3::Q3Board& Board() { return *boards[0]; }

    DWORD LoadFirmware(const std::vector<std::uint8_t>& image)
    {
        return Call(device, Code(kLoadFirmware), image, none);
    }
    DWORD SetVariant(std::uint32_t variant)
    {
        return Call(device, Code(kSetBoardVariant), Words({ variant }), none);
    }

    KpxBuilder::Entry PsocEntry(std::uint16_t id = kPsocId)
    {
        KpxBuilder::Entry entry;
        entry.pciIds = drivertesting::Q3PciIds(*model);
        entry.subsystemIds = drivertesting::Q3SubsystemIds(*model);
        entry.kind = 4;
        entry.doneValue = id;
        entry.payload = simchips::BytesOf(simchips::MakePsocImage(id, 4).Hex());
        return entry;
    }

    std::uint64_t PinWrites()
    {
        std::uint64_t writes = 0;
        Board().WithPsoc([&](simchips::PsocIssp& part) { writes = part.PinWrites(); });
        return writes;
    }

    // Accesses of the bridge's window from here on.
    void WatchBridge()
    {
        Board().BridgeWindow().EnableLog(true, false);
        Board().BridgeWindow().ClearLog();
    }
    std::size_t BridgeAccesses() { return Board().BridgeWindow().LogCount(); }

    std::uint32_t InterruptLine()
    {
        std::uint32_t line = 0;
        Board().ReadConfig(kernel::PCI_CFG_INTERRUPT_LINE, 1, line);
        return line;
    }

    HANDLE device = INVALID_HANDLE_VALUE;
};

// The configuration's sequence as the board saw it: the bridge's reset with the
// interrupt line byte put back, the bitstream, each engine's logic reset, the halt and
// run words, each engine's park descriptor in slot 0 with the bridge's walk parked on
// it, and the engines' resets (engine 1's first).
TEST_F(Firmware, ConfigureFpgaSequence)
{
    const std::uint32_t line = InterruptLine();
    ASSERT_NE(line, 0u);
    ASSERT_EQ(LoadFirmware(drivertesting::Q3Container(*model)), ERROR_SUCCESS) << debug.Text();
    EXPECT_TRUE(Board().FpgaConfigured());
    EXPECT_EQ(InterruptLine(), line) << "byte 60 restored after the bridge's reset";
    EXPECT_EQ(Board().ControlWrites(0),
        (std::vector<std::uint32_t> { Q3_CONTROL_RESET, Q3_CONTROL_HALT, Q3_CONTROL_RUN }));
    EXPECT_EQ(Board().ControlWrites(1), (std::vector<std::uint32_t> { Q3_CONTROL_RESET }));
    Advance(10 * simchips::BusBridgeModel::kFetchRecordNs); // the walks' first steps
    for (unsigned e = 0; e < model->engines; ++e) {
        SCOPED_TRACE(e);
        const std::uint32_t base = Q3_DESCRIPTOR_BASE[e];
        const auto blocks = Board().EngineBlocks(e);
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].address, base);
        ASSERT_EQ(blocks[0].words.size(), 4u);
        EXPECT_NE(blocks[0].words[0], 0u) << "the common buffer's bus address";
        EXPECT_EQ(blocks[0].words[1], base | Q3_DESCRIPTOR_PARK);
        EXPECT_EQ(blocks[0].words[2], Q3_DESCRIPTOR_BYTES);
        EXPECT_EQ(blocks[0].words[3], base | Q3_DESCRIPTOR_LINK);
        bool parked = false;
        Board().WithBridge([&](simchips::BusBridgeModel& bridge) { parked = bridge.Parked(e); });
        EXPECT_TRUE(parked);
        std::vector<std::uint32_t> resets;
        for (const simq3::Q3Board::Write& w : Board().EngineWrites(e))
            if (w.offset == EngineRegister(e, Q3_REG_RESET_A)
                || w.offset == EngineRegister(e, Q3_REG_RESET_B))
                resets.push_back(static_cast<std::uint32_t>(w.offset - EngineRegister(e, 0)) ^ w.value);
        EXPECT_EQ(resets,
            (std::vector<std::uint32_t> { Q3_REG_RESET_A ^ Q3_RESET_ALL, Q3_REG_RESET_A ^ Q3_RESET_RELEASE,
                Q3_REG_RESET_B ^ Q3_RESET_ALL, Q3_REG_RESET_B ^ Q3_RESET_RELEASE }));
    }
    EXPECT_EQ(LinesStarting(Prefix()).size(), 1u) << "the creation line alone: " << debug.Text();
}

// Configured, a second 0x80E answers at once and 0x812 with the same variant too: the
// bridge is not touched. After the last close the next 0x80E loads again.
TEST_F(Firmware, SecondLoadIsSilentUntilTheLastClose)
{
    ASSERT_EQ(LoadFirmware(drivertesting::Q3Container(*model)), ERROR_SUCCESS);
    const unsigned configurations = Board().Configurations();
    WatchBridge();
    EXPECT_EQ(LoadFirmware(drivertesting::Q3Container(*model)), ERROR_SUCCESS);
    EXPECT_EQ(SetVariant(0), ERROR_SUCCESS);
    EXPECT_EQ(Call(device, Code(kSetBoardVariant), { 1, 2 }, none), ERROR_SUCCESS) << "short: no change";
    EXPECT_EQ(BridgeAccesses(), 0u);
    EXPECT_EQ(Board().Configurations(), configurations);

    Close(device);
    device = Open();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(LoadFirmware(drivertesting::Q3Container(*model)), ERROR_SUCCESS);
    EXPECT_EQ(Board().Configurations(), configurations + 1);
}

// A container with no entry for variant 0 fails and is kept: 0x812 with its variant
// then loads it; the same variant again is silent.
TEST_F(Firmware, AnotherVariantReloadsTheKeptImage)
{
    KpxBuilder::Entry entry = Q3FpgaEntry(*model);
    entry.variant = 5;
    EXPECT_EQ(LoadFirmware(KpxBuilder().Add(entry).Build()), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_FALSE(Board().FpgaConfigured());
    EXPECT_EQ(SetVariant(5), ERROR_SUCCESS) << debug.Text();
    EXPECT_TRUE(Board().FpgaConfigured());
    WatchBridge();
    EXPECT_EQ(SetVariant(5), ERROR_SUCCESS);
    EXPECT_EQ(BridgeAccesses(), 0u);
}

// A reload that fails halfway leaves the board unconfigured, so the next 0x80E loads
// the FPGA again instead of answering success over a blank part.
TEST_F(Firmware, AFailedReloadIsNotConfigured)
{
    KpxBuilder::Entry broken = Q3FpgaEntry(*model);
    broken.variant = 7;
    broken.payload.assign(broken.payload.size(), 0x5A); // no bitstream the part takes
    ASSERT_EQ(LoadFirmware(KpxBuilder().Add(Q3FpgaEntry(*model)).Add(broken).Build()), ERROR_SUCCESS);
    EXPECT_EQ(SetVariant(7), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_FALSE(Board().FpgaConfigured());
    EXPECT_EQ(LinesStarting(Prefix() + "FPGA not configured").size(), 1u);
    EXPECT_EQ(LoadFirmware(drivertesting::Q3Container(*model)), ERROR_SUCCESS);
    EXPECT_TRUE(Board().FpgaConfigured()) << "the load ran again";
}

// Containers refused before anything reaches the board: STATUS_UNSUCCESSFUL, the
// bridge untouched, the messages the Parts give where they give one.
TEST_F(Firmware, RefusedContainersTouchNoRegister)
{
    const std::vector<std::uint8_t> good = drivertesting::Q3Container(*model);
    std::vector<std::uint8_t> version2 = good;
    KpxBuilder::Put(version2, 96, 2);
    std::vector<std::uint8_t> longer = good;
    longer.push_back(0);
    const std::vector<std::uint8_t> truncated(good.begin(), good.begin() + 110);
    const auto with = [&](auto change) {
        KpxBuilder::Entry entry = Q3FpgaEntry(*model);
        change(entry);
        return KpxBuilder().Add(entry).Build();
    };
    const auto image = [&](auto change) {
        KpxBuilder::Entry entry = drivertesting::Q3ImageEntry(*model, 0x1000, 64);
        change(entry);
        return KpxBuilder().Add(Q3FpgaEntry(*model)).Add(entry).Build();
    };
    const struct {
        const char* what;
        std::vector<std::uint8_t> container;
        const char* message;
    } cases[] = {
        { "empty", {}, nullptr },
        { "truncated", truncated, nullptr },
        { "size field not the length", longer, nullptr },
        { "version 2", version2, "KPX version 2 does not match driver (version 1)" },
        { "no entries", KpxBuilder().Build(), nullptr },
        { "no entry for the board", with([](KpxBuilder::Entry& e) { e.subsystemIds ^= 1; }), nullptr },
        { "done register outside the bridge", with([](KpxBuilder::Entry& e) { e.doneOffset = 0x1000; }),
            nullptr },
        { "done register misaligned", with([](KpxBuilder::Entry& e) { e.doneOffset = 0x6D; }), nullptr },
        { "configuration port outside", with([](KpxBuilder::Entry& e) { e.configRegister = 0x80000; }),
            nullptr },
        { "an unknown kind", with([](KpxBuilder::Entry& e) { e.kind = 3; }), nullptr },
        { "image of 60 bytes", image([](KpxBuilder::Entry& e) { e.payload.resize(60); }),
            "invalid .rqb file size" },
        { "image's done window 3", image([](KpxBuilder::Entry& e) { e.doneWindow = 3; }), nullptr },
        { "image's start outside its window", image([](KpxBuilder::Entry& e) { e.startOffset = 0x80000; }),
            nullptr },
        { "image's start window unmapped", image([](KpxBuilder::Entry& e) { e.startWindow = 7; }), nullptr },
        { "image past 4 GiB", image([](KpxBuilder::Entry& e) { e.configRegister = 0xFFFFFFF8; }), nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        debug.Clear();
        WatchBridge();
        EXPECT_EQ(LoadFirmware(c.container), ErrorOf(STATUS_UNSUCCESSFUL));
        EXPECT_EQ(BridgeAccesses(), 0u);
        EXPECT_FALSE(Board().FpgaConfigured());
        if (c.message != nullptr) {
            const std::string expected
                = std::string(c.message).starts_with("KPX") ? c.message : Prefix() + c.message;
            EXPECT_EQ(LinesStarting(expected).size(), 1u) << debug.Text();
        }
    }
}

// Parts of the configuration that fail it, each with the build's message.
TEST_F(Firmware, ConfigurationFailures)
{
    const struct {
        const char* what;
        std::function<void()> spoil;
        std::function<void()> mend;
        const char* message;
    } cases[] = {
        { "done never comes",
            [&] { Board().WithFpga([](simchips::FpgaConfigPort& p) { p.SetNeverDone(true); }); },
            [&] { Board().WithFpga([](simchips::FpgaConfigPort& p) { p.SetNeverDone(false); }); },
            "FPGA not configured" },
        { "a stuck scratch bit", [&] { Board().SetScratchStuckBits(0x100); },
            [&] { Board().SetScratchStuckBits(0); }, "LB error" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        debug.Clear();
        c.spoil();
        EXPECT_EQ(LoadFirmware(drivertesting::Q3Container(*model)), ErrorOf(STATUS_UNSUCCESSFUL));
        EXPECT_EQ(LinesStarting(Prefix() + c.message).size(), 1u) << debug.Text();
        c.mend();
        EXPECT_EQ(LoadFirmware(drivertesting::Q3Container(*model)), ERROR_SUCCESS);
        Close(device);
        device = Open();
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
    }
    // The done value the entry wants is not what the bridge shows.
    KpxBuilder::Entry other = Q3FpgaEntry(*model);
    other.doneValue = 0;
    debug.Clear();
    EXPECT_EQ(LoadFirmware(KpxBuilder().Add(other).Build()), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_EQ(LinesStarting(Prefix() + "FPGA not configured").size(), 1u) << debug.Text();
}

// The PSoC: with the entry's id already running no pin moves; with another it is
// programmed and then reports the entry's id.
TEST_F(Firmware, PsocIsProgrammedOnlyWhenItsIdDiffers)
{
    Board().SetPsocId(kPsocId);
    ASSERT_EQ(LoadFirmware(KpxBuilder().Add(Q3FpgaEntry(*model)).Add(PsocEntry()).Build()), ERROR_SUCCESS)
        << debug.Text();
    EXPECT_EQ(PinWrites(), 0u);

    Close(device);
    device = Open();
    Board().SetPsocId(0x1111);
    ASSERT_EQ(LoadFirmware(KpxBuilder().Add(Q3FpgaEntry(*model)).Add(PsocEntry()).Build()), ERROR_SUCCESS)
        << debug.Text();
    EXPECT_GT(PinWrites(), 0u);
    std::optional<std::uint32_t> id;
    Board().WithPsoc([&](simchips::PsocIssp& part) { id = part.FirmwareId(); });
    EXPECT_EQ(id, std::optional<std::uint32_t> { kPsocId });
}

// A PSoC that does not answer: no answer before programming counts as another id (it
// is programmed), no answer after it fails the load; each question waits its 10 s.
TEST_F(Firmware, SilentPsocIsProgrammedAndFails)
{
    Board().SetPsocId(kPsocId);
    Board().SetMailboxSilent(true);
    const std::int64_t before = clock.Now();
    EXPECT_EQ(LoadFirmware(KpxBuilder().Add(Q3FpgaEntry(*model)).Add(PsocEntry()).Build()),
        ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_GE(clock.Now() - before, 20'000'000'000LL);
    EXPECT_GT(PinWrites(), 0u) << "programmed, though its id was the entry's";
    Board().SetMailboxSilent(false);
    EXPECT_EQ(LoadFirmware(KpxBuilder().Add(Q3FpgaEntry(*model)).Add(PsocEntry()).Build()), ERROR_SUCCESS)
        << "the failed load left the board unconfigured: this one runs";
}

// STOP after the last close: every engine's sources off (engine 1 first) and its
// bridge walk stopped, then the stop word; REMOVE after it writes nothing again.
TEST_F(Firmware, StopSequence)
{
    ASSERT_EQ(LoadFirmware(drivertesting::Q3Container(*model)), ERROR_SUCCESS);
    Close(device);
    device = INVALID_HANDLE_VALUE;
    ASSERT_EQ(host.Stop(Module(), 0), STATUS_SUCCESS);
    EXPECT_EQ(Board().ControlWrites(0).back(), Q3_CONTROL_STOP);
    for (unsigned e = 0; e < model->engines; ++e) {
        SCOPED_TRACE(e);
        EXPECT_EQ(Board().RegisterWindow()->Read(EngineRegister(e, Q3_REG_INT_ENABLE), 4).value_or(0),
            Q3_ENABLE_STOP_ALL);
        bool walking = true;
        Board().WithBridge([&](simchips::BusBridgeModel& bridge) { walking = bridge.Walking(e); });
        EXPECT_FALSE(walking);
    }
    const std::size_t controls = Board().ControlWrites(0).size();
    ASSERT_EQ(host.Remove(Module(), 0), STATUS_SUCCESS);
    EXPECT_EQ(Board().ControlWrites(0).size(), controls) << "a stopped board is not stopped twice";
}

// A port's start (0xC09) on Lastrum loads the firmware file its "KPX" value names,
// once: the port itself is not served yet, but the FPGA is configured, and a board
// with its firmware reads neither value nor file again.
TEST_F(Firmware, APortsStartConfiguresFromTheFileTheKpxValueNames)
{
    files.Write("firmware/lastrum.kpx", drivertesting::Q3Container(*model));
    SetParameter("KPX", "C:\\firmware\\lastrum.kpx");
    std::vector<std::uint8_t> out(4);
    EXPECT_EQ(Call(device, Code(kSerialInit), Words({ 0 }), out), ErrorOf(STATUS_NOT_IMPLEMENTED))
        << debug.Text();
    EXPECT_TRUE(Board().FpgaConfigured());
    EXPECT_EQ(Board().Configurations(), 1u);

    files.Write("firmware/lastrum.kpx", { 1, 2, 3 });
    debug.Clear();
    EXPECT_EQ(Call(device, Code(kSerialInit), Words({ 3 }), out), ErrorOf(STATUS_NOT_IMPLEMENTED));
    EXPECT_EQ(Board().Configurations(), 1u) << "configured already: no file read";
    EXPECT_TRUE(LinesStarting(Prefix()).empty()) << debug.Text();
}

// What the file road refuses: each with the build's message and status, the FPGA left
// blank and the bridge untouched; a port index the board lacks reads nothing.
TEST_F(Firmware, TheFirmwareFileRoadRefusesWithTheBuildsMessages)
{
    std::vector<std::uint8_t> big = drivertesting::Q3Container(*model);
    big.resize(model->firmwareLimit + 1, 0);
    std::vector<std::uint8_t> truncated = drivertesting::Q3Container(*model);
    truncated.resize(truncated.size() / 2);
    const std::uint32_t number = 7;
    const std::vector<std::uint8_t> numberBytes(
        reinterpret_cast<const std::uint8_t*>(&number), reinterpret_cast<const std::uint8_t*>(&number) + 4);
    using Lines = std::vector<std::string>;
    const std::string registryFailed = Prefix() + "Registry access failed";
    const std::string fileFailed = Prefix() + "ReadLcaFromFile failed";
    const struct {
        const char* what;
        DWORD valueType; // REG_NONE: no value
        std::vector<std::uint8_t> value;
        const char* file; // null: none written
        std::vector<std::uint8_t> contents;
        std::uint32_t port;
        DWORD result;
        std::optional<std::vector<std::string>> lines; // the build's lines, when they are its own
    } cases[] = {
        { "no value", REG_NONE, {}, nullptr, {}, 0, ErrorOf(STATUS_SERIAL_NO_DEVICE_INITED),
            Lines { registryFailed } },
        { "a number", REG_DWORD, numberBytes, nullptr, {}, 0, ErrorOf(STATUS_SERIAL_NO_DEVICE_INITED),
            Lines { registryFailed } },
        { "bytes", REG_BINARY, { 'C', ':', '\\', 'k' }, nullptr, {}, 0,
            ErrorOf(STATUS_SERIAL_NO_DEVICE_INITED), Lines { registryFailed } },
        { "no file", REG_SZ, {}, nullptr, {}, 0, ErrorOf(STATUS_SERIAL_NO_DEVICE_INITED),
            Lines { fileFailed } },
        { "a file over the limit", REG_SZ, {}, "firmware/q3.kpx", big, 0,
            ErrorOf(STATUS_SERIAL_NO_DEVICE_INITED), Lines { fileFailed } },
        { "a truncated container", REG_SZ, {}, "firmware/q3.kpx", truncated, 0, ErrorOf(STATUS_UNSUCCESSFUL),
            std::nullopt },
        { "an empty file", REG_SZ, {}, "firmware/q3.kpx", {}, 0, ErrorOf(STATUS_UNSUCCESSFUL), std::nullopt },
        { "port 4", REG_SZ, {}, "firmware/q3.kpx", drivertesting::Q3Container(*model), 4,
            ErrorOf(STATUS_UNSUCCESSFUL), Lines {} },
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case's file in a folder of its own.
        const std::string folder = "case" + std::to_string(++round);
        const std::string path = "C:\\" + folder + "\\q3.kpx";
        if (c.file != nullptr)
            files.Write(folder + "/q3.kpx", c.contents);
        if (c.valueType == REG_SZ)
            SetParameter("KPX", path);
        else if (c.valueType != REG_NONE)
            SetParameter("KPX", c.valueType, c.value);
        debug.Clear();
        WatchBridge();
        std::vector<std::uint8_t> out(4);
        EXPECT_EQ(Call(device, Code(kSerialInit), Words({ c.port }), out), c.result) << debug.Text();
        if (c.lines) {
            EXPECT_EQ(LinesStarting(Prefix()), *c.lines) << debug.Text();
        }
        EXPECT_FALSE(Board().FpgaConfigured());
        EXPECT_EQ(BridgeAccesses(), 0u) << "the bridge is untouched";
    }
}

} // namespace
} // namespace q3::test
