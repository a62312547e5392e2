// Resources as a PnP driver gets them: the requirements list the bus builds from the
// function's BARs, filtered by the driver, placed by the host's arbiter, programmed
// into the BARs and handed over in START; registers and ports reached where they went.
#include <kernel/DebugOutput.h>
#include <kernel/Hardware.h>
#include <kernel/KernelHost.h>
#include <kernel/Verifier.h>
#include <kernel/ntddk.h>
#include <simpci/Bus.h>
#include <simpci/TestBoard.h>
#include <win32/Clock.h>

#include <gtest/gtest.h>

#include "KernelTestFixture.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace simpci;
using namespace testboard;

struct Resource {
    std::string kind; // "mem", "port", "int"
    unsigned long long start = 0;
    unsigned length = 0;
};

class ResourceArbiter : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus.Plug(board, 5, 0, 12);
        bus.Plug(other, 6, 0, 13);
    }

    NTSTATUS Load(const std::string& driver)
    {
        loaded = driver;
        kernel::PciMatch match;
        match.vendor = TB_VENDOR_ID;
        match.device = TB_DEVICE_ID;
        match.subsystemVendor = TB_SUBSYSTEM_VENDOR_ID;
        match.subsystem = TB_SUBSYSTEM_ID;
        std::string error;
        NTSTATUS status = host.Load(driver, { match }, &error);
        EXPECT_EQ(status, STATUS_SUCCESS) << error;
        return status;
    }
    void TearDown() override
    {
        if (!loaded.empty())
            host.Unload(loaded);
    }

    std::vector<Resource> Started() const
    {
        std::vector<Resource> resources;
        for (const std::string& line : debug.Lines()) {
            char kind[8] = {};
            Resource r;
            unsigned vector = 0;
            if (std::sscanf(line.c_str(), "res %7s %llx %x", kind, &r.start, &r.length) == 3) {
                r.kind = kind;
                resources.push_back(r);
            } else if (std::sscanf(line.c_str(), "res int %u", &vector) == 1) {
                r.kind = "int";
                r.start = vector;
                resources.push_back(r);
            }
        }
        return resources;
    }
    std::vector<std::string> Starting(const std::string& prefix) const
    {
        return kernel::test::LinesStarting(debug, prefix);
    }

    win32::VirtualClock clock;
    win32::ScopedClock useClock { clock };
    kernel::DebugCapture debug;
    Bus bus;
    TestBoard board { TB_SUBSYSTEM_ID, true };
    TestBoard other { TB_SUBSYSTEM_ID + 1, true }; // not the driver's: its BARs stay put and taken
    kernel::KernelHost host;
    std::string loaded;
};

// The list the driver is sent: per BAR its size and alignment anywhere in its space,
// then the line. Forwarded untouched, it places every BAR where firmware put it.
TEST_F(ResourceArbiter, ForwardedListKeepsTheFirmwarePlacement)
{
    const kernel::BarInfo before[3] = { board.Bar(0), board.Bar(1), board.Bar(2) };
    ASSERT_EQ(Load("kresfwd"), STATUS_SUCCESS);
    EXPECT_TRUE(host.IsStarted("kresfwd", 0)) << host.StartProblem("kresfwd", 0);

    char line[96];
    std::vector<std::string> expected;
    std::snprintf(line, sizeof line, "req mem %llx %llx 000000000 0ffffffff 0",
        static_cast<unsigned long long>(TB_BAR0_SIZE), static_cast<unsigned long long>(TB_BAR0_SIZE));
    expected.push_back(line);
    std::snprintf(line, sizeof line, "req mem %llx %llx 000000000 0ffffffff 0",
        static_cast<unsigned long long>(TB_BAR1_SIZE), static_cast<unsigned long long>(TB_BAR1_SIZE));
    expected.push_back(line);
    std::snprintf(line, sizeof line, "req port %llx %llx 000000000 00000ffff 1",
        static_cast<unsigned long long>(TB_BAR2_SIZE), static_cast<unsigned long long>(TB_BAR2_SIZE));
    expected.push_back(line);
    expected.push_back("req int 12 12");
    EXPECT_EQ(Starting("req "), expected);

    const std::vector<Resource> resources = Started();
    ASSERT_EQ(resources.size(), 4u);
    for (unsigned i = 0; i < 3; ++i) {
        SCOPED_TRACE("BAR " + std::to_string(i));
        EXPECT_EQ(resources[i].kind, i == 2 ? "port" : "mem");
        EXPECT_EQ(resources[i].start, before[i].busAddress);
        EXPECT_EQ(resources[i].length, before[i].size);
        EXPECT_EQ(board.Bar(i).busAddress, before[i].busAddress);
    }
    EXPECT_GE(before[2].busAddress, kernel::PCI_PORT_WINDOW.base);
    EXPECT_EQ(resources[3].kind, "int");
    EXPECT_EQ(resources[3].start, 12u);
    EXPECT_EQ(Starting("id "), std::vector<std::string> { "id 7e570001" });
    EXPECT_EQ(Starting("port id "), std::vector<std::string> { "port id 7e570001" });
}

