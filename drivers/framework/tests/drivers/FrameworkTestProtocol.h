// What the framework's test driver and its tests agree on beyond the board protocol.
#pragma once

#include <ferrox2g/RequestRules.h>
#include <lumaproto/BoardProtocol.h>
#include <testboard/TestBoardRequests.h>

#include <cstdint>

// The test family's length rules: the second generation's rows, whose requests its
// stand-ins answer, and its own list request.
inline constexpr lumaproto::RuleTable kFwTestRules
    = lumaproto::MakeRuleTable(fx2g::kRequestRuleRows, testboard::kRequestRuleRows);

// The id the stand-in of 0x800 answers in its first 8 bytes.
inline constexpr std::uint64_t kFwTestBoardId = 0x1122334455667788ull;
// What the test port completes the serial requests passed on to it with.
inline constexpr std::int32_t kFwTestPortStatus = 0x40000000; // informational: a success only the port gives
// Test-only functions of the test family, in the range the protocol leaves unserved.
inline constexpr std::uint32_t kFwTestHoldGate = 0xC13; // enters the program gate shared, keeps it
inline constexpr std::uint32_t kFwTestLetGateGo = 0xC15; // leaves it

// Fills a DMA buffer by the board's engine through the buffer's page table, at most
// 4 KiB a transfer. In: FwTestFillIn. Byte i of the range = seed + i.
inline constexpr std::uint32_t kFwTestFill = 0xC16;
struct FwTestFillIn {
    std::uint32_t index;
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t seed;
};
// A buffer's bus range at an offset. In: FwTestRangeIn; out: FwTestRangeOut.
inline constexpr std::uint32_t kFwTestRange = 0xC18;
struct FwTestRangeIn {
    std::uint32_t index;
    std::uint32_t offset;
    std::uint32_t backward;
    std::uint32_t window;
};
struct FwTestRangeOut {
    std::uint32_t found;
    std::uint32_t length;
    std::uint64_t address;
};
// Binds a channel (u32 at 0) to a signal queue index (i32 at 4; -1 for none).
inline constexpr std::uint32_t kFwTestBindChannel = 0xC19;
// Each software interrupt of the board (its doorbell) makes the DPC post signal
// kFwTestDoorbellSignal with the count of interrupts so far to every queue.
inline constexpr std::uint32_t kFwTestDoorbellSignal = 1;
// Writes a block into board memory through the request engine. In: u32 board address,
// u32 wait (0: returns once queued), then the words.
inline constexpr std::uint32_t kFwTestBlockWrite = 0xC1A;
// On a board with a bus bridge: runs one bridge operation. In: FwTestBridgeIn; out:
// u32 result (booleans as 0/1, 0 for operations without one).
inline constexpr std::uint32_t kFwTestBridge = 0xC07;
struct FwTestBridgeIn {
    std::uint32_t operation; // below
    std::uint32_t args[4];
};
enum FwTestBridgeOperation : std::uint32_t {
    kBridgeInit, // on the board's window table again
    kBridgeStartFpgaConfig,
    kBridgeEndFpgaConfig, // args[0] µs
    kBridgeWriteConfigByte, // byte args[0] to register args[1] of the board's first window
    kBridgeIsFpgaDone,
    kBridgeSetDma1OnDemand, // args[0], args[1]
    kBridgeSetDmaThresholds, // args[0..3]
    kBridgeSetDmaDirection, // address args[0], channel args[1], flag args[2]
    kBridgeResetDmaChannel, // args[0]
    kBridgeGetInterruptStatus,
    kBridgeResetInterrupts,
    kBridgeHasPinPort, // args[0]
    kBridgePin, // port args[0]: 0 select, 1 clock, 2 data in to level args[2]; 3 reads data out (args[1])
};

// Loads the board's firmware from the file the registry names (ReadLcaFromFile), in
// the low range the protocol leaves unserved. The file is at most this long.
inline constexpr std::uint32_t kFwTestReadFirmwareFile = 0x813;
inline constexpr std::uint32_t kFwTestFirmwareLimit = 0x10000;
