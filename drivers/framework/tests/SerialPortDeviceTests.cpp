// The serial port device as the serial library drives it, on the UART test board with
// a scripted camera: opens, reads and writes with their time-outs, events, purges,
// cancellation, names and registration, surprise removal and refused input.
#include "SerialPortFixture.h"

#include <win32/Registry.h>

#include <algorithm>
#include <cstring>

namespace framework::serialtest {
namespace {

using simchips::ScriptedCamera;
using simchips::Uart;
using namespace uart;

constexpr DWORD kMax = 0xFFFFFFFF;

class AsTheLibraryUsesIt : public SerialPortTest {
protected:
    void SetUp() override
    {
        Load();
        WithCamera([](ScriptedCamera& camera) {
            camera.AddRule({ BytesOf("ID?\r"), BytesOf("FXCAM-1\r"), 2 * kMs });
        });
    }
};

TEST_F(AsTheLibraryUsesIt, OpensOnceAndAnswersACommand)
{
    HANDLE port = Open();
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError() << debug.Text();
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Open("fwserial01"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Get<ULONG>(port, 0x223000), 63u);

    ASSERT_EQ(SetTimeouts(port, 0, 0, 100, 0, 100), ERROR_SUCCESS);
    auto write = StartWrite(port, BytesOf("ID?\r"));
    DWORD bytes = 0;
    EXPECT_EQ(Finish(port, *write, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, 4u);
    auto read = StartRead(port, 8);
    EXPECT_EQ(Finish(port, *read, &bytes), ERROR_SUCCESS);
    ASSERT_EQ(bytes, 8u);
    EXPECT_EQ(read->buffer, BytesOf("FXCAM-1\r"));
}

} // namespace
} // namespace framework::serialtest
