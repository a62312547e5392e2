// The registers of either bus bridge as window 0 of a board shows them
// (chips/BusBridgeRegisters.h): the PCI bridge's set/clear pairs, done bit,
// version, interrupt events and two pin ports; the register block's plain registers
// with the EEPROM pins in its control register. The board wires the pins and the
// FPGA to its chips through the hooks. Not thread-safe: called under the board lock.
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

    Kind kind_;
    PinSink pins_[2];
    std::function<bool()> done_;
    std::function<void(std::uint8_t)> configSink_;
    std::function<bool()> boardLine_;
    std::function<void(bool start, bool end)> configLines_;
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
