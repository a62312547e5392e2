// The simulated Q3 board: one object holds a board's whole state, set from its model's
// row (q3/Q3Registers.h). Three memory BARs: the bridge's register block (its EEPROM
// pins in 0x6C, the FPGA's done in control bit 17, a board reset on control bit 30's
// rise, chained walks on DMA channel k for engine k), the board register window (live
// once a bitstream configured the FPGA; before, only the configuration port answers)
// and the transfer engines' data ports. One level-triggered line through the bridge.
// Per engine: a status register ORing its causes, the transfer engine (ask/ready) into
// the engine's own board memory (sparse; its descriptor memory from the engine's
// base), a register-write block, a scratch register and the reset registers. On
// engine 0 also: the local-bus mailbox with the PSoC behind it (its ISSP pins in
// 0x15000), the board-memory image handshake and the 1-Wire ROM.
// Every knob and look takes the board's lock: call them outside RunLocked.
#pragma once

#include <kernel/PhysicalMemory.h>
#include <q3/Q3Registers.h>
#include <simchips/BlockWriteEngine.h>
#include <simchips/BusBridgeModel.h>
#include <simchips/FpgaConfigPort.h>
#include <simchips/LocalBusMailbox.h>
#include <simchips/OneWireRom.h>
#include <simchips/PsocIssp.h>
#include <simchips/SerialEeprom.h>
#include <simpci/Function.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace simq3 {

// What the board offers the host beyond its row (a test's faulty board).
struct Resources {
    unsigned bars = q3::Q3_WINDOW_COUNT; // memory BARs implemented, from BAR 0
};

class Q3Board : public simpci::Function {
public:
    explicit Q3Board(const q3::ModelRow& model = q3::Q3_MODELS[0], Resources resources = {});
    ~Q3Board() override;

    const q3::ModelRow& Model() const { return model_; }
    unsigned Engines() const { return model_.engines; }
    simpci::Window& BridgeWindow() { return *bridge_; }
    // Null when the resources leave the BAR out.
    simpci::Window* RegisterWindow() { return registers_; }
    simpci::Window* DataWindow() { return data_; }

    // Chips on board, used under the board's lock.
    void WithEeprom(const std::function<void(simchips::SerialEeprom&)>& use);
    void WithRom(const std::function<void(simchips::OneWireRom&)>& use);
    void WithFpga(const std::function<void(simchips::FpgaConfigPort&)>& use);
    void WithBridge(const std::function<void(simchips::BusBridgeModel&)>& use);
    void WithPsoc(const std::function<void(simchips::PsocIssp&)>& use);
    bool FpgaConfigured();
    // Bitstreams the configuration port checked and refused or took, since the start.
    unsigned Configurations();

    // The PSoC: programmed through its ISSP pins; it runs (and answers the mailbox's id
    // word with the low half of its firmware id) unless held for programming. It leaves
    // the factory running `SetPsocId`'s id (1 unless set).
    void SetPsocId(std::uint32_t id);
    bool PsocRunning();
    // The local bus behind the mailbox: unlisted words answer 0, the PSoC's id word the
    // PSoC's firmware id. Silent: nothing answers (the controller hangs until the host
    // clears ready).
    void SetLocalBusWord(std::uint32_t word, std::uint16_t value);
    void SetMailboxSilent(bool on);
    std::vector<std::uint32_t> LocalBusWords(); // words the mailbox carried, in order

    // Scratch registers: bits that read 1 whatever was written (a stuck line).
    void SetScratchStuckBits(std::uint32_t bits);
    // Transfer engine of `engine`: held, no block reports done (BlockWriteEngine::Hold).
    void HoldEngine(unsigned engine, bool on);
    std::vector<simchips::BlockWriteEngine::Block> EngineBlocks(unsigned engine);
    std::size_t EngineStray(unsigned engine);
    // A word of engine `engine`'s board memory (0 where nothing was written).
    std::uint32_t MemoryWord(unsigned engine, std::uint32_t address);
    // Register-write block `block`: the words its FIFO took, and a part never done.
    std::vector<std::uint32_t> BlockWords(unsigned block);
    void SetBlockNeverDone(bool on);
    // The image handshake: start values written, and a board that never reports done.
    std::vector<std::uint32_t> ImageStarts();
    void SetImageSilent(bool on);

    // Causes. Each keeps its engine's status register and the line consistent.
    // Channel c is engine c / 2's even (c even) or odd channel.
    void RaiseChannelEvents(unsigned channel, std::uint8_t bits);
    // The channel's program ended: the enable bit of its field drops and the bridge
    // reports its engine's DMA channel done.
    void CompleteProgram(unsigned channel);
    void RaiseStatusA(unsigned engine);
    void RaiseStatusB(unsigned engine);
    // A UART of engine port / 2 asks (bit 12 + port % 2) until the port is cleared.
    void RaiseUart(unsigned port);
    void ClearUart(unsigned port);
    std::uint32_t InterruptStatus(unsigned engine); // as it stands

    // Words written to engine `engine`'s control (its status register's offset, 0x0 or
    // 0x40000), in order; and to its program start, channel control and reset registers.
    std::vector<std::uint32_t> ControlWrites(unsigned engine);
    struct Write {
        std::uint64_t offset;
        std::uint32_t value;
    };
    std::vector<Write> EngineWrites(unsigned engine);

protected:
    void AfterAccess() override { Recompute(); }
    void OnPowerState(int deviceState) override;

private:
    struct Engine {
        std::unique_ptr<simchips::BlockWriteEngine> transfer;
        std::map<std::uint32_t, std::vector<std::uint8_t>> memory; // sparse, by 4 KiB page
        std::uint32_t causes = 0; // status A/B and UART causes
        std::uint32_t status = 0; // as last computed
        std::vector<std::uint32_t> controls;
        std::vector<Write> writes;
        std::vector<std::uint32_t> blockWords;
        std::optional<std::uint64_t> blockEvent;
    };
    void WireBridge();
    void WireChain(unsigned engine);
    std::vector<simpci::Register> BoardTable();
    void AddEngineRegisters(unsigned e, std::vector<simpci::Register>& table);
    void OnControl(unsigned e, std::uint32_t written);
    void OnBoardControl(std::uint32_t written);
    void OnBlockWord(unsigned e, std::uint32_t word);
    void OnImageStart(std::uint32_t value);
    void ResetLogic();
    void FpgaChanged();
    std::optional<std::uint16_t> PsocId() const;
    void Recompute(); // under the lock
    bool WriteMemory(unsigned e, std::uint32_t address, std::uint32_t word);
    std::uint32_t ReadMemory(unsigned e, std::uint32_t address) const;

    const q3::ModelRow& model_;
    simpci::Window* bridge_ = nullptr;
    simpci::Window* registers_ = nullptr;
    simpci::Window* data_ = nullptr;
    simchips::SerialEeprom eeprom_;
    simchips::OneWireRom rom_;
    simchips::FpgaConfigPort fpga_ { simchips::FpgaConfigPort::Ending::WholeStream };
    simchips::BusBridgeModel bridgeModel_ { simchips::BusBridgeModel::Kind::RegisterBlock };
    simchips::PsocIssp psoc_;
    simchips::LocalBusMailbox mailbox_;
    Engine engines_[q3::Q3_ENGINES_MAX];
    bool psocRunning_ = true;
    bool mailboxArmed_ = false;
    std::uint32_t scratchStuck_ = 0;
    bool blockNeverDone_ = false;
    bool imageSilent_ = false;
    std::vector<std::uint32_t> imageStarts_;
    std::optional<std::uint64_t> imageEvent_;
};

} // namespace simq3
