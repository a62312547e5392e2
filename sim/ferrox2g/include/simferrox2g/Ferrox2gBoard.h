// The simulated second-generation Camera Link board: one object holds a board's whole
// state, set from its model's row (ferrox2g/Ferrox2gRegisters.h). Three memory BARs:
// the bus bridge's registers (the PCI bridge or the register block, by model;
// chips/BusBridgeRegisters.h), the FPGA's register window (live once a bitstream
// configured it) and the second board window (the block-write engine's data port).
// One level-triggered line. On board: the Microwire EEPROM on bridge pin port 0, the
// SPI flash on pin port 1 (PCI bridge models), the 1-Wire ROM, the FPGA configuration
// port, the local-bus mailbox with the PSoC behind it, the block writer, the
// block-write engine and sparse board memory, and the PSoC (its ISSP pins at 0xC000,
// its firmware id behind the mailbox), and a Camera Link UART per serial port of the
// model (its requests are bits 20 and 22 of 0x3000) with a line a camera attaches to.
// Every knob and look takes the board's lock, and so do a window's log calls: call them
// outside RunLocked.
#pragma once

#include <ferrox2g/Ferrox2gRegisters.h>
#include <kernel/PhysicalMemory.h>
#include <simchips/BlockWriteEngine.h>
#include <simchips/BusBridgeModel.h>
#include <simchips/CameraPattern.h>
#include <simchips/FpgaConfigPort.h>
#include <simchips/LocalBusMailbox.h>
#include <simchips/OneWireRom.h>
#include <simchips/PsocIssp.h>
#include <simchips/SerialEeprom.h>
#include <simchips/SparseMemory.h>
#include <simchips/SpiNorFlash.h>
#include <simchips/StatusWords.h>
#include <simpci/Function.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace simchips {
class ScriptedCamera;
class Uart;
} // namespace simchips

namespace simfx2g {

// The board's cameras send the chips' pattern.
using simchips::CameraPattern;
using simchips::CameraShape;

// A camera on an event source. Paced, frame k starts at the camera's plug-in time +
// k periods and its lines arrive over the first three quarters of the period; unpaced,
// a frame starts as soon as a channel asks for one.
struct Camera {
    CameraShape shape;
    std::int64_t framePeriodNs = 0; // 0: unpaced
};

// What happens around one frame a channel takes, beyond its data.
struct FrameScript {
    std::uint8_t startEvents = 0; // event bits raised with the start of frame (5 trigger, 0, ...)
    std::uint8_t endEvents = 0; // event bits raised with the end of frame (0, 6, 7, ...)
    std::uint32_t status = 0; // the channel status register from the end of frame on
    bool stalls = false; // the camera stops after the start: no data, no end
    std::uint32_t statusA = 0; // status words raised with the end of frame (0: none)
    std::uint32_t statusB = 0;
};

// A channel engine as a test sees it.
struct ChannelLook {
    bool running = false; // the run bit
    std::uint32_t frames = 0; // programs the engine ran to their end
    std::uint32_t runBitStarts = 0; // runs a run-bit write started (not StartProgram)
    std::uint32_t lastTaken = 0; // the camera frame the last of them took
    std::vector<std::uint32_t> taken; // the frames the last (at most kTakenKept) took, in order
    static constexpr std::size_t kTakenKept = 4096;
    std::uint32_t listFaults = 0; // lists it could not walk: no link, outside the bank, no end
    std::uint32_t lengthMismatches = 0; // lists whose bytes differ from the frame's
    std::uint32_t dmaFailures = 0; // host writes refused (unmapped, bus mastering off)
};

class Ferrox2gBoard : public simpci::Function {
public:
    explicit Ferrox2gBoard(const fx2g::ModelRow& model = fx2g::FX2G_MODELS[0]);
    ~Ferrox2gBoard() override;

    const fx2g::ModelRow& Model() const { return model_; }
    simpci::Window& BridgeWindow() { return *bridge_; }
    simpci::Window& RegisterWindow() { return *registers_; }
    simpci::Window& DataWindow() { return *data_; }

    // Chips on board, used under the board's lock.
    void WithEeprom(const std::function<void(simchips::SerialEeprom&)>& use);
    void WithRom(const std::function<void(simchips::OneWireRom&)>& use);
    void WithFpga(const std::function<void(simchips::FpgaConfigPort&)>& use);
    void WithFlash(const std::function<void(simchips::SpiNorFlash&)>& use);
    void WithBridge(const std::function<void(simchips::BusBridgeModel&)>& use);
    bool FpgaConfigured();
    // Bridge version register (the PCI bridge); 0x72 unless set.
    void SetBridgeVersion(std::uint32_t version);

