// The board's Camera Link UARTs as the driver meets them: one per serial port of each
// model at the offsets of window 1, their requests as bits 20 and 22 of 0x3000 (with
// the bridge's board bit and the line), the interrupt routine's acknowledge, the
// service run's pacing, a camera on each line, and the FPGA's reload switching them off.
#include "BoardFixture.h"

#include <chips/UartRegisters.h>
#include <simchips/ScriptedCamera.h>
#include <simchips/Uart.h>

#include <string>

namespace simfx2g::testing {
namespace {

using namespace fx2g;
using namespace uart;
using simchips::ScriptedCamera;
using simchips::SerialFormat;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kControl = 0, kStatus = 1, kData = 2, kDivisor = 3;

std::uint64_t UartReg(unsigned port, std::uint64_t which)
{
    return FX2G_UART_REGISTERS[port][which];
}

// Loads a design straight into the part, whatever bridge the model carries.
void LoadDesign(Ferrox2gBoard& board)
{
    board.WithFpga([](simchips::FpgaConfigPort& fpga) {
        fpga.Program();
        fpga.SetEndLine(false);
        for (std::uint8_t byte : simchips::FpgaConfigPort::MakeBitstream(0x5E7, { 1 }))
            fpga.WriteByte(byte);
        fpga.SetEndLine(true);
    });
}

class SerialBoardTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        Configure();
    }
    void TearDown() override
    {
        for (unsigned p = 0; p < board.Model().serialPorts; ++p)
            board.AttachCamera(p, nullptr);
    }
    // Takes the received words as the service run does: data, then 0x100.
    Bytes Drain(unsigned port)
    {
        Bytes bytes;
        while (Read(1, UartReg(port, kStatus)) & UART_STATUS_RX_READY) {
            bytes.push_back(static_cast<std::uint8_t>(Read(1, UartReg(port, kData))));
            Write(1, UartReg(port, kStatus), UART_STATUS_RX_TAKEN);
        }
        return bytes;
    }
    void Open(unsigned port, std::uint32_t rate)
    {
        Write(1, UartReg(port, kDivisor), UartDivisor(board.Model().uartClockPeriodNs, rate));
        Write(1, UartReg(port, kControl), UART_CONTROL_RUN);
    }
};

// Every row: a UART per port answering at its offsets with its cause bit, the bridge's
// board bit and the line together; a port the model lacks answers nothing and raises nothing.
TEST(SerialModels, EachModelHasAUartPerPortWithItsCause)
{
    win32::VirtualClock clock { 1'000'000 };
    win32::ScopedClock useClock { clock };
    for (const ModelRow& row : FX2G_MODELS) {
        SCOPED_TRACE(std::string(row.driver));
        simpci::Bus bus;
        Ferrox2gBoard board(row);
        bus.Plug(board, 4, 0, 9);
        LoadDesign(board);
        ASSERT_TRUE(board.FpgaConfigured());
        auto read
            = [&](std::uint64_t offset) { return board.RegisterWindow().Read(offset, 4).value_or(~0u); };
        auto write = [&](std::uint64_t offset, std::uint32_t value) {
            EXPECT_TRUE(board.RegisterWindow().Write(offset, 4, value));
        };
        auto bridgeBoardBit = [&] {
            return row.bridge == BridgeKind::PciBridge
                ? (board.BridgeWindow().Read(pcibridge::PB_REG_INTERRUPT, 4).value_or(0)
                      & pcibridge::PB_INT_BOARD)
                    != 0
                : (board.BridgeWindow().Read(regblock::RB_REG_INTERRUPT, 4).value_or(0)
                      & regblock::RB_INT_BOARD)
                    != 0;
        };
        const std::uint32_t divisor9600 = row.uartClockPeriodNs == 8 ? 812 : 649;
        for (unsigned p = 0; p < FX2G_SERIAL_PORTS_MAX; ++p) {
            SCOPED_TRACE("port " + std::to_string(p));
            const bool present = p < row.serialPorts;
            EXPECT_EQ(board.WithUart(p, [](simchips::Uart&) {}), present);
            write(UartReg(p, kDivisor), UartDivisor(row.uartClockPeriodNs, 9600));
            write(UartReg(p, kControl), UART_CONTROL_RUN);
            if (!present) {
                EXPECT_EQ(read(UartReg(p, kDivisor)), 0u);
                EXPECT_EQ(read(UartReg(p, kStatus)), 0u);
                EXPECT_EQ(read(FX2G_REG_INT_STATUS), 0u);
                continue;
            }
            EXPECT_EQ(read(UartReg(p, kDivisor)), divisor9600);
            EXPECT_EQ(read(UartReg(p, kStatus)), UART_STATUS_TX_READY);
            EXPECT_EQ(read(FX2G_REG_INT_STATUS), FX2G_INT_SERIAL[p]); // the transmitter is ready
            EXPECT_TRUE(bridgeBoardBit());
            EXPECT_TRUE(bus.LineAt(9).IsAsserted());
            write(UartReg(p, kControl), UART_CONTROL_MASKED); // the interrupt routine's acknowledge
            EXPECT_EQ(read(FX2G_REG_INT_STATUS), 0u);
            EXPECT_FALSE(bridgeBoardBit());
            EXPECT_FALSE(bus.LineAt(9).IsAsserted());
            write(UartReg(p, kControl), UART_CONTROL_OFF);
        }
        bus.Unplug(board);
    }
}

