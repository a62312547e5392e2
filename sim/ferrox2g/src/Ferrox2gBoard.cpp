// The simulated second-generation board: its windows, its chips and the causes of its line.
#include "simferrox2g/Ferrox2gBoard.h"

#include "BridgeOffsets.h"

#include <framework/BlockWriteRegisters.h>
#include <framework/OneWireRegisters.h>
#include <win32/Clock.h>

#include <cstdio>

namespace simfx2g {

using namespace fx2g;
using simpci::Behaviour;
using simpci::Register;

namespace {

// Time the local-bus controller takes for a transaction, and the block writer for
// the words it was given.
constexpr std::int64_t kLocalBusNs = 2'000;
constexpr std::int64_t kBlockWriterNs = 20'000;
constexpr std::uint32_t kPageBytes = 4096;

simpci::Identity IdentityOf(const ModelRow& model)
{
    return simpci::Identity { model.vendorId, model.deviceId, model.subsystemVendorId, model.subsystemId,
        0x01, 0x048000 };
}

} // namespace

Ferrox2gBoard::Ferrox2gBoard(const ModelRow& model)
    : simpci::Function(IdentityOf(model))
    , model_(model)
    , engine_(
          [this](std::int64_t delay, std::function<void()> action) {
              ScheduleAfter(delay, "block-write engine", std::move(action));
          },
          [this] { Recompute(); })
{
    engine_.SetMemory(
        [this](std::uint32_t address, std::uint32_t word) { return WriteMemory(address, word); });
    bridge_ = &AddMemoryBar(FX2G_WINDOW_BRIDGE, FX2G_WINDOW0_SIZE,
        model.bridge == BridgeKind::PciBridge ? PciBridgeTable() : RegisterBlockTable());
    registers_ = &AddMemoryBar(FX2G_WINDOW_REGISTERS, FX2G_WINDOW1_SIZE, BoardTable());
    data_ = &AddMemoryBar(FX2G_WINDOW_DATA, FX2G_WINDOW2_SIZE, engine_.DataPortTable());
    engine_.Bind(registers_);
    for (simpci::Window* window : { bridge_, registers_, data_ })
        window->AnswerUnlisted(true);
    // Firmware left memory decoding and bus mastering on, as the boards' BIOS does.
    WriteConfig(
        kernel::PCI_CFG_COMMAND, 2, kernel::PCI_COMMAND_MEMORY_SPACE | kernel::PCI_COMMAND_BUS_MASTER);
    RunLocked([this] { FpgaChanged(); });
}

// ---- window 0: the bus bridge --------------------------------------------------------

std::vector<Register> Ferrox2gBoard::PciBridgeTable()
{
    using namespace bridge;
    std::vector<Register> table = {
        { "BRIDGE_CONTROL", PCI_CONTROL, 4, CONTROL_END_HIGH, 0, Behaviour::ReadOnly },
        { "BRIDGE_INTERRUPT", PCI_INTERRUPT, 4, 0, 0, Behaviour::ReadOnly },
        { "BRIDGE_VERSION", PCI_VERSION, 4, PCI_VERSION_VALUE, 0, Behaviour::ReadOnly },
        { "BRIDGE_DMA_CONTROL", PCI_DMA_CONTROL, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
        { "BRIDGE_DMA1_ADDRESS", PCI_DMA1_ADDRESS, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
        { "BRIDGE_CONFIG_DATA", PCI_CONFIG_DATA, 4, 0, 0xFF, Behaviour::Doorbell },
    };
    table[0].onWrite = [this](std::uint32_t written, std::uint32_t) { OnPciControl(written); };
    table[1].onWrite = [this](std::uint32_t written, std::uint32_t) { OnPciInterrupt(written); };
    table[2].onWrite = [this](std::uint32_t written, std::uint32_t) { OnPciFlashPins(written); };
    table[5].onWrite = [this](std::uint32_t written, std::uint32_t) {
        fpga_.WriteByte(static_cast<std::uint8_t>(written));
        FpgaChanged();
    };
    return table;
}

std::vector<Register> Ferrox2gBoard::RegisterBlockTable()
{
    using namespace bridge;
    std::vector<Register> table = {
        { "BLOCK_DMA_MODE", BLOCK_DMA_MODE, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
        { "BLOCK_CONFIG", BLOCK_CONFIG, 4, BLOCK_CONFIG_END, 0xFFFFFFFF, Behaviour::Plain },
        { "BLOCK_STATUS", BLOCK_STATUS, 4, 0, ~(BLOCK_STATUS_BOARD | BLOCK_STATUS_DMA0 | BLOCK_STATUS_DMA1),
            Behaviour::Plain },
        { "BLOCK_PINS", BLOCK_PINS, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
        { "BLOCK_DMA0_MODE", BLOCK_DMA0_MODE, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
        { "BLOCK_DMA0_ADDRESS", BLOCK_DMA0_ADDRESS, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
        { "BLOCK_DMA1_MODE", BLOCK_DMA1_MODE, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
        { "BLOCK_DMA1_ADDRESS", BLOCK_DMA1_ADDRESS, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
        { "BLOCK_DMA0_COMMAND", BLOCK_DMA0_COMMAND, 1, 0, 0xFF, Behaviour::Plain },
        { "BLOCK_DMA1_COMMAND", BLOCK_DMA1_COMMAND, 1, 0, 0xFF, Behaviour::Plain },
        { "BLOCK_THRESHOLDS", BLOCK_THRESHOLDS, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
    };
    table[1].onWrite = [this](std::uint32_t, std::uint32_t stored) { OnBlockConfig(stored); };
    table[3].onWrite = [this](std::uint32_t written, std::uint32_t stored) { OnBlockPins(written, stored); };
    // A command byte with bit 3 acknowledges its channel's DMA event.
    table[8].onWrite = [this](std::uint32_t written, std::uint32_t) {
        if (written & 0x8)
            bridgeEvents_ &= ~BLOCK_STATUS_DMA0;
    };
    table[9].onWrite = [this](std::uint32_t written, std::uint32_t) {
        if (written & (0x8 << 8))
            bridgeEvents_ &= ~BLOCK_STATUS_DMA1;
    };
    return table;
}

void Ferrox2gBoard::OnPciControl(std::uint32_t written)
{
    using namespace bridge;
    auto pair = [&](bool& level, std::uint32_t high, std::uint32_t low) {
        if (written & high)
            level = true;
        if (written & low)
            level = false;
    };
    pair(eepromPins_.cs, PIN_CS_HIGH, PIN_CS_LOW);
    pair(eepromPins_.sk, PIN_SK_HIGH, PIN_SK_LOW);
    if (written & PIN_DI_STROBE)
        pair(eepromPins_.di, PIN_DI_HIGH, PIN_DI_LOW);
    eeprom_.SetPins(eepromPins_.cs, eepromPins_.sk, eepromPins_.di);
    std::uint32_t sample = bridge_->Value(PCI_CONTROL) & PIN_DO;
    if (written & PIN_SAMPLE)
        sample = eeprom_.DataOut() ? PIN_DO : 0;
    pair(statusOutputA_, CONTROL_STATUS_A_HIGH, CONTROL_STATUS_A_LOW);
    pair(statusOutputB_, CONTROL_STATUS_B_HIGH, CONTROL_STATUS_B_LOW);
    // The end line first: the start pulse lowers it as it blanks the part.
    if (written & (CONTROL_END_HIGH | CONTROL_END_LOW)) {
        pair(endLine_, CONTROL_END_HIGH, CONTROL_END_LOW);
        fpga_.SetEndLine(endLine_);
    }
    if ((written & CONTROL_PROGRAM_ON) && !program_) {
        program_ = true;
        fpga_.Program();
    }
    if (written & CONTROL_PROGRAM_OFF)
        program_ = false;
    FpgaChanged();
    bridge_->SetValue(PCI_CONTROL,
        sample | (eepromPins_.cs ? PIN_CS_LEVEL : 0) | (eepromPins_.sk ? PIN_SK_LEVEL : 0)
            | (eepromPins_.di ? PIN_DI_LEVEL : 0) | (endLine_ ? CONTROL_END_HIGH : 0)
            | (program_ ? CONTROL_PROGRAM_ON : 0) | (statusOutputA_ ? CONTROL_STATUS_A_HIGH : 0)
            | (statusOutputB_ ? CONTROL_STATUS_B_HIGH : 0) | (fpga_.Done() ? CONTROL_DONE : 0));
}

void Ferrox2gBoard::OnPciFlashPins(std::uint32_t written)
{
    using namespace bridge;
    auto pair = [&](bool& level, std::uint32_t high, std::uint32_t low) {
        if (written & high)
            level = true;
        if (written & low)
            level = false;
    };
    pair(flashPins_.cs, PIN_CS_HIGH, PIN_CS_LOW);
    pair(flashPins_.sk, PIN_SK_HIGH, PIN_SK_LOW);
    if (written & PIN_DI_STROBE)
        pair(flashPins_.di, PIN_DI_HIGH, PIN_DI_LOW);
    if (flash_.setPins)
        flash_.setPins(flashPins_.cs, flashPins_.sk, flashPins_.di);
    std::uint32_t sample = bridge_->Value(PCI_VERSION) & PIN_DO;
    if (written & PIN_SAMPLE)
        sample = (flash_.dataOut ? flash_.dataOut() : true) ? PIN_DO : 0; // an empty socket floats high
    bridge_->SetValue(PCI_VERSION,
        (version_ & 0xFFFF) | sample | (flashPins_.cs ? PIN_CS_LEVEL : 0) | (flashPins_.sk ? PIN_SK_LEVEL : 0)
            | (flashPins_.di ? PIN_DI_LEVEL : 0));
}

void Ferrox2gBoard::OnPciInterrupt(std::uint32_t written)
{
    using namespace bridge;
    bridgeEvents_ &= ~((written >> INTERRUPT_ACK_SHIFT) & INTERRUPT_EVENTS);
    if (written & INTERRUPT_CLEAR_ALL)
        bridgeEvents_ = 0;
}

void Ferrox2gBoard::OnBlockPins(std::uint32_t written, std::uint32_t stored)
{
    using namespace bridge;
    eeprom_.SetPins(stored & BLOCK_PIN_CS, stored & BLOCK_PIN_SK, stored & BLOCK_PIN_DI);
    if (written & BLOCK_PIN_SAMPLE) {
        if (eeprom_.DataOut())
            bridge_->SetBits(BLOCK_PINS, BLOCK_PIN_DO);
        else
            bridge_->ClearBits(BLOCK_PINS, BLOCK_PIN_DO);
    }
    const bool program = (stored & BLOCK_PROGRAM) != 0;
    if (program && !program_)
        fpga_.Program();
    program_ = program;
    FpgaChanged();
}

void Ferrox2gBoard::OnBlockConfig(std::uint32_t stored)
{
    endLine_ = (stored & bridge::BLOCK_CONFIG_END) != 0;
    fpga_.SetEndLine(endLine_);
    FpgaChanged();
}

// ---- window 1: the FPGA's registers --------------------------------------------------

std::vector<Register> Ferrox2gBoard::BoardTable()
{
    std::vector<Register> table = {
        { "EVENT_SOURCE", FX2G_REG_EVENT_SOURCE, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
        { "ONEWIRE", FX2G_REG_ONEWIRE, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell },
        { "RUN_ENABLE", FX2G_REG_RUN_ENABLE, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
        { "INT_STATUS", FX2G_REG_INT_STATUS, 4, 0, 0, Behaviour::ReadOnly },
        { "DESCRIPTOR_FETCH", FX2G_REG_DESCRIPTOR_FETCH, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
        { "CONTROL", FX2G_REG_CONTROL, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell },
        { "MAILBOX_STATUS", FX2G_REG_MAILBOX_STATUS, 4, FX2G_MAILBOX_READY, 0, Behaviour::ReadOnly },
        { "MAILBOX_DATA", FX2G_REG_MAILBOX_DATA, 4, 0, 0, Behaviour::ReadOnly },
        { "BLOCK_WRITER_STATUS", FX2G_REG_BLOCK_WRITER_STATUS, 4, FX2G_BLOCK_WRITER_DONE, 0,
            Behaviour::ReadOnly },
        { "EVENT_SOURCE2", FX2G_REG_EVENT_SOURCE2, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
        { "EVENT_STATUS", FX2G_REG_EVENT_STATUS, 4, 0, 0xFFFFFFFF, Behaviour::WriteOneToClear },
        { "SERIAL1", FX2G_REG_SERIAL1, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell },
        { "SERIAL0", FX2G_REG_SERIAL0, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell },
        { "STATUS_B", FX2G_REG_STATUS_B, 4, 0, 0, Behaviour::ReadOnly },
        { "STATUS_A", FX2G_REG_STATUS_A, 4, 0, 0, Behaviour::ReadOnly },
        { "BLOCK_WRITER_DATA", FX2G_REG_BLOCK_WRITER_DATA, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell },
        { "CONFIG_DATA", FX2G_REG_CONFIG_DATA, 4, 0, 0xFF, Behaviour::Doorbell },
        { "DESIGN_ID", FX2G_REG_DESIGN_ID, 4, 0, 0, Behaviour::ReadOnly },
    };
    for (unsigned c = 0; c < FX2G_CHANNELS; ++c) {
        const std::uint64_t at = c * FX2G_CHANNEL_STRIDE;
        static const char* const kNames[FX2G_CHANNELS][4] = {
            { "LIST0_0", "LIST1_0", "CHANNEL_STATUS_0", "CHANNEL_COUNTER_0" },
            { "LIST0_1", "LIST1_1", "CHANNEL_STATUS_1", "CHANNEL_COUNTER_1" },
        };
        table.push_back({ kNames[c][0], FX2G_REG_LIST0 + at, 4, 0, 0xFFFFFFFF, Behaviour::Plain });
        table.push_back({ kNames[c][1], FX2G_REG_LIST1 + at, 4, 0, 0xFFFFFFFF, Behaviour::Plain });
        table.push_back({ kNames[c][2], FX2G_REG_CHANNEL_STATUS + at, 4, 0, 0, Behaviour::ReadOnly });
        table.push_back({ kNames[c][3], FX2G_REG_CHANNEL_COUNTER + at, 4, 0, 0, Behaviour::ReadOnly });
    }
    for (Register& r : table) {
        switch (r.offset) {
        case FX2G_REG_EVENT_SOURCE:
            r.onWrite = [this](std::uint32_t written, std::uint32_t) { controlWrites_.push_back(written); };
            break;
        case FX2G_REG_ONEWIRE:
            r.onWrite = [this](std::uint32_t written, std::uint32_t) {
                if (written & onewire::ONEWIRE_PULL_LOW)
                    rom_.Drive(true, win32::GetClock().Now());
                else if (written & onewire::ONEWIRE_RELEASE)
                    rom_.Drive(false, win32::GetClock().Now());
            };
            r.onRead = [this](std::uint32_t) {
                return rom_.Level(win32::GetClock().Now()) ? onewire::ONEWIRE_LEVEL : 0u;
            };
            break;
        case FX2G_REG_RUN_ENABLE:
            r.onWrite = [this](std::uint32_t, std::uint32_t stored) {
                // A stop command ends the channel's program; the bit itself is not kept.
                std::uint32_t next = stored;
                for (unsigned c = 0; c < FX2G_CHANNELS; ++c) {
                    const unsigned shift = c * FX2G_RUN_BITS_PER_CHANNEL;
                    if (stored & (FX2G_RUN_STOP << shift))
                        next &= ~((FX2G_RUN_STOP | FX2G_RUN_RUNNING) << shift);
                }
                registers_->SetValue(FX2G_REG_RUN_ENABLE, next);
            };
            break;
        case FX2G_REG_CONTROL:
            r.onWrite = [this](std::uint32_t written, std::uint32_t) { OnBoardControl(written); };
            r.onRead = [this](std::uint32_t) {
                const bool level = psoc_.sdata ? psoc_.sdata() : true; // pulled up
                return level ? FX2G_ISSP_SDATA_IN : 0u;
            };
            break;
        case FX2G_REG_MAILBOX_STATUS:
            r.onWrite = [this](std::uint32_t written, std::uint32_t) { OnMailboxStatus(written); };
            break;
        case FX2G_REG_MAILBOX_DATA:
            r.onWrite = [this](std::uint32_t written, std::uint32_t) { OnMailboxData(written); };
            break;
        case FX2G_REG_SERIAL0:
        case FX2G_REG_SERIAL1: {
            const std::uint32_t cause = r.offset == FX2G_REG_SERIAL0 ? FX2G_INT_SERIAL0 : FX2G_INT_SERIAL1;
            r.onWrite = [this, cause](std::uint32_t written, std::uint32_t) {
                if (written & 1)
                    causes_ &= ~cause;
            };
            break;
        }
        case FX2G_REG_STATUS_A:
        case FX2G_REG_STATUS_B: {
            const std::uint64_t offset = r.offset;
            const std::uint32_t cause = offset == FX2G_REG_STATUS_A ? FX2G_INT_STATUS_A : FX2G_INT_STATUS_B;
            r.onWrite = [this, offset, cause](
                            std::uint32_t written, std::uint32_t) { OnStatusWrite(offset, cause, written); };
            break;
        }
        case FX2G_REG_BLOCK_WRITER_DATA:
            r.onWrite = [this](std::uint32_t written, std::uint32_t) { OnBlockWriterData(written); };
            break;
        case FX2G_REG_CONFIG_DATA:
            // Only the register-block bridge feeds the part through the board window.
            r.onWrite = [this](std::uint32_t written, std::uint32_t) {
                if (model_.bridge != BridgeKind::RegisterBlock)
                    return;
                fpga_.WriteByte(static_cast<std::uint8_t>(written));
                FpgaChanged();
            };
            break;
        default:
            break;
        }
    }
    for (Register& r : engine_.RegisterTable())
        table.push_back(std::move(r));
    return table;
}

void Ferrox2gBoard::OnBoardControl(std::uint32_t written)
{
    if (written & FX2G_MAILBOX_ARM)
        mailboxArmed_ = true;
    if (written & FX2G_MAILBOX_ACK)
        mailboxArmed_ = false;
    if (written & FX2G_PSOC_PROGRAM)
        psocRunning_ = false;
    if (written & FX2G_PSOC_RUN)
        psocRunning_ = true;
    DriveIssp(IsspPin::Reset, written, FX2G_ISSP_RESET_HIGH, FX2G_ISSP_RESET_LOW);
    DriveIssp(IsspPin::Sdata, written, FX2G_ISSP_SDATA_HIGH, FX2G_ISSP_SDATA_LOW);
    DriveIssp(IsspPin::Sclk, written, FX2G_ISSP_SCLK_HIGH, FX2G_ISSP_SCLK_LOW);
}

void Ferrox2gBoard::DriveIssp(IsspPin pin, std::uint32_t written, std::uint32_t high, std::uint32_t low)
{
    const std::uint32_t bits = written & (high | low);
    if (bits == 0)
        return;
    ++isspWrites_;
    const PinDrive drive = bits == (high | low) ? PinDrive::Released
        : bits == high                          ? PinDrive::High
                                                : PinDrive::Low;
    if (psoc_.drive)
        psoc_.drive(pin, drive);
}

std::optional<std::uint16_t> Ferrox2gBoard::PsocId() const
{
    if (!psocRunning_)
        return std::nullopt;
    return psoc_.firmwareId ? psoc_.firmwareId() : psocId_;
}

void Ferrox2gBoard::OnMailboxStatus(std::uint32_t written)
{
    if (!(written & FX2G_MAILBOX_READY))
        return;
    if (mailboxPending_) {
        // The host gave up on a word nobody answered: the controller drops it.
        if (mailboxEvent_)
            CancelEvent(*mailboxEvent_);
        mailboxEvent_.reset();
        mailboxPending_ = false;
        mailboxReady_ = true;
    } else {
        mailboxReady_ = false;
    }
    registers_->SetValue(FX2G_REG_MAILBOX_STATUS, mailboxReady_ ? FX2G_MAILBOX_READY : 0);
}

void Ferrox2gBoard::OnMailboxData(std::uint32_t word)
{
    localBusWords_.push_back(word);
    mailboxPending_ = true;
    mailboxReady_ = false;
    registers_->SetValue(FX2G_REG_MAILBOX_STATUS, 0);
    std::optional<std::uint16_t> answer;
    if (!mailboxSilent_) {
        if (word == FX2G_LOCAL_BUS_PSOC_ID) {
            answer = PsocId();
        } else {
            auto it = localBus_.find(word);
            answer = it != localBus_.end() ? it->second : 0;
        }
    }
    if (!answer)
        return; // pending until the host clears ready
    mailboxEvent_ = ScheduleAfter(kLocalBusNs, "local-bus answer", [this, value = *answer] {
        mailboxEvent_.reset();
        mailboxPending_ = false;
        mailboxReady_ = true;
        registers_->SetValue(FX2G_REG_MAILBOX_DATA, value);
        registers_->SetValue(FX2G_REG_MAILBOX_STATUS, FX2G_MAILBOX_READY);
        Recompute();
    });
}

void Ferrox2gBoard::OnBlockWriterData(std::uint32_t word)
{
    blockWriterWords_.push_back(word);
    registers_->ClearBits(FX2G_REG_BLOCK_WRITER_STATUS, FX2G_BLOCK_WRITER_DONE);
    if (blockWriterEvent_)
        CancelEvent(*blockWriterEvent_);
    blockWriterEvent_.reset();
    if (blockWriterNeverDone_)
        return;
    blockWriterEvent_ = ScheduleAfter(kBlockWriterNs, "block writer done", [this] {
        blockWriterEvent_.reset();
        registers_->SetBits(FX2G_REG_BLOCK_WRITER_STATUS, FX2G_BLOCK_WRITER_DONE);
    });
}

void Ferrox2gBoard::OnStatusWrite(std::uint64_t offset, std::uint32_t cause, std::uint32_t written)
{
    if (!(written & FX2G_STATUS_ACK))
        return; // the FPGA's own set-up word: nothing the model keeps
    causes_ &= ~cause;
    registers_->SetValue(offset, 0);
}

void Ferrox2gBoard::FpgaChanged()
{
    const bool live = fpga_.Done();
    if (live == !registers_->Offline()) {
        if (live)
            registers_->SetValue(FX2G_REG_DESIGN_ID, fpga_.DesignId());
        return;
    }
    if (live) {
        registers_->ResetRegisters();
        registers_->SetValue(FX2G_REG_DESIGN_ID, fpga_.DesignId());
        registers_->SetOffline(false);
    } else {
        // A blank FPGA answers nothing but its configuration register.
        registers_->SetOffline(true, 0, { FX2G_REG_CONFIG_DATA });
        mailboxArmed_ = false;
        mailboxPending_ = false;
        mailboxReady_ = true;
        causes_ = 0;
    }
    if (model_.bridge == BridgeKind::PciBridge)
        bridge_->SetValue(bridge::PCI_CONTROL,
            (bridge_->Value(bridge::PCI_CONTROL) & ~bridge::CONTROL_DONE)
                | (live ? bridge::CONTROL_DONE : 0));
}

void Ferrox2gBoard::Recompute()
{
    std::uint32_t status = causes_;
    if (!registers_->Offline()) {
        const std::uint32_t events = registers_->Value(FX2G_REG_EVENT_STATUS);
        for (unsigned s = 0; s < 4; ++s)
            if ((events >> (8 * s)) & 0xFF)
                status |= 1u << s;
        if (engine_.InterruptAsserted())
            status |= FX2G_INT_BLOCK_WRITE_DONE;
        if (mailboxArmed_ && mailboxReady_)
            status |= FX2G_INT_MAILBOX;
        registers_->SetValue(FX2G_REG_INT_STATUS, status);
    } else {
        status = 0;
    }
    bool line = status != 0 || bridgeEvents_ != 0;
    if (model_.bridge == BridgeKind::PciBridge) {
        bridge_->SetValue(bridge::PCI_INTERRUPT, bridgeEvents_ | (status != 0 ? bridge::INTERRUPT_BOARD : 0));
    } else {
        const std::uint32_t live
            = bridge::BLOCK_STATUS_BOARD | bridge::BLOCK_STATUS_DMA0 | bridge::BLOCK_STATUS_DMA1;
        bridge_->SetValue(bridge::BLOCK_STATUS,
            (bridge_->Value(bridge::BLOCK_STATUS) & ~live) | bridgeEvents_
                | (status != 0 ? bridge::BLOCK_STATUS_BOARD : 0));
    }
    SetInterruptLevel(line);
}

bool Ferrox2gBoard::WriteMemory(std::uint32_t address, std::uint32_t word)
{
    const std::uint32_t bankSpan = 1u << FX2G_BANK_SHIFT;
    if (address < FX2G_BOARD_MEMORY_BASE || address - FX2G_BOARD_MEMORY_BASE >= FX2G_CHANNELS * bankSpan
        || address % 4 != 0)
        return false;
    std::vector<std::uint8_t>& page = memory_[address / kPageBytes];
    if (page.empty())
        page.assign(kPageBytes, 0);
    for (unsigned b = 0; b < 4; ++b)
        page[address % kPageBytes + b] = static_cast<std::uint8_t>(word >> (8 * b));
    return true;
}

void Ferrox2gBoard::OnPowerState(int deviceState)
{
    powerLog_.push_back(deviceState);
    if (deviceState == 3) {
        // Power is cut: the FPGA loses its configuration.
        fpga_.Blank();
        FpgaChanged();
        Recompute();
    }
}

// ---- knobs and looks -----------------------------------------------------------------

void Ferrox2gBoard::WithEeprom(const std::function<void(simchips::SerialEeprom&)>& use)
{
    RunLocked([&] { use(eeprom_); });
}

void Ferrox2gBoard::WithRom(const std::function<void(simchips::OneWireRom&)>& use)
{
    RunLocked([&] { use(rom_); });
}

void Ferrox2gBoard::WithFpga(const std::function<void(simchips::FpgaConfigPort&)>& use)
{
    RunLocked([&] {
        use(fpga_);
        FpgaChanged();
        Recompute();
    });
}

bool Ferrox2gBoard::FpgaConfigured()
{
    bool done = false;
    RunLocked([&] { done = fpga_.Done(); });
    return done;
}

void Ferrox2gBoard::SetBridgeVersion(std::uint32_t version)
{
    RunLocked([&] {
        version_ = version;
        if (model_.bridge == BridgeKind::PciBridge)
            bridge_->SetValue(
                bridge::PCI_VERSION, (bridge_->Value(bridge::PCI_VERSION) & ~0xFFFFu) | (version & 0xFFFF));
    });
}

void Ferrox2gBoard::AttachFlash(PinPart part)
{
    RunLocked([&] { flash_ = std::move(part); });
}

void Ferrox2gBoard::AttachPsoc(PsocPart part)
{
    RunLocked([&] { psoc_ = std::move(part); });
}

void Ferrox2gBoard::SetPsocFirmwareId(std::optional<std::uint16_t> id)
{
    RunLocked([&] { psocId_ = id; });
}

bool Ferrox2gBoard::PsocRunning()
{
    bool running = false;
    RunLocked([&] { running = psocRunning_; });
    return running;
}

std::size_t Ferrox2gBoard::IsspWrites()
{
    std::size_t count = 0;
    RunLocked([&] { count = isspWrites_; });
    return count;
}

void Ferrox2gBoard::SetLocalBusWord(std::uint32_t word, std::uint16_t value)
{
    RunLocked([&] { localBus_[word] = value; });
}

void Ferrox2gBoard::SetMailboxSilent(bool on)
{
    RunLocked([&] { mailboxSilent_ = on; });
}

std::vector<std::uint32_t> Ferrox2gBoard::LocalBusWords()
{
    std::vector<std::uint32_t> words;
    RunLocked([&] { words = localBusWords_; });
    return words;
}

void Ferrox2gBoard::SetBlockWriterNeverDone(bool on)
{
    RunLocked([&] { blockWriterNeverDone_ = on; });
}

std::vector<std::uint32_t> Ferrox2gBoard::BlockWriterWords()
{
    std::vector<std::uint32_t> words;
    RunLocked([&] { words = blockWriterWords_; });
    return words;
}

std::vector<simchips::BlockWriteEngine::Block> Ferrox2gBoard::EngineBlocks()
{
    std::vector<simchips::BlockWriteEngine::Block> blocks;
    RunLocked([&] { blocks = engine_.Blocks(); });
    return blocks;
}

std::uint32_t Ferrox2gBoard::MemoryWord(std::uint32_t address)
{
    std::uint32_t word = 0;
    RunLocked([&] {
        auto it = memory_.find(address / kPageBytes);
        if (it == memory_.end() || address % 4 != 0)
            return;
        for (unsigned b = 0; b < 4; ++b)
            word |= static_cast<std::uint32_t>(it->second[address % kPageBytes + b]) << (8 * b);
    });
    return word;
}

std::size_t Ferrox2gBoard::EngineStray()
{
    std::size_t stray = 0;
    RunLocked([&] { stray = engine_.Stray(); });
    return stray;
}

void Ferrox2gBoard::RaiseSourceEvents(unsigned source, std::uint8_t bits)
{
    RunLocked([&] {
        if (registers_->Offline() || source >= 4)
            return;
        registers_->SetBits(FX2G_REG_EVENT_STATUS, static_cast<std::uint32_t>(bits) << (8 * source));
        Recompute();
    });
}

void Ferrox2gBoard::StartProgram(unsigned channel)
{
    RunLocked([&] {
        if (registers_->Offline() || channel >= FX2G_CHANNELS)
            return;
        registers_->SetBits(FX2G_REG_RUN_ENABLE, FX2G_RUN_RUNNING << (channel * FX2G_RUN_BITS_PER_CHANNEL));
    });
}

void Ferrox2gBoard::StopProgram(unsigned channel)
{
    RunLocked([&] {
        if (registers_->Offline() || channel >= FX2G_CHANNELS)
            return;
        registers_->ClearBits(FX2G_REG_RUN_ENABLE, FX2G_RUN_RUNNING << (channel * FX2G_RUN_BITS_PER_CHANNEL));
        // The drop shows as event bit 1 of the channel's source.
        registers_->SetBits(FX2G_REG_EVENT_STATUS, 0x2u << (8 * channel));
        Recompute();
    });
}

void Ferrox2gBoard::RaiseSerial(unsigned port)
{
    RunLocked([&] {
        if (registers_->Offline() || port >= model_.serialPorts)
            return;
        causes_ |= port == 0 ? FX2G_INT_SERIAL0 : FX2G_INT_SERIAL1;
        Recompute();
    });
}

void Ferrox2gBoard::RaiseStatusA(std::uint32_t value)
{
    RunLocked([&] {
        if (registers_->Offline())
            return;
        registers_->SetValue(FX2G_REG_STATUS_A, registers_->Value(FX2G_REG_STATUS_A) | value);
        causes_ |= FX2G_INT_STATUS_A;
        Recompute();
    });
}

void Ferrox2gBoard::RaiseStatusB(std::uint32_t value)
{
    RunLocked([&] {
        if (registers_->Offline())
            return;
        registers_->SetValue(FX2G_REG_STATUS_B, registers_->Value(FX2G_REG_STATUS_B) | value);
        causes_ |= FX2G_INT_STATUS_B;
        Recompute();
    });
}

void Ferrox2gBoard::RaiseBridgeEvent(unsigned event)
{
    RunLocked([&] {
        if (model_.bridge == BridgeKind::PciBridge) {
            if (event < 3)
                bridgeEvents_ |= 0x10000u << event;
        } else if (event < 2) {
            bridgeEvents_ |= event == 0 ? bridge::BLOCK_STATUS_DMA0 : bridge::BLOCK_STATUS_DMA1;
        }
        Recompute();
    });
}

void Ferrox2gBoard::SetChannelStatus(unsigned channel, std::uint32_t status, std::uint32_t counter)
{
    RunLocked([&] {
        if (registers_->Offline() || channel >= FX2G_CHANNELS)
            return;
        registers_->SetValue(FX2G_REG_CHANNEL_STATUS + channel * FX2G_CHANNEL_STRIDE, status);
        registers_->SetValue(FX2G_REG_CHANNEL_COUNTER + channel * FX2G_CHANNEL_STRIDE, counter);
    });
}

std::uint32_t Ferrox2gBoard::InterruptStatus()
{
    std::uint32_t status = 0;
    RunLocked([&] { status = registers_->Offline() ? 0 : registers_->Value(FX2G_REG_INT_STATUS); });
    return status;
}

std::vector<int> Ferrox2gBoard::PowerLog()
{
    std::vector<int> log;
    RunLocked([&] { log = powerLog_; });
    return log;
}

std::vector<std::uint32_t> Ferrox2gBoard::ControlWrites()
{
    std::vector<std::uint32_t> writes;
    RunLocked([&] { writes = controlWrites_; });
    return writes;
}

} // namespace simfx2g
