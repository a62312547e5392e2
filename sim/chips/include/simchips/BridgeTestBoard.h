// The generic test board with a bus bridge in BAR 2 (chips/BusBridgeRegisters.h,
// its kind told by the subsystem id): a Microwire EEPROM on pin port 0 and, behind the
// PCI bridge, the 16 MiB SPI NOR flash on pin port 1, timed on the platform clock.
// DMA channel 1's fetch reads host memory by bus address into a byte log. Behind the
// register block, on request: its PCI line drives the board's; its control bit 30
// resets the board (counted; the interrupt line byte of the configuration space
// cleared); and its channels walk descriptors kept in host memory,
// moving host bytes into the log and a counting pattern of the board address to the host.
#pragma once

#include <simchips/BusBridgeModel.h>
#include <simchips/SerialEeprom.h>
#include <simchips/SpiNorFlash.h>
#include <simpci/TestBoard.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace simchips {

class BridgeTestBoard : public simpci::TestBoard {
public:
    explicit BridgeTestBoard(BusBridgeModel::Kind kind);

    simpci::Window& BridgeWindow() { return *bridgeWindow_; }
    // Runs `use` on the part or the bridge under the board's lock.
    void WithFlash(const std::function<void(SpiNorFlash&)>& use);
    void WithEeprom(const std::function<void(SerialEeprom&)>& use);
    void WithBridge(const std::function<void(BusBridgeModel&)>& use);
    // The FPGA's done line as the PCI bridge shows it.
    void SetFpgaDone(bool done);
    // The bytes DMA channel 1 fetched, in order (and what walks moved from the host).
    std::vector<std::uint8_t> Fetched();

    // The register block's PCI line joins the board's line.
    void DriveLineFromBridge(bool on);
    // The board logic's line as the bridge's interrupt register shows it.
    void SetBoardLine(bool high);
    // Bit-30 resets of the board so far.
    unsigned Resets();
    // Channel `channel` walks descriptors in host memory (the pointer's flag bits
    // masked off); descriptors it moved so far.
    void WalkHostDescriptors(unsigned channel);
    std::size_t Moved(unsigned channel);
    // The byte a walk moving to the host writes for board address `address`.
    static std::uint8_t BoardByte(std::uint32_t address)
    {
        return static_cast<std::uint8_t>(address * 13 + 5);
    }

protected:
    bool MoreInterrupts() const override { return lineFromBridge_ && bridge_.LineAsserted(); }

private:
    void OnReset();

    BusBridgeModel bridge_;
    SpiNorFlash flash_;
    SerialEeprom eeprom_;
    bool done_ = false;
    bool boardLine_ = false;
    bool lineFromBridge_ = false;
    unsigned resets_ = 0;
    std::size_t moved_[2] = {};
    std::vector<std::uint8_t> fetched_;
    simpci::Window* bridgeWindow_ = nullptr;
};

} // namespace simchips
