// The simulated Rundel-Novik analog camera board: one object holds a board's whole
// state, set from its model's row (rundelnovik/RundelNovikRegisters.h). Three memory
// BARs (a shape may give two or four): the bridge's register block, the FPGA's register
// window (offline while the FPGA is blank, but for its configuration byte port) and the
// second board window (the block-write engine's data port). One level-triggered line,
// the register block's: its PCI enable and the board's line (board status not 0) or DMA
// channel 0's done, each with its enable.
// On board: the Microwire EEPROM on the bridge's control pins (24 clock, 25 select,
// 26 data in; 27 reads its data out wired-AND with 26), the FPGA configured through its
// byte port after a pulse of control bit 29 (no end line: the stream closes itself), a
// bridge reset on a rise of control bit 30 (it clobbers the interrupt line byte of
// configuration space), the 1-Wire ROM on 0x1000, the block-write engine in this board's
// protocol into 4 MiB of sparse board memory, DMA channel 0 walking descriptors in board
// memory towards the host, the connector event words, the trigger and error register, a
// logged word FIFO and the channel registers, kept.
// Every knob and look takes the board's lock: call them outside RunLocked.
#pragma once

#include <rundelnovik/RundelNovikRegisters.h>
#include <simchips/BlockWriteEngine.h>
#include <simchips/BusBridgeModel.h>
#include <simchips/FpgaConfigPort.h>
#include <simchips/OneWireRom.h>
#include <simchips/SerialEeprom.h>
#include <simpci/Function.h>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace simrn {

// How the board is built: its memory BARs (3; 2 lacks the data window, 4 adds a small
// unused one) and whether it has an interrupt pin.
struct BoardShape {
    unsigned bars = rn::RN_WINDOW_COUNT;
    bool interruptPin = true;
};

class RundelNovikBoard : public simpci::Function {
public:
    explicit RundelNovikBoard(const rn::BoardModel& model = rn::RN_MODELS[1], const BoardShape& shape = {});
    ~RundelNovikBoard() override;

    const rn::BoardModel& Model() const { return model_; }
    simpci::Window& BridgeWindow() { return *bridge_; }
    simpci::Window& RegisterWindow() { return *registers_; }
    // A board without an interrupt pin offers the host no line.
    kernel::InterruptLine* Line() override
    {
        return shape_.interruptPin ? simpci::Function::Line() : nullptr;
    }

    // Chips on board, used under the board's lock.
    void WithEeprom(const std::function<void(simchips::SerialEeprom&)>& use);
    void WithRom(const std::function<void(simchips::OneWireRom&)>& use);
    void WithFpga(const std::function<void(simchips::FpgaConfigPort&)>& use);
    void WithBridge(const std::function<void(simchips::BusBridgeModel&)>& use);
    bool FpgaConfigured();
    // Rises of control bit 30 (bridge resets) so far.
    unsigned BridgeResets();

    // The block-write engine and board memory (local addresses from 0x40000000).
    std::vector<simchips::BlockWriteEngine::Block> EngineBlocks();
    std::uint32_t MemoryWord(std::uint32_t address);
    std::size_t EngineStray();
    void HoldEngine(bool on); // BlockWriteEngine::Hold: no block done while held

    // DMA channel 0's walk: whether it is parked on a self-linked descriptor, and the
    // descriptors it moved (and faults).
    bool IdleLoopParked();
    std::size_t DescriptorsMoved();

    // Causes. Each keeps board status (0x3000), INTCSR and the line consistent.
    void RaiseConnectorEvent(unsigned connector, std::uint32_t bits); // into its event word
    void RaiseEvents(std::uint32_t bits); // the trigger and error register (status bit 25)
    void RaiseStatus20(); // board status bit 20, until 0x80000000 is written to 0x1000
    void SetChannelStatus(std::uint32_t status); // what 0x2000 reads
    std::uint32_t BoardStatus(); // 0x3000 as it stands

    // Words written to the FIFO (0x20000), in order.
    std::vector<std::uint32_t> FifoWords();

protected:
    void AfterAccess() override { Recompute(); }
    void OnPowerState(int deviceState) override;

private:
    void WireBridge();
    std::vector<simpci::Register> BridgeTable();
    std::vector<simpci::Register> BoardTable();
    void FpgaChanged(); // window 1 follows the part, under the lock
    void Recompute(); // under the lock
    bool WriteMemory(std::uint32_t address, std::uint32_t word);
    bool ReadMemory(std::uint32_t address, void* into, std::size_t length) const;
    bool MoveToHost(const simchips::BusBridgeModel::Descriptor& descriptor);

    const rn::BoardModel& model_;
    BoardShape shape_;
    simpci::Window* bridge_ = nullptr;
    simpci::Window* registers_ = nullptr;
    simchips::SerialEeprom eeprom_;
    bool eepromOut_ = true; // the part's data out as the last pin change left it
    simchips::OneWireRom rom_;
    simchips::FpgaConfigPort fpga_ { simchips::FpgaConfigPort::Ending::WholeStream };
    simchips::BlockWriteEngine engine_;
    simchips::BusBridgeModel bridgeModel_ { simchips::BusBridgeModel::Kind::RegisterBlock };
    bool pulse29_ = false; // control bit 29 as last written
    unsigned bridgeResets_ = 0;
    std::size_t descriptorsMoved_ = 0;

    std::uint32_t causes_ = 0; // board status bits with no register of their own
    std::uint32_t status_ = 0; // 0x3000 as last computed
    std::uint32_t channelStatus_ = 0;
    std::vector<std::uint32_t> fifo_;
    std::map<std::uint32_t, std::vector<std::uint8_t>> memory_; // sparse, by 4 KiB page
};

} // namespace simrn
