// Stand-in DMA programs put straight into a loaded fxb2 board's program table, so the
// channel tests arm channels before the program kinds exist.
#pragma once

#include <cstdint>
#include <string>

namespace fxb2::test {

// Adds a program of `channel` filling `surface` (-1: none) to the table of the board
// whose device extension is `extension`; its index, -1 when the table is full.
int AddStandInProgram(void* extension, unsigned channel, int surface, std::uint32_t lineBytes);
// Takes a program out of the table (the table's reference goes).
bool RemoveStandInProgram(void* extension, int index);
// Stand-ins alive: the last reference destroys one.
int StandInsAlive();
// Whether the board's engine holds the channel armed.
bool ChannelArmed(void* extension, unsigned channel);
// The board's type text (GetTypeText), which no request returns.
std::string TypeTextOf(void* extension);

} // namespace fxb2::test
