// Register behaviours of a window, checked through the test board's registers.
#include "SimFixture.h"

#include <vector>

using namespace testboard;

namespace simpci::testing {
namespace {

using SimRegisters = SimBoardTest;

// Checks how a register window answers reads and writes: what each behaviour does to a stored
// value, which accesses are refused, and what the access log keeps. Simple sequences are tables of
// steps played through the fixture's Read and Write, which themselves expect the access to be
// accepted; tests of refused accesses call the window directly. Later tests switch window modes
// such as answering unlisted offsets, going offline or logging. The last ones build their own
// small models to check read handlers, the after-access hook and the rejection of faulty register
// tables.
struct Step {
    enum Op { W, R } op;
    std::uint64_t offset;
    std::uint32_t value; // written, or expected
    // In bytes; rows that leave it out make whole 32-bit accesses.
    unsigned width = 4;
};

// One named sequence. The steps depend on their order, since a read can itself change the state,
// as with the latch and the fifo.
struct BehaviourCase {
    const char* name;
    std::vector<Step> steps;
};

TEST_F(SimRegisters, BehavioursFollowTheirTable)
{
    // All cases run on the same board with no reset between them, so those that use the interrupt
    // registers, the latch or the fifo end with them cleared or drained. In the lane case
    // 0x11223344 has 0x22 at byte 2; writing 0xAB to byte 1 gives 0x1122AB44, and 0xBEEF to the
    // upper half gives 0xBEEFAB44. In the full fifo case eight words fit, the ninth is dropped,
    // and the ninth read finds the fifo empty and gives 0.
    const BehaviourCase cases[] = {
        { "read-only ignores writes", { { Step::W, TB_REG_ID, 0 }, { Step::R, TB_REG_ID, TB_ID_VALUE } } },
        { "plain keeps what was written",
            { { Step::W, TB_REG_SCRATCH, 0xCAFEF00D }, { Step::R, TB_REG_SCRATCH, 0xCAFEF00D } } },
        { "writable mask",
            { { Step::W, TB_REG_CONTROL, 0xFFFFFFFF }, { Step::R, TB_REG_CONTROL, 0x0000FFFF } } },
        { "set and clear pairs",
            { { Step::W, TB_REG_INT_ENABLE_SET, TB_INT_SOFTWARE | TB_INT_TIMER },
                { Step::R, TB_REG_INT_ENABLE, TB_INT_SOFTWARE | TB_INT_TIMER },
                { Step::W, TB_REG_INT_ENABLE_SET, TB_INT_DMA_DONE },
                { Step::R, TB_REG_INT_ENABLE, TB_INT_ALL },
                { Step::W, TB_REG_INT_ENABLE_CLEAR, TB_INT_TIMER },
                { Step::R, TB_REG_INT_ENABLE, TB_INT_SOFTWARE | TB_INT_DMA_DONE },
                { Step::R, TB_REG_INT_ENABLE_SET, TB_INT_SOFTWARE | TB_INT_DMA_DONE },
                { Step::W, TB_REG_INT_ENABLE_CLEAR, 0xFFFFFFFF }, { Step::R, TB_REG_INT_ENABLE, 0x0 } } },
        { "write one to clear",
            { { Step::W, TB_REG_DOORBELL, TB_DOORBELL_RAISE },
                { Step::R, TB_REG_INT_STATUS, TB_INT_SOFTWARE }, { Step::W, TB_REG_INT_STATUS, 0 },
                { Step::R, TB_REG_INT_STATUS, TB_INT_SOFTWARE },
                { Step::W, TB_REG_INT_STATUS, TB_INT_SOFTWARE }, { Step::R, TB_REG_INT_STATUS, 0 } } },
        { "read to clear",
            { { Step::W, TB_REG_DOORBELL, TB_DOORBELL_LATCH },
                { Step::R, TB_REG_EVENT_LATCH, TB_LATCH_VALUE }, { Step::R, TB_REG_EVENT_LATCH, 0 } } },
        { "read to clear through a byte lane clears only that lane",
            { { Step::W, TB_REG_DOORBELL, TB_DOORBELL_LATCH }, { Step::R, TB_REG_EVENT_LATCH + 1, 0, 1 },
                { Step::R, TB_REG_EVENT_LATCH, TB_LATCH_VALUE } } },
        { "doorbell keeps nothing", { { Step::W, TB_REG_DOORBELL, 0x80 }, { Step::R, TB_REG_DOORBELL, 0 } } },
        { "byte lanes of a 32-bit register",
            { { Step::W, TB_REG_LANES, 0x11223344 }, { Step::R, TB_REG_LANES + 2, 0x22, 1 },
                { Step::R, TB_REG_LANES + 2, 0x1122, 2 }, { Step::W, TB_REG_LANES + 1, 0xAB, 1 },
                { Step::R, TB_REG_LANES, 0x1122AB44 }, { Step::W, TB_REG_LANES + 2, 0xBEEF, 2 },
                { Step::R, TB_REG_LANES, 0xBEEFAB44 } } },
        { "a 16-bit register",
            { { Step::W, TB_REG_HALF, 0x1234, 2 }, { Step::R, TB_REG_HALF + 1, 0x12, 1 } } },
        { "a full fifo drops what does not fit",
            { { Step::W, TB_REG_FIFO, 1 }, { Step::W, TB_REG_FIFO, 2 }, { Step::W, TB_REG_FIFO, 3 },
                { Step::W, TB_REG_FIFO, 4 }, { Step::W, TB_REG_FIFO, 5 }, { Step::W, TB_REG_FIFO, 6 },
                { Step::W, TB_REG_FIFO, 7 }, { Step::W, TB_REG_FIFO, 8 }, { Step::W, TB_REG_FIFO, 9 },
                { Step::R, TB_REG_FIFO, 1 }, { Step::R, TB_REG_FIFO, 2 }, { Step::R, TB_REG_FIFO, 3 },
                { Step::R, TB_REG_FIFO, 4 }, { Step::R, TB_REG_FIFO, 5 }, { Step::R, TB_REG_FIFO, 6 },
                { Step::R, TB_REG_FIFO, 7 }, { Step::R, TB_REG_FIFO, 8 }, { Step::R, TB_REG_FIFO, 0 } } },
        { "fifo loops back in order",
            { { Step::W, TB_REG_FIFO, 1 }, { Step::W, TB_REG_FIFO, 2 }, { Step::R, TB_REG_FIFO, 1 },
                { Step::R, TB_REG_FIFO, 2 }, { Step::R, TB_REG_FIFO, 0 } } },
    };
    for (const BehaviourCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Step& step : c.steps) {
            // A dropped value is still an accepted write: Write would report a failure if the
            // ninth fifo word were refused.
            if (step.op == Step::W)
                Write(step.offset, step.value, step.width);
            else
                EXPECT_EQ(Read(step.offset, step.width), step.value) << "at 0x" << std::hex << step.offset;
        }
    }
}

TEST_F(SimRegisters, BoardMemoryTakesEveryAlignedWidth)
{
    kernel::RegisterWindow* ram = board.Window(1);
    ASSERT_NE(ram, nullptr);
    EXPECT_TRUE(ram->Write(TB_RAM + 8, 4, 0x04030201));
    EXPECT_TRUE(ram->Write(TB_RAM + 12, 2, 0x0605));
    EXPECT_TRUE(ram->Write(TB_RAM + 14, 1, 0x07));
    // The three writes fill bytes 8 to 14 with 1 to 7, so byte 9 holds 2.
    EXPECT_EQ(ram->Read(TB_RAM + 9, 1), 0x02u);
    // Bytes 12 to 15 are 5, 6, 7 and an untouched 0, which read low byte first as 0x00070605.
    EXPECT_EQ(ram->Read(TB_RAM + 12, 4), 0x00070605u);
    EXPECT_EQ(ram->Read(TB_BAR1_SIZE - 4, 4), 0u);
    // Four bytes from two before the end would run past the window; the whole read is refused, not
    // cut short.
    EXPECT_FALSE(ram->Read(TB_BAR1_SIZE - 2, 4).has_value());
}

TEST_F(SimRegisters, NothingAnswersOutsideTheTable)
{
    board.WindowAt(0)->EnableLog(true);
    // An access that must fail both as a read and as a write. The fifo row is aligned and inside
    // its register, a shape the lanes register accepts, but a fifo takes whole words only.
    struct Bad {
        const char* what;
        std::uint64_t offset;
        unsigned width;
    } bad[] = {
        { "unlisted offset", 0x02C, 4 },
        { "past the window", TB_BAR0_SIZE, 4 },
        { "misaligned", TB_REG_SCRATCH + 1, 2 },
        { "wider than the register", TB_REG_HALF, 4 },
        { "odd width", TB_REG_SCRATCH, 3 },
        { "part of a fifo", TB_REG_FIFO + 2, 2 },
    };
    for (const Bad& b : bad) {
        EXPECT_FALSE(regs->Read(b.offset, b.width).has_value()) << b.what;
        EXPECT_FALSE(regs->Write(b.offset, b.width, 0)) << b.what;
    }
    auto log = board.WindowAt(0)->Log();
    // One entry for the read and one for the write of each row: 6 rows make 12.
    ASSERT_EQ(log.size(), 2 * std::size(bad));
    for (const Access& a : log)
        EXPECT_EQ(a.kind, Access::Kind::Fault);
}

TEST_F(SimRegisters, AWindowAskedToAnswersUnlistedOffsetsReadsZeroThereAndLogsIt)
{
    simpci::Window& window = *board.WindowAt(0);
    // From here an aligned access to an offset with no register succeeds: it reads 0, drops writes
    // and is counted.
    window.AnswerUnlisted(true);
    EXPECT_EQ(regs->Read(0x02C, 4), 0u);
    EXPECT_EQ(regs->Read(0x02E, 2), 0u);
    EXPECT_TRUE(regs->Write(0x02C, 4, 0x1234));
    EXPECT_EQ(regs->Read(0x02C, 4), 0u) << "the write was dropped";
    EXPECT_EQ(window.UnlistedAccesses(), 4u);
    const auto log = window.Log();
    ASSERT_EQ(log.size(), 4u) << "logged with the log off, as faults are";
    // Entry 2 is the write, after the two reads; it keeps the value offered even though the window
    // dropped it.
    EXPECT_EQ(log[2].kind, Access::Kind::Unlisted);
    EXPECT_EQ(log[2].value, 0x1234u);
    // The mode excuses only a missing register. Bounds, alignment, width and fifo rules still
    // apply, even at the unlisted offset itself.
    struct Bad {
        const char* what;
        std::uint64_t offset;
        unsigned width;
    } stillFaults[] = {
        { "past the window", TB_BAR0_SIZE, 4 },
        { "misaligned", 0x02D, 2 },
        { "wider than the register", TB_REG_HALF, 4 },
        { "odd width", 0x02C, 3 },
        { "part of a fifo", TB_REG_FIFO + 2, 2 },
    };
    for (const Bad& b : stillFaults) {
        EXPECT_FALSE(regs->Read(b.offset, b.width).has_value()) << b.what;
        EXPECT_FALSE(regs->Write(b.offset, b.width, 0)) << b.what;
    }
    EXPECT_EQ(Read(TB_REG_ID), TB_ID_VALUE) << "listed registers answer as before";
}

TEST_F(SimRegisters, AnOfflineWindowAnswersAFixedValueButForItsLiveRegisters)
{
    simpci::Window& window = *board.WindowAt(0);
    Write(TB_REG_SCRATCH, 0x55);
    Write(TB_REG_CONTROL, 0x66);
    // Everything but SCRATCH now reads as the fixed value. The switch is made under the board's
    // lock.
    board.RunLocked([&] { window.SetOffline(true, 0xABCD1234, { TB_REG_SCRATCH }); });
    EXPECT_EQ(Read(TB_REG_ID), 0xABCD1234u) << "a quick-read register too";
    // The offset does not shift the value: the upper half of the register gives 0x1234, not
    // 0xABCD.
    EXPECT_EQ(Read(TB_REG_ID + 2, 2), 0x1234u) << "narrow reads see the value's low lanes";
    EXPECT_EQ(Read(0x02C), 0xABCD1234u) << "unlisted offsets as well";
    EXPECT_FALSE(regs->Read(TB_BAR0_SIZE, 4).has_value()) << "past the window stays a fault";
    // Accepted on the bus but not stored, so CONTROL must still hold 0x66 once the window is back.
    Write(TB_REG_CONTROL, 0x77);
    EXPECT_EQ(Read(TB_REG_SCRATCH), 0x55u) << "a live register answers";
    // SCRATCH is on the live list, so this write is stored and outlasts the offline spell.
    Write(TB_REG_SCRATCH, 0x56);
    board.RunLocked([&] { window.SetOffline(false); });
    EXPECT_EQ(Read(TB_REG_CONTROL), 0x66u) << "the write while offline was dropped";
    EXPECT_EQ(Read(TB_REG_SCRATCH), 0x56u);
    EXPECT_EQ(Read(TB_REG_ID), TB_ID_VALUE);
}

TEST_F(SimRegisters, AccessLogNamesTheRegisters)
{
    board.WindowAt(0)->EnableLog(true);
    Write(TB_REG_SCRATCH, 7);
    Read(TB_REG_ID);
    auto log = board.WindowAt(0)->Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].kind, Access::Kind::Write);
    EXPECT_STREQ(log[0].name, "SCRATCH");
    EXPECT_EQ(log[0].value, 7u);
    // The entry carries the virtual clock's time, which has not moved since the write.
    EXPECT_EQ(log[0].time, clock.Now());
    EXPECT_EQ(log[1].kind, Access::Kind::Read);
    EXPECT_STREQ(log[1].name, "ID");
    EXPECT_EQ(log[1].value, TB_ID_VALUE);
}

