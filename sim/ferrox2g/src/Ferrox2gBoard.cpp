// The simulated second-generation board: its windows, its chips and the causes of its line.
#include "simferrox2g/Ferrox2gBoard.h"

#include <chips/BlockWriteRegisters.h>
#include <chips/BusBridgeRegisters.h>
#include <chips/UartRegisters.h>
#include <simchips/ScriptedCamera.h>
#include <simchips/Uart.h>
#include <win32/Clock.h>

#include <algorithm>
#include <cstdio>

namespace simfx2g {

using namespace fx2g;
using simpci::Behaviour;
using simpci::Register;

namespace {

// Time the block writer takes for the words it was given.
constexpr std::int64_t kBlockWriterNs = 20'000;

simpci::Identity IdentityOf(const ModelRow& model)
{
    return simpci::Identity { model.vendorId, model.deviceId, model.subsystemVendorId, model.subsystemId,
        0x01, 0x048000 };
}

} // namespace

// The order of the body matters: the bridge and UARTs are wired first, then the three windows are
// added, and only then can the cached status pointers, the engine and the mailbox be tied to
// window 1. The callbacks capture this, so the board must stay at one address for as long as they
// can run.
Ferrox2gBoard::Ferrox2gBoard(const ModelRow& model)
    : simpci::Function(IdentityOf(model))
    , model_(model)
    , engine_(
          [this](std::int64_t delay, std::function<void()> action) {
              // The engine has no clock of its own. Its delays become board events, and its second
              // callback refreshes the interrupt line whenever it reports a change.
              ScheduleAfter(delay, "block-write engine", std::move(action));
          },
          [this] { Recompute(); })
    , bridgeModel_(model.bridge == BridgeKind::PciBridge ? simchips::BusBridgeModel::Kind::PciBridge
                                                         : simchips::BusBridgeModel::Kind::RegisterBlock)
    , mailbox_({ FX2G_REG_MAILBOX_STATUS, FX2G_REG_MAILBOX_DATA, FX2G_MAILBOX_READY })
{
    // WriteMemory's result goes back to the engine: false means the word was refused and not
    // stored.
    engine_.SetMemory(
        [this](std::uint32_t address, std::uint32_t word) { return WriteMemory(address, word); });
    WireBridge();
    // The UARTs must exist before BoardTable() runs, because that function loops over uarts_ to
    // add their registers to window 1. Built later, the ports would have no registers there.
    BuildUarts();
    // The image ends right after the four id bytes. They read 01 00 00 00, which is 1 in
    // little-endian order, and PsocId() then reports 1 while the PSoC runs.
    std::vector<std::uint8_t> firmware(simchips::PsocIssp::kFirmwareIdOffset + 4, 0);
    firmware[simchips::PsocIssp::kFirmwareIdOffset] = 0x01; // id 1, little-endian
    psoc_.SetFlash(firmware);
    bridge_ = &AddMemoryBar(FX2G_WINDOW_BRIDGE, FX2G_WINDOW0_SIZE, bridgeModel_.Table());
    registers_ = &AddMemoryBar(FX2G_WINDOW_REGISTERS, FX2G_WINDOW1_SIZE, BoardTable());
    data_ = &AddMemoryBar(FX2G_WINDOW_DATA, FX2G_WINDOW2_SIZE, engine_.DataPortTable());
    // Recompute() loads these two stored words directly, so it can look at the event bits and the
    // last published status without an access through the window.
    eventStatus_ = &registers_->Stored(FX2G_REG_EVENT_STATUS);
    interruptStatus_ = &registers_->Stored(FX2G_REG_INT_STATUS);
    engine_.Bind(registers_);
    mailbox_.Wire(
        registers_,
        [this](std::int64_t delay, std::function<void()> action) {
            return ScheduleAfter(delay, "local-bus answer", std::move(action));
        },
        [this](std::uint64_t id) { CancelEvent(id); },
        [this](std::uint32_t word) {
            // Only the PSoC id word has a live source, and it has no value while the PSoC is
            // stopped. Every other word gets 0 from this callback.
            return word == FX2G_LOCAL_BUS_PSOC_ID ? PsocId() : std::optional<std::uint16_t> { 0 };
        },
        [this] { Recompute(); });
    for (simpci::Window* window : { bridge_, registers_, data_ })
        window->AnswerUnlisted(true);
    // Firmware left memory decoding and bus mastering on, as the boards' BIOS does.
    WriteConfig(
        kernel::PCI_CFG_COMMAND, 2, kernel::PCI_COMMAND_MEMORY_SPACE | kernel::PCI_COMMAND_BUS_MASTER);
    // Brings window 1 in line with the FPGA's starting state, so a part that is not configured
    // leaves the window offline from the outset.
    RunLocked([this] { FpgaChanged(); });
}

Ferrox2gBoard::~Ferrox2gBoard() = default;

// ---- window 0: the bus bridge --------------------------------------------------------

void Ferrox2gBoard::WireBridge()
{
    // Pin group 0 is the EEPROM and group 1 the SPI flash. Each callback applies the new levels
    // first and then samples the output, so the bridge sees the bit that this very change
    // produced.
    bridgeModel_.SetPins(0, [this](bool select, bool clock, bool dataIn) {
        eeprom_.SetPins(select, clock, dataIn);
        return eeprom_.DataOut();
    });
    if (model_.bridge == BridgeKind::PciBridge)
        flash_.SetTimeSource([] { return win32::GetClock().Now(); });
    bridgeModel_.SetPins(1, [this](bool select, bool clock, bool dataIn) {
        flash_.SetPins(select, clock, dataIn);
        return flash_.DataOut();
    });
    bridgeModel_.SetDoneSource([this] { return fpga_.Done(); });
    // Any byte may be the one that completes the configuration, so the window state is checked
    // after each one.
    bridgeModel_.SetConfigSink([this](std::uint8_t byte) {
        fpga_.WriteByte(byte);
        FpgaChanged();
    });
    // The bridge sees the status cached by the last Recompute(), which is 0 while the FPGA is
    // blank.
    bridgeModel_.SetBoardLine([this] { return status_ != 0; });
    bridgeModel_.SetConfigLines([this](bool start, bool end) { OnConfigLines(start, end); });
    // DMA channel 1 streams a kind B program's descriptor pages into the block-write
    // engine's data port, which stores them where the driver's SetTransfer said.
    bridgeModel_.SetFetch(
        [this](std::uint64_t bus, void* into, std::size_t length) { return DmaRead(bus, into, length); },
        [this](const std::uint8_t* data, std::size_t length) { engine_.Feed(data, length); },
        [this](std::int64_t delay, std::function<void()> action) {
            // The bridge's step runs first and the line is recomputed after it, because the step
            // can feed the engine or leave a bridge event pending, and both count towards the
            // line.
            ScheduleAfter(delay, "bridge DMA 1", [this, action = std::move(action)] {
                action();
                Recompute();
            });
        });
}

// program_ holds the previous start level, which is how the rise is found: levels 0, 1, 1, 0 blank
// the part once, at the first 1. It must be updated after the test. The end line is passed on at
// every call, and its edge is left to the FPGA model.
void Ferrox2gBoard::OnConfigLines(bool start, bool end)
{
    // The start pulse's rise blanks the part and opens a configuration; the end line's
    // rise closes it.
    if (start && !program_)
        fpga_.Program();
    program_ = start;
    fpga_.SetEndLine(end);
    FpgaChanged();
}

// ---- the serial ports -----------------------------------------------------------------

void Ferrox2gBoard::BuildUarts()
{
    // The model's port count is capped by the size of the offset table, so indexing
    // FX2G_UART_REGISTERS and FX2G_INT_SERIAL by port stays in range.
    const unsigned ports = std::min(model_.serialPorts, FX2G_SERIAL_PORTS_MAX);
    for (unsigned p = 0; p < ports; ++p) {
        const std::uint32_t* at = FX2G_UART_REGISTERS[p];
        simchips::SerialTiming timing { [] { return win32::GetClock().Now(); },
            [this](std::int64_t delay, std::string name, std::function<void()> action) {
                if (Line() != nullptr) // only a plugged board has a clock to run on
                    ScheduleAfter(delay, std::move(name), std::move(action));
            } };
        // When a UART reports a change, NoteUart() must come before Recompute(), which reads only
        // the uartCauses_ bits and never asks the UARTs themselves.
        uarts_.push_back(std::make_unique<simchips::Uart>(p == 0 ? "UART0" : "UART1",
            simchips::Uart::Offsets { at[0], at[1], at[2], at[3] }, model_.uartClockPeriodNs,
            std::move(timing), [this, p] {
                NoteUart(p);
                Recompute();
            }));
    }
    // One empty camera slot per port keeps this vector as long as uarts_, so a single check
    // against uarts_.size() guards both.
    serialCameras_.assign(ports, nullptr);
}

// Copies the level of one UART's request into its cause bit. These bits are kept apart from
// causes_, so a UART dropping its own request does not wipe out a cause forced by RaiseSerial().
void Ferrox2gBoard::NoteUart(unsigned port)
{
    if (uarts_[port]->InterruptRequested())
        uartCauses_ |= FX2G_INT_SERIAL[port];
    else
        uartCauses_ &= ~FX2G_INT_SERIAL[port];
}

// ---- window 1: the FPGA's registers --------------------------------------------------

std::vector<Register> Ferrox2gBoard::BoardTable()
{
    // The rows give the registers' plain behaviour; the loop below adds hooks by offset. The
    // mailbox and block writer status words start out ready and done, so a driver that polls
    // before its first command does not wait for an event that was never scheduled.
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
        { "STATUS_B", FX2G_REG_STATUS_B, 4, 0, 0, Behaviour::ReadOnly },
        { "STATUS_A", FX2G_REG_STATUS_A, 4, 0, 0, Behaviour::ReadOnly },
        { "BLOCK_WRITER_DATA", FX2G_REG_BLOCK_WRITER_DATA, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell },
        { "CONFIG_DATA", FX2G_REG_CONFIG_DATA, 4, 0, 0xFF, Behaviour::Doorbell },
        { "DESIGN_ID", FX2G_REG_DESIGN_ID, 4, 0, 0, Behaviour::ReadOnly },
    };
    for (unsigned c = 0; c < FX2G_CHANNELS; ++c) {
        // Each channel repeats the same four registers one stride further on: channel 0 adds
        // nothing and channel 1 adds one FX2G_CHANNEL_STRIDE.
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
    // These rows exist only on models with the hook, and SetStatistic() tests the same flag before
    // it touches them.
    if (model_.statisticsHook) {
        static const char* const kNames[FX2G_STATISTICS] = { "STATISTICS_0", "STATISTICS_1", "STATISTICS_2" };
        for (unsigned k = 0; k < FX2G_STATISTICS; ++k)
            table.push_back({ kNames[k], FX2G_REG_STATISTICS + k * FX2G_STATISTICS_STRIDE, 4, 0, 0,
                Behaviour::ReadOnly });
    }
    // This runs before the engine and UART rows are appended, so the switch only meets the board's
    // own registers and cannot replace a hook set by those chips.
    for (Register& r : table) {
        switch (r.offset) {
        case FX2G_REG_EVENT_SOURCE:
            r.onWrite = [this](std::uint32_t written, std::uint32_t) {
                // The log that ControlWrites() returns holds the values written to EVENT_SOURCE,
                // repeats included, not those written to the CONTROL register.
                controlWrites_.push_back(written);
                OnSourceRoute(FX2G_REG_EVENT_SOURCE, written);
            };
            break;
        case FX2G_REG_EVENT_SOURCE2:
            r.onWrite = [this](std::uint32_t written, std::uint32_t) {
                OnSourceRoute(FX2G_REG_EVENT_SOURCE2, written);
            };
            break;
        case FX2G_REG_ONEWIRE:
            rom_.AttachLine(r);
            break;
        case FX2G_REG_RUN_ENABLE:
            // The run logic gets the value the register now holds, unlike the neighbouring hooks,
            // which act on the value just written.
            r.onWrite = [this](std::uint32_t, std::uint32_t stored) { OnRunEnable(stored); };
            break;
        case FX2G_REG_CONTROL:
            r.onWrite = [this](std::uint32_t written, std::uint32_t) { OnBoardControl(written); };
            // Reading CONTROL does not give back the last command. It shows the level of the
            // PSoC's data line in one bit, with all the others 0.
            r.onRead = [this](std::uint32_t) { return psoc_.DataLevel() ? FX2G_ISSP_SDATA_IN : 0u; };
            break;
        case FX2G_REG_MAILBOX_STATUS:
            r.onWrite = [this](std::uint32_t written, std::uint32_t) { mailbox_.OnStatusWrite(written); };
            break;
        case FX2G_REG_MAILBOX_DATA:
            r.onWrite = [this](std::uint32_t written, std::uint32_t) { mailbox_.OnDataWrite(written); };
            break;
        case FX2G_REG_STATUS_A:
        case FX2G_REG_STATUS_B:
            // Each status word is tied to its own interrupt cause, the same pairing that
            // RaiseStatusA() and RaiseStatusB() use.
            statusWords_.Attach(r, r.offset == FX2G_REG_STATUS_A ? FX2G_INT_STATUS_A : FX2G_INT_STATUS_B);
            break;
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
    // A port's control register also acknowledges a forced cause (RaiseSerial).
    for (unsigned p = 0; p < uarts_.size(); ++p) {
        // Writing a 1 to bit 0 clears only the forced cause. The UART's own request stays in
        // uartCauses_ until the UART drops it. The cause is captured by value because the loop
        // variable is gone when the hook runs.
        auto acknowledge = [this, cause = FX2G_INT_SERIAL[p]](std::uint32_t written) {
            if (written & 1)
                causes_ &= ~cause;
        };
        for (Register& r : uarts_[p]->Table(acknowledge))
            table.push_back(std::move(r));
    }
    return table;
}

// One write can carry several commands, and the test order settles conflicts: acknowledge beats
// arm, and run beats program, because the later test overwrites the flag.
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
    const std::uint32_t pins = written & FX2G_ISSP_PINS;
    // A write with none of the pin bits set, 0 included, leaves the PSoC's pins as they were, so a
    // mailbox command does not disturb a programming sequence.
    if (pins != 0)
        psoc_.WritePins(pins);
    // True only if the write held pin bits and nothing else. Pins together with FX2G_MAILBOX_ARM
    // give false, and so does a write of 0.
    pinsOnly_ = pins != 0 && pins == written;
}

// Gives no value while the PSoC is stopped or when its flash yields no id. Otherwise the id is cut
// to the 16 bits of a local-bus word, so 0x00010001 would come out as 0x0001.
std::optional<std::uint16_t> Ferrox2gBoard::PsocId() const
{
    if (!psocRunning_)
        return std::nullopt;
    const std::optional<std::uint32_t> id = psoc_.FirmwareId();
    if (!id)
        return std::nullopt;
    return static_cast<std::uint16_t>(*id);
}

// Every word clears the done bit and restarts the delay, so done follows the last word of a burst:
// words at 0 and 15,000 ns give done at 35,000 ns.
void Ferrox2gBoard::OnBlockWriterData(std::uint32_t word)
{
    blockWriterWords_.push_back(word);
    registers_->ClearBits(FX2G_REG_BLOCK_WRITER_STATUS, FX2G_BLOCK_WRITER_DONE);
    // Without this, the event of an earlier word would report done while a later word is still in
    // progress.
    if (blockWriterEvent_)
        CancelEvent(*blockWriterEvent_);
    blockWriterEvent_.reset();
    if (blockWriterNeverDone_)
        return;
    blockWriterEvent_ = ScheduleAfter(kBlockWriterNs, "block writer done", [this] {
        // The id is forgotten as the event fires, so a later word or a blanked FPGA does not try
        // to cancel an event that has already run.
        blockWriterEvent_.reset();
        registers_->SetBits(FX2G_REG_BLOCK_WRITER_STATUS, FX2G_BLOCK_WRITER_DONE);
    });
}

// The line is recomputed only when the status word accepts the value; otherwise nothing that feeds
// the line has changed.
void Ferrox2gBoard::RaiseStatus(std::uint64_t offset, std::uint32_t cause, std::uint32_t value)
{
    if (statusWords_.Raise(offset, cause, value))
        Recompute();
}

// Compares the FPGA's state with the window's. The window's offline flag serves as the last known
// state, so callers may call this after any step that could matter, and the resets run only on a
// real change.
void Ferrox2gBoard::FpgaChanged()
{
    const bool live = fpga_.Done();
    // No transition, so running UARTs and registers are left alone. Only the design id is
    // refreshed, since the part may hold another design while still being configured.
    if (live == !registers_->Offline()) {
        if (live)
            registers_->SetValue(FX2G_REG_DESIGN_ID, fpga_.DesignId());
        return;
    }
    for (unsigned p = 0; p < uarts_.size(); ++p) {
        uarts_[p]->Reset(); // the UARTs are the FPGA's: reloaded or blank, they start off
        NoteUart(p);
    }
    if (live) {
        // The registers are reset before the design id is stored, or the reset would wipe it. The
        // window comes online last, when its contents are complete.
        registers_->ResetRegisters();
        registers_->SetValue(FX2G_REG_DESIGN_ID, fpga_.DesignId());
        registers_->SetOffline(false);
    } else {
        // A blank FPGA answers nothing but its configuration register, and what ran in
        // it stops.
        registers_->SetOffline(true, 0, { FX2G_REG_CONFIG_DATA });
        engine_.Reset();
        for (unsigned c = 0; c < FX2G_CHANNELS; ++c)
            HaltChannel(c);
        for (std::uint8_t& route : routes_)
            route = 0;
        if (blockWriterEvent_) {
            CancelEvent(*blockWriterEvent_);
            blockWriterEvent_.reset();
        }
        mailbox_.Reset();
        mailboxArmed_ = false;
        // Only the forced causes need clearing here; the UART bits were already refreshed by
        // NoteUart() above.
        causes_ = 0;
    }
}

// Rebuilds the interrupt status from its sources every time rather than editing it, so a cause
// vanishes as soon as its source does. It must run after any change to a source.
void Ferrox2gBoard::Recompute()
{
    std::uint32_t status = causes_;
    if (!registers_->Offline()) {
        const std::uint32_t events = eventStatus_->load(std::memory_order_acquire);
        // Each source owns one byte of the event word, and any set bit in that byte raises the
        // source's status bit. For example, 0x00000200 lies in byte 1 and sets status bit 1.
        for (unsigned s = 0; s < 4; ++s)
            if ((events >> (8 * s)) & 0xFF)
                status |= 1u << s;
        if (engine_.InterruptAsserted())
            status |= FX2G_INT_BLOCK_WRITE_DONE;
        // The mailbox counts only while armed. An acknowledge disarms it, which drops the cause
        // even though the mailbox itself is still ready.
        if (mailboxArmed_ && mailbox_.Ready())
            status |= FX2G_INT_MAILBOX;
        status |= uartCauses_;
        if (interruptStatus_->load(std::memory_order_acquire) != status)
            registers_->SetValue(FX2G_REG_INT_STATUS, status);
    } else {
        // A blank FPGA raises nothing, whatever is left in causes_. Events pending in the bridge
        // can still hold the line, since the bridge is a separate chip.
        status = 0;
    }
    status_ = status;
    const bool line = status != 0 || bridgeModel_.PendingEvents() != 0;
    SetInterruptLevel(line);
}

bool Ferrox2gBoard::WriteMemory(std::uint32_t address, std::uint32_t word)
{
    const std::uint32_t bankSpan = 1u << FX2G_BANK_SHIFT;
    // The lower bound is tested first so that the unsigned subtraction cannot wrap, and comparing
    // the difference avoids forming an end address that might overflow. The last word accepted
    // starts 4 bytes before the end of the channels' banks.
    if (address < FX2G_BOARD_MEMORY_BASE || address - FX2G_BOARD_MEMORY_BASE >= FX2G_CHANNELS * bankSpan
        || address % 4 != 0)
        return false;
    memory_.Write(address, word);
    return true;
}

// Every state is logged, but only state 3 acts. Going back to state 0 restores nothing: the FPGA
// stays blank until it is configured again.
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
    // The callback works on the live chip model inside RunLocked, so the reference should not be
    // kept and used after it returns.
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
        // The callback may have configured or blanked the part. The window has to follow first,
        // because Recompute() takes its offline state into account.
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
    RunLocked([&] { bridgeModel_.SetVersion(version); });
}

void Ferrox2gBoard::WithFlash(const std::function<void(simchips::SpiNorFlash&)>& use)
{
    RunLocked([&] { use(flash_); });
}

void Ferrox2gBoard::WithBridge(const std::function<void(simchips::BusBridgeModel&)>& use)
{
    RunLocked([&] {
        use(bridgeModel_);
        // The callback may have raised or cleared bridge events, which feed the line directly.
        Recompute();
    });
}

void Ferrox2gBoard::WithPsoc(const std::function<void(simchips::PsocIssp&)>& use)
{
    RunLocked([&] { use(psoc_); });
}

bool Ferrox2gBoard::PsocRunning()
{
    bool running = false;
    RunLocked([&] { running = psocRunning_; });
    return running;
}

void Ferrox2gBoard::SetLocalBusWord(std::uint32_t word, std::uint16_t value)
{
    RunLocked([&] { mailbox_.SetWord(word, value); });
}

void Ferrox2gBoard::SetMailboxSilent(bool on)
{
    RunLocked([&] { mailbox_.SetSilent(on); });
}

std::vector<std::uint32_t> Ferrox2gBoard::LocalBusWords()
{
    std::vector<std::uint32_t> words;
    // The list is copied inside the lock, so the caller gets a snapshot that later traffic does
    // not change.
    RunLocked([&] { words = mailbox_.Carried(); });
    return words;
}

void Ferrox2gBoard::SetBlockWriterNeverDone(bool on)
{
    // Takes effect with the next word. A done event already scheduled still fires, and switching
    // the knob off does not complete a word that was left hanging.
    RunLocked([&] { blockWriterNeverDone_ = on; });
}

void Ferrox2gBoard::HoldEngine(bool on)
{
    RunLocked([&] { engine_.Hold(on); });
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
        // A misaligned address is not looked up and reads as 0.
        if (address % 4 == 0)
            word = memory_.Read(address);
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
        // Places the bits in the source's byte: source 2 with bits 0x05 sets 0x00050000, and
        // Recompute() turns that into status bit 2. The check above keeps the shift at 24 or less.
        registers_->SetBits(FX2G_REG_EVENT_STATUS, static_cast<std::uint32_t>(bits) << (8 * source));
        Recompute();
    });
}

