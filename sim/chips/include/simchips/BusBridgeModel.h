// The registers of either bus bridge as window 0 of a board shows them
// (chips/BusBridgeRegisters.h): the PCI bridge's set/clear pairs, done bit,
// version, interrupt events and two pin ports; the register block's plain registers
// with the EEPROM pins in its control register, the FPGA's done and a reset in it, the
// PCI line its interrupt register asks for, and chained descriptor walks on its two DMA
// channels. The board wires the pins, the FPGA, its reset and its memory through the
// hooks. Not thread-safe: called under the board lock.
#pragma once

#include <simpci/Registers.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace simchips {

class BusBridgeModel {
public:
    enum class Kind : std::uint8_t { PciBridge, RegisterBlock };

    // Pins a port drives: select, clock, data towards the chip; answers the chip's
    // data out.
    using PinSink = std::function<bool(bool select, bool clock, bool dataIn)>;

    explicit BusBridgeModel(Kind kind);

    // The window's register table; the model must outlive the window.
    std::vector<simpci::Register> Table();
    Kind GetKind() const { return kind_; }

    // Hooks. Port 0: the serial EEPROM; port 1 (PCI bridge only): the SPI flash.
    void SetPins(unsigned port, PinSink sink) { pins_[port & 1] = std::move(sink); }
    void SetDoneSource(std::function<bool()> done) { done_ = std::move(done); }
    void SetConfigSink(std::function<void(std::uint8_t)> sink) { configSink_ = std::move(sink); }
    void SetBoardLine(std::function<bool()> line) { boardLine_ = std::move(line); }
    // The FPGA's configuration lines as a write left them: the start pulse (the PCI
    // bridge's start bits, the register block's control bit 30) and the end line.
    void SetConfigLines(std::function<void(bool start, bool end)> lines) { configLines_ = std::move(lines); }
    // DMA channel 1's fetch from the host: started at a chain of 32-byte records (page
    // bus address low, board address, length, next record | 1, last also | 2, page bus
    // address high), it reads each page by bus address and hands its bytes to the sink,
    // one record per step on the board's clock. Unset hooks: the fetch does nothing.
    // Its end raises no event: the receiver of the bytes tells when it has them all.
    // While it runs, reads show PB_DMA1_ACTIVE (PCI bridge, PB_REG_DMA_CONTROL) or
    // RB_DMA1_ACTIVE (register block, RB_REG_DMA_COMMAND); a reset ends it at once.
    using HostRead = std::function<bool(std::uint64_t bus, void* into, std::size_t length)>;
    using FetchSink = std::function<void(const std::uint8_t* data, std::size_t length)>;
    using Schedule = std::function<void(std::int64_t delay, std::function<void()> action)>;
    void SetFetch(HostRead read, FetchSink sink, Schedule schedule);
    static constexpr std::int64_t kFetchRecordNs = 1'000;
    static constexpr std::uint32_t kChainRecordBytes = 32;
    static constexpr std::uint32_t kFetchPageBytes = 4096;

    // Register block. Control bit 17 shows the done source (high when done, or low when
    // done with `activeHigh` false); unset, the bit is a plain one.
    void SetDoneOnControl(bool activeHigh) { doneOnControl_ = activeHigh ? 1 : 0; }
    // A rise of control bit 30 resets the board: `reset` runs under the board lock.
    void SetResetHook(std::function<void()> reset) { reset_ = std::move(reset); }
    // The PCI line the interrupt register asks for: its PCI enable, and the board's line
    // with its enable or a DMA channel's done event with the channel's enable.
    bool LineAsserted() const;
    // Runs after the model changed its events by itself (a walk's end), so the board
    // brings its line up to date.
    void SetEventsChanged(std::function<void()> changed) { eventsChanged_ = std::move(changed); }

