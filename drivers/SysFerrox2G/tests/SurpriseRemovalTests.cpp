// A board pulled out while a request waits on it: the waiting local-bus read ends at
// once with the board gone, not at its time-out. Threaded mode on the virtual clock, so
// the 10 s wait lasts until the test moves time.
#include "Fxb2Fixture.h"

#include <thread>

namespace fxb2::test {
namespace {

using namespace lumaproto;

class SurpriseRemoval : public Fxb2Test {
protected:
    void SetUp() override { kernel::SetMode(kernel::Mode::Threaded); }
    void TearDown() override
    {
        Fxb2Test::TearDown();
        kernel::SetMode(kernel::Mode::Deterministic);
    }
};

TEST_F(SurpriseRemoval, EndsALocalBusReadThatWaitsForTheBoard)
{
    simfx2g::Ferrox2gBoard& board = Plug();
    Load();
    ConfigureFpga(board);
    HANDLE device = Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    board.SetMailboxSilent(true);

    const std::int64_t before = clock.Now();
    const std::size_t waiters = clock.TimedWaiters();
    DWORD result = ERROR_SUCCESS;
    std::thread reader([&] {
        std::vector<std::uint8_t> out(4);
        result = Call(device, Code(kReadRegister), Words({ 0xF1000000 }), out);
    });
    clock.WaitForTimedWaiters(waiters + 1);
    board.SurpriseRemove(); // the board leaves the bus, then the PnP manager says so
    ASSERT_EQ(host.SurpriseRemove(kModule, 0), STATUS_SUCCESS);
    reader.join();

    EXPECT_EQ(result, ErrorOf(STATUS_NO_SUCH_DEVICE));
    EXPECT_LT(clock.Now() - before, 10'000'000'000LL) << "no time-out was waited for";
    EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE);
}

} // namespace
} // namespace fxb2::test
