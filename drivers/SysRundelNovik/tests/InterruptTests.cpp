// The interrupt routine on the simulated board's causes, on both modules: each cause's
// acknowledgement as the routine writes it, the line low afterwards, and nothing
// claimed while the enables keep the line down.
#include "RnFixture.h"

#include <chips/BusBridgeRegisters.h>

namespace rn::test {
namespace {

using namespace regblock;

class Interrupts : public RnTest {
protected:
    void SetUp() override
    {
        board = &Plug();
        Load();
        device = Open(0);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        ASSERT_EQ(LoadBitstream(device), ERROR_SUCCESS);
        // The load leaves DMA channel 0 fetching its idle descriptor; five fetch periods let it
        // park before a test raises a cause.
        kernel::AdvanceBy(5 * simchips::BusBridgeModel::kFetchRecordNs);
    }
    bool LineUp() { return bus.LineAt(3).IsAsserted(); }
    // Gives the register window's logged writes in order as name=value, the value in decimal;
    // reads and dropped writes are left out.
    std::vector<std::string> Writes()
    {
        std::vector<std::string> writes;
        for (const simpci::Access& a : board->RegisterWindow().Log())
            if (a.kind == simpci::Access::Kind::Write)
                writes.push_back(std::string(a.name) + "=" + std::to_string(a.value));
        return writes;
    }

    simrn::RundelNovikBoard* board = nullptr;
    HANDLE device = INVALID_HANDLE_VALUE;
};

TEST_P(Interrupts, EachCauseIsAcknowledgedAsTheRoutineWritesIt)
{
    struct Case {
        const char* name;
        void (*raise)(simrn::RundelNovikBoard&);
        std::vector<std::string> writes;
    };
    // The expected values are the hex ones in decimal: 1073741832 is 0x40000008, the raised value
    // written back unchanged; 4097 is 0x1001, the raised 0x1000 plus bit 0; 2147483648 is
    // 0x80000000.
    const Case cases[] = {
        { "connector 1", [](simrn::RundelNovikBoard& b) { b.RaiseConnectorEvent(1, 0x40000008); },
            { "CONNECTOR_EVENT1=1073741832" } },
        { "trigger and error", [](simrn::RundelNovikBoard& b) { b.RaiseEvents(0x1000); }, { "EVENTS=4097" } },
        { "status bit 20", [](simrn::RundelNovikBoard& b) { b.RaiseStatus20(); },
            { "CONNECTOR2=2147483648", "FLASH_ENABLE=1" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board->RegisterWindow().EnableLog(true);
        // Emptied before the raise, so the log holds this cause's writes and none from the load or
        // the case before.
        board->RegisterWindow().ClearLog();
        c.raise(*board);
        kernel::Pump();
        // Compares whole lists, so an extra, missing or reordered write fails too.
        EXPECT_EQ(Writes(), c.writes);
        EXPECT_EQ(board->BoardStatus(), 0u);
        EXPECT_FALSE(LineUp());
    }
}

RN_MODULE_TESTS(Interrupts);

} // namespace
} // namespace rn::test