    // The PSoC: programmed through its ISSP pins; it runs (and answers the mailbox's
    // id word with the low half of its firmware id) unless the board holds it for
    // programming. It leaves the factory running firmware id 1.
    void WithPsoc(const std::function<void(simchips::PsocIssp&)>& use);
    bool PsocRunning();

    // The local bus behind the mailbox: the word a transaction carries and its answer;
    // unlisted words answer 0, the PSoC's id word (unless listed) the PSoC's firmware id.
    void SetLocalBusWord(std::uint32_t word, std::uint16_t value);
    // Nothing answers any word (the controller hangs until the host clears ready).
    void SetMailboxSilent(bool on);
    std::vector<std::uint32_t> LocalBusWords(); // words the mailbox carried, in order

    // Block writer.
    void SetBlockWriterNeverDone(bool on);
    std::vector<std::uint32_t> BlockWriterWords();
    // Block-write engine and board memory (bank c at the model's D + (c << 28)).
    std::vector<simchips::BlockWriteEngine::Block> EngineBlocks();
    std::uint32_t MemoryWord(std::uint32_t address);
    std::size_t EngineStray();
    void HoldEngine(bool on); // BlockWriteEngine::Hold: no block done while held

    // Causes. Each keeps register 0x3000, the bridge's status and the line consistent.
    void RaiseSourceEvents(unsigned source, std::uint8_t bits); // event status byte
    void StartProgram(unsigned channel); // run bit on
    void StopProgram(unsigned channel); // run bit drops: event bit 1 of the channel's source
    // Forces a port's cause as if its UART asked; writing 1 to its control acknowledges.
    void RaiseSerial(unsigned port);

    // The UART of serial port `port` (the model's ports only; false without one), under
    // the board's lock; the line follows afterwards. Its Writes() is the driver's
    // register log.
    bool WithUart(unsigned port, const std::function<void(simchips::Uart&)>& use);
    // Puts `camera` at the far end of port `port`'s line (null: unplugs it); false
    // without such a port. Once attached, touch the camera through WithCamera only;
    // unplug it before destroying it while the board runs.
    bool AttachCamera(unsigned port, simchips::ScriptedCamera* camera);
    bool WithCamera(unsigned port, const std::function<void(simchips::ScriptedCamera&)>& use);
    void RaiseStatusA(std::uint32_t value);
    void RaiseStatusB(std::uint32_t value);
    void RaiseBridgeEvent(unsigned event); // PCI bridge: 0..2; register block: DMA 0 or 1
    void SetChannelStatus(unsigned channel, std::uint32_t status, std::uint32_t counter);
    // Measurement register k of the models with statistics registers (others have none).
    void SetStatistic(unsigned k, std::uint32_t value);
    std::uint32_t InterruptStatus(); // register 0x3000 as it stands

    // Acquisition. Channel c takes its frames from the camera on source c; a run-bit
    // write starts it at its list 0 (list 1, when set, for a two-field frame that
    // begins with field 1), it walks the list in its bank, writes the frame's bytes to
    // the host and ends with the run drop (event bit 1). Start and end of frame, and a script's
    // bits, reach event byte c only while source c is connected (0x0 and 0x11000).
    // Without a camera a started channel waits (its run bit stays up) until a stop, or
    // until a camera is plugged in: it then takes its first frame. StartProgram is a
    // run-bit write; StopProgram ends a program where it stands, with its run drop.
    bool SetCamera(unsigned source, const Camera& camera); // false: a shape the pattern cannot give
    void RemoveCamera(unsigned source);
    void ScriptFrame(unsigned channel, const FrameScript& script); // for its next unscripted frame
    ChannelLook Channel(unsigned channel);

    std::vector<int> PowerLog();
    // Window-1 register 0x0 writes, in order (start, run, halt, stop words).
    std::vector<std::uint32_t> ControlWrites();

protected:
    void AfterAccess() override
    {
        // A write of nothing but ISSP pins moves the PSoC's port, which feeds no cause:
        // the bit-banged programming spares the recount on every pin edge.
        const bool pinsOnly = pinsOnly_;
        pinsOnly_ = false;
        if (!pinsOnly)
            Recompute();
    }
    void OnPowerState(int deviceState) override;

private:
    void WireBridge();
    void OnConfigLines(bool start, bool end);
    std::vector<simpci::Register> BoardTable();
    void OnBoardControl(std::uint32_t written);
    void OnBlockWriterData(std::uint32_t written);
    void RaiseStatus(std::uint64_t offset, std::uint32_t cause, std::uint32_t value); // under the lock
    std::optional<std::uint16_t> PsocId() const;
    void FpgaChanged(); // window 1 follows the part
    void BuildUarts();
    void NoteUart(unsigned port); // its interrupt request into uartCauses_, under the lock
    void Recompute(); // under the lock
    bool WriteMemory(std::uint32_t address, std::uint32_t word);

