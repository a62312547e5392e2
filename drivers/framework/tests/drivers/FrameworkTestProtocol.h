// What the framework's test driver and its tests agree on beyond the board protocol.
#pragma once

#include <lumaproto/BoardProtocol.h>

#include <cstdint>

// The id the stand-in of 0x800 answers in its first 8 bytes.
inline constexpr std::uint64_t kFwTestBoardId = 0x1122334455667788ull;
// What the test port completes the serial requests passed on to it with.
inline constexpr std::int32_t kFwTestPortStatus = 0x40000000; // informational: a success only the port gives
// Test-only functions of the test family, in the range the protocol leaves unserved.
inline constexpr std::uint32_t kFwTestHoldGate = 0xC13; // enters the program gate shared, keeps it
inline constexpr std::uint32_t kFwTestLetGateGo = 0xC15; // leaves it
