// The generic test board with a bus bridge in BAR 2 (chips/BusBridgeRegisters.h,
// its kind told by the subsystem id): a Microwire EEPROM on pin port 0 and, behind the
// PCI bridge, the 16 MiB SPI NOR flash on pin port 1, timed on the platform clock.
// DMA channel 1's fetch reads host memory by bus address into a byte log.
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
    // The bytes DMA channel 1 fetched, in order.
    std::vector<std::uint8_t> Fetched();

private:
    BusBridgeModel bridge_;
    SpiNorFlash flash_;
    SerialEeprom eeprom_;
    bool done_ = false;
    std::vector<std::uint8_t> fetched_;
    simpci::Window* bridgeWindow_ = nullptr;
};

} // namespace simchips
