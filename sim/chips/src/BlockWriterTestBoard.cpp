/*
 * Puts a block-write engine on a generic test board, with its control registers in BAR 2 and its
 * data port in BAR 3. The engine's delays run as board events and its level changes recompute the
 * interrupt; tests reach it through methods that take the board's lock and return copies.
 */
#include "simchips/BlockWriterTestBoard.h"

#include <chips/BlockWriteRegisters.h>

namespace simchips {

BlockWriterTestBoard::BlockWriterTestBoard(unsigned protocol)
    : simpci::TestBoard(static_cast<std::uint16_t>(bwe::BWE_TEST_SUBSYSTEM_ID + protocol))
    , engine_([this](std::int64_t delay,
                  std::function<void()> action) { ScheduleAfter(delay, "block write", std::move(action)); },
          [this] { UpdateInterrupt(); },
          bwe::BWE_PROTOCOLS[protocol < bwe::BWE_PROTOCOL_COUNT ? protocol : 0])
{
    simpci::Window& registers = AddMemoryBar(2, bwe::BWE_REGISTER_WINDOW_SIZE, engine_.RegisterTable());
    AddMemoryBar(3, bwe::BWE_DATA_WINDOW_SIZE, engine_.DataPortTable());
    // The engine reads and sets registers through this window, which exists only once AddMemoryBar
    // has returned.
    engine_.Bind(&registers);
}

std::vector<BlockWriteEngine::Block> BlockWriterTestBoard::Blocks()
{
    std::vector<BlockWriteEngine::Block> blocks;
    RunLocked([&] { blocks = engine_.Blocks(); });
    return blocks;
}

std::size_t BlockWriterTestBoard::Stray()
{
    std::size_t stray = 0;
    RunLocked([&] { stray = engine_.Stray(); });
    return stray;
}

void BlockWriterTestBoard::HoldEngine(bool on)
{
    RunLocked([&] { engine_.Hold(on); });
}

} // namespace simchips
