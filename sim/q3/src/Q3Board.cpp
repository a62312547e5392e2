// The simulated Q3 board: its windows, its chips and the causes of its line.
#include "simq3/Q3Board.h"

#include <chips/BusBridgeRegisters.h>

#include <algorithm>

namespace simq3 {

using namespace q3;
using simpci::Behaviour;
using simpci::Register;

namespace {

// Time a register-write block takes for the words it was given, and the board for a
// board-memory image once started.
constexpr std::int64_t kBlockNs = 20'000;
constexpr std::int64_t kImageNs = 1'000'000;
// Board memory is kept per engine as a map of pages of this size, filled on first write: address
// 0x1004 is page 1, offset 4.
constexpr std::uint32_t kPageBytes = 4096;
// The most bytes one descriptor's walk moves (a page of the host).
constexpr std::uint32_t kMostMoved = 4096;

simpci::Identity IdentityOf(const ModelRow& model)
{
    return simpci::Identity { model.vendorId, model.deviceId, model.subsystemVendorId, model.subsystemId,
        0x01, 0x048000 };
}

// Register names of engine e (the table keeps the pointers).
struct EngineNames {
    const char* control;
    const char* status;
    const char* enable;
    const char* firstEven;
    const char* firstOdd;
    const char* base;
    const char* blockStatus;
    const char* blockFifo;
    const char* channelControl;
    const char* auxEven;
    const char* auxOdd;
    const char* scratch;
    const char* resetB;
    const char* resetA;
    const char* eventsEven;
    const char* eventsOdd;
    const char* startEven;
    const char* startOdd;
};
// The strings are literals, so the pointers the table keeps stay valid for the whole program.
// Channel names count on across the engines: the even and odd channels of engine 1 are 2 and 3.
constexpr EngineNames kNames[Q3_ENGINES_MAX] = {
    { "CONTROL0", "INT_STATUS0", "INT_ENABLE0", "FIRST_DESCRIPTOR0", "FIRST_DESCRIPTOR1", "DESCRIPTOR_BASE0",
        "BLOCK_STATUS0", "BLOCK_FIFO0", "CHANNEL_CONTROL0", "CHANNEL_AUX0", "CHANNEL_AUX1", "SCRATCH0",
        "RESET_B0", "RESET_A0", "CHANNEL_EVENTS0", "CHANNEL_EVENTS1", "PROGRAM_START0", "PROGRAM_START1" },
    { "CONTROL1", "INT_STATUS1", "INT_ENABLE1", "FIRST_DESCRIPTOR2", "FIRST_DESCRIPTOR3", "DESCRIPTOR_BASE1",
        "BLOCK_STATUS1", "BLOCK_FIFO1", "CHANNEL_CONTROL1", "CHANNEL_AUX2", "CHANNEL_AUX3", "SCRATCH1",
        "RESET_B1", "RESET_A1", "CHANNEL_EVENTS2", "CHANNEL_EVENTS3", "PROGRAM_START2", "PROGRAM_START3" },
};

// Engine e's status register: engine 0's is its control register, engine 1's its own.
std::uint64_t StatusOffset(unsigned e)
{
    return e == 0 ? Q3_REG_INT_STATUS : Q3_REG_INT_STATUS1;
}

// Channels are numbered across the engines, two to an engine: channel 3 is engine 3 / 2 = 1, and
// its odd remainder adds one channel stride.
std::uint64_t ChannelRegister(unsigned channel, std::uint64_t offset)
{
    return EngineRegister(channel / 2, offset) + (channel % 2) * Q3_CHANNEL_STRIDE;
}

} // namespace

// The order of the steps matters: the transfer engines must exist before BoardTable and the data
// window ask them for their registers, and the mailbox is wired after registers_ has its final
// value.
Q3Board::Q3Board(const ModelRow& model, Resources resources)
    : simpci::Function(IdentityOf(model))
    , model_(model)
    , mailbox_({ Q3_REG_MAILBOX_STATUS, Q3_REG_MAILBOX_DATA, Q3_MAILBOX_READY })
{
    for (unsigned e = 0; e < model_.engines; ++e) {
        // The transfer engine reaches the board through callbacks: one to schedule its delays, one
        // to have the interrupt status worked out again when its state changes, and below one to
        // store its words in this engine's own memory.
        engines_[e].transfer = std::make_unique<simchips::BlockWriteEngine>(
            [this, e](std::int64_t delay, std::function<void()> action) {
                ScheduleAfter(delay, e == 0 ? "transfer engine 0" : "transfer engine 1", std::move(action));
            },
            [this] { Recompute(); }, Q3_TRANSFER_PROTOCOL[e]);
        engines_[e].transfer->SetMemory(
            [this, e](std::uint32_t address, std::uint32_t word) { return WriteMemory(e, address, word); });
    }
    // Gives the PSoC a firmware image with id 1, so the id query has an answer before a test picks
    // its own id.
    SetPsocId(1);
    WireBridge();
    bridge_ = &AddMemoryBar(Q3_WINDOW_BRIDGE, Q3_WINDOW0_SIZE, bridgeModel_.Table());
    bridge_->AnswerUnlisted(true);
    // The BAR count decides which windows exist: with bars = 2 the bridge and the register window
    // are there and the data window is not. A window left out keeps a null pointer, hence the null
    // checks on registers_ further down.
    if (resources.bars > Q3_WINDOW_REGISTERS) {
        registers_ = &AddMemoryBar(Q3_WINDOW_REGISTERS, Q3_WINDOW1_SIZE, BoardTable());
        // Offsets outside the table still accept a write and read as 0. That is how engine 1's
        // registers look on a one-engine model.
        registers_->AnswerUnlisted(true);
        // Binding has to wait until the window exists, since the table with the transfer engines'
        // registers was built before it.
        for (unsigned e = 0; e < model_.engines; ++e)
            engines_[e].transfer->Bind(registers_);
    }
    if (resources.bars > Q3_WINDOW_DATA) {
        std::vector<Register> ports;
        for (unsigned e = 0; e < model_.engines; ++e)
            for (Register& r : engines_[e].transfer->DataPortTable()) {
                // Each engine lists its data port from its own start, so engine 1's entries move
                // up by one stride to keep clear of engine 0's.
                r.offset += e * Q3_DATA_PORT_STRIDE;
                ports.push_back(std::move(r));
            }
        data_ = &AddMemoryBar(Q3_WINDOW_DATA, Q3_WINDOW2_SIZE, std::move(ports));
        data_->AnswerUnlisted(true);
    }
    mailbox_.Wire(
        registers_,
        [this](std::int64_t delay, std::function<void()> action) {
            // The event's id goes back to the mailbox, which hands it to the cancel callback below
            // when it drops a transaction.
            return ScheduleAfter(delay, "local-bus answer", std::move(action));
        },
        [this](std::uint64_t id) { CancelEvent(id); },
        [this](std::uint32_t word) {
            // An empty optional means no answer comes at all, which differs from an answer of 0. A
            // PSoC held for programming gives the first; a word the board has nothing for gives
            // the second.
            return word == Q3_LOCAL_BUS_PSOC_ID ? PsocId() : std::optional<std::uint16_t> { 0 };
        },
        [this] { Recompute(); });
    // Firmware left memory decoding and bus mastering on, as the boards' BIOS does.
    WriteConfig(
        kernel::PCI_CFG_COMMAND, 2, kernel::PCI_COMMAND_MEMORY_SPACE | kernel::PCI_COMMAND_BUS_MASTER);
    // The FPGA starts blank while the new register window starts online; this first comparison
    // takes the window offline until a bitstream is loaded.
    RunLocked([this] { FpgaChanged(); });
}

Q3Board::~Q3Board() = default;

// ---- window 0: the bridge's register block ---------------------------------------------

void Q3Board::WireBridge()
{
    // The pins are applied before the data line is sampled, so the bridge sees the level that
    // results from this very change.
    bridgeModel_.SetPins(0, [this](bool select, bool clock, bool dataIn) {
        eeprom_.SetPins(select, clock, dataIn);
        return eeprom_.DataOut();
    });
    bridgeModel_.SetDoneSource([this] { return fpga_.Done(); });
    bridgeModel_.SetDoneOnControl(true);
    // The line follows the stored engine status and not the causes themselves, so Recompute must
    // refresh the status before it asks the bridge for the line.
    bridgeModel_.SetBoardLine([this] {
        for (const Engine& engine : engines_)
            if (engine.status != 0)
                return true;
        return false;
    });
    // Control bit 30's rise resets the board: the logic is blank and listens for a
    // bitstream, and the bridge's reset clears the interrupt line byte.
    bridgeModel_.SetResetHook([this] {
        // Program comes first because FpgaChanged compares the FPGA's done state with the window;
        // called earlier it would see no change and leave the old logic running.
        fpga_.Program();
        WriteOwnConfigLocked(kernel::PCI_CFG_INTERRUPT_LINE, 1, 0);
        FpgaChanged();
    });
    bridgeModel_.SetEventsChanged([this] { Recompute(); });
    bridgeModel_.SetSchedule([this](std::int64_t delay, std::function<void()> action) {
        // A step of the walk can raise a DMA event in the bridge, so the interrupt level is worked
        // out again after each one.
        ScheduleAfter(delay, "bridge walk", [this, action = std::move(action)] {
            action();
            Recompute();
        });
    });
    for (unsigned e = 0; e < model_.engines; ++e)
        WireChain(e);
}

// Gives the bridge the three pieces of a walk: read fetches a descriptor from the engine's memory,
// decode turns its four words into fields, and move copies the data to the host.
void Q3Board::WireChain(unsigned engine)
{
    // Bridge DMA channel k walks engine k's descriptors in its descriptor memory: {host
    // address, board tag, length and flags, next | 8}; a link of base | 0xC ends the list.
    simchips::BusBridgeModel::ChainHooks hooks;
    hooks.read = [this, engine](std::uint32_t pointer, std::uint32_t* words) {
        pointer &= ~0xFu; // the direction register's flags
        // The lower bound is tested first because the subtraction is unsigned: a pointer below the
        // base would otherwise wrap to a huge value. A pointer just past the last slot is refused
        // too.
        if (pointer < Q3_DESCRIPTOR_BASE[engine]
            || pointer - Q3_DESCRIPTOR_BASE[engine] >= Q3_DESCRIPTOR_SLOTS * Q3_DESCRIPTOR_BYTES)
            return false;
        for (unsigned w = 0; w < 4; ++w)
            words[w] = ReadMemory(engine, pointer + 4 * w);
        return true;
    };
    hooks.decode = [](const std::uint32_t* words) {
        simchips::BusBridgeModel::Descriptor d;
        d.bus = words[0];
        d.board = words[1];
        // The low 24 bits are the length and the rest is dropped as flags: 0x80002000 gives
        // 0x2000, or 8192, which the cap brings down to 4096.
        d.length = std::min<std::uint32_t>(words[2] & 0xFFFFFF, kMostMoved);
        d.toHost = true;
        // Both bits must be set to end the list. A link of base | 8 gives 8 under the mask and the
        // walk goes on; base | 0xC gives 0xC and stops it, with a notification.
        d.last = (words[3] & 0xC) == 0xC;
        d.notify = d.last;
        d.next = words[3] & ~0xFu;
        return d;
    };
    hooks.move = [this, engine](unsigned, const simchips::BusBridgeModel::Descriptor& d) {
        std::vector<std::uint8_t> bytes(d.length, 0);
        // Whole words are copied, lowest byte first. A tail shorter than a word stays zero: a
        // length of 18 reads four words and sends two zero bytes after them.
        for (std::uint32_t at = 0; at + 4 <= d.length; at += 4) {
            const std::uint32_t word = ReadMemory(engine, d.board + at);
            for (unsigned b = 0; b < 4; ++b)
                bytes[at + b] = static_cast<std::uint8_t>(word >> (8 * b));
        }
        // An empty descriptor succeeds without touching the host; otherwise the result of the DMA
        // write is the result of the move.
        return d.length == 0 || DmaWrite(d.bus, bytes.data(), bytes.size());
    };
    bridgeModel_.SetChain(engine, std::move(hooks));
}

// ---- window 1: the board register window ----------------------------------------------

std::vector<Register> Q3Board::BoardTable()
{
    // The mailbox status resets to ready, so a freshly configured board that is armed reports the
    // mailbox cause at once, before a word has been sent.
    std::vector<Register> table = {
        { "ONEWIRE", Q3_REG_ONEWIRE, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell },
        { "CONTROL", Q3_REG_CONTROL, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell },
        { "MAILBOX_STATUS", Q3_REG_MAILBOX_STATUS, 4, Q3_MAILBOX_READY, 0, Behaviour::ReadOnly },
        { "MAILBOX_DATA", Q3_REG_MAILBOX_DATA, 4, 0, 0, Behaviour::ReadOnly },
        { "IMAGE_START", Q3_REG_IMAGE_START, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell },
        { "IMAGE_DONE", Q3_REG_IMAGE_DONE, 4, 0, 0, Behaviour::ReadOnly },
        { "CONFIG_DATA", Q3_REG_CONFIG_DATA, 4, 0, 0xFF, Behaviour::Doorbell },
    };
    // The hooks are attached before the engines' registers are appended, so this switch meets the
    // board-wide registers alone.
    for (Register& r : table) {
        switch (r.offset) {
        case Q3_REG_ONEWIRE:
            rom_.AttachLine(r);
            break;
        case Q3_REG_CONTROL:
            r.onWrite = [this](std::uint32_t written, std::uint32_t) { OnBoardControl(written); };
            // Reading does not return the last control word: it shows the level the PSoC drives on
            // its data pin, which a programmer samples between pin writes.
            r.onRead = [this](std::uint32_t) { return psoc_.DataLevel() ? Q3_ISSP_SDATA_IN : 0u; };
            break;
        case Q3_REG_MAILBOX_STATUS:
            // Read-only here means the written value is not stored. The hook still receives it,
            // and the mailbox takes a write of ready as the order to drop a transaction under way.
            r.onWrite = [this](std::uint32_t written, std::uint32_t) { mailbox_.OnStatusWrite(written); };
            break;
        case Q3_REG_MAILBOX_DATA:
            r.onWrite = [this](std::uint32_t written, std::uint32_t) { mailbox_.OnDataWrite(written); };
            break;
        case Q3_REG_IMAGE_START:
            r.onWrite = [this](std::uint32_t written, std::uint32_t) { OnImageStart(written); };
            break;
        case Q3_REG_CONFIG_DATA:
            r.onWrite = [this](std::uint32_t written, std::uint32_t) {
                // The check after each byte lets the window go live within the write that
                // completes the bitstream, so the next access already reaches the new logic.
                fpga_.WriteByte(static_cast<std::uint8_t>(written));
                FpgaChanged();
            };
            break;
        default:
            break;
        }
    }
    // Engines the model lacks get no entries; their offsets are then answered as unlisted ones.
    for (unsigned e = 0; e < model_.engines; ++e)
        AddEngineRegisters(e, table);
    return table;
}

void Q3Board::AddEngineRegisters(unsigned e, std::vector<Register>& table)
{
    const EngineNames& n = kNames[e];
    const auto at = [e](std::uint64_t offset) { return EngineRegister(e, offset); };
    // Makes a write hook that does nothing but note offset and value. The offset is captured by
    // value because the hook outlives this call.
    const auto log = [this, e](std::uint64_t offset) {
        return [this, e, offset](std::uint32_t written, std::uint32_t) {
            engines_[e].writes.push_back({ offset, written });
        };
    };

    Register control { n.control, at(Q3_REG_INT_STATUS), 4, 0, 0xFFFFFFFF, Behaviour::Doorbell };
    control.onWrite = [this, e](std::uint32_t written, std::uint32_t) { OnControl(e, written); };
    // Engine 0 has one offset for two jobs: a write is a control word, a read gives the interrupt
    // status. The other engine reads its status at a separate offset, added below.
    if (e == 0)
        control.onRead = [this](std::uint32_t) { return engines_[0].status; };
    table.push_back(std::move(control));
    if (e != 0) {
        Register status { n.status, StatusOffset(e), 4, 0, 0, Behaviour::ReadOnly };
        status.onRead = [this, e](std::uint32_t) { return engines_[e].status; };
        table.push_back(std::move(status));
    }
    table.push_back({ n.enable, at(Q3_REG_INT_ENABLE), 4, 0, 0xFFFFFFFF, Behaviour::Plain });
    table.push_back({ n.firstEven, at(Q3_REG_FIRST_DESCRIPTOR), 4, 0, Q3_DESCRIPTOR_ADDRESS_MASK });
    table.push_back(
        { n.firstOdd, at(Q3_REG_FIRST_DESCRIPTOR) + Q3_CHANNEL_STRIDE, 4, 0, Q3_DESCRIPTOR_ADDRESS_MASK });
    table.push_back({ n.base, at(Q3_REG_DESCRIPTOR_BASE), 4, 0, 0xFFFFFFFF, Behaviour::Plain });
    // The block starts out done, so a driver that polls before its first word does not wait.
    table.push_back({ n.blockStatus, at(Q3_REG_BLOCK_STATUS), 4, Q3_BLOCK_DONE, 0, Behaviour::ReadOnly });
    Register fifo { n.blockFifo, at(Q3_REG_BLOCK_FIFO), 4, 0, 0xFFFFFFFF, Behaviour::Doorbell };
    fifo.onWrite = [this, e](std::uint32_t written, std::uint32_t) { OnBlockWord(e, written); };
    table.push_back(std::move(fifo));
    Register channelControl { n.channelControl, at(Q3_REG_CHANNEL_CONTROL), 4, 0, 0xFFFFFFFF,
        Behaviour::Doorbell };
    channelControl.onWrite = log(at(Q3_REG_CHANNEL_CONTROL));
    table.push_back(std::move(channelControl));
    table.push_back({ n.auxEven, at(Q3_REG_CHANNEL_AUX), 4, 0, 0xFFFFFFFF, Behaviour::Plain });
    table.push_back(
        { n.auxOdd, at(Q3_REG_CHANNEL_AUX) + Q3_CHANNEL_STRIDE, 4, 0, 0xFFFFFFFF, Behaviour::Plain });
    Register scratch { n.scratch, at(Q3_REG_SCRATCH), 4, 0, 0xFFFFFFFF, Behaviour::Plain };
    // Stuck bits are mixed in on reading and the stored value stays as written: with 0x10 stuck,
    // writing 0x1 reads back 0x11, and clearing the knob gives 0x1 again.
    scratch.onRead = [this](std::uint32_t stored) { return stored | scratchStuck_; };
    table.push_back(std::move(scratch));
    // The two reset registers behave alike and differ in the status cause they acknowledge, so one
    // hook serves both with its own copies of offset and cause.
    for (const auto& [name, offset, cause] : { std::tuple { n.resetB, Q3_REG_RESET_B, Q3_INT_STATUS_B },
             { n.resetA, Q3_REG_RESET_A, Q3_INT_STATUS_A } }) {
        Register reset { name, at(offset), 4, 0, 0xFFFFFFFF, Behaviour::Doorbell };
        reset.onWrite = [this, e, offset = at(offset), cause = cause](std::uint32_t written, std::uint32_t) {
            engines_[e].writes.push_back({ offset, written });
            // Acknowledging depends on this bit alone. Other words, such as the first one of a
            // reset sequence, are logged and leave the cause standing.
            if (written & Q3_RESET_ACK)
                engines_[e].causes &= ~cause;
        };
        table.push_back(std::move(reset));
    }
    // The cause goes away when the last event bit is cleared: with 0x06 pending, writing 0x02
    // leaves 0x04 and the channel still interrupts.
    table.push_back({ n.eventsEven, at(Q3_REG_CHANNEL_EVENTS), 4, 0, 0xFF, Behaviour::WriteOneToClear });
    table.push_back({ n.eventsOdd, at(Q3_REG_CHANNEL_EVENTS) + Q3_CHANNEL_STRIDE, 4, 0, 0xFF,
        Behaviour::WriteOneToClear });
    for (const auto& [name, offset] : { std::pair { n.startEven, at(Q3_REG_PROGRAM_START) },
             { n.startOdd, at(Q3_REG_PROGRAM_START) + Q3_CHANNEL_STRIDE } }) {
        Register start { name, offset, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell };
        start.onWrite = log(offset);
        table.push_back(std::move(start));
    }
    for (Register& r : engines_[e].transfer->RegisterTable())
        table.push_back(std::move(r));
}

// Logs each control word, then acts on the reset word alone. The comparison is for the whole word,
// so a value that merely contains the reset bits does nothing more than get logged.
void Q3Board::OnControl(unsigned e, std::uint32_t written)
{
    engines_[e].controls.push_back(written);
    if (written == Q3_CONTROL_RESET) {
        // The engine's logic starts over: its causes, its channels' events and a
        // transfer under way go.
        Engine& engine = engines_[e];
        engine.causes = 0;
        // Channel events live in the registers and not in causes, so they are cleared separately;
        // left set, they would bring the channel bits back at the next Recompute.
        registers_->SetValue(EngineRegister(e, Q3_REG_CHANNEL_EVENTS), 0);
        registers_->SetValue(EngineRegister(e, Q3_REG_CHANNEL_EVENTS) + Q3_CHANNEL_STRIDE, 0);
        engine.transfer->Reset();
    }
}

// One register serves the mailbox, the PSoC's run state and its programming pins. Where a word
// carries opposite bits the later test wins: arm with acknowledge ends disarmed, program with run
// ends running.
void Q3Board::OnBoardControl(std::uint32_t written)
{
    if (written & Q3_MAILBOX_ARM)
        mailboxArmed_ = true;
    if (written & Q3_MAILBOX_ACK)
        mailboxArmed_ = false;
    if (written & Q3_PSOC_PROGRAM)
        psocRunning_ = false;
    if (written & Q3_PSOC_RUN)
        psocRunning_ = true;
    // Words without a pin bit, such as a plain mailbox arm, do not reach the PSoC and so cannot
    // disturb its programming sequence.
    const std::uint32_t pins = written & Q3_ISSP_PINS;
    if (pins != 0)
        psoc_.WritePins(pins);
}

// Gives no id while the PSoC is held or when its flash yields none; the mailbox then leaves the
// query unanswered. The id is cut to 16 bits: 0x12342A17 gives 0x2A17.
std::optional<std::uint16_t> Q3Board::PsocId() const
{
    if (!psocRunning_)
        return std::nullopt;
    const std::optional<std::uint32_t> id = psoc_.FirmwareId();
    if (!id)
        return std::nullopt;
    return static_cast<std::uint16_t>(*id);
}

// Each word clears done and restarts the wait, so done comes 20,000 ns after the last word: words
// at 0 and 5,000 ns give done at 25,000 ns.
void Q3Board::OnBlockWord(unsigned e, std::uint32_t word)
{
    Engine& engine = engines_[e];
    engine.blockWords.push_back(word);
    const std::uint64_t status = EngineRegister(e, Q3_REG_BLOCK_STATUS);
    registers_->ClearBits(status, Q3_BLOCK_DONE);
    // Without the cancel, the event of the previous word would report done too early for this one.
    if (engine.blockEvent)
        CancelEvent(*engine.blockEvent);
    engine.blockEvent.reset();
    if (blockNeverDone_)
        return;
    engine.blockEvent = ScheduleAfter(kBlockNs, "register-write block done", [this, e, status] {
        // The id is forgotten once the event has fired, so a later word or reset does not try to
        // cancel a spent event.
        engines_[e].blockEvent.reset();
        registers_->SetBits(status, Q3_BLOCK_DONE);
    });
}

// Each start clears done and drops the wait of the one before it. A value of 0 stops there: it is
// logged, and no done follows until a nonzero start.
void Q3Board::OnImageStart(std::uint32_t value)
{
    imageStarts_.push_back(value);
    registers_->SetValue(Q3_REG_IMAGE_DONE, 0);
    if (imageEvent_)
        CancelEvent(*imageEvent_);
    imageEvent_.reset();
    if (imageSilent_ || value == 0)
        return;
    imageEvent_ = ScheduleAfter(kImageNs, "board-memory image done", [this] {
        imageEvent_.reset();
        registers_->SetValue(Q3_REG_IMAGE_DONE, Q3_IMAGE_DONE);
    });
}

// Stops what ran inside the FPGA: pending events, transfers, bridge walks, causes and the mailbox.
// The logs, the stored board memory and the PSoC's run state are not touched here. It does not
// update the interrupt line; that is left to Recompute.
void Q3Board::ResetLogic()
{
    for (unsigned e = 0; e < model_.engines; ++e) {
        Engine& engine = engines_[e];
        engine.transfer->Reset();
        engine.causes = 0;
        engine.status = 0;
        if (engine.blockEvent) {
            CancelEvent(*engine.blockEvent);
            engine.blockEvent.reset();
        }
        bridgeModel_.StopWalk(e);
    }
    if (imageEvent_) {
        CancelEvent(*imageEvent_);
        imageEvent_.reset();
    }
    mailbox_.Reset();
    mailboxArmed_ = false;
}

void Q3Board::FpgaChanged()
{
    if (registers_ == nullptr)
        return;
    const bool live = fpga_.Done();
    // Acts on a change alone. The configuration port calls this after each byte, and a repeated
    // call must not reset a live window or stop its work again.
    if (live == !registers_->Offline())
        return;
    if (live) {
        // Registers return to their reset values before the window goes online, so a new design
        // does not show values left by the one before.
        registers_->ResetRegisters();
        registers_->SetOffline(false);
    } else {
        // A blank FPGA answers nothing but its configuration port, and what ran in it
        // stops.
        registers_->SetOffline(true, 0, { Q3_REG_CONFIG_DATA });
        ResetLogic();
    }
}

// Rebuilds each engine's status from nothing: latched causes stay until acknowledged, while
// channel events, the transfer engine and the mailbox count for as long as their source is up.
// Call it after a change to one of these inputs.
void Q3Board::Recompute()
{
    if (registers_ != nullptr && !registers_->Offline()) {
        for (unsigned e = 0; e < model_.engines; ++e) {
            Engine& engine = engines_[e];
            std::uint32_t status = engine.causes;
            const std::uint64_t events = EngineRegister(e, Q3_REG_CHANNEL_EVENTS);
            if (registers_->Value(events) & 0xFF)
                status |= Q3_INT_EVEN_CHANNEL;
            if (registers_->Value(events + Q3_CHANNEL_STRIDE) & 0xFF)
                status |= Q3_INT_ODD_CHANNEL;
            if (engine.transfer->InterruptAsserted())
                status |= Q3_INT_TRANSFER;
            // The mailbox belongs to engine 0's status, and its ready shows just while armed; the
            // acknowledge disarms it, so the cause drops though the mailbox stays ready.
            if (e == 0 && mailboxArmed_ && mailbox_.Ready())
                status |= Q3_INT_MAILBOX;
            engine.status = status;
        }
    } else {
        // With no live logic there is nothing to interrupt, but the bridge may have causes of its
        // own, so the line below is still worked out.
        for (Engine& engine : engines_)
            engine.status = 0;
    }
    // This must come last: the bridge's answer draws on the engine status stored just above.
    SetInterruptLevel(bridgeModel_.LineAsserted());
}

bool Q3Board::WriteMemory(unsigned e, std::uint32_t address, std::uint32_t word)
{
    if (address % 4 != 0)
        return false;
    // Looking up a missing page creates it empty; it is then filled with zeros, so the bytes
    // around the written word read as 0.
    std::vector<std::uint8_t>& page = engines_[e].memory[address / kPageBytes];
    if (page.empty())
        page.assign(kPageBytes, 0);
    // Bytes are stored lowest first. The alignment check keeps the word inside its page, as the
    // highest possible offset is 4092.
    for (unsigned b = 0; b < 4; ++b)
        page[address % kPageBytes + b] = static_cast<std::uint8_t>(word >> (8 * b));
    return true;
}

// Looks pages up without creating them. Memory not yet written and misaligned addresses both read
// as 0, so a caller cannot tell them from a stored 0.
std::uint32_t Q3Board::ReadMemory(unsigned e, std::uint32_t address) const
{
    const auto& memory = engines_[e].memory;
    auto it = memory.find(address / kPageBytes);
    if (it == memory.end() || address % 4 != 0)
        return 0;
    std::uint32_t word = 0;
    for (unsigned b = 0; b < 4; ++b)
        word |= static_cast<std::uint32_t>(it->second[address % kPageBytes + b]) << (8 * b);
    return word;
}

// Acts on D3 alone. Returning to a higher power state does not bring the logic back: the bitstream
// has to be loaded again.
void Q3Board::OnPowerState(int deviceState)
{
    if (deviceState == 3) {
        // Power is cut: the FPGA loses its configuration.
        fpga_.Blank();
        FpgaChanged();
        // Going blank clears the status but does not lower the line by itself, hence this call.
        Recompute();
    }
}

// ---- knobs and looks ---------------------------------------------------------------------

void Q3Board::WithEeprom(const std::function<void(simchips::SerialEeprom&)>& use)
{
    RunLocked([&] { use(eeprom_); });
}

void Q3Board::WithRom(const std::function<void(simchips::OneWireRom&)>& use)
{
    RunLocked([&] { use(rom_); });
}

void Q3Board::WithFpga(const std::function<void(simchips::FpgaConfigPort&)>& use)
{
    RunLocked([&] {
        // The callback may change whether the FPGA is done, so the window and the interrupt line
        // are brought in step before the lock is given up.
        use(fpga_);
        FpgaChanged();
        Recompute();
    });
}

void Q3Board::WithBridge(const std::function<void(simchips::BusBridgeModel&)>& use)
{
    RunLocked([&] {
        use(bridgeModel_);
        Recompute();
    });
}

void Q3Board::WithPsoc(const std::function<void(simchips::PsocIssp&)>& use)
{
    // No Recompute is needed: the PSoC is not an interrupt source itself, and its state shows when
    // the control register is read or its id is asked for.
    RunLocked([&] { use(psoc_); });
}

bool Q3Board::FpgaConfigured()
{
    bool done = false;
    RunLocked([&] { done = fpga_.Done(); });
    return done;
}

unsigned Q3Board::Configurations()
{
    unsigned count = 0;
    RunLocked([&] { count = fpga_.Configurations(); });
    return count;
}

void Q3Board::SetPsocId(std::uint32_t id)
{
    RunLocked([&] {
        // Builds a zeroed image just long enough to hold the id and puts the id at its offset,
        // lowest byte first: 0x2A17 becomes 17 2A 00 00.
        std::vector<std::uint8_t> firmware(simchips::PsocIssp::kFirmwareIdOffset + 4, 0);
        for (unsigned b = 0; b < 4; ++b)
            firmware[simchips::PsocIssp::kFirmwareIdOffset + b] = static_cast<std::uint8_t>(id >> (8 * b));
        psoc_.SetFlash(firmware);
    });
}

bool Q3Board::PsocRunning()
{
    bool running = false;
    RunLocked([&] { running = psocRunning_; });
    return running;
}

void Q3Board::SetLocalBusWord(std::uint32_t word, std::uint16_t value)
{
    RunLocked([&] { mailbox_.SetWord(word, value); });
}

void Q3Board::SetMailboxSilent(bool on)
{
    RunLocked([&] { mailbox_.SetSilent(on); });
}

std::vector<std::uint32_t> Q3Board::LocalBusWords()
{
    std::vector<std::uint32_t> words;
    RunLocked([&] { words = mailbox_.Carried(); });
    return words;
}

void Q3Board::SetScratchStuckBits(std::uint32_t bits)
{
    // The bits apply to the scratch registers of both engines and last across resets of the logic,
    // until set again.
    RunLocked([&] { scratchStuck_ = bits; });
}

void Q3Board::HoldEngine(unsigned engine, bool on)
{
    // An engine number the model lacks is ignored. Letting go of a held engine allows a block that
    // was waiting to finish after its usual time.
    RunLocked([&] {
        if (engine < model_.engines)
            engines_[engine].transfer->Hold(on);
        Recompute();
    });
}

std::vector<simchips::BlockWriteEngine::Block> Q3Board::EngineBlocks(unsigned engine)
{
    std::vector<simchips::BlockWriteEngine::Block> blocks;
    RunLocked([&] {
        if (engine < model_.engines)
            blocks = engines_[engine].transfer->Blocks();
    });
    return blocks;
}

std::size_t Q3Board::EngineStray(unsigned engine)
{
    std::size_t stray = 0;
    RunLocked([&] {
        if (engine < model_.engines)
            stray = engines_[engine].transfer->Stray();
    });
    return stray;
}

// Returns 0 for an engine the model lacks, the same as for memory not yet written.
std::uint32_t Q3Board::MemoryWord(unsigned engine, std::uint32_t address)
{
    std::uint32_t word = 0;
    RunLocked([&] {
        if (engine < model_.engines)
            word = ReadMemory(engine, address);
    });
    return word;
}

std::vector<std::uint32_t> Q3Board::BlockWords(unsigned block)
{
    std::vector<std::uint32_t> words;
    RunLocked([&] {
        if (block < model_.engines)
            words = engines_[block].blockWords;
    });
    return words;
}

void Q3Board::SetBlockNeverDone(bool on)
{
    // Takes effect from the next word on; a done event already scheduled still fires.
    RunLocked([&] { blockNeverDone_ = on; });
}

std::vector<std::uint32_t> Q3Board::ImageStarts()
{
    std::vector<std::uint32_t> starts;
    RunLocked([&] { starts = imageStarts_; });
    return starts;
}

void Q3Board::SetImageSilent(bool on)
{
    // Read when an image is started, so a start already under way still reports done.
    RunLocked([&] { imageSilent_ = on; });
}

// Adds events to those already pending. Channels run over both engines, so channel 2 is engine 1's
// even one; a blank FPGA or a channel the model lacks makes this do nothing.
void Q3Board::RaiseChannelEvents(unsigned channel, std::uint8_t bits)
{
    RunLocked([&] {
        if (registers_ == nullptr || registers_->Offline() || channel >= 2 * model_.engines)
            return;
        registers_->SetBits(ChannelRegister(channel, Q3_REG_CHANNEL_EVENTS), bits);
        Recompute();
    });
}

void Q3Board::CompleteProgram(unsigned channel)
{
    RunLocked([&] {
        if (registers_ == nullptr || registers_->Offline() || channel >= 2 * model_.engines)
            return;
        const unsigned engine = channel / 2;
        // The enable register is shared by the engine's two channels, so just this channel's field
        // is cleared and its neighbour stays enabled.
        registers_->ClearBits(
            EngineRegister(engine, Q3_REG_INT_ENABLE), Q3_ENABLE_ON << Q3_ENABLE_SHIFT[channel]);
        bridgeModel_.RaiseDmaEvents(engine == 0 ? regblock::RB_INT_DMA0_DONE : regblock::RB_INT_DMA1_DONE);
        Recompute();
    });
}

void Q3Board::RaiseStatusA(unsigned engine)
{
    RunLocked([&] {
        if (registers_ == nullptr || registers_->Offline() || engine >= model_.engines)
            return;
        // The cause is latched and stays until RESET_A is written with the acknowledge bit, the
        // engine gets its reset word or the logic is blanked.
        engines_[engine].causes |= Q3_INT_STATUS_A;
        Recompute();
    });
}

void Q3Board::RaiseStatusB(unsigned engine)
{
    RunLocked([&] {
        if (registers_ == nullptr || registers_->Offline() || engine >= model_.engines)
            return;
        engines_[engine].causes |= Q3_INT_STATUS_B;
        Recompute();
    });
}

void Q3Board::RaiseUart(unsigned port)
{
    RunLocked([&] {
        if (registers_ == nullptr || registers_->Offline() || port / 2 >= model_.engines)
            return;
        // Ports pair up like channels: port 3 is engine 3 / 2 = 1 and, being odd, sets the odd
        // UART cause.
        engines_[port / 2].causes |= port % 2 == 0 ? Q3_INT_UART_EVEN : Q3_INT_UART_ODD;
        Recompute();
    });
}

// Stands in for the UART dropping its request, since no register hook here clears a UART cause on
// its own. It needs no live window because it touches nothing but the latched causes.
void Q3Board::ClearUart(unsigned port)
{
    RunLocked([&] {
        if (port / 2 >= model_.engines)
            return;
        engines_[port / 2].causes &= ~(port % 2 == 0 ? Q3_INT_UART_EVEN : Q3_INT_UART_ODD);
        Recompute();
    });
}

// Looks at the status last worked out without going through the register window, so it also works
// while the window is offline and then gives 0.
std::uint32_t Q3Board::InterruptStatus(unsigned engine)
{
    std::uint32_t status = 0;
    RunLocked([&] {
        if (engine < model_.engines)
            status = engines_[engine].status;
    });
    return status;
}

std::vector<std::uint32_t> Q3Board::ControlWrites(unsigned engine)
{
    std::vector<std::uint32_t> writes;
    RunLocked([&] {
        if (engine < model_.engines)
            writes = engines_[engine].controls;
    });
    return writes;
}

// Holds the writes to channel control, program start and the two reset registers in the order they
// came, with offsets as seen in the window. Control words are kept apart, in ControlWrites.
std::vector<Q3Board::Write> Q3Board::EngineWrites(unsigned engine)
{
    std::vector<Write> writes;
    RunLocked([&] {
        if (engine < model_.engines)
            writes = engines_[engine].writes;
    });
    return writes;
}

} // namespace simq3
