// Register windows as a driver reaches them: MmMapIoSpace over a BAR of the test
// board, then only the register accessors.
#include <kernel/Verifier.h>
#include <kernel/ntddk.h>
#include <simpci/Bus.h>
#include <simpci/TestBoard.h>
#include <win32/Clock.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace simpci;
using namespace testboard;

// Plugs a test board into a simulated bus and reaches its registers the way a driver does. The
// first fixture maps BARs 0 and 1 with MmMapIoSpace and hands addresses inside those windows to
// the READ_REGISTER and WRITE_REGISTER calls; the second uses port numbers taken from BAR 2.
// Accesses that nothing answers read as all ones and are counted as register-fault by a
// FaultRecorder, which those tests create first. The board must be plugged before its BAR
// addresses are used. A test that unmaps a fixture window itself has to null the pointer, because
// TearDown unmaps what is left.
class MemoryIoSpace : public ::testing::Test {
protected:
    // The board is plugged first because Map takes the bus addresses from its BARs. A failed
    // assertion here skips the test body.
    void SetUp() override
    {
        bus.Plug(board, 2, 0, 9);
        registers = Map(0, &registersLength);
        memory = Map(1, &memoryLength);
        ASSERT_NE(registers, nullptr);
        ASSERT_NE(memory, nullptr);
    }
    // Runs even when SetUp failed part way, so a window that was never mapped is recognised by its
    // null pointer.
    void TearDown() override
    {
        if (registers)
            MmUnmapIoSpace(registers, registersLength);
        if (memory)
            MmUnmapIoSpace(memory, memoryLength);
    }
    // Maps a whole BAR and stores its size through length, which the matching MmUnmapIoSpace call
    // needs later.
    PUCHAR Map(unsigned bar, SIZE_T* length)
    {
        kernel::BarInfo info = board.Bar(bar);
        PHYSICAL_ADDRESS address;
        address.QuadPart = static_cast<LONGLONG>(info.busAddress);
        *length = info.size;
        return static_cast<PUCHAR>(MmMapIoSpace(address, info.size, MmNonCached));
    }
    // The offset counts bytes: it is added to the byte pointer before the cast. Calling this needs
    // registers to be mapped still.
    volatile ULONG* Reg32(std::uint64_t offset)
    {
        return reinterpret_cast<volatile ULONG*>(registers + offset);
    }

    // Members are destroyed in reverse order, so the board goes first, then the bus, and the clock
    // only after its scope has ended.
    win32::VirtualClock clock;
    win32::ScopedClock useClock { clock };
    Bus bus;
    TestBoard board;
    PUCHAR registers = nullptr;
    PUCHAR memory = nullptr;
    SIZE_T registersLength = 0;
    SIZE_T memoryLength = 0;
};

TEST_F(MemoryIoSpace, AccessorsReachTheBoardRegisters)
{
    EXPECT_EQ(READ_REGISTER_ULONG(Reg32(TB_REG_ID)), TB_ID_VALUE);
    WRITE_REGISTER_ULONG(Reg32(TB_REG_SCRATCH), 0xA5A5F00F);
    EXPECT_EQ(READ_REGISTER_ULONG(Reg32(TB_REG_SCRATCH)), 0xA5A5F00Fu);
    WRITE_REGISTER_UCHAR(registers + TB_REG_LANES + 3, 0x12);
    WRITE_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(registers + TB_REG_LANES), 0x3456);
    // The byte write set bits 24 to 31 and the halfword write bits 0 to 15; byte 2 was never
    // written, which leaves the 00 in 0x12003456. Byte 1 of that word is then 0x34.
    EXPECT_EQ(READ_REGISTER_ULONG(Reg32(TB_REG_LANES)), 0x12003456u);
    EXPECT_EQ(READ_REGISTER_UCHAR(registers + TB_REG_LANES + 1), 0x34);
    EXPECT_EQ(READ_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(registers + TB_REG_HALF)), 0u);
}

