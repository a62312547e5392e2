// A port's life against its board's: surprise removal under an open port, and the
// library unloaded with a port open. Each case has a machine of its own (one fxb2),
// since both end the board.
#include "SerialLibrary.h"
#include "SerialMachine.h"

#include <chips/UartRegisters.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>

namespace clserlux::test {
namespace {

class PortLifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        library = std::make_unique<SerialLibrary>();
        ASSERT_TRUE(library->Loaded());
        ASSERT_EQ(library->Count(), 2u);
        ref = library->Init(0);
        ASSERT_NE(ref, nullptr);
    }

    SerialMachine machine { { "fxb2" } };
    std::unique_ptr<SerialLibrary> library;
    void* ref = nullptr;
};

// The board goes under an open port: requests fail, and closing gives the record back
// (the device goes with its last handle).
TEST_F(PortLifecycle, SurpriseRemovalUnderAnOpenPort)
{
    ASSERT_EQ(machine.host.SurpriseRemove("fxb2", 0), STATUS_SUCCESS);
    char buffer[4] = {};
    std::uint32_t count = sizeof buffer;
    EXPECT_EQ(library->SerialRead(ref, buffer, &count, 10), -1);
    count = sizeof buffer;
    EXPECT_EQ(library->SerialWrite(ref, buffer, &count, 10), -1);
    std::uint32_t waiting = 0;
    EXPECT_EQ(library->GetNumBytesAvail(ref, &waiting), -1);
    EXPECT_EQ(library->FlushPort(ref), -1);
    EXPECT_EQ(library->SetBaudRate(ref, CL_BAUDRATE_9600), CL_ERR_BAUD_RATE_NOT_SUPPORTED);

    EXPECT_EQ(library->SerialClose(ref), CL_ERR_NO_ERR);
    EXPECT_EQ(library->GetNumBytesAvail(ref, &waiting), CL_ERR_INVALID_REFERENCE) << "the record is closed";
    void* again = nullptr;
    EXPECT_EQ(library->SerialInit(0, &again), CL_ERR_PORT_IN_USE) << "the device is gone";
}

// FreeLibrary with a port open closes it: nobody could reach the handle after, and the
// board could never be removed.
TEST_F(PortLifecycle, UnloadingClosesTheOpenPorts)
{
    machine.Uart(0, 0, [](simchips::Uart& uart) { EXPECT_NE(uart.Control(), uart::UART_CONTROL_OFF); });
    EXPECT_EQ(machine.host.Remove("fxb2", 0), STATUS_DEVICE_BUSY) << "vetoed while the port is open";

    library.reset();
    // CLEANUP turned the UART off, CLOSE gave the port back.
    machine.Uart(0, 0, [](simchips::Uart& uart) { EXPECT_EQ(uart.Control(), uart::UART_CONTROL_OFF); });
    const HANDLE port = CreateFileA("\\\\.\\fxb200", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED, nullptr);
    EXPECT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    if (port != INVALID_HANDLE_VALUE)
        CloseHandle(port);
    EXPECT_EQ(machine.host.Remove("fxb2", 0), STATUS_SUCCESS);
}

} // namespace
} // namespace clserlux::test
