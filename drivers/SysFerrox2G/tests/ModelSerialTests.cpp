// Every model's serial ports, each build on a board of its own row with a camera on
// each port: which ports exist, and the rate divisor its UART clock gives.
#include "ModelRows.h"
#include "SerialFixture.h"

namespace fxb2::test {
namespace {

using fx2g::ModelRow;
using namespace lumaproto;

class ModelPorts : public SerialTest, public ::testing::WithParamInterface<const ModelRow*> {
protected:
    void SetUp() override
    {
        model = GetParam();
        // The installation names port 0 under the model's service key.
        SetComName(PortDevice(0), "COM5");
        PlugConfigured();
    }

    std::string PortDevice(unsigned port) const
    {
        return "\\Device\\" + Module() + "0" + std::to_string(port);
    }
};

INSTANTIATE_TEST_SUITE_P(Rows, ModelPorts, ::testing::ValuesIn(AllRows()), RowName);

TEST_P(ModelPorts, OnlyTheModelsPortsExistAndEachOpensOnItsOwn)
{
    // Both ports held open at once where there are two.
    for (unsigned port = 0; port < 2; ++port) {
        const bool exists = port < model->serialPorts;
        HANDLE handle = OpenPort(0, port);
        EXPECT_EQ(handle != INVALID_HANDLE_VALUE, exists) << PortName(0, port);
        if (!exists) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        }
        // The board's request for the port answers as the port exists.
        Bytes none;
        EXPECT_EQ(Call(boardHandle, kCodeSerialInit, Words({ port }), none),
            exists ? ERROR_SUCCESS : ErrorOf(STATUS_UNSUCCESSFUL))
            << port;
    }
}

TEST_P(ModelPorts, The9600BaudDivisorFollowsTheModelsUartClock)
{
    const std::map<std::uint32_t, std::uint32_t> divisorAt9600 = { { 8, 812 }, { 10, 649 } };
    ASSERT_TRUE(divisorAt9600.contains(model->uartClockPeriodNs));
    HANDLE port = OpenPort();
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError() << debug.Text();
    ASSERT_EQ(SetBaud(port, 115200), ERROR_SUCCESS);
    ASSERT_EQ(SetBaud(port, 9600), ERROR_SUCCESS);
    Uart(0,
        [&](simchips::Uart& uart) { EXPECT_EQ(uart.Divisor(), divisorAt9600.at(model->uartClockPeriodNs)); });
}

TEST_P(ModelPorts, TheComNameIsReadUnderTheServiceKey)
{
    EXPECT_EQ(SerialComm(PortDevice(0)), "COM5");
    HANDLE com
        = CreateFileA("\\\\.\\COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(com, INVALID_HANDLE_VALUE) << "the COM name leads to port 0";
    handles.push_back(com);
    EXPECT_EQ(OpenPort(0, 0), INVALID_HANDLE_VALUE) << "one client at a time, by either name";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

} // namespace
} // namespace fxb2::test