TEST_F(MemoryIoSpace, WholeWordReadsKeepEachRegisterBehaviour)
{
    // One write sets off two effects, the latch and the software interrupt; the doorbell itself
    // keeps nothing and reads back as 0.
    WRITE_REGISTER_ULONG(Reg32(TB_REG_DOORBELL), TB_DOORBELL_LATCH | TB_DOORBELL_RAISE);
    EXPECT_EQ(READ_REGISTER_ULONG(Reg32(TB_REG_EVENT_LATCH)), TB_LATCH_VALUE);
    EXPECT_EQ(READ_REGISTER_ULONG(Reg32(TB_REG_EVENT_LATCH)), 0u); // read to clear
    EXPECT_EQ(READ_REGISTER_ULONG(Reg32(TB_REG_DOORBELL)), 0u);
    // The status bit is set although the interrupt has not been enabled yet; enabling it
    // afterwards is enough to assert the line.
    EXPECT_EQ(READ_REGISTER_ULONG(Reg32(TB_REG_INT_STATUS)), TB_INT_SOFTWARE);
    WRITE_REGISTER_ULONG(Reg32(TB_REG_INT_ENABLE_SET), TB_INT_SOFTWARE);
    EXPECT_EQ(READ_REGISTER_ULONG(Reg32(TB_REG_INT_ENABLE_CLEAR)), TB_INT_SOFTWARE); // reads give the target
    EXPECT_TRUE(board.Line()->IsAsserted());
    // Writing the set bit back clears it, and with no enabled status bit left the line drops.
    WRITE_REGISTER_ULONG(Reg32(TB_REG_INT_STATUS), TB_INT_SOFTWARE);
    EXPECT_EQ(READ_REGISTER_ULONG(Reg32(TB_REG_INT_STATUS)), 0u);
    EXPECT_FALSE(board.Line()->IsAsserted());
    WRITE_REGISTER_ULONG(Reg32(TB_REG_FIFO), 0x11);
    WRITE_REGISTER_ULONG(Reg32(TB_REG_FIFO), 0x22);
    // Reads take the oldest entry out, so the order of these two lines matters.
    EXPECT_EQ(READ_REGISTER_ULONG(Reg32(TB_REG_FIFO)), 0x11u);
    EXPECT_EQ(READ_REGISTER_ULONG(Reg32(TB_REG_FIFO)), 0x22u);
    WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(memory + 0x40), 0xFEEDu);
    EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(memory + 0x40)), 0xFEEDu);
    // Logging starts only now, so the single entry shows that one ULONG read reaches the register
    // as one access and is not split into narrower ones.
    board.WindowAt(0)->EnableLog(true);
    EXPECT_EQ(READ_REGISTER_ULONG(Reg32(TB_REG_ID)), TB_ID_VALUE);
    ASSERT_EQ(board.WindowAt(0)->Log().size(), 1u);
    EXPECT_STREQ(board.WindowAt(0)->Log()[0].name, "ID");
}

TEST_F(MemoryIoSpace, BufferFormsWalkConsecutiveRegisters)
{
    ULONG out[4] = { 0x11111111, 0x22222222, 0x33333333, 0x44444444 };
    WRITE_REGISTER_BUFFER_ULONG(reinterpret_cast<volatile ULONG*>(memory + 16), out, 4);
    UCHAR bytes[6] = {};
    // Starts off any ULONG boundary. Offsets 19 to 24 cover the last byte of the first word, all
    // four of the second and the first of the third.
    READ_REGISTER_BUFFER_UCHAR(memory + 19, bytes, 6);
    EXPECT_EQ(
        std::vector<UCHAR>(bytes, bytes + 6), (std::vector<UCHAR> { 0x11, 0x22, 0x22, 0x22, 0x22, 0x33 }));
    USHORT halves[2] = {};
    // Offsets 28 to 31 are the two halves of the fourth word, so both read 0x4444.
    READ_REGISTER_BUFFER_USHORT(reinterpret_cast<volatile USHORT*>(memory + 28), halves, 2);
    EXPECT_EQ(halves[0], 0x4444);
    EXPECT_EQ(halves[1], 0x4444);
    ULONG in[4] = {};
    READ_REGISTER_BUFFER_ULONG(reinterpret_cast<volatile ULONG*>(memory + 16), in, 4);
    EXPECT_EQ(std::vector<ULONG>(in, in + 4), std::vector<ULONG>(out, out + 4));
}