// The filter of the video driver: memory with minimum 0 moved to the top 256 MB below
// 4 GiB, edited in place. The BARs move there, the START lists say so, and the
// registers answer at the translated address.
TEST_F(ResourceArbiter, MemoryMovedToTheTopOfFourGiBIsWhereStartFindsIt)
{
    const std::uint64_t portBefore = board.Bar(2).busAddress;
    ASSERT_EQ(Load("krestop"), STATUS_SUCCESS);
    ASSERT_TRUE(host.IsStarted("krestop", 0)) << host.StartProblem("krestop", 0);
    const std::vector<Resource> resources = Started();
    ASSERT_EQ(resources.size(), 4u);
    EXPECT_EQ(resources[0].start, 0xF0000000u) << "the lowest free address of the range";
    EXPECT_EQ(resources[1].start, 0xF0000000u + TB_BAR0_SIZE);
    for (unsigned i = 0; i < 2; ++i) {
        EXPECT_EQ(board.Bar(i).busAddress, resources[i].start)
            << "BAR " << i << " programmed where START says";
        std::uint32_t low = 0;
        ASSERT_TRUE(board.ReadConfig(kernel::PCI_CFG_BAR0 + 4 * i, 4, low));
        EXPECT_EQ(low, resources[i].start);
    }
    EXPECT_EQ(resources[2].start, portBefore) << "ports are not the filter's business";
    EXPECT_EQ(Starting("id "), std::vector<std::string> { "id 7e570001" })
        << "MmMapIoSpace at the translated address reaches BAR 0";

    // The old address decodes nothing any more; the new one maps onto the window.
    unsigned bar = 99;
    EXPECT_EQ(
        kernel::HardwareBus::Instance().FindByBusAddress(kernel::PCI_MEMORY_WINDOW_32.base, bar), nullptr);
    EXPECT_EQ(kernel::HardwareBus::Instance().FindByBusAddress(0xF0000010, bar), &board);
    EXPECT_EQ(bar, 0u);

    // A second START (after STOP) places the same way again.
    debug.Clear();
    ASSERT_EQ(host.Stop("krestop", 0), STATUS_SUCCESS);
    ASSERT_EQ(host.Start("krestop", 0), STATUS_SUCCESS);
    const std::vector<Resource> again = Started();
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(again[0].start, 0xF0000000u);
    EXPECT_EQ(again[1].start, 0xF0000000u + TB_BAR0_SIZE);
}

// Two functions filtered into the same range never overlap: the second goes above the first.
TEST_F(ResourceArbiter, FunctionsPlacedInOneRangeDoNotOverlap)
{
    TestBoard third { TB_SUBSYSTEM_ID, true };
    bus.Plug(third, 7, 0, 12);
    ASSERT_EQ(Load("krestop"), STATUS_SUCCESS);
    ASSERT_EQ(host.DeviceCount("krestop"), 2u);
    const std::vector<Resource> resources = Started();
    ASSERT_EQ(resources.size(), 8u);
    std::vector<unsigned long long> memory;
    for (const Resource& r : resources)
        if (r.kind == "mem")
            memory.push_back(r.start);
    EXPECT_EQ(memory, (std::vector<unsigned long long> { 0xF0000000, 0xF0001000, 0xF0002000, 0xF0003000 }));
    EXPECT_EQ(third.Bar(0).busAddress, 0xF0002000u);
    host.Unload("krestop");
    loaded.clear();
    bus.Unplug(third);
}

