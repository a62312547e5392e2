// Configuration space of a function as the host's PCI bus driver sees it.
#include "SimFixture.h"

#include <algorithm>
#include <stdexcept>

using namespace testboard;

namespace simpci::testing {
namespace {

using SimConfigSpace = SimBoardTest;

// Each field is read, overwritten with zero and read again. The write itself reports success: a
// host write to a read-only field is accepted and ignored, unlike the malformed accesses tested
// below.
TEST_F(SimConfigSpace, IdentityFieldsAreReadOnly)
{
    const struct {
        std::uint32_t offset;
        unsigned width;
        std::uint32_t value;
    } fields[] = {
        { kernel::PCI_CFG_VENDOR_ID, 2, TB_VENDOR_ID },
        { kernel::PCI_CFG_DEVICE_ID, 2, TB_DEVICE_ID },
        { kernel::PCI_CFG_REVISION_ID, 1, TB_REVISION_ID },
        { kernel::PCI_CFG_SUBSYSTEM_VENDOR_ID, 2, TB_SUBSYSTEM_VENDOR_ID },
        { kernel::PCI_CFG_SUBSYSTEM_ID, 2, TB_SUBSYSTEM_ID },
        { kernel::PCI_CFG_INTERRUPT_PIN, 1, 1 },
    };
    for (const auto& f : fields) {
        EXPECT_EQ(Config(f.offset, f.width), f.value) << "offset 0x" << std::hex << f.offset;
        EXPECT_TRUE(board.WriteConfig(f.offset, f.width, 0));
        EXPECT_EQ(Config(f.offset, f.width), f.value)
            << "offset 0x" << std::hex << f.offset << " after a write";
    }
    // One 4-byte read covers both ids, with the device id in the upper half because it sits two
    // bytes higher.
    EXPECT_EQ(Config(kernel::PCI_CFG_VENDOR_ID, 4), (std::uint32_t { TB_DEVICE_ID } << 16) | TB_VENDOR_ID);
    EXPECT_EQ(board.VendorId(), TB_VENDOR_ID);
    EXPECT_EQ(board.SubsystemId(), TB_SUBSYSTEM_ID);
}

TEST_F(SimConfigSpace, CommandKeepsOnlyItsDefinedBits)
{
    // Memory decoding is on before the test writes anything, as the fixture leaves the board
    // plugged in.
    EXPECT_EQ(Config(kernel::PCI_CFG_COMMAND, 2) & kernel::PCI_COMMAND_MEMORY_SPACE,
        kernel::PCI_COMMAND_MEMORY_SPACE);
    // Of the sixteen ones written, bits 0, 1, 2, 6, 8 and 10 stay, which adds up to 0x0547; the
    // other bits read as zero.
    EXPECT_TRUE(board.WriteConfig(kernel::PCI_CFG_COMMAND, 2, 0xFFFF));
    EXPECT_EQ(Config(kernel::PCI_CFG_COMMAND, 2), 0x0547u);
    EXPECT_TRUE(board.WriteConfig(
        kernel::PCI_CFG_COMMAND, 2, kernel::PCI_COMMAND_MEMORY_SPACE | kernel::PCI_COMMAND_BUS_MASTER));
    EXPECT_EQ(board.Command(), kernel::PCI_COMMAND_MEMORY_SPACE | kernel::PCI_COMMAND_BUS_MASTER);
}

// Checks each BAR from three sides, which must agree: the function's own BarInfo, the raw
// configuration register and the bus lookup by address.
TEST_F(SimConfigSpace, BarsTellTheirSizeAndWhereThePlugPutThem)
{
    for (unsigned bar : { 0u, 1u }) {
        kernel::BarInfo info = board.Bar(bar);
        EXPECT_EQ(info.kind, kernel::BarKind::Memory32);
        EXPECT_EQ(info.size, 0x1000u);
        // A BAR decodes whole multiples of its size, so its address has to be aligned to it.
        EXPECT_EQ(info.busAddress % info.size, 0u);
        EXPECT_LT(info.busAddress, kernel::kFourGiB);
        // The register equals the bare address because the low type bits of this kind of BAR are
        // all zero.
        EXPECT_EQ(Config(kernel::PCI_CFG_BAR0 + 4 * bar, 4), info.busAddress);

        // Starts at a number that is no BAR, so the check of found passes only if the lookup has
        // set it.
        unsigned found = 99;
        EXPECT_EQ(kernel::HardwareBus::Instance().FindByBusAddress(info.busAddress + 0x10, found), &board);
        EXPECT_EQ(found, bar);
    }
    EXPECT_NE(board.Bar(0).busAddress, board.Bar(1).busAddress);
    EXPECT_EQ(board.Bar(2).kind, kernel::BarKind::None);

    // Sizing: all ones written, the size read back as the unwritable low bits.
    const std::uint32_t saved = Config(kernel::PCI_CFG_BAR0, 4);
    EXPECT_TRUE(board.WriteConfig(kernel::PCI_CFG_BAR0, 4, 0xFFFFFFFF));
    // For a size of 0x1000 the low twelve bits are fixed, so the host computes ~0xFFFFF000 + 1 =
    // 0x1000.
    EXPECT_EQ(Config(kernel::PCI_CFG_BAR0, 4), 0xFFFFF000u);
    // Sizing has moved the BAR to a meaningless address, so the host must write the saved one
    // back.
    EXPECT_TRUE(board.WriteConfig(kernel::PCI_CFG_BAR0, 4, saved));
    EXPECT_EQ(board.Bar(0).busAddress, saved);
    EXPECT_EQ(Config(kernel::PCI_CFG_BAR0 + 8, 4), 0u); // an unimplemented BAR stays zero
}

// An access has to be 1, 2 or 4 bytes wide, aligned to its width and inside the space. The lines
// below break these one at a time or together: past the end, running over the end, a 4-byte read
// at offset 2, and a width of 3.
TEST_F(SimConfigSpace, MalformedAccessesAreRefused)
{
    std::uint32_t value = 0;
    EXPECT_FALSE(board.ReadConfig(kernel::PCI_CFG_SIZE + 1, 1, value));
    EXPECT_FALSE(board.ReadConfig(kernel::PCI_CFG_SIZE - 2, 4, value));
    EXPECT_FALSE(board.ReadConfig(kernel::PCI_CFG_DEVICE_ID, 4, value));
    EXPECT_FALSE(board.WriteConfig(kernel::PCI_CFG_COMMAND, 3, 0));
    // The last aligned word is still inside, so this read succeeds; its bytes are unused and read
    // as zero.
    EXPECT_TRUE(board.ReadConfig(kernel::PCI_CFG_SIZE - 4, 4, value));
    EXPECT_EQ(value, 0u);
}

// The interrupt number has to appear both in the configuration register and on the line object.
// The status bit is checked before and after the doorbell, so a bit stuck at one would fail too.
TEST_F(SimConfigSpace, InterruptLineRegisterAndStatusBitFollowThePlug)
{
    EXPECT_EQ(Config(kernel::PCI_CFG_INTERRUPT_LINE, 1), 11u);
    EXPECT_EQ(board.Line()->Number(), 11u);
    EXPECT_EQ(Config(kernel::PCI_CFG_STATUS, 2) & kernel::PCI_STATUS_INTERRUPT, 0u);
    Write(TB_REG_INT_ENABLE, TB_INT_SOFTWARE);
    Write(TB_REG_DOORBELL, TB_DOORBELL_RAISE);
    EXPECT_EQ(Config(kernel::PCI_CFG_STATUS, 2) & kernel::PCI_STATUS_INTERRUPT, kernel::PCI_STATUS_INTERRUPT);
}

// Goes to D3 and back to D0: the board must hear both changes in that order, and the scratch
// register must have lost its value.
TEST_F(SimConfigSpace, PowerStatesReachTheBoard)
{
    Write(TB_REG_SCRATCH, 0x1234);
    board.SetPowerState(3);
    board.SetPowerState(0);
    EXPECT_EQ(board.PowerLog(), (std::vector<int> { 3, 0 }));
    EXPECT_EQ(board.PowerState(), 0);
    EXPECT_EQ(Read(TB_REG_SCRATCH), 0u) << "D3 loses the register contents";
}

} // namespace
} // namespace simpci::testing