void Ferrox2gBoard::StartProgram(unsigned channel)
{
    RunLocked([&] {
        // A start is ignored while the channel is already running, so a second call does not
        // restart its program.
        if (registers_->Offline() || channel >= FX2G_CHANNELS || channels_[channel].running)
            return;
        StartChannel(channel);
    });
}

void Ferrox2gBoard::StopProgram(unsigned channel)
{
    RunLocked([&] {
        if (registers_->Offline() || channel >= FX2G_CHANNELS)
            return;
        // The program ends where it stands: no more data, no end of frame.
        HaltChannel(channel);
        DropRun(channel);
    });
}

void Ferrox2gBoard::RaiseSerial(unsigned port)
{
    RunLocked([&] {
        if (registers_->Offline() || port >= model_.serialPorts)
            return;
        // This cause stays set until the driver writes the port's control register with bit 0 set,
        // or until the FPGA goes blank.
        causes_ |= port == 0 ? FX2G_INT_SERIAL0 : FX2G_INT_SERIAL1;
        Recompute();
    });
}

bool Ferrox2gBoard::WithUart(unsigned port, const std::function<void(simchips::Uart&)>& use)
{
    if (port >= uarts_.size())
        return false;
    RunLocked([&] {
        use(*uarts_[port]);
        // The callback may change the UART's request, so its cause bit is read afresh before the
        // line is worked out.
        NoteUart(port);
        Recompute();
    });
    return true;
}

