// The simulated first-generation Camera Link board: one object holds a board's whole
// state, set from its model's row and its build's (ferrox1g/Ferrox1gRegisters.h). Three
// memory BARs: the register block bridge (chips/BusBridgeRegisters.h, its EEPROM pins
// and the FPGA's done in control register 0x6C), the board register window (live once
// a bitstream configured it; its configuration port always) and the data port of the
// board write engine. One level-triggered line, shared with whatever else sits on it.
// On board: the 128-word Microwire EEPROM, the 1-Wire ROM, the FPGA configuration port
// (no end line: done after a whole valid stream), the ask/ready board write engine
// into sparse descriptor memory, and bridge DMA channel 0's chained walk over
// descriptors in that memory. Every knob and look takes the board's lock.
#pragma once

#include <ferrox1g/Ferrox1gRegisters.h>
#include <simchips/BlockWriteEngine.h>
#include <simchips/BusBridgeModel.h>
#include <simchips/FpgaConfigPort.h>
#include <simchips/OneWireRom.h>
#include <simchips/SerialEeprom.h>
#include <simchips/SparseMemory.h>
#include <simchips/StatusWords.h>
#include <simpci/Function.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace simfx1g {

class Ferrox1gBoard : public simpci::Function {
public:
    // The EEPROM's words on this family's boards.
    static constexpr std::uint32_t kEepromWords = 128;

    explicit Ferrox1gBoard(const fx1g::ModelRow& model = fx1g::FX1G_MODELS[0]);
    ~Ferrox1gBoard() override;

    const fx1g::ModelRow& Model() const { return model_; }
    const fx1g::BuildRow& Build() const { return build_; }
    simpci::Window& BridgeWindow() { return *bridge_; }
    simpci::Window& RegisterWindow() { return *registers_; }
    simpci::Window& DataWindow() { return *data_; }

    // Chips on board, used under the board's lock.
    void WithEeprom(const std::function<void(simchips::SerialEeprom&)>& use);
    void WithRom(const std::function<void(simchips::OneWireRom&)>& use);
    void WithFpga(const std::function<void(simchips::FpgaConfigPort&)>& use);
    void WithBridge(const std::function<void(simchips::BusBridgeModel&)>& use);
    bool FpgaConfigured();

    // Knobs: the FPGA never reports done; the done input's polarity turned round; no
    // EEPROM (its data out floats high: no dummy 0) or no 1-Wire part; the board write
    // engine never ready again once it took a block (BlockWriteEngine::Hold).
    void SetDoneNever(bool on);
    void SetDoneInverted(bool on);
    void SetEepromAbsent(bool on);
    void SetRomAbsent(bool on);
    void HoldEngine(bool on);

    // Descriptor memory, written through the board write engine (words at 0x40000000 +
    // 4k); the blocks the engine finished, in order; its writes outside the memory.
    std::uint32_t MemoryWord(std::uint32_t address);
    std::vector<simchips::BlockWriteEngine::Block> EngineBlocks();
    std::size_t EngineStray();
    // The words written to the register-list port, oldest first (taken).
    std::vector<std::uint32_t> TakeListWords();
    // What bridge DMA channel 0's walk moved to the host, in order: {bus address, bytes}.
    struct Move {
        std::uint64_t bus;
        std::uint32_t bytes;
        bool operator==(const Move&) const = default;
    };
    std::vector<Move> Dma0Moves();
    // Register 0x0 writes, in order.
    std::vector<std::uint32_t> ControlWrites();
    // Bridge resets (rises of control bit 30) so far.
    unsigned Resets();

    // Causes. Each keeps register 0x3000, the bridge's interrupt register and the line
    // consistent.
    void RaiseSourceEvents(unsigned source, std::uint8_t bits); // byte `source` of the event word
    void RaiseSerial(unsigned port); // bit 20 + port; the port's register written 1 takes it
    void RaiseSerialDone(unsigned port); // bit 22 + port; the port's register written 0 takes it
    void RaiseStatusA(std::uint32_t value);
    void RaiseStatusB(std::uint32_t value);
    void RaiseDma0Done(); // bridge DMA channel 0's done event (bit 21 of 0x68)
    void SetLineCounter(unsigned channel, std::uint32_t value);
    std::uint32_t InterruptStatus(); // register 0x3000 as it stands

protected:
    void AfterAccess() override { Recompute(); }

private:
    std::vector<simpci::Register> BoardTable();
    void WireBridge();
    void OnReset(); // a rise of the bridge's control bit 30, under the lock
    void FpgaChanged(); // window 1 follows the part
    void RaiseStatus(std::uint64_t offset, std::uint32_t cause, std::uint32_t value);
    void Recompute(); // under the lock
    bool WriteMemory(std::uint32_t address, std::uint32_t word);
    bool ReadDescriptor(std::uint32_t pointer, std::uint32_t* words);
    bool MoveDescriptor(const simchips::BusBridgeModel::Descriptor& descriptor);

    const fx1g::ModelRow& model_;
    const fx1g::BuildRow& build_;
    simpci::Window* bridge_ = nullptr;
    simpci::Window* registers_ = nullptr;
    simpci::Window* data_ = nullptr;
    simchips::SerialEeprom eeprom_ { kEepromWords };
    simchips::OneWireRom rom_;
    simchips::FpgaConfigPort fpga_ { simchips::FpgaConfigPort::Ending::WholeStream };
    simchips::BlockWriteEngine engine_;
    simchips::BusBridgeModel bridgeModel_ { simchips::BusBridgeModel::Kind::RegisterBlock };
    bool eepromAbsent_ = false;
    bool doneInverted_ = false;
    std::uint32_t causes_ = 0; // causes of register 0x3000 without a register of their own
    // STATUS_A and STATUS_B, whose causes are in causes_.
    simchips::StatusWords statusWords_ { registers_, causes_, fx1g::FX1G_STATUS_ACK };
    std::uint32_t status_ = 0; // register 0x3000 as last computed
    simchips::SparseMemory memory_; // descriptor memory
    std::vector<std::uint32_t> controlWrites_;
    unsigned resets_ = 0;
    std::vector<Move> moves_;
};

} // namespace simfx1g