    // The chained descriptor walk of register-block DMA channel 0 or 1, started by the
    // command byte's start (enable and start) at the channel's descriptor pointer,
    // stopped by its abort (bit 2); one descriptor per step on the board's clock. The
    // board says where descriptors lie, what their words mean and what a list's end
    // raises; the channel without hooks keeps its plain registers (channel 1: the page
    // fetch above). A descriptor that links to itself moves its bytes once and parks
    // the walk there, running, until the next start or abort.
    struct Descriptor {
        std::uint64_t bus = 0; // host side
        std::uint32_t board = 0; // board side
        std::uint32_t length = 0;
        bool toHost = false;
        bool last = false; // the list ends with it
        bool notify = false; // its end asks for the channel's done event
        std::uint32_t next = 0; // the next descriptor's pointer, as the walk passes it on
    };
    struct ChainHooks {
        // Descriptor memory: the words at `pointer`; false when nothing answers there.
        std::function<bool(std::uint32_t pointer, std::uint32_t* words)> read;
        // What the words mean; unset: the register block's own format (Decode).
        std::function<Descriptor(const std::uint32_t* words)> decode;
        // Moves a descriptor's bytes; false when the host refused them.
        std::function<bool(unsigned channel, const Descriptor& descriptor)> move;
        // The events (RB_INT_...) a list's end raises; unset: the channel's done event
        // when the last descriptor asks for it.
        std::function<std::uint32_t(unsigned channel, const Descriptor& last)> endOfList;
    };
    void SetChain(unsigned channel, ChainHooks hooks);
    // The board's clock for the walks (SetFetch sets it too).
    void SetSchedule(Schedule schedule) { schedule_ = std::move(schedule); }
    static Descriptor Decode(const std::uint32_t* words);
    // Walks started, ended at a list's end, given up (a descriptor unread, a transfer
    // refused, a list with no end); and whether one runs or is parked.
    bool Walking(unsigned channel) const { return walks_[channel & 1].active; }
    bool Parked(unsigned channel) const { return walks_[channel & 1].parked; }
    std::size_t WalksDone(unsigned channel) const { return walks_[channel & 1].done; }
    std::size_t WalkFaults(unsigned channel) const { return walks_[channel & 1].faults; }
    void StopWalk(unsigned channel);

    // Knobs and state.
    void SetVersion(std::uint32_t version) { version_ = version; }
    void RaiseDmaEvents(std::uint32_t bits) { events_ |= bits; } // PCI bridge: bits 16-18
    std::uint32_t PendingEvents() const { return events_; }
    // PCI bridge lines: status outputs A and B, the configuration end line, the start
    // pulse; each as last driven.
    bool StatusA() const { return statusA_; }
    bool StatusB() const { return statusB_; }
    bool ConfigEnd() const { return configEnd_; }
    bool ConfigStart() const { return configStart_; }
    // DMA channel 1: chains walked to their last record, chains given up (a record or
    // page the host refused, a length above a page, no last record), and whether one runs.
    std::size_t FetchesDone() const { return fetchesDone_; }
    std::size_t FetchFaults() const { return fetchFaults_; }
    bool Fetching() const { return fetching_; }

private:
    struct Port {
        bool select = true;
        bool clock = false;
        bool dataIn = false;
        bool sampled = false;
    };

    void PciPinWrite(unsigned port, std::uint32_t value);
    bool Drive(unsigned port);
    void StartFetch(std::uint32_t chain);
    void StopFetch();
    void FetchRecord(std::uint64_t generation, std::uint32_t record, std::uint32_t count);
    void FetchFault(const char* what, std::uint32_t record);
    void OnCommand(std::uint32_t written);
    void StartWalk(unsigned channel);
    void WalkStep(unsigned channel, std::uint64_t generation, std::uint32_t pointer, std::uint32_t count);
    void WalkFault(unsigned channel, const char* what, std::uint32_t pointer);
    void RaiseEvents(std::uint32_t bits);

    struct Walk {
        ChainHooks hooks;
        bool wired = false;
        bool active = false;
        bool parked = false;
        std::uint64_t generation = 0; // a step of an older walk finds it moved on
        std::size_t done = 0;
        std::size_t faults = 0;
    };

    Kind kind_;
    PinSink pins_[2];
    std::function<bool()> done_;
    std::function<void(std::uint8_t)> configSink_;
    std::function<bool()> boardLine_;
    std::function<void(bool start, bool end)> configLines_;
    int doneOnControl_ = -1; // -1: bit 17 plain; 1: high when done; 0: low when done
    std::function<void()> reset_;
    std::function<void()> eventsChanged_;
    std::uint32_t interruptEnables_ = 0; // the register block's interrupt register as written
    std::uint32_t pointers_[2] = {}; // the register block's descriptor pointers
    Walk walks_[2];
    std::uint32_t version_ = 0x72;
    std::uint32_t events_ = 0;
    Port ports_[2];
    bool statusA_ = false;
    bool statusB_ = false;
    bool configEnd_ = false;
    bool configStart_ = false;

    HostRead hostRead_;
    FetchSink fetchSink_;
    Schedule schedule_;
    std::uint32_t dma1Address_ = 0; // PCI bridge: the chain's bus address
    std::uint32_t dma1Direction_ = 0; // register block: the chain's bus address | direction
    std::uint64_t fetchGeneration_ = 0; // a step of an older fetch finds it moved on
    bool fetching_ = false;
    std::size_t fetchesDone_ = 0;
    std::size_t fetchFaults_ = 0;
    std::vector<std::uint8_t> page_;
};

} // namespace simchips
