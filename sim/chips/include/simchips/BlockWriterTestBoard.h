// The generic test board with a block-write engine: its register window as BAR 2, its
// data port as BAR 3; the engine's done interrupt shares the board's line.
#pragma once

#include <simchips/BlockWriteEngine.h>
#include <simpci/TestBoard.h>

namespace simchips {

class BlockWriterTestBoard : public simpci::TestBoard {
public:
    BlockWriterTestBoard();

    // Reads the engine's state under the board's lock.
    std::vector<BlockWriteEngine::Block> Blocks();
    std::size_t Stray();
    // The engine never reports a block done while held (BlockWriteEngine::Hold).
    void HoldEngine(bool on);

protected:
    bool MoreInterrupts() const override { return engine_.InterruptAsserted(); }

private:
    BlockWriteEngine engine_;
};

} // namespace simchips