// The 40-byte write as the driver's service runs send it: 15, 15, 10, each run brought
// by the transmitter-ready request once the queue has drained.
TEST_F(SerialBoardTest, ServiceRunsAreBroughtByTheTransmitterEmptying)
{
    ScriptedCamera camera(SerialFormat::AtBaud(115200));
    ASSERT_TRUE(board.AttachCamera(0, &camera));
    Open(0, 115200);
    const std::int64_t frame = 10 * 8'704;
    std::vector<std::int64_t> runs;
    unsigned left = 40;
    for (int guard = 0; guard < 10 && (Read(1, FX2G_REG_INT_STATUS) & FX2G_INT_SERIAL0); ++guard) {
        // The interrupt routine masks the port; its DPC serves it.
        Write(1, FX2G_REG_SERIAL0, UART_CONTROL_MASKED);
        EXPECT_FALSE(LineUp());
        const std::uint32_t status = Read(1, UartReg(0, kStatus));
        Write(1, UartReg(0, kStatus), status);
        ASSERT_TRUE(status & UART_STATUS_TX_READY);
        const unsigned run = std::min(left, UART_TX_RUN);
        for (unsigned i = 0; i < run; ++i)
            Write(1, UartReg(0, kData), 'a' + (40 - left + i) % 26);
        left -= run;
        runs.push_back(run);
        Write(1, FX2G_REG_SERIAL0, run == 0 ? UART_CONTROL_RECEIVE_ONLY : UART_CONTROL_RUN);
        if (run == 0)
            break;
        // Quiet until the queue drains: the run's last word is then on the line (a run
        // written while the previous one's last word is still going waits a word more).
        Advance((run - 2) * frame);
        EXPECT_FALSE(Read(1, FX2G_REG_INT_STATUS) & FX2G_INT_SERIAL0);
        Advance(2 * frame);
        EXPECT_TRUE(LineUp());
    }
    EXPECT_EQ(runs, (std::vector<std::int64_t> { 15, 15, 10, 0 }));
    EXPECT_FALSE(LineUp()) << "receive only, nothing received";
    Advance(2 * frame);
    Bytes heard;
    board.WithCamera(0, [&](ScriptedCamera& c) { heard = c.HeardBytes(); });
    ASSERT_EQ(heard.size(), 40u);
    EXPECT_EQ(heard[0], 'a');
    EXPECT_EQ(heard[39], 'a' + 39 % 26);
    // The register log: the divisor went in first, the control values in the order written.
    std::vector<std::uint32_t> controls;
    board.WithUart(0, [&](simchips::Uart& uart) {
        ASSERT_FALSE(uart.Writes().empty());
        EXPECT_EQ(uart.Writes().front().reg, simchips::Uart::Reg::Divisor);
        EXPECT_EQ(uart.Writes().front().value, 66u);
        for (const simchips::Uart::Write& w : uart.Writes())
            if (w.reg == simchips::Uart::Reg::Control)
                controls.push_back(w.value);
    });
    EXPECT_EQ(controls, (std::vector<std::uint32_t> { 7, 1, 7, 1, 7, 1, 7, 1, 5 }));
}

