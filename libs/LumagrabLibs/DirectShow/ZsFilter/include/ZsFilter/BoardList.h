// The filter's board list: the driver boards that can serve it (board parameter
// 0x3F5C000 reads 1), in driver order. Every board index the filter's interfaces show
// is an index into this list. Built once per process, under a process-wide lock, on
// first use; kept until FreeFilterBoardList (module unload).
#pragma once

#include <cstdint>

#include <driverapi/Board.h>

namespace zsfilter {

// Board parameters the list and the filter's rules read.
constexpr uint32_t kParamServesFilter = 0x3F5C000; // 1: the board can serve the filter
constexpr uint32_t kParamIndividualControl = 0x9C2C000; // 1 allowed and forced on, 2 allowed
constexpr uint32_t kParamBoardType = 0x18000;
constexpr uint32_t kParamBoardTopology = 0xEC000;
constexpr uint32_t kParamConnectorCount = 0x2348000;

// Builds the list unless it exists (the driver must be open). A board whose parameter
// cannot be read is left out.
void BuildFilterBoardList();
// Builds the list if needed; the number of boards in it.
int32_t FilterBoardCount();
// The driver board of list entry k; throws the driver exception (status −1) for an
// index outside the list.
Corvane::Lumagrab::Board* GetFilterBoard(int32_t k);
// Driver index of list entry k, or −1.
int32_t FilterBoardDriverIndex(int32_t k);
// Forgets the list (module unload; tests with another set of boards).
void FreeFilterBoardList();

// Capability tests: each reads one board parameter and answers false when it cannot.
bool IsIndividualControlAllowed(int32_t k);
bool HasCapabilityValue1(Corvane::Lumagrab::Board& board);
bool HasCapabilityValue2(Corvane::Lumagrab::Board& board);
bool IsThreeConnectorBoard(Corvane::Lumagrab::Board& board);
bool IsTwentyConnectorBoard(Corvane::Lumagrab::Board& board);

} // namespace zsfilter
