#include "simchips/BusBridgeModel.h"

#include <framework/BusBridgeRegisters.h>

namespace simchips {

using namespace pcibridge;
using namespace regblock;

BusBridgeModel::BusBridgeModel(Kind kind)
    : kind_(kind)
{
}

bool BusBridgeModel::Drive(unsigned port)
{
    const Port& p = ports_[port];
    return pins_[port] ? pins_[port](p.select, p.clock, p.dataIn) : true;
}

// A pin port's register takes set/clear pairs for each line and a sample command
// that latches the chip's data out into bit 23.
void BusBridgeModel::PciPinWrite(unsigned port, std::uint32_t value)
{
    Port& p = ports_[port];
    bool changed = false;
    const auto pair = [&](std::uint32_t set, std::uint32_t clear, bool& line) {
        if (value & set) {
            changed |= !line;
            line = true;
        } else if (value & clear) {
            changed |= line;
            line = false;
        }
    };
    pair(PB_PIN_SELECT_HIGH, PB_PIN_SELECT_LOW, p.select);
    pair(PB_PIN_CLOCK_HIGH, PB_PIN_CLOCK_LOW, p.clock);
    if ((value & PB_PIN_DATA_IN_HIGH) == PB_PIN_DATA_IN_HIGH) {
        changed |= !p.dataIn;
        p.dataIn = true;
    } else if ((value & PB_PIN_DATA_IN_LOW) == PB_PIN_DATA_IN_LOW) {
        changed |= p.dataIn;
        p.dataIn = false;
    }
    const bool out = changed || (value & PB_PIN_SAMPLE) ? Drive(port) : p.sampled;
    if (value & PB_PIN_SAMPLE)
        p.sampled = out;
}

std::vector<simpci::Register> BusBridgeModel::Table()
{
    using simpci::Behaviour;
    using simpci::Register;
    std::vector<Register> table;
    if (kind_ == Kind::PciBridge) {
        Register control { "PB_CONTROL", PB_REG_CONTROL, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell };
        control.onWrite = [this](std::uint32_t value, std::uint32_t) {
            const auto pair = [value](std::uint32_t set, std::uint32_t clear, bool& line) {
                if (value & set)
                    line = true;
                else if (value & clear)
                    line = false;
            };
            pair(PB_CTRL_STATUS_A_HIGH, PB_CTRL_STATUS_A_LOW, statusA_);
            pair(PB_CTRL_STATUS_B_HIGH, PB_CTRL_STATUS_B_LOW, statusB_);
            pair(PB_CTRL_CONFIG_END_HIGH, PB_CTRL_CONFIG_END_LOW, configEnd_);
            if ((value & PB_CTRL_CONFIG_START_PULSE) == PB_CTRL_CONFIG_START_PULSE)
                configStart_ = true;
            else if (value & PB_CTRL_CONFIG_START_RELEASE)
                configStart_ = false;
            if (configLines_)
                configLines_(configStart_, configEnd_);
            PciPinWrite(0, value);
        };
        control.onRead = [this](std::uint32_t) {
            return (done_ && done_() ? PB_CTRL_FPGA_DONE : 0u) | (ports_[0].sampled ? PB_PIN_DATA_OUT : 0u);
        };
        table.push_back(std::move(control));
        Register interrupt { "PB_INTERRUPT", PB_REG_INTERRUPT, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell };
        interrupt.onWrite = [this](std::uint32_t value, std::uint32_t) {
            if (value == PB_INT_RESET)
                events_ = 0;
            else
                events_ &= ~((value >> PB_INT_ACK_SHIFT) & PB_INT_ACK_MASK);
        };
        interrupt.onRead
            = [this](std::uint32_t) { return events_ | (boardLine_ && boardLine_() ? PB_INT_BOARD : 0u); };
        table.push_back(std::move(interrupt));
        Register version { "PB_VERSION", PB_REG_VERSION, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell };
        version.onWrite = [this](std::uint32_t value, std::uint32_t) { PciPinWrite(1, value); };
        version.onRead
            = [this](std::uint32_t) { return version_ | (ports_[1].sampled ? PB_PIN_DATA_OUT : 0u); };
        table.push_back(std::move(version));
        table.push_back({ "PB_DMA_CONTROL", PB_REG_DMA_CONTROL });
        table.push_back({ "PB_DMA1_ADDRESS", PB_REG_DMA1_ADDRESS });
        Register config { "PB_CONFIG_DATA", PB_REG_CONFIG_DATA, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell };
        config.onWrite = [this](std::uint32_t value, std::uint32_t) {
            if (configSink_)
                configSink_(static_cast<std::uint8_t>(value));
        };
        table.push_back(std::move(config));
        return table;
    }
    table.push_back({ "RB_MODE", RB_REG_MODE });
    Register config { "RB_CONFIG", RB_REG_CONFIG };
    config.onWrite = [this](std::uint32_t, std::uint32_t stored) {
        configEnd_ = stored & RB_CONFIG_LINE;
        if (configLines_)
            configLines_(configStart_, configEnd_);
    };
    table.push_back(std::move(config));
    Register interrupt { "RB_INTERRUPT", RB_REG_INTERRUPT };
    interrupt.onRead = [this](std::uint32_t stored) {
        return stored | events_ | (boardLine_ && boardLine_() ? RB_INT_BOARD : 0u);
    };
    table.push_back(std::move(interrupt));
    // Data out is the part's: written bits there are dropped.
    Register control { "RB_CONTROL", RB_REG_CONTROL, 4, 0, ~RB_PIN_DATA_OUT };
    control.onWrite = [this](std::uint32_t, std::uint32_t stored) {
        Port& p = ports_[0];
        p.select = stored & RB_PIN_SELECT;
        p.clock = stored & RB_PIN_CLOCK;
        p.dataIn = stored & RB_PIN_DATA_IN;
        p.sampled = Drive(0);
        configStart_ = stored & RB_CTRL_PULSE_30;
        if (configLines_)
            configLines_(configStart_, configEnd_);
    };
    control.onRead = [this](std::uint32_t stored) {
        stored &= ~RB_PIN_DATA_OUT;
        if ((stored & RB_PIN_READ_ENABLE) && ports_[0].sampled)
            stored |= RB_PIN_DATA_OUT;
        return stored;
    };
    table.push_back(std::move(control));
    table.push_back({ "RB_DMA0_MODE", RB_REG_DMA0_MODE });
    table.push_back({ "RB_DMA0_DIRECTION", RB_REG_DMA0_DIRECTION });
    table.push_back({ "RB_DMA1_MODE", RB_REG_DMA1_MODE });
    table.push_back({ "RB_DMA1_DIRECTION", RB_REG_DMA1_DIRECTION });
    Register command { "RB_DMA_COMMAND", RB_REG_DMA_COMMAND };
    command.onWrite = [this](std::uint32_t written, std::uint32_t) {
        if (written & RB_DMA_CMD_ACK)
            events_ &= ~RB_INT_DMA0_DONE;
        if (written & (static_cast<std::uint32_t>(RB_DMA_CMD_ACK) << 8))
            events_ &= ~RB_INT_DMA1_DONE;
    };
    table.push_back(std::move(command));
    table.push_back({ "RB_DMA_THRESHOLDS", RB_REG_DMA_THRESHOLDS });
    return table;
}

} // namespace simchips
