/*
 * Wires a bus bridge model to the parts around it on a test board: a serial EEPROM on pin set 0,
 * an SPI flash on pin set 1 for the PCI bridge kind, the FPGA's done signal, the board's interrupt
 * line and host DMA. The bridge calls back through the hooks set in the constructor, and tests
 * change or inspect the same state under the board's lock. Bytes fetched from the host gather in
 * fetched_, whichever path brought them.
 */
#include "simchips/BridgeTestBoard.h"

#include <chips/BusBridgeRegisters.h>
#include <kernel/Hardware.h>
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
        // The pins are applied before the output is sampled, so the bridge gets the level that
        // results from this very change.
        eeprom_.SetPins(select, clock, dataIn);
        return eeprom_.DataOut();
    });
    if (kind == BusBridgeModel::Kind::PciBridge) {
        // The flash's busy times are measured on this clock, because the pin hook passes no time
        // of its own.
        flash_.SetTimeSource([] { return win32::GetClock().Now(); });
        bridge_.SetPins(1, [this](bool select, bool clock, bool dataIn) {
            flash_.SetPins(select, clock, dataIn);
            return flash_.DataOut();
        });
    }
    bridge_.SetDoneSource([this] { return done_; });
    bridge_.SetBoardLine([this] { return boardLine_; });
    bridge_.SetResetHook([this] { OnReset(); });
    bridge_.SetEventsChanged([this] { UpdateInterrupt(); });
    // The hooks read host memory, take the fetched bytes and delay work, in that order; the delay
    // runs as a board event.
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

// The bridge asks for done_ through its hook, so the new value shows the next time it asks.
void BridgeTestBoard::SetFpgaDone(bool done)
{
    RunLocked([&] { done_ = done; });
}

void BridgeTestBoard::OnReset()
{
    // The bridge's reset clears the interrupt line the firmware wrote into the
    // configuration space: its driver saves the byte before and writes it back after.
    WriteOwnConfigLocked(kernel::PCI_CFG_INTERRUPT_LINE, 1, 0);
    ++resets_;
}

void BridgeTestBoard::DriveLineFromBridge(bool on)
{
    RunLocked([&] {
        lineFromBridge_ = on;
        UpdateInterrupt();
    });
}

// The line feeds the bridge through its hook, so the interrupt is recomputed after the change.
void BridgeTestBoard::SetBoardLine(bool high)
{
    RunLocked([&] {
        boardLine_ = high;
        UpdateInterrupt();
    });
}

unsigned BridgeTestBoard::Resets()
{
    unsigned resets = 0;
    RunLocked([&] { resets = resets_; });
    return resets;
}

std::size_t BridgeTestBoard::Moved(unsigned channel)
{
    std::size_t moved = 0;
    // The mask keeps the index within two counters: channel 2 reads the count of channel 0.
    RunLocked([&] { moved = moved_[channel & 1]; });
    return moved;
}

// Lets the bridge follow a descriptor chain in host memory for one channel: read fetches a
// descriptor and move carries out its transfer. Either returns false when the host access fails.
void BridgeTestBoard::WalkHostDescriptors(unsigned channel)
{
    BusBridgeModel::ChainHooks hooks;
    hooks.read = [this](std::uint32_t pointer, std::uint32_t* words) {
        // The low bits of a descriptor pointer carry flags, so they are masked off to get the bus
        // address; words must have room for RB_DESC_WORDS entries.
        return DmaRead(pointer & ~regblock::RB_DESC_FLAGS, words, regblock::RB_DESC_WORDS * 4);
    };
    hooks.move = [this](unsigned c, const BusBridgeModel::Descriptor& d) {
        std::vector<std::uint8_t> bytes(d.length);
        if (d.toHost) {
            for (std::uint32_t i = 0; i < d.length; ++i)
                bytes[i] = BoardByte(d.board + i);
            if (!DmaWrite(d.bus, bytes.data(), bytes.size()))
                return false;
        } else {
            if (!DmaRead(d.bus, bytes.data(), bytes.size()))
                return false;
            fetched_.insert(fetched_.end(), bytes.begin(), bytes.end());
        }
        // Reached only after the host access succeeded, so a failed descriptor is not counted.
        ++moved_[c & 1];
        return true;
    };
    RunLocked([&] { bridge_.SetChain(channel, std::move(hooks)); });
}

std::vector<std::uint8_t> BridgeTestBoard::Fetched()
{
    std::vector<std::uint8_t> bytes;
    RunLocked([&] { bytes = fetched_; });
    return bytes;
}

} // namespace simchips
