// The simulated video-bridge board: one object holds a board's whole state, its ids
// from its build's row (videobridge/VideoBridgeRegisters.h). Three memory BARs: the
// register block (chips/BusBridgeRegisters.h: the EEPROM's pins in 0x6C, the FPGA's
// configuration line in 0x18 bit 6, the bit-30 reset, the board's request in 0x68 bit
// 15, DMA channel 0's chained walk over board memory), the board's registers (live once
// a bitstream configured the FPGA; before, only the configuration data port answers)
// and the write FIFO (the block-write engine's data port). One level-triggered line.
// On board: the Microwire EEPROM, the FPGA configuration port, the block-write engine
// over sparse board memory, two local-bus targets (target 1 the PSoC, target 0 a table
// the test fills), the command FIFO, and on the 0x204 board the 1-Wire ROM in the
// status register's bits 26/27. Each cause of the board status register has a source
// register the driver acknowledges by writing back what it read. Engines finish later,
// on the bus clock. Every knob and look takes the board's lock: call them outside
// RunLocked.
#pragma once

#include <kernel/PhysicalMemory.h>
#include <simchips/BlockWriteEngine.h>
#include <simchips/BusBridgeModel.h>
#include <simchips/FpgaConfigPort.h>
#include <simchips/LocalBusMailbox.h>
#include <simchips/OneWireRom.h>
#include <simchips/PsocIssp.h>
#include <simchips/SerialEeprom.h>
#include <simpci/Function.h>
#include <videobridge/VideoBridgeRegisters.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace simvb {

class VideoBridgeBoard : public simpci::Function {
public:
    // How long the command FIFO takes a block once its last word came.
    static constexpr std::int64_t kFifoTakeNs = 5'000;

    explicit VideoBridgeBoard(const vbr::BuildRow& build = vbr::VB_BUILDS[0]);
    ~VideoBridgeBoard() override;

    const vbr::BuildRow& Build() const { return build_; }
    simpci::Window& BridgeWindow() { return *bridge_; }
    simpci::Window& RegisterWindow() { return *registers_; }
    simpci::Window& FifoWindow() { return *fifo_; }

    // Chips on board, used under the board's lock.
    void WithEeprom(const std::function<void(simchips::SerialEeprom&)>& use);
    void WithRom(const std::function<void(simchips::OneWireRom&)>& use);
    void WithFpga(const std::function<void(simchips::FpgaConfigPort&)>& use);
    void WithBridge(const std::function<void(simchips::BusBridgeModel&)>& use);
    void WithPsoc(const std::function<void(simchips::PsocIssp&)>& use);
    bool FpgaConfigured();
    bool PsocRunning();
    // Whether the board answers the 1-Wire line (the 0x204 board carries the ROM).
    bool HasRom() const;

    // The local bus: target t's answer to a word (unlisted words answer 0; target 1's
    // PSoC id word, unless listed, the PSoC's firmware id while it runs); a silent
    // target answers nothing; the words each target carried, in order.
    void SetLocalBusWord(unsigned target, std::uint32_t word, std::uint16_t value);
    void SetLocalBusSilent(unsigned target, bool on);
    std::vector<std::uint32_t> LocalBusWords(unsigned target);

    // The command FIFO: the words it took, blocks written past its depth (the driver's
    // error), and a FIFO that never reports a block taken.
    std::vector<std::uint32_t> FifoWords();
    std::size_t FifoOverflows();
    void SetFifoNeverTakes(bool on);

    // The block-write engine and board memory.
    std::vector<simchips::BlockWriteEngine::Block> EngineBlocks();
    std::uint32_t MemoryWord(std::uint32_t address);
    std::size_t EngineStray();
    void HoldEngine(bool on); // a silent engine: no block done while held

    // The local-bus check's registers read wrong.
    void SetLocalBusCheckWrong(bool on);
    void SetLoopbackWrong(bool on);

    // Causes: bits raised in a cause's source register (VB_REG_IO_EVENTS, _GROUP_STOP,
    // _FRAME, _SECONDARY, _PROCESSOR_EVENTS, _FAILURE, _BOARD_EVENT, _END_REQUEST); the
    // status register, the bridge's bit 15 and the line follow (line events only where
    // VB_REG_IO_ENABLE enables them). False for a register
    // that is no cause's, or while the FPGA is blank.
    bool RaiseCause(std::uint64_t source, std::uint32_t bits);
    // DMA channel 1's done event of the register block (the mailbox's transfer).
    void RaiseBridgeDma1Done();
    std::uint32_t InterruptStatus(); // the board status register as it stands
    std::uint32_t BridgeInterrupt(); // the register block's 0x68 as a read shows it

    std::vector<int> PowerLog();
    unsigned Resets(); // rises of the register block's bit 30

protected:
    void AfterAccess() override { Recompute(); }
    void OnPowerState(int deviceState) override;

private:
    void WireBridge();
    void OnConfigLines(bool start, bool end);
    void OnBridgeReset();
    std::vector<simpci::Register> BoardTable();
    void OnRequest(std::uint32_t written);
    void OnFifoWord(std::uint32_t word);
    std::optional<std::uint16_t> Answer(unsigned target, std::uint32_t word) const;
    void FpgaChanged(); // window 1 follows the part
    void Recompute(); // under the lock
    bool WriteMemory(std::uint32_t address, std::uint32_t word);
    bool ReadMemory(std::uint32_t address, std::uint32_t* word) const;

    const vbr::BuildRow& build_;
    simpci::Window* bridge_ = nullptr;
    simpci::Window* registers_ = nullptr;
    simpci::Window* fifo_ = nullptr;
    simchips::SerialEeprom eeprom_;
    simchips::OneWireRom rom_;
    simchips::FpgaConfigPort fpga_;
    simchips::BlockWriteEngine engine_;
    simchips::BusBridgeModel bridgeModel_;
    simchips::PsocIssp psoc_;
    simchips::LocalBusMailbox targets_[2];
    bool armed_[2] = {};
    std::map<std::uint32_t, std::uint16_t> words_[2];
    bool psocRunning_ = true;
    bool program_ = false; // the configuration start line as last seen
    std::uint32_t status_ = 0; // the board status register as last computed
    unsigned resets_ = 0;

    std::vector<std::uint32_t> fifoWords_;
    std::uint32_t fifoPending_ = 0; // words since the FIFO last took a block
    std::size_t fifoOverflows_ = 0;
    bool fifoNeverTakes_ = false;
    std::optional<std::uint64_t> fifoEvent_;
    bool checkWrong_ = false;
    bool loopbackWrong_ = false;

    std::map<std::uint32_t, std::vector<std::uint8_t>> memory_; // sparse, by 4 KiB page
    std::vector<int> powerLog_;
};

} // namespace simvb
