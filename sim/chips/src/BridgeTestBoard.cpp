#include "simchips/BridgeTestBoard.h"

#include <chips/BusBridgeRegisters.h>
#include <win32/Clock.h>

namespace simchips {

using namespace bridgeboard;

BridgeTestBoard::BridgeTestBoard(BusBridgeModel::Kind kind)
    : simpci::TestBoard(
        kind == BusBridgeModel::Kind::PciBridge ? BB_SUBSYSTEM_PCI_BRIDGE : BB_SUBSYSTEM_REGISTER_BLOCK)
    , bridge_(kind)
{
    // The EEPROM's select is active high, as the Microwire routines drive it.
    bridge_.SetPins(0, [this](bool select, bool clock, bool dataIn) {
        eeprom_.SetPins(select, clock, dataIn);
        return eeprom_.DataOut();
    });
    if (kind == BusBridgeModel::Kind::PciBridge) {
        flash_.SetTimeSource([] { return win32::GetClock().Now(); });
        bridge_.SetPins(1, [this](bool select, bool clock, bool dataIn) {
            flash_.SetPins(select, clock, dataIn);
            return flash_.DataOut();
        });
    }
    bridge_.SetDoneSource([this] { return done_; });
    bridge_.SetFetch(
        [this](std::uint64_t bus, void* into, std::size_t length) { return DmaRead(bus, into, length); },
        [this](const std::uint8_t* data, std::size_t length) {
            fetched_.insert(fetched_.end(), data, data + length);
        },
        [this](std::int64_t delay, std::function<void()> action) {
            ScheduleAfter(delay, "bridge DMA 1", std::move(action));
        });
    bridgeWindow_ = &AddMemoryBar(BB_BRIDGE_BAR, BB_BRIDGE_WINDOW_SIZE, bridge_.Table());
}

void BridgeTestBoard::WithFlash(const std::function<void(SpiNorFlash&)>& use)
{
    RunLocked([&] { use(flash_); });
}

void BridgeTestBoard::WithEeprom(const std::function<void(SerialEeprom&)>& use)
{
    RunLocked([&] { use(eeprom_); });
}

void BridgeTestBoard::WithBridge(const std::function<void(BusBridgeModel&)>& use)
{
    RunLocked([&] { use(bridge_); });
}

void BridgeTestBoard::SetFpgaDone(bool done)
{
    RunLocked([&] { done_ = done; });
}

std::vector<std::uint8_t> BridgeTestBoard::Fetched()
{
    std::vector<std::uint8_t> bytes;
    RunLocked([&] { bytes = fetched_; });
    return bytes;
}

} // namespace simchips