TEST_F(SimRegisters, AccessLogSeesWholeWordReadsOnlyWhileOn)
{
    Window& window = *board.WindowAt(0);
    Write(TB_REG_SCRATCH, 0x600D);
    window.EnableLog(true);
    EXPECT_EQ(Read(TB_REG_SCRATCH), 0x600Du);
    // Turning the log off stops recording but keeps what is there: the first SCRATCH read and the
    // later ID read remain, and the two reads in between leave no entry.
    window.EnableLog(false);
    EXPECT_EQ(Read(TB_REG_SCRATCH), 0x600Du);
    EXPECT_EQ(Read(TB_REG_INT_ENABLE_SET), 0u);
    window.EnableLog(true);
    EXPECT_EQ(Read(TB_REG_ID), TB_ID_VALUE);
    auto log = window.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_STREQ(log[0].name, "SCRATCH");
    EXPECT_STREQ(log[1].name, "ID");
}

TEST_F(SimRegisters, ACountingLogCountsEveryAccessAndKeepsNone)
{
    Window& window = *board.WindowAt(0);
    // The second argument asks for a count without stored entries.
    window.EnableLog(true, false);
    Write(TB_REG_SCRATCH, 7);
    Read(TB_REG_SCRATCH);
    Read(TB_REG_ID);
    EXPECT_EQ(window.LogCount(), 3u);
    EXPECT_TRUE(window.Log().empty());
    // Clearing resets the count too, not just the entries.
    window.ClearLog();
    EXPECT_EQ(window.LogCount(), 0u);
    // Back to a kept log: entries and count agree again.
    window.EnableLog(true);
    Read(TB_REG_ID);
    EXPECT_EQ(window.LogCount(), 1u);
    ASSERT_EQ(window.Log().size(), 1u);
    EXPECT_STREQ(window.Log()[0].name, "ID");
    window.EnableLog(false);
    Read(TB_REG_ID);
    EXPECT_EQ(window.LogCount(), 1u) << "off: nothing more recorded";
}

