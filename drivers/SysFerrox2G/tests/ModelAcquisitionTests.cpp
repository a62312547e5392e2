// One frame end to end on every model's build: a camera's frame through a kind A
// program of the model's descriptor base into a locked buffer, its bytes the camera's.
#include "AcquisitionFixture.h"
#include "ModelRows.h"

namespace fxb2::test {
namespace {

using ModelAcquisition = OnEveryRow<AcquisitionTest>;

INSTANTIATE_TEST_SUITE_P(Rows, ModelAcquisition, ::testing::ValuesIn(AllRows()), RowName);

TEST_P(ModelAcquisition, OneFrameReachesTheClientsBuffer)
{
    Prepare({ "one frame", false, 0, 0, 0, 1, 0, 1, 1 });
    ASSERT_TRUE(board->SetCamera(0, simfx2g::Camera { shape, 1'000'000 }));
    board->ScriptFrame(0, { .status = 0x8000 });
    ASSERT_EQ(Setup(arm), ERROR_SUCCESS);
    EXPECT_EQ(board->RegisterWindow().Value(fx2g::FX2G_REG_LIST0), model->descriptorBase);
    int completions = 0;
    while (completions == 0) {
        ASSERT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
        for (const Signal& signal : PopAll()) {
            if (signal[0] != 1)
                continue;
            ASSERT_NE(signal[1], ~0u) << "the frame went to the fallback";
            ASSERT_NO_FATAL_FAILURE(TakeCompleted(signal, completions));
            ++completions;
        }
    }
    ExpectNoFault();
}

} // namespace
} // namespace fxb2::test
