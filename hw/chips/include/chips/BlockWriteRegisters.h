// Registers of the boards' block-write engine, a register-level transfer unit: byte
// offsets in the board register window, plus its data port in the third window.
// Shared by the framework's engine, the engine's model and their tests.
#pragma once

#include <cstdint>

namespace bwe {

inline constexpr std::uint64_t BWE_REG_INT_CONTROL = 0x9000; // write-only commands below
inline constexpr std::uint32_t BWE_INT_ENABLE_DONE = 0x1; // raise the line while done
inline constexpr std::uint32_t BWE_INT_DISABLE_DONE = 0x2; // stop raising it
inline constexpr std::uint64_t BWE_REG_STATUS = 0x9800; // writing BWE_STATUS_DONE clears it
inline constexpr std::uint32_t BWE_STATUS_DONE = 0x10000; // idle: the last transfer finished
inline constexpr std::uint64_t BWE_REG_ADDRESS = 0xA000; // board address of the next transfer
inline constexpr std::uint64_t BWE_REG_LENGTH = 0xB000; // its length in bytes; starts it
inline constexpr std::uint64_t BWE_DATA_PORT = 0x0; // in the third window: the transfer's words

// How a driver and the engine talk: the landed protocol above; ask/ready, where the
// driver asks for the engine by writing 1 to the request register (0 withdraws it),
// ready shows in bit 0 of 0x9800, and a read of the request register acknowledges it;
// and request/ready, where ready is bit 0 of the request register itself, idle reads
// ready, and withdrawing the ask is all the acknowledgement there is (ready drops only
// when the next block starts). All raise the line while asked (enabled) and ready. A
// family whose engine talks otherwise adds its row to BWE_PROTOCOLS.
enum class BlockWriteAcknowledge : std::uint8_t {
    WriteStatus, // `ready` written to the status register clears it
    ReadRequest, // a read of the request register clears it
    Withdraw, // nothing clears it: the ask withdrawn (`disable` written) lowers the line
};
struct BlockWriteProtocol {
    const char* name;
    std::uint32_t request; // register: takes `enable` and `disable`
    std::uint32_t enable; // bits written: raise the line while ready
    std::uint32_t disable; // bits written: stop raising it (0: a write of 0)
    std::uint32_t status; // register: holds `ready`
    std::uint32_t ready; // set once the last block finished (and at reset)
    BlockWriteAcknowledge acknowledge;
    std::uint32_t address; // register: board address of the next block
    std::uint32_t length; // register: its length in bytes; writing it starts the block
};
inline constexpr BlockWriteProtocol BWE_LANDED
    = { "landed", BWE_REG_INT_CONTROL, BWE_INT_ENABLE_DONE, BWE_INT_DISABLE_DONE, BWE_REG_STATUS,
          BWE_STATUS_DONE, BlockWriteAcknowledge::WriteStatus, BWE_REG_ADDRESS, BWE_REG_LENGTH };
inline constexpr BlockWriteProtocol BWE_ASK_READY
    = { "ask_ready", 0x9000, 0x1, 0x0, 0x9800, 0x1, BlockWriteAcknowledge::ReadRequest, 0xA000, 0xB000 };
inline constexpr BlockWriteProtocol BWE_REQUEST_READY
    = { "request_ready", 0x9000, 0x1, 0x0, 0x9000, 0x1, BlockWriteAcknowledge::Withdraw, 0xA000, 0xB000 };
inline constexpr BlockWriteProtocol BWE_PROTOCOLS[] = { BWE_LANDED, BWE_ASK_READY, BWE_REQUEST_READY };
inline constexpr unsigned BWE_PROTOCOL_COUNT = sizeof BWE_PROTOCOLS / sizeof BWE_PROTOCOLS[0];
// The generic test board with an engine answers subsystem id BWE_TEST_SUBSYSTEM_ID + the
// index of its protocol in BWE_PROTOCOLS.
inline constexpr std::uint16_t BWE_TEST_SUBSYSTEM_ID = 0x0100;

// The window sizes the engine needs: the register window holds its registers.
inline constexpr std::uint64_t BWE_REGISTER_WINDOW_SIZE = 0x10000;
inline constexpr std::uint64_t BWE_DATA_WINDOW_SIZE = 0x1000;

// The model's board memory and how long a transfer takes once its last word came.
inline constexpr std::uint64_t BWE_MEMORY_SIZE = 0x10000;
inline constexpr std::int64_t BWE_TRANSFER_TIME_NS = 5'000;

} // namespace bwe
