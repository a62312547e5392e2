// The Camera Link UART's four registers as every board that carries it shows them
// (control, status, data, divisor), their bits, the divisor's arithmetic, and the
// UART test board's window. Shared by the UART's model, the drivers and their tests.
#pragma once

#include <cstdint>

namespace uart {

// Control. 7: running, receive and transmitter-ready interrupts; 5: running, receive
// interrupt only; 1: running with its interrupt masked (a driver's interrupt routine
// writes it while its DPC is pending); 0: off (both queues emptied, the line ignored).
// Write-only: reads give 0.
inline constexpr std::uint32_t UART_CONTROL_ON = 0x1;
inline constexpr std::uint32_t UART_CONTROL_TX_INTERRUPT = 0x2;
inline constexpr std::uint32_t UART_CONTROL_RX_INTERRUPT = 0x4;
inline constexpr std::uint32_t UART_CONTROL_RUN = 0x7;
inline constexpr std::uint32_t UART_CONTROL_RECEIVE_ONLY = 0x5;
inline constexpr std::uint32_t UART_CONTROL_MASKED = 0x1;
inline constexpr std::uint32_t UART_CONTROL_OFF = 0x0;

// Status. Read: bit 1 the transmitter takes a run of words (its queue is empty), bit 5
// a received word waits in the data register, bits 6 and 7 sticky receive overrun and
// framing error. Write: 1 in bit 6 or 7 clears it (the value read written back), 1 in
// bit 8 takes the received word shown in the data register away.
inline constexpr std::uint32_t UART_STATUS_TX_READY = 1u << 1;
inline constexpr std::uint32_t UART_STATUS_RX_READY = 1u << 5;
inline constexpr std::uint32_t UART_STATUS_OVERRUN = 1u << 6;
inline constexpr std::uint32_t UART_STATUS_FRAMING = 1u << 7;
inline constexpr std::uint32_t UART_STATUS_RX_TAKEN = 1u << 8;

// Data: 9-bit words, the ninth bit in bit 8.
inline constexpr std::uint32_t UART_DATA_MASK = 0x1FF;
inline constexpr std::uint32_t UART_NINTH_BIT = 0x100;

// Words the transmitter queues, and words the receiver keeps until they are taken.
inline constexpr unsigned UART_TX_DEPTH = 16;
inline constexpr unsigned UART_RX_DEPTH = 16;
// Words a driver writes per transmitter-ready interrupt at most.
inline constexpr unsigned UART_TX_RUN = 15;

// One bit lasts 16 x (divisor + 2) UART clock cycles.
constexpr std::uint32_t UartBitNs(std::uint32_t clockPeriodNs, std::uint32_t divisor)
{
    return 16u * clockPeriodNs * (divisor + 2u);
}
// The divisor nearest a rate: the UART clock over 16 x rate, rounded, minus 2.
constexpr std::uint32_t UartDivisor(std::uint32_t clockPeriodNs, std::uint32_t rate)
{
    const std::uint32_t t = 16u * rate * clockPeriodNs;
    return (t / 2u + 1'000'000'000u) / t - 2u;
}

// The UART test board: the generic test board with one UART in BAR 2 and its
// interrupt request shown in an interrupt status register; the request drives the line.
inline constexpr unsigned UART_TEST_BAR = 2;
inline constexpr std::uint64_t UART_TEST_WINDOW_SIZE = 0x100;
inline constexpr std::uint64_t UART_TEST_REG_CONTROL = 0x00;
inline constexpr std::uint64_t UART_TEST_REG_STATUS = 0x04;
inline constexpr std::uint64_t UART_TEST_REG_DATA = 0x08;
inline constexpr std::uint64_t UART_TEST_REG_DIVISOR = 0x0C;
inline constexpr std::uint64_t UART_TEST_REG_INT_STATUS = 0x10; // read-only
inline constexpr std::uint32_t UART_TEST_INT_UART = 0x1;
inline constexpr std::uint16_t UART_TEST_SUBSYSTEM_ID = 0x5541;
inline constexpr std::uint32_t UART_TEST_CLOCK_PERIOD_NS = 8;

} // namespace uart