// A list of the driver's own making: the first alternative cannot be placed, the
// second is. The driver freed the list it was sent; the host frees the one it got back
// (an unfreed block would show as the driver's leak at unload).
TEST_F(ResourceArbiter, FirstAlternativeThatFitsIsTaken)
{
    ASSERT_EQ(Load("kresalt"), STATUS_SUCCESS);
    ASSERT_TRUE(host.IsStarted("kresalt", 0)) << host.StartProblem("kresalt", 0);
    const std::vector<Resource> resources = Started();
    ASSERT_EQ(resources.size(), 4u);
    EXPECT_EQ(resources[0].start, 0xE0000000u);
    EXPECT_EQ(resources[1].start, 0xE0000000u + TB_BAR0_SIZE);
    EXPECT_EQ(board.Bar(1).busAddress, 0xE0000000u + TB_BAR0_SIZE);
    EXPECT_EQ(Starting("id "), std::vector<std::string> { "id 7e570001" });
}

// Inside one alternative list, a descriptor marked IO_RESOURCE_ALTERNATIVE is another
// choice for the one before it: taken when that one cannot be placed.
TEST_F(ResourceArbiter, InListAlternativeTakesOverFromTheDescriptorBefore)
{
    ASSERT_EQ(Load("kresinlist"), STATUS_SUCCESS);
    ASSERT_TRUE(host.IsStarted("kresinlist", 0)) << host.StartProblem("kresinlist", 0);
    const std::vector<Resource> resources = Started();
    ASSERT_EQ(resources.size(), 4u);
    EXPECT_EQ(resources[0].start, 0xD0000000u);
    EXPECT_EQ(resources[1].start, 0xD0000000u + TB_BAR0_SIZE);
    EXPECT_EQ(resources[2].kind, "port");
    EXPECT_EQ(Starting("id "), std::vector<std::string> { "id 7e570001" });
}

// The list the host sent is the driver's pool once sent: replaced and not freed, it
// is the driver's leak at unload.
TEST_F(ResourceArbiter, ReplacedListNotFreedIsTheDriversLeak)
{
    ASSERT_EQ(Load("kresleak"), STATUS_SUCCESS);
    EXPECT_TRUE(host.IsStarted("kresleak", 0)) << host.StartProblem("kresleak", 0);
    kernel::FaultRecorder recorder;
    host.Unload("kresleak");
    loaded.clear();
    ASSERT_EQ(recorder.Count(kernel::rule::kPoolLeak), 1u);
    EXPECT_NE(recorder.Faults()[0].detail.find("'PnpR'"), std::string::npos) << recorder.Faults()[0].detail;
}

// Nothing fits: no START, the reason kept, the BARs left where they were.
TEST_F(ResourceArbiter, UnsatisfiableListLeavesTheDeviceStopped)
{
    const std::uint64_t before = board.Bar(0).busAddress;
    ASSERT_EQ(Load("kresbad"), STATUS_SUCCESS) << "the driver loads; its device does not start";
    EXPECT_FALSE(host.IsStarted("kresbad", 0));
    const std::string problem = host.StartProblem("kresbad", 0);
    EXPECT_NE(problem.find("BAR 0"), std::string::npos) << problem;
    EXPECT_NE(problem.find("0x1000"), std::string::npos) << problem;
    EXPECT_TRUE(Started().empty()) << "START was never sent";
    EXPECT_EQ(board.Bar(0).busAddress, before);
    EXPECT_EQ(host.Start("kresbad", 0), STATUS_INSUFFICIENT_RESOURCES);
}