// A model with a live register (its read computes the value) beside plain ones, and
// a level derived from a plain register on every access.
class LiveBoard : public Function {
public:
    LiveBoard()
        : Function(Identity { 0x1234, 0x0001 })
    {
        std::vector<Register> table = { { "LIVE", 0x0, 4 }, { "PLAIN", 0x4, 4 }, { "ARM", 0x8, 4 } };
        // Set before the table is moved into the window. The handler adds the number of reads so
        // far to the stored value and leaves that value alone.
        table[0].onRead = [this](std::uint32_t stored) { return stored + ++reads; };
        window = &AddMemoryBar(0, 0x100, std::move(table));
    }
    int reads = 0; // under the board lock
    simpci::Window* window = nullptr;

protected:
    // The level is worked out afresh from ARM after an access, so the model keeps no separate
    // interrupt state.
    void AfterAccess() override { SetInterruptLevel(window->Value(0x8) != 0); }
};

TEST(SimLiveRegister, ReadHandlersRunOnEveryReadWhateverItsWidth)
{
    Bus bus;
    LiveBoard board;
    bus.Plug(board, 4, 0, 12);
    kernel::RegisterWindow* regs = board.Window(0);
    EXPECT_TRUE(regs->Write(0x0, 4, 100));
    // The stored 100 plus a first read gives 101. The next gives 102, and the half-width read 103,
    // so a narrow read runs the handler as well.
    EXPECT_EQ(regs->Read(0x0, 4), 101u);
    EXPECT_EQ(regs->Read(0x0, 4), 102u);
    EXPECT_EQ(regs->Read(0x0, 2), 103u);
    EXPECT_TRUE(regs->Write(0x4, 4, 7));
    EXPECT_EQ(regs->Read(0x4, 4), 7u);
    // A write to a plain register still reaches the model's after-access hook.
    EXPECT_TRUE(regs->Write(0x8, 4, 1));
    EXPECT_TRUE(board.Line()->IsAsserted());
    EXPECT_EQ(regs->Read(0x8, 4), 1u);
    EXPECT_TRUE(regs->Write(0x8, 4, 0));
    EXPECT_FALSE(board.Line()->IsAsserted());
    // Still 3: reads of PLAIN and ARM do not run LIVE's handler. The count belongs to the board's
    // lock, hence RunLocked.
    board.RunLocked([&] { EXPECT_EQ(board.reads, 3); });
}