namespace simpci::testing {
namespace {

// A function with a 64-bit BAR, asked for by the last argument of the first call. It fills slots 0
// and 1, which is why the next BAR is declared at index 2.
class WideBarFunction : public Function {
public:
    WideBarFunction()
        : Function(Identity { 0x5AB0, 0x0064, 0, 0, 1, 0 })
    {
        AddMemoryBar(0, 0x2000, { Register("A", 0x0) }, true);
        AddMemoryBar(2, 0x100, { Register("B", 0x0) });
    }
};

TEST(SimConfigSpaceWideBar, SixtyFourBitBarTakesTwoSlots)
{
    win32::VirtualClock clock;
    win32::ScopedClock useClock { clock };
    Bus bus;
    WideBarFunction function;
    bus.Plug(function, 6, 0, 2);
    kernel::BarInfo bar = function.Bar(0);
    EXPECT_EQ(bar.kind, kernel::BarKind::Memory64);
    EXPECT_EQ(bar.size, 0x2000u);
    EXPECT_EQ(function.Bar(1).kind, kernel::BarKind::None) << "the upper half is not a BAR of its own";
    EXPECT_EQ(function.Bar(2).kind, kernel::BarKind::Memory32);
    std::uint32_t low = 0, high = 0;
    ASSERT_TRUE(function.ReadConfig(kernel::PCI_CFG_BAR0, 4, low));
    ASSERT_TRUE(function.ReadConfig(kernel::PCI_CFG_BAR0 + 4, 4, high));
    EXPECT_EQ(low & 0x6u, 0x4u) << "type bits say 64-bit";
    // The low four bits of a memory BAR are flags, so they are masked off before the two halves
    // are joined into an address.
    EXPECT_EQ((static_cast<std::uint64_t>(high) << 32) | (low & ~0xFu), bar.busAddress);

    // The host may move it above 4 GiB through the upper half.
    ASSERT_TRUE(function.WriteConfig(kernel::PCI_CFG_BAR0 + 4, 4, 0x2));
    EXPECT_EQ(function.Bar(0).busAddress, 0x2'0000'0000ull | (low & ~0xFu));
    unsigned index = 9;
    // Offset 0x1FFF is the last byte of the 0x2000, so this checks the upper edge of the range as
    // well as the address above 4 GiB.
    EXPECT_EQ(kernel::HardwareBus::Instance().FindByBusAddress(function.Bar(0).busAddress + 0x1FFF, index),
        &function);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(function.Bar(2).busAddress % 0x100, 0u);
}

// An I/O BAR: bit 0 says port space and stays, sizing reads its size back, the bus
// places it in port space and the command register has I/O decoding on.
TEST(SimIoBar, DecodesInPortSpaceAndKeepsItsReadOnlyBits)
{
    win32::VirtualClock clock;
    win32::ScopedClock useClock { clock };
    Bus bus;
    TestBoard board { TB_SUBSYSTEM_ID, true };
    bus.Plug(board, 3, 0, 11);
    const kernel::BarInfo info = board.Bar(2);
    EXPECT_EQ(info.kind, kernel::BarKind::Io);
    EXPECT_EQ(info.size, TB_BAR2_SIZE);
    EXPECT_EQ(info.busAddress, kernel::PCI_PORT_WINDOW.base);
    std::uint32_t value = 0;
    ASSERT_TRUE(board.ReadConfig(kernel::PCI_CFG_BAR0 + 8, 4, value));
    EXPECT_EQ(value, kernel::PCI_PORT_WINDOW.base | 0x1);
    EXPECT_TRUE(board.Command() & kernel::PCI_COMMAND_IO_SPACE);

    ASSERT_TRUE(board.WriteConfig(kernel::PCI_CFG_BAR0 + 8, 4, 0xFFFFFFFF));
    ASSERT_TRUE(board.ReadConfig(kernel::PCI_CFG_BAR0 + 8, 4, value));
    EXPECT_EQ(value, 0xFFFFFFE1u) << "size 0x20: five low bits fixed, bit 0 kept";
    // 0x2345 has bits set below the BAR's size of 0x20; 0x2345 & ~0x1F drops them and leaves
    // 0x2340.
    ASSERT_TRUE(board.WriteConfig(kernel::PCI_CFG_BAR0 + 8, 4, 0x2345));
    EXPECT_EQ(board.Bar(2).busAddress, 0x2340u) << "moved to a multiple of its size";

    unsigned bar = 99;
    EXPECT_EQ(kernel::HardwareBus::Instance().FindByPort(0x2340 + TB_PORT_FIFO, 4, bar), &board);
    EXPECT_EQ(bar, 2u);
    // Starts at 0x235E, inside the BAR, but its four bytes end at 0x2362, two past the end at
    // 0x2360. A lookup by start address alone would wrongly accept it.
    EXPECT_EQ(kernel::HardwareBus::Instance().FindByPort(0x2340 + TB_BAR2_SIZE - 2, 4, bar), nullptr)
        << "runs past the BAR";
    EXPECT_EQ(kernel::HardwareBus::Instance().FindByBusAddress(0x2340, bar), nullptr)
        << "port numbers are not memory addresses";
    // The window is addressed by offset within the BAR, so moving the BAR has not changed where
    // the register is found.
    EXPECT_EQ(board.Window(2)->Read(TB_PORT_ID, 4), TB_ID_VALUE);
}

// The register is one byte at offset 0 and fits every size tried, so a refusal can come only from
// the size itself.
TEST(SimIoBar, BadDeclarationsAreRefused)
{
    struct Board : Function {
        explicit Board(std::uint64_t size)
            : Function(Identity {})
        {
            AddIoBar(0, size, { { "R", 0, 1, 0, 0xFF, Behaviour::Plain } });
        }
    };
    // Size 2 is too small, 0x30 is not a power of two and 0x200 is more than the 256 bytes a PCI
    // I/O BAR may claim. Size 4, tried below, is the smallest that works.
    for (std::uint64_t size : { 2ull, 0x30ull, 0x200ull })
        EXPECT_THROW(Board { size }, std::invalid_argument) << "size " << size;
    EXPECT_NO_THROW(Board { 4 });
}

// A board changes its own configuration space where its hardware would (a reset that
// clears the interrupt line, its own capability bytes), whatever the host may write
// there; the ids, command, status, class and the BARs stay the host's and the bus's.
TEST(SimOwnConfig, ABoardWritesItsOwnSpaceButNotIdsCommandOrBars)
{
    struct Board : Function {
        Board()
            : Function(Identity { 0x1234, 0x5678, 0, 0, 1, 0x048000 })
        {
            AddMemoryBar(0, 0x100, { { "R", 0, 4, 0, 0xFFFFFFFF, Behaviour::Plain } });
        }
        // WriteOwnConfigLocked runs inside RunLocked, as a board's own code would call it, and its
        // result comes out through the captured flag.
        bool Own(std::uint32_t offset, unsigned width, std::uint32_t value)
        {
            bool written = false;
            RunLocked([&] { written = WriteOwnConfigLocked(offset, width, value); });
            return written;
        }
    };
    Bus bus;
    Board board;
    bus.Plug(board, 4, 0, 9);
    // Remembered so that the end of the test can show that the refused writes left the BAR where
    // the bus put it.
    const std::uint64_t bar = board.Bar(0).busAddress;
    const struct {
        std::uint32_t offset;
        unsigned width;
        std::uint32_t value;
        bool taken;
    } cases[] = {
        { kernel::PCI_CFG_INTERRUPT_LINE, 1, 0, true }, { 0x40, 4, 0xCAFEF00D, true }, // past the header
        { kernel::PCI_CFG_CACHE_LINE_SIZE, 2, 0x2010, true }, { kernel::PCI_CFG_VENDOR_ID, 2, 0x1111, false },
        { kernel::PCI_CFG_COMMAND, 2, 0, false }, { 0x08, 4, 0, false }, // revision and class
        { kernel::PCI_CFG_BAR0, 4, 0, false }, { 0x24, 4, 0, false }, // the last BAR
        { 0x0E, 4, 0, false }, // misaligned
        { 0xFE, 4, 0, false }, // past the end
    };
    // Accepted writes are read back through the host's ReadConfig. Refused ones are skipped here;
    // the ids, the first BAR and the command register are checked after the loop instead.
    for (const auto& c : cases) {
        EXPECT_EQ(board.Own(c.offset, c.width, c.value), c.taken) << "offset 0x" << std::hex << c.offset;
        if (!c.taken)
            continue;
        std::uint32_t value = 0;
        ASSERT_TRUE(board.ReadConfig(c.offset, c.width, value));
        EXPECT_EQ(value, c.value) << "offset 0x" << std::hex << c.offset;
    }
    std::uint32_t ids = 0;
    board.ReadConfig(kernel::PCI_CFG_VENDOR_ID, 4, ids);
    // Still the device id 0x5678 above the vendor id 0x1234, although a write of 0x1111 to the
    // vendor id was tried.
    EXPECT_EQ(ids, 0x56781234u);
    EXPECT_EQ(board.Bar(0).busAddress, bar);
    // The table tried to write zero to the command register, which would have turned memory
    // decoding off.
    EXPECT_NE(board.Command() & kernel::PCI_COMMAND_MEMORY_SPACE, 0u);
}

// Two buses of their own numbers carry boards of one kind at the same device number;
// each function answers its own bus's number, the kernel layer sees both.
TEST(SimBusNumbers, TwoBoardsOfOneKindOnTwoBusesHaveTheirOwnLocations)
{
    Bus first;
    // The argument is the bus number; the first bus, built without one, has number 0.
    Bus second(1);
    TestBoard a;
    TestBoard b;
    first.Plug(a, 1, 0, 3);
    second.Plug(b, 1, 0, 4);
    EXPECT_EQ(a.BusNumber(), 0u);
    EXPECT_EQ(b.BusNumber(), 1u);
    // The device numbers are the same on purpose, so the bus number alone tells the two locations
    // apart.
    EXPECT_EQ(a.DeviceNumber(), b.DeviceNumber());
    const auto functions = kernel::HardwareBus::Instance().Functions();
    EXPECT_NE(std::find(functions.begin(), functions.end(), &a), functions.end());
    EXPECT_NE(std::find(functions.begin(), functions.end(), &b), functions.end());
    // Both buses place their BARs in the same host address space, so boards of one kind must still
    // get different addresses.
    EXPECT_NE(a.Bar(0).busAddress, b.Bar(0).busAddress) << "one host address space";
}

} // namespace
} // namespace simpci::testing