TEST_F(MemoryIoSpace, AccessesNoRegisterAnswersAreFaults)
{
    kernel::FaultRecorder recorder;
    EXPECT_EQ(READ_REGISTER_ULONG(Reg32(0x02C)), 0xFFFFFFFFu) << "unlisted: reads as nobody answering";
    WRITE_REGISTER_ULONG(Reg32(0x02C), 1);
    EXPECT_EQ(READ_REGISTER_ULONG(Reg32(TB_REG_HALF)), 0xFFFFFFFFu) << "wider than the register";
    // An ordinary variable holding 0: the all-ones result shows that the accessor looks the
    // address up among the mapped windows instead of reading through it.
    ULONG plain = 0;
    EXPECT_EQ(READ_REGISTER_ULONG(&plain), 0xFFFFFFFFu) << "not a mapped window at all";
    EXPECT_EQ(READ_REGISTER_ULONG(Reg32(registersLength)), 0xFFFFFFFFu) << "one past the window";
    // Four reads and one write were refused, so writes are reported as well, although they have no
    // result to show it.
    ASSERT_EQ(recorder.Count("register-fault"), 5u);
    // The first fault has to name both the offset and the window, which is what a driver author
    // needs to find the access.
    EXPECT_NE(recorder.Faults()[0].detail.find("0x2c"), std::string::npos);
    EXPECT_NE(recorder.Faults()[0].detail.find(board.Window(0)->Describe()), std::string::npos);
}

TEST_F(MemoryIoSpace, UnmappedWindowIsGone)
{
    kernel::FaultRecorder recorder;
    MmUnmapIoSpace(registers, registersLength);
    // Computed before registers is set to null, since Reg32 adds to that pointer.
    volatile ULONG* id = Reg32(TB_REG_ID);
    // Keeps TearDown from unmapping the window a second time.
    registers = nullptr;
    EXPECT_EQ(READ_REGISTER_ULONG(id), 0xFFFFFFFFu);
    EXPECT_EQ(recorder.Count("register-fault"), 1u);

    PHYSICAL_ADDRESS past;
    // From 0x800 into the BAR, 0x1000 bytes would end at 0x1800. The mapping is refused as a whole
    // and not cut to fit, and adds the second fault.
    past.QuadPart = static_cast<LONGLONG>(board.Bar(1).busAddress + 0x800);
    EXPECT_EQ(MmMapIoSpace(past, 0x1000, MmNonCached), nullptr) << "runs past the BAR";
    EXPECT_EQ(recorder.Count("register-fault"), 2u);
}

TEST_F(MemoryIoSpace, PartialMappingStartsAtItsOffset)
{
    PHYSICAL_ADDRESS address;
    // The window begins at the scratch register, so the returned pointer is that register and no
    // offset is added.
    address.QuadPart = static_cast<LONGLONG>(board.Bar(0).busAddress + TB_REG_SCRATCH);
    auto* scratch = static_cast<volatile ULONG*>(MmMapIoSpace(address, 8, MmNonCached));
    ASSERT_NE(scratch, nullptr);
    WRITE_REGISTER_ULONG(scratch, 0x600D);
    // Read through the fixture's full window, which shows that two overlapping mappings reach the
    // same register.
    EXPECT_EQ(READ_REGISTER_ULONG(Reg32(TB_REG_SCRATCH)), 0x600Du);
    // The length is the 8 bytes mapped here, not the BAR's size. The cast only drops volatile for
    // the call.
    MmUnmapIoSpace(const_cast<ULONG*>(scratch), 8);
}