// Hands a table to a 0x100-byte window from its constructor, so a rejected table shows up as an
// exception while the object is being built.
class BadTable : public Function {
public:
    explicit BadTable(std::vector<Register> table)
        : Function(Identity {})
    {
        AddMemoryBar(0, 0x100, std::move(table));
    }
};

TEST(SimRegisterTable, ModelBugsAreCaughtWhenTheWindowIsBuilt)
{
    using B = Behaviour;
    // One fault per table, so that each check is tried alone. In the first, A covers bytes 0 to 3
    // and B starts at 2; in the third, 0x100 is the first offset past the window; in the fourth,
    // no register exists at the target 0x40.
    const std::vector<std::vector<Register>> tables = {
        { { "A", 0x0, 4 }, { "B", 0x2, 2 } }, // overlap
        { { "A", 0x2, 4 } }, // misaligned
        { { "A", 0x100, 4 } }, // outside
        { { "A", 0x0, 4, 0, 0xFF, B::SetBits, 0x40 } }, // no target
        { { "A", 0x0, 4, 0, 0xFF, B::Fifo } }, // fifo without depth
        { { "A", 0x0, 3 } }, // width
    };
    // No bus is needed: the table is refused before the board could be plugged in.
    for (const auto& table : tables)
        EXPECT_THROW(BadTable { table }, std::invalid_argument);
}

} // namespace
} // namespace simpci::testing