// A list whose header claims more than it holds is refused before anything past its
// end is read (the pool block is exact-size under AddressSanitizer).
TEST_F(ResourceArbiter, MalformedListIsRefused)
{
    ASSERT_EQ(Load("kresmalformed"), STATUS_SUCCESS);
    EXPECT_FALSE(host.IsStarted("kresmalformed", 0));
    EXPECT_NE(host.StartProblem("kresmalformed", 0).find("runs past the list's size"), std::string::npos)
        << host.StartProblem("kresmalformed", 0);
    EXPECT_TRUE(Started().empty());
}

// A 64-bit prefetchable BAR asks for its range anywhere the 64-bit decoder reaches.
class WideBoard : public Function {
public:
    WideBoard()
        : Function(Identity { TB_VENDOR_ID, 0x0002, TB_SUBSYSTEM_VENDOR_ID, TB_SUBSYSTEM_ID, 1, 0x048000 })
    {
        AddMemoryBar(0, 0x10000, { { "ID", TB_REG_ID, 4, TB_ID_VALUE, 0, Behaviour::ReadOnly } }, true, true);
    }
};

TEST(WideBar, SixtyFourBitPrefetchableRequirementAndPlacement)
{
    win32::VirtualClock clock;
    win32::ScopedClock useClock { clock };
    kernel::DebugCapture debug;
    Bus bus;
    WideBoard board;
    bus.Plug(board, 2, 0, 4);
    ASSERT_EQ(board.Bar(0).kind, kernel::BarKind::Memory64);
    EXPECT_TRUE(board.Bar(0).prefetchable);
    kernel::KernelHost host;
    kernel::PciMatch match;
    match.vendor = TB_VENDOR_ID;
    match.device = 0x0002;
    std::string error;
    ASSERT_EQ(host.Load("krestop", { match }, &error), STATUS_SUCCESS) << error;
    ASSERT_TRUE(host.IsStarted("krestop", 0)) << host.StartProblem("krestop", 0);
    std::vector<std::string> lines = debug.Lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "req mem 10000 10000 000000000 ffffffffff 4"), lines.end())
        << debug.Text();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "res mem 0f0000000 10000"), lines.end()) << debug.Text();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "id 7e570001"), lines.end());
    EXPECT_EQ(board.Bar(0).busAddress, 0xF0000000u);
    std::uint32_t high = 1;
    ASSERT_TRUE(board.ReadConfig(kernel::PCI_CFG_BAR0 + 4, 4, high));
    EXPECT_EQ(high, 0u) << "the upper half programmed too";
    host.Unload("krestop");
}

// The bus's own placement: lowest free, aligned, clear of every other function,
// memory and ports apart.
TEST(BusPlacement, EachBarGoesToTheLowestFreeAlignedAddress)
{
    win32::VirtualClock clock;
    win32::ScopedClock useClock { clock };
    Bus bus;
    TestBoard first { TB_SUBSYSTEM_ID, true }, second { TB_SUBSYSTEM_ID, true };
    bus.Plug(first, 1, 0, 3);
    bus.Plug(second, 2, 0, 3);
    EXPECT_EQ(first.Bar(0).busAddress, kernel::PCI_MEMORY_WINDOW_32.base);
    EXPECT_EQ(first.Bar(1).busAddress, kernel::PCI_MEMORY_WINDOW_32.base + TB_BAR0_SIZE);
    EXPECT_EQ(second.Bar(0).busAddress, kernel::PCI_MEMORY_WINDOW_32.base + TB_BAR0_SIZE + TB_BAR1_SIZE);
    EXPECT_EQ(first.Bar(2).busAddress, kernel::PCI_PORT_WINDOW.base);
    EXPECT_EQ(second.Bar(2).busAddress, kernel::PCI_PORT_WINDOW.base + TB_BAR2_SIZE);
    bus.Unplug(first);
    TestBoard third { TB_SUBSYSTEM_ID, true };
    bus.Plug(third, 1, 0, 3);
    EXPECT_EQ(third.Bar(0).busAddress, kernel::PCI_MEMORY_WINDOW_32.base)
        << "an unplugged board's room is free again";
    EXPECT_EQ(third.Bar(2).busAddress, kernel::PCI_PORT_WINDOW.base);
}

} // namespace