    // The channel engines (ChannelEngines.cpp), under the lock.
    struct Segment {
        std::uint64_t bus;
        std::uint32_t bytes;
        bool discard;
    };
    struct CameraSlot {
        bool present = false;
        Camera camera;
        std::int64_t epoch = 0; // when it was plugged: frame 0 of a paced camera
        std::uint32_t sent = 0; // frames an unpaced camera sent
    };
    struct ChannelState {
        bool running = false;
        bool waiting = false; // started with no camera on its source
        std::uint32_t list = 0; // the list the run-bit write chose
        std::uint32_t frame = 0;
        std::int64_t frameStart = 0;
        unsigned burst = 0;
        std::vector<Segment> segments;
        std::vector<kernel::DmaPiece> writes; // of the burst under way, gathered
        std::size_t segment = 0;
        std::uint32_t segmentDone = 0;
        std::uint64_t delivered = 0; // of the frame's bytes
        bool overrun = false; // bytes came past the list's end
        std::uint32_t counter = 0;
        std::optional<std::uint64_t> event;
        std::uint64_t halts = 0; // stops so far: a step scheduled before one does nothing
        std::deque<FrameScript> scripts;
        FrameScript script;
        ChannelLook look;
    };
    void OnRunEnable(std::uint32_t stored);
    void OnSourceRoute(std::uint64_t offset, std::uint32_t written);
    bool Routed(unsigned source) const;
    void RaiseEvents(unsigned source, std::uint8_t bits, bool routedOnly);
    void StartChannel(unsigned c);
    void AwaitFrame(unsigned c);
    void HaltChannel(unsigned c);
    void ScheduleChannel(unsigned c, std::int64_t at, void (Ferrox2gBoard::*step)(unsigned));
    void FrameStart(unsigned c);
    void FrameBurst(unsigned c);
    void DropRun(unsigned c);
    bool WalkList(unsigned c);
    void Deliver(unsigned c, std::uint64_t upTo);
    unsigned Bursts(unsigned c) const;

    const fx2g::ModelRow& model_;
    simpci::Window* bridge_ = nullptr;
    simpci::Window* registers_ = nullptr;
    simpci::Window* data_ = nullptr;
    simchips::SerialEeprom eeprom_;
    simchips::OneWireRom rom_;
    simchips::FpgaConfigPort fpga_;
    simchips::BlockWriteEngine engine_;
    simchips::BusBridgeModel bridgeModel_;
    simchips::SpiNorFlash flash_;
    simchips::PsocIssp psoc_;
    std::vector<std::unique_ptr<simchips::Uart>> uarts_; // one per serial port of the model
    // The serial causes the UARTs request, as they last told: a UART tells every change
    // of its request, so the board does not ask each one after every access.
    std::uint32_t uartCauses_ = 0;
    std::vector<simchips::ScriptedCamera*> serialCameras_;
    bool psocRunning_ = true;
    bool pinsOnly_ = false; // the access under way wrote only the ISSP pins

    bool program_ = false; // the configuration start line as last seen
    std::uint32_t status_ = 0; // register 0x3000 as last computed
    // The words Recompute reads after every access, looked up once: a lookup per
    // access would also push the host's bit-banged register out of the window's cache.
    const std::atomic<std::uint32_t>* eventStatus_ = nullptr;
    const std::atomic<std::uint32_t>* interruptStatus_ = nullptr;

    // Mailbox: the board control's arm bit raises its cause while it is ready.
    simchips::LocalBusMailbox mailbox_;
    bool mailboxArmed_ = false;

    // Causes of register 0x3000 that have no register of their own.
    std::uint32_t causes_ = 0;
    // STATUS_A and STATUS_B, whose causes are in causes_.
    simchips::StatusWords statusWords_ { registers_, causes_, fx2g::FX2G_STATUS_ACK };

    std::vector<std::uint32_t> blockWriterWords_;
    bool blockWriterNeverDone_ = false;
    std::optional<std::uint64_t> blockWriterEvent_;

    simchips::SparseMemory memory_;
    CameraSlot cameras_[fx2g::FX2G_CHANNELS];
    ChannelState channels_[fx2g::FX2G_CHANNELS];
    std::uint8_t routes_[fx2g::FX2G_CHANNELS] = {}; // bit 0: connected at 0x0, bit 1: at 0x11000
    std::vector<int> powerLog_;
    std::vector<std::uint32_t> controlWrites_;
};

} // namespace simfx2g