bool Ferrox2gBoard::AttachCamera(unsigned port, simchips::ScriptedCamera* camera)
{
    if (port >= uarts_.size())
        return false;
    RunLocked([&] {
        // The board stores a bare pointer and does not own the camera, so the camera must outlive
        // its use here.
        serialCameras_[port] = camera;
        uarts_[port]->Attach(camera);
    });
    return true;
}

bool Ferrox2gBoard::WithCamera(unsigned port, const std::function<void(simchips::ScriptedCamera&)>& use)
{
    bool found = false;
    if (port >= uarts_.size())
        return false;
    RunLocked([&] {
        // A port without a camera gives false, just like a port that does not exist, and the
        // callback is not run.
        if (serialCameras_[port]) {
            found = true;
            use(*serialCameras_[port]);
        }
    });
    return found;
}

void Ferrox2gBoard::RaiseStatusA(std::uint32_t value)
{
    RunLocked([&] { RaiseStatus(FX2G_REG_STATUS_A, FX2G_INT_STATUS_A, value); });
}

void Ferrox2gBoard::RaiseStatusB(std::uint32_t value)
{
    RunLocked([&] { RaiseStatus(FX2G_REG_STATUS_B, FX2G_INT_STATUS_B, value); });
}

void Ferrox2gBoard::RaiseBridgeEvent(unsigned event)
{
    RunLocked([&] {
        if (model_.bridge == BridgeKind::PciBridge) {
            // The PCI bridge has three events on adjacent bits, so event 2 is the first DMA bit
            // shifted left by two. The register-block bridge has two, named one by one. Other
            // numbers raise nothing.
            if (event < 3)
                bridgeModel_.RaiseDmaEvents(pcibridge::PB_INT_DMA0_DONE << event);
        } else if (event < 2) {
            bridgeModel_.RaiseDmaEvents(event == 0 ? regblock::RB_INT_DMA0_DONE : regblock::RB_INT_DMA1_DONE);
        }
        Recompute();
    });
}

void Ferrox2gBoard::SetChannelStatus(unsigned channel, std::uint32_t status, std::uint32_t counter)
{
    RunLocked([&] {
        if (registers_->Offline() || channel >= FX2G_CHANNELS)
            return;
        // Only the visible registers change. No cause is raised, so a test that wants an interrupt
        // must raise it separately.
        registers_->SetValue(FX2G_REG_CHANNEL_STATUS + channel * FX2G_CHANNEL_STRIDE, status);
        registers_->SetValue(FX2G_REG_CHANNEL_COUNTER + channel * FX2G_CHANNEL_STRIDE, counter);
    });
}

void Ferrox2gBoard::SetStatistic(unsigned k, std::uint32_t value)
{
    RunLocked([&] {
        if (registers_->Offline() || !model_.statisticsHook || k >= FX2G_STATISTICS)
            return;
        registers_->SetValue(FX2G_REG_STATISTICS + k * FX2G_STATISTICS_STRIDE, value);
    });
}

std::uint32_t Ferrox2gBoard::InterruptStatus()
{
    std::uint32_t status = 0;
    // While the window is offline the answer is 0, because the stored register may still hold the
    // status from before the FPGA went blank.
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
