// The generic test board with a block-write engine: its register window as BAR 2, its
// data port as BAR 3; the engine's done interrupt shares the board's line. Its engine
// talks row `protocol` of bwe::BWE_PROTOCOLS, which the subsystem id tells a driver
// (BWE_TEST_SUBSYSTEM_ID + the row).
#pragma once

#include <simchips/BlockWriteEngine.h>
#include <simpci/TestBoard.h>

namespace simchips {

class BlockWriterTestBoard : public simpci::TestBoard {
public:
    explicit BlockWriterTestBoard(unsigned protocol = 0);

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