TEST_F(SerialBoardTest, TwoPortsAreTwoLines)
{
    ScriptedCamera first(SerialFormat::AtBaud(9600));
    ScriptedCamera second(SerialFormat::AtBaud(115200));
    second.AddRule({ { '?', '\r' }, { 'O', 'K' }, 1'000'000 });
    ASSERT_TRUE(board.AttachCamera(0, &first));
    ASSERT_TRUE(board.AttachCamera(1, &second));
    Open(0, 9600);
    Open(1, 115200);
    Write(1, FX2G_REG_SERIAL0, UART_CONTROL_RECEIVE_ONLY);
    Write(1, FX2G_REG_SERIAL1, UART_CONTROL_RECEIVE_ONLY);
    Write(1, UartReg(1, kData), '?');
    Write(1, UartReg(1, kData), '\r');
    Advance(3'000'000);
    EXPECT_EQ(Read(1, FX2G_REG_INT_STATUS), FX2G_INT_SERIAL1) << "port 1's reply waits";
    EXPECT_EQ(Drain(1), (Bytes { 'O', 'K' }));
    EXPECT_EQ(Drain(0), Bytes {});
    board.WithCamera(0, [](ScriptedCamera& c) { EXPECT_TRUE(c.HeardWords().empty()); });
    EXPECT_FALSE(LineUp());
}

TEST_F(SerialBoardTest, AReloadedOrBlankFpgaStartsItsUartsOff)
{
    ScriptedCamera camera(SerialFormat::AtBaud(115200));
    board.AttachCamera(0, &camera);
    Open(0, 115200);
    ASSERT_TRUE(LineUp());
    board.WithFpga([](simchips::FpgaConfigPort& fpga) { fpga.Blank(); });
    EXPECT_FALSE(LineUp());
    EXPECT_EQ(Read(1, UartReg(0, kDivisor)), 0u) << "a blank FPGA reads 0";
    LoadDesign(board);
    board.WithUart(0, [](simchips::Uart& uart) { EXPECT_EQ(uart.Control(), 0u); });
    EXPECT_EQ(Read(1, UartReg(0, kDivisor)), 0u);
    board.WithCamera(0, [](ScriptedCamera& c) { c.SendBurst({ 1, 2, 3 }); });
    Advance(1'000'000);
    EXPECT_EQ(Read(1, UartReg(0, kStatus)) & UART_STATUS_RX_READY, 0u) << "off: the line is ignored";
    EXPECT_FALSE(LineUp());
}

TEST_F(SerialBoardTest, AForcedCauseAndTheUartsOwnRequestShareTheAcknowledge)
{
    board.RaiseSerial(0);
    EXPECT_EQ(Read(1, FX2G_REG_INT_STATUS), FX2G_INT_SERIAL0);
    Open(0, 9600); // control 7 also acknowledges; the ready transmitter keeps the bit up
    EXPECT_EQ(Read(1, FX2G_REG_INT_STATUS), FX2G_INT_SERIAL0);
    Write(1, FX2G_REG_SERIAL0, UART_CONTROL_RECEIVE_ONLY);
    EXPECT_EQ(Read(1, FX2G_REG_INT_STATUS), 0u);
    EXPECT_FALSE(LineUp());
}

} // namespace
} // namespace simfx2g::testing