// Port space: a board's I/O BAR reached by port number, with the same registers'
// behaviours and access log as a memory window.
class PortIoSpace : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus.Plug(board, 2, 0, 9);
        // For an I/O BAR this is a port number and not a memory address, which the check of the
        // kind makes sure of.
        base = board.Bar(2).busAddress;
        ASSERT_EQ(board.Bar(2).kind, kernel::BarKind::Io);
    }
    // The port calls take the port number in the form of a pointer. These values are only passed
    // on and never dereferenced here.
    PUCHAR Port8(std::uint64_t offset) const { return reinterpret_cast<PUCHAR>(base + offset); }
    PUSHORT Port16(std::uint64_t offset) const { return reinterpret_cast<PUSHORT>(base + offset); }
    PULONG Port32(std::uint64_t offset) const { return reinterpret_cast<PULONG>(base + offset); }

    win32::VirtualClock clock;
    win32::ScopedClock useClock { clock };
    Bus bus;
    TestBoard board { TB_SUBSYSTEM_ID, true };
    std::uint64_t base = 0;
};

TEST_F(PortIoSpace, AccessorsReachThePortRegisters)
{
    EXPECT_EQ(READ_PORT_ULONG(Port32(TB_PORT_ID)), TB_ID_VALUE);
    WRITE_PORT_ULONG(Port32(TB_PORT_SCRATCH), 0x11223344);
    EXPECT_EQ(READ_PORT_UCHAR(Port8(TB_PORT_SCRATCH + 2)), 0x22);
    WRITE_PORT_USHORT(Port16(TB_PORT_SCRATCH + 2), 0xBEEF);
    // The halfword at offset 2 replaces 0x1122 and leaves the low half 0x3344 alone.
    EXPECT_EQ(READ_PORT_ULONG(Port32(TB_PORT_SCRATCH)), 0xBEEF3344u);
    WRITE_PORT_USHORT(Port16(TB_PORT_HALF), 0x1234);
    EXPECT_EQ(READ_PORT_USHORT(Port16(TB_PORT_HALF)), 0x1234);

    board.WindowAt(2)->EnableLog(true);
    WRITE_PORT_UCHAR(Port8(TB_PORT_SCRATCH), 0x5A);
    // The byte write changes only the lowest byte, from 0x44 to 0x5A.
    EXPECT_EQ(READ_PORT_ULONG(Port32(TB_PORT_SCRATCH)), 0xBEEF335Au);
    const std::vector<Access> log = board.WindowAt(2)->Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].kind, Access::Kind::Write);
    // Width is in bytes: the UCHAR write is logged as one byte wide, not widened to the register.
    EXPECT_EQ(log[0].width, 1u);
    EXPECT_STREQ(log[1].name, "PORT_SCRATCH");
}

// The string forms move every item through the one port: into and out of a fifo.
TEST_F(PortIoSpace, BufferFormsRepeatTheOnePort)
{
    // Distinct values show that the items come out in the order they went in, with none lost or
    // repeated.
    UCHAR out[5] = { 1, 2, 3, 4, 5 };
    WRITE_PORT_BUFFER_UCHAR(Port8(TB_PORT_FIFO8), out, 5);
    UCHAR in[5] = {};
    READ_PORT_BUFFER_UCHAR(Port8(TB_PORT_FIFO8), in, 5);
    EXPECT_EQ(std::vector<UCHAR>(in, in + 5), std::vector<UCHAR>(out, out + 5));

    ULONG words[3] = { 0xA0A0A0A0, 0xB1B1B1B1, 0xC2C2C2C2 };
    WRITE_PORT_BUFFER_ULONG(Port32(TB_PORT_FIFO), words, 3);
    ULONG back[3] = {};
    READ_PORT_BUFFER_ULONG(Port32(TB_PORT_FIFO), back, 3);
    EXPECT_EQ(std::vector<ULONG>(back, back + 3), std::vector<ULONG>(words, words + 3));

    USHORT halves[2] = { 0x0102, 0x0304 };
    // Both items go to the same register, so 0x0102 is overwritten at once by 0x0304.
    WRITE_PORT_BUFFER_USHORT(Port16(TB_PORT_HALF), halves, 2);
    USHORT last[2] = {};
    READ_PORT_BUFFER_USHORT(Port16(TB_PORT_HALF), last, 2);
    EXPECT_EQ(last[0], 0x0304) << "a plain register keeps the last item written";
    EXPECT_EQ(last[1], 0x0304);
}

TEST_F(PortIoSpace, PortsNoRegisterAnswersAreFaults)
{
    kernel::FaultRecorder recorder;
    EXPECT_EQ(READ_PORT_ULONG(reinterpret_cast<PULONG>(0x80)), 0xFFFFFFFFu) << "no function decodes the port";
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x80), 1);
    EXPECT_EQ(READ_PORT_ULONG(Port32(0x14)), 0xFFFFFFFFu) << "unlisted offset";
    EXPECT_EQ(READ_PORT_ULONG(Port32(TB_PORT_HALF)), 0xFFFFFFFFu) << "wider than the register";
    // Starts two bytes before the end of the BAR, while a ULONG needs four.
    EXPECT_EQ(READ_PORT_ULONG(Port32(TB_BAR2_SIZE - 2)), 0xFFFFFFFFu) << "runs past the BAR";
    // Cut to 16 bits, this number would be the board's own base port, so it must be refused and
    // not wrapped. A byte read gives 0xFF.
    EXPECT_EQ(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x10000 + base)), 0xFFu)
        << "beyond the 64 KiB port space";
    // Five reads and one write, all refused.
    ASSERT_EQ(recorder.Count("register-fault"), 6u);
    EXPECT_NE(recorder.Faults()[0].detail.find("no function decodes"), std::string::npos);
    // Entry 2 is the unlisted offset, the first refused access that falls inside the board's BAR,
    // so its text names that window.
    EXPECT_NE(recorder.Faults()[2].detail.find(board.Window(2)->Describe()), std::string::npos);

    // A port is not a memory address: MmMapIoSpace finds no window there.
    PHYSICAL_ADDRESS port;
    port.QuadPart = static_cast<LONGLONG>(base);
    EXPECT_EQ(MmMapIoSpace(port, 4, MmNonCached), nullptr);
}

// Moved by its configuration register, the BAR answers at the new port only.
TEST_F(PortIoSpace, AMovedBarAnswersWhereItWasPut)
{
    const std::uint32_t moved = 0x8000;
    // BAR registers are 4 bytes apart in configuration space, so BAR0 + 8 is the one for BAR 2.
    ASSERT_TRUE(board.WriteConfig(kernel::PCI_CFG_BAR0 + 8, 4, moved));
    EXPECT_EQ(READ_PORT_ULONG(reinterpret_cast<PULONG>(moved + TB_PORT_ID)), TB_ID_VALUE);
    kernel::FaultRecorder recorder;
    // Port32 still adds to the base saved in SetUp, which is the old location.
    EXPECT_EQ(READ_PORT_ULONG(Port32(TB_PORT_ID)), 0xFFFFFFFFu);
    EXPECT_EQ(recorder.Count("register-fault"), 1u);
}

using MemoryIoSpaceDeathTest = MemoryIoSpace;

TEST_F(MemoryIoSpaceDeathTest, TouchingAMappedWindowDirectlyFaults)
{
    // In this style the child process starts the test program anew and runs this test from the
    // beginning, so it builds its own fixture and mapping instead of inheriting them through a
    // fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pointer is to volatile, so the read takes place although its result is thrown away.
    EXPECT_DEATH({ (void)*Reg32(TB_REG_ID); }, "");
}

} // namespace
