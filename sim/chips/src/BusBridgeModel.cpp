/*
 * Models a bus bridge chip in two register layouts, chosen by kind_. Table() builds the registers,
 * whose handlers turn writes into pin levels, configuration lines, interrupt acknowledgements and
 * DMA starts, and put reads together from the model's current state. DMA runs one record per
 * scheduled event, either as a fetch that hands pages to a sink or as a descriptor walk driven by
 * hooks. Each queued event carries the generation it was started under, and stopping raises that
 * number, so an event left over from an earlier run does nothing when it fires. The two DMA done
 * events collect in events_, which the interrupt registers show and acknowledge.
 */
#include "simchips/BusBridgeModel.h"

#include <chips/BusBridgeRegisters.h>

#include <cstdio>

namespace simchips {

using namespace pcibridge;
using namespace regblock;

BusBridgeModel::BusBridgeModel(Kind kind)
    : kind_(kind)
{
}

// The schedule given here also drives the descriptor walks: StartWalk gives up without it, so
// chains need this call even when no fetch is used.
void BusBridgeModel::SetFetch(HostRead read, FetchSink sink, Schedule schedule)
{
    hostRead_ = std::move(read);
    fetchSink_ = std::move(sink);
    schedule_ = std::move(schedule);
}

void BusBridgeModel::StartFetch(std::uint32_t chain)
{
    // Must come before the generation is read below: it raises the number, so an event still
    // queued for an earlier chain no longer matches. It also leaves fetching_ false if a hook is
    // unset and the start is dropped.
    StopFetch();
    if (!hostRead_ || !fetchSink_ || !schedule_)
        return;
    fetching_ = true;
    const std::uint64_t generation = fetchGeneration_;
    schedule_(kFetchRecordNs, [this, generation, chain] { FetchRecord(generation, chain, 0); });
}

void BusBridgeModel::StopFetch()
{
    // A queued event is not withdrawn. It still fires, finds a different generation in FetchRecord
    // and returns.
    ++fetchGeneration_;
    fetching_ = false;
}

// Leaves the generation alone, because nothing is queued here: FetchRecord schedules the next
// record only as its last step, after every check that can end up in this method.
void BusBridgeModel::FetchFault(const char* what, std::uint32_t record)
{
    std::fprintf(stderr, "bus bridge: DMA channel 1 stopped at the record at 0x%x: %s\n", record, what);
    ++fetchFaults_;
    fetching_ = false;
}

// Handles one five-word record: words 0 and 4 are the low and high halves of the page's bus
// address, word 2 its length, and word 3 holds the flags with the next record's address. The
// record after it runs as a new event, so a stop can take effect between any two records.
void BusBridgeModel::FetchRecord(std::uint64_t generation, std::uint32_t record, std::uint32_t count)
{
    if (generation != fetchGeneration_)
        return; // reset, or started again, meanwhile
    std::uint32_t words[5];
    if (!hostRead_(record, words, sizeof words))
        return FetchFault("the record could not be read", record);
    const std::uint32_t length = words[2];
    // Checked before the resize, so a bad length in host memory can't make the buffer larger than
    // a page.
    if (length > kFetchPageBytes)
        return FetchFault("a record longer than a page", record);
    page_.resize(length);
    // The cast comes first so that the shift is done in 64 bits. With words[4] = 0x1 and words[0]
    // = 0x1000 the address is 0x100001000.
    const std::uint64_t bus = static_cast<std::uint64_t>(words[4]) << 32 | words[0];
    // A record of length zero skips the read, yet it still reaches the sink and still counts as a
    // link of the chain.
    if (length > 0 && !hostRead_(bus, page_.data(), length))
        return FetchFault("the page could not be read", record);
    fetchSink_(page_.data(), length);
    // Bit 1 marks the last record. It is tested before bit 0, so an ending record needs no valid
    // next address.
    if (words[3] & 0x2) {
        fetching_ = false;
        ++fetchesDone_;
        return;
    }
    // Records of one chain never outnumber the pages a board's descriptors can fill.
    if (!(words[3] & 0x1) || count + 1 >= (1u << 20))
        return FetchFault("a record with no next one", record);
    // Bits 0 and 1 are flags, so 0x2001 leads to the record at 0x2000.
    const std::uint32_t next = words[3] & ~0x3u;
    schedule_(kFetchRecordNs, [this, generation, next, count] { FetchRecord(generation, next, count + 1); });
}

// The register holds one command byte per channel, channel 0 in the lowest. Within a byte the
// acknowledge is handled before the start, so a single write can drop the old done event and begin
// a new run. Clear wins over start when both are set.
void BusBridgeModel::OnCommand(std::uint32_t written)
{
    static constexpr std::uint32_t kDone[2] = { RB_INT_DMA0_DONE, RB_INT_DMA1_DONE };
    for (unsigned c = 0; c < 2; ++c) {
        const std::uint32_t byte = (written >> (8 * c)) & 0xFF;
        if (byte & RB_DMA_CMD_ACK)
            events_ &= ~kDone[c];
        // A channel with chain hooks walks descriptors. Without them channel 1 falls back to the
        // plain fetch, and a start on channel 0 does nothing.
        if (walks_[c].wired) {
            if (byte & RB_DMA_CMD_CLEAR)
                StopWalk(c);
            else if ((byte & RB_DMA_CMD_START) == RB_DMA_CMD_START)
                StartWalk(c);
        } else if (c == 1) {
            if (byte & RB_DMA_CMD_CLEAR)
                StopFetch();
            else if ((byte & RB_DMA_CMD_START) == RB_DMA_CMD_START)
                StartFetch(dma1Direction_ & ~0xFu); // the low bits carry the direction
        }
    }
}

// Works the level out afresh on each call: the PCI enable gates everything, and each source also
// needs its own enable bit. Acknowledging a done event therefore lowers the line at once unless
// another source still holds it.
bool BusBridgeModel::LineAsserted() const
{
    if (kind_ != Kind::RegisterBlock || !(interruptEnables_ & RB_INT_PCI_ENABLE))
        return false;
    const bool board = (interruptEnables_ & RB_INT_BOARD_ENABLE) && boardLine_ && boardLine_();
    const bool dma0 = (interruptEnables_ & RB_INT_DMA0_ENABLE) && (events_ & RB_INT_DMA0_DONE);
    const bool dma1 = (interruptEnables_ & RB_INT_DMA1_ENABLE) && (events_ & RB_INT_DMA1_DONE);
    return board || dma0 || dma1;
}

// Only read and move are required for a wired channel. Without decode the default descriptor
// layout is used, and without endOfList the descriptor's own interrupt flag decides about the done
// event.
void BusBridgeModel::SetChain(unsigned channel, ChainHooks hooks)
{
    Walk& walk = walks_[channel & 1];
    // A step queued under the old hooks would otherwise go on with the new ones.
    StopWalk(channel);
    walk.hooks = std::move(hooks);
    walk.wired = walk.hooks.read && walk.hooks.move;
}

// The default descriptor layout. next keeps its flag bits, so anything that compares it as an
// address has to mask them, as WalkStep does.
BusBridgeModel::Descriptor BusBridgeModel::Decode(const std::uint32_t* words)
{
    Descriptor d;
    d.bus = words[0];
    d.board = words[1];
    d.length = words[2];
    d.next = words[3];
    d.toHost = words[3] & RB_DESC_TO_HOST;
    d.last = words[3] & RB_DESC_END;
    d.notify = words[3] & RB_DESC_INTERRUPT;
    return d;
}

void BusBridgeModel::StopWalk(unsigned channel)
{
    Walk& walk = walks_[channel & 1];
    ++walk.generation;
    walk.active = false;
    walk.parked = false;
}

void BusBridgeModel::StartWalk(unsigned channel)
{
    // Raises the generation before it is captured below, which turns a restart into a clean break
    // with any step still queued.
    StopWalk(channel);
    Walk& walk = walks_[channel];
    if (!schedule_)
        return;
    walk.active = true;
    const std::uint64_t generation = walk.generation;
    // Read now and not when the event fires, so a pointer register written in between affects the
    // next start and not this one.
    const std::uint32_t first = pointers_[channel];
    schedule_(
        kFetchRecordNs, [this, channel, generation, first] { WalkStep(channel, generation, first, 0); });
}

// Ends the walk without raising a done event, so a fault shows in the counter and on stderr but
// not as an interrupt.
void BusBridgeModel::WalkFault(unsigned channel, const char* what, std::uint32_t pointer)
{
    std::fprintf(
        stderr, "bus bridge: DMA channel %u stopped at the descriptor at 0x%x: %s\n", channel, pointer, what);
    ++walks_[channel].faults;
    walks_[channel].active = false;
}

// The bits are set before the callback runs, so a listener that asks LineAsserted from inside it
// sees the new event. With no bits nothing has changed and the listener is not called.
void BusBridgeModel::RaiseEvents(std::uint32_t bits)
{
    events_ |= bits;
    if (bits != 0 && eventsChanged_)
        eventsChanged_();
}

// Reads, decodes and moves one descriptor, then takes one of four ways out: finished, parked,
// fault or next step scheduled. The move comes before the end test, so the last descriptor's data
// is transferred before its done event is raised.
void BusBridgeModel::WalkStep(
    unsigned channel, std::uint64_t generation, std::uint32_t pointer, std::uint32_t count)
{
    Walk& walk = walks_[channel];
    if (generation != walk.generation)
        return; // stopped, or started again, meanwhile
    std::uint32_t words[RB_DESC_WORDS] = {};
    if (!walk.hooks.read(pointer, words))
        return WalkFault(channel, "the descriptor could not be read", pointer);
    const Descriptor d = walk.hooks.decode ? walk.hooks.decode(words) : Decode(words);
    if (!walk.hooks.move(channel, d))
        return WalkFault(channel, "the transfer was refused", pointer);
    if (d.last) {
        // The walk is closed before RaiseEvents calls out. A listener that restarts the channel
        // from there would otherwise have its new active flag cleared on return.
        walk.active = false;
        ++walk.done;
        const std::uint32_t done = channel == 0 ? RB_INT_DMA0_DONE : RB_INT_DMA1_DONE;
        // An endOfList hook replaces the default choice entirely and may return any event bits, or
        // none for a silent end.
        RaiseEvents(walk.hooks.endOfList ? walk.hooks.endOfList(channel, d) : d.notify ? done : 0u);
        return;
    }
    // A descriptor that links to itself would move the same bytes again and again:
    // nothing changes until the next start or abort, so the walk waits there. A
    // pointer's low bits are flags, not part of where it points.
    if ((d.next & ~RB_DESC_FLAGS) == (pointer & ~RB_DESC_FLAGS)) {
        // active stays set and nothing is queued, so the command register goes on showing the
        // channel as not done until a new start or a clear.
        walk.parked = true;
        return;
    }
    // A list never outnumbers the descriptors a board's memory holds.
    if (count + 1 >= (1u << 20))
        return WalkFault(channel, "a list with no end", pointer);
    // The flag bits travel along, so hooks.read gets the pointer as the descriptor held it.
    const std::uint32_t next = d.next;
    schedule_(kFetchRecordNs,
        [this, channel, generation, next, count] { WalkStep(channel, generation, next, count + 1); });
}

// Shows the chip all three line levels and returns its data out. With no chip attached the result
// is true, a line that idles high.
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
    // Set wins when both commands of a pair are given, and with neither the line keeps its level.
    // changed records real transitions only, so setting a line that is already high doesn't count.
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
    // The data-in commands are compared as whole patterns and not by any single bit, so a write
    // with part of a pattern leaves the line alone.
    if ((value & PB_PIN_DATA_IN_HIGH) == PB_PIN_DATA_IN_HIGH) {
        changed |= !p.dataIn;
        p.dataIn = true;
    } else if ((value & PB_PIN_DATA_IN_LOW) == PB_PIN_DATA_IN_LOW) {
        changed |= p.dataIn;
        p.dataIn = false;
    }
    // The chip is called at most once per write, after all three lines have their new levels, so
    // it never sees a half-applied state. A sample without a change still asks it, and p.sampled
    // moves only on a sample, so reads return the last latched bit.
    const bool out = changed || (value & PB_PIN_SAMPLE) ? Drive(port) : p.sampled;
    if (value & PB_PIN_SAMPLE)
        p.sampled = out;
}

// The handlers capture this, so the model must stay at the same address for as long as the
// returned registers are in use. Handlers given both arguments see the value as written first and
// the stored register value second.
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
            // Raising the start line takes the complete pulse pattern, while any release bit
            // lowers it. The pulse is tested first, so it wins if the two overlap.
            if ((value & PB_CTRL_CONFIG_START_PULSE) == PB_CTRL_CONFIG_START_PULSE)
                configStart_ = true;
            else if (value & PB_CTRL_CONFIG_START_RELEASE)
                configStart_ = false;
            if (configLines_)
                configLines_(configStart_, configEnd_);
            // The same word also carries the pin commands of port 0, so one write can move the
            // configuration lines and the serial pins together.
            PciPinWrite(0, value);
        };
        control.onRead = [this](std::uint32_t) {
            return (done_ && done_() ? PB_CTRL_FPGA_DONE : 0u) | (ports_[0].sampled ? PB_PIN_DATA_OUT : 0u);
        };
        table.push_back(std::move(control));
        Register interrupt { "PB_INTERRUPT", PB_REG_INTERRUPT, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell };
        interrupt.onWrite = [this](std::uint32_t value, std::uint32_t) {
            // The reset command must match the whole value. Otherwise the acknowledge field is
            // shifted down onto the event bits, so its bit n clears event bit n and leaves the
            // others pending.
            if (value == PB_INT_RESET)
                events_ = 0;
            else
                events_ &= ~((value >> PB_INT_ACK_SHIFT) & PB_INT_ACK_MASK);
        };
        // The board's line is sampled on each read and not kept in events_, so an acknowledge has
        // no effect on it: it shows until the board lets go.
        interrupt.onRead
            = [this](std::uint32_t) { return events_ | (boardLine_ && boardLine_() ? PB_INT_BOARD : 0u); };
        table.push_back(std::move(interrupt));
        Register version { "PB_VERSION", PB_REG_VERSION, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell };
        // Port 1 shares the version register: writes are pin commands, and reads add the sampled
        // data bit to the version.
        version.onWrite = [this](std::uint32_t value, std::uint32_t) { PciPinWrite(1, value); };
        version.onRead
            = [this](std::uint32_t) { return version_ | (ports_[1].sampled ? PB_PIN_DATA_OUT : 0u); };
        table.push_back(std::move(version));
        Register dmaControl { "PB_DMA_CONTROL", PB_REG_DMA_CONTROL };
        dmaControl.onWrite = [this](std::uint32_t value, std::uint32_t) {
            // Reset wins over start. The chain address is taken at this moment, so PB_DMA1_ADDRESS
            // has to be written first.
            if (value & PB_DMA1_RESET)
                StopFetch();
            else if (value & PB_DMA1_FROM_HOST)
                StartFetch(dma1Address_);
        };
        dmaControl.onRead = [this](std::uint32_t stored) {
            // The active bit always comes from fetching_, so a value the host stored there can't
            // show through.
            return (stored & ~PB_DMA1_ACTIVE) | (fetching_ ? PB_DMA1_ACTIVE : 0u);
        };
        table.push_back(std::move(dmaControl));
        Register dma1Address { "PB_DMA1_ADDRESS", PB_REG_DMA1_ADDRESS };
        dma1Address.onWrite = [this](std::uint32_t, std::uint32_t stored) { dma1Address_ = stored; };
        table.push_back(std::move(dma1Address));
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
    interrupt.onWrite = [this](std::uint32_t, std::uint32_t stored) { interruptEnables_ = stored; };
    interrupt.onRead = [this](std::uint32_t stored) {
        // Reads mix the stored enables with pending events and the board's line. Writes replace
        // the enables and acknowledge nothing, which is left to the DMA command register.
        return stored | events_ | (boardLine_ && boardLine_() ? RB_INT_BOARD : 0u);
    };
    table.push_back(std::move(interrupt));
    // Data out is the part's: written bits there are dropped.
    Register control { "RB_CONTROL", RB_REG_CONTROL, 4, 0, ~RB_PIN_DATA_OUT };
    control.onWrite = [this](std::uint32_t, std::uint32_t stored) {
        // Here the pin bits are plain levels and not set/clear commands, so each write passes all
        // three to the chip and latches its answer, even if nothing moved.
        Port& p = ports_[0];
        p.select = stored & RB_PIN_SELECT;
        p.clock = stored & RB_PIN_CLOCK;
        p.dataIn = stored & RB_PIN_DATA_IN;
        p.sampled = Drive(0);
        // Has to be worked out before configStart_ takes the new level, as that member holds the
        // previous one. Writing the bit again while it is high is therefore no second reset.
        const bool resetRise = (stored & RB_CTRL_PULSE_30) && !configStart_;
        configStart_ = stored & RB_CTRL_PULSE_30;
        if (configLines_)
            configLines_(configStart_, configEnd_);
        if (resetRise && reset_)
            reset_();
    };
    control.onRead = [this](std::uint32_t stored) {
        stored &= ~RB_PIN_DATA_OUT;
        // The latched bit shows only while the read enable is stored; otherwise data out reads as
        // zero.
        if ((stored & RB_PIN_READ_ENABLE) && ports_[0].sampled)
            stored |= RB_PIN_DATA_OUT;
        if (doneOnControl_ >= 0) {
            const bool done = done_ && done_();
            // doneOnControl_ of 1 shows done as it is, and 0 shows it inverted: with 0 and a part
            // not yet configured, false == false sets the bit. A negative value leaves the stored
            // bit alone.
            stored = (stored & ~RB_CTRL_FPGA_DONE) | (done == (doneOnControl_ == 1) ? RB_CTRL_FPGA_DONE : 0u);
        }
        return stored;
    };
    table.push_back(std::move(control));
    table.push_back({ "RB_DMA0_MODE", RB_REG_DMA0_MODE });
    Register pointer0 { "RB_DMA0_DIRECTION", RB_REG_DMA0_DIRECTION };
    pointer0.onWrite = [this](std::uint32_t, std::uint32_t stored) { pointers_[0] = stored; };
    table.push_back(std::move(pointer0));
    table.push_back({ "RB_DMA1_MODE", RB_REG_DMA1_MODE });
    Register direction1 { "RB_DMA1_DIRECTION", RB_REG_DMA1_DIRECTION };
    direction1.onWrite = [this](std::uint32_t, std::uint32_t stored) {
        // Kept twice because channel 1 may be served either way: the fetch starts from
        // dma1Direction_, the descriptor walk from pointers_[1].
        dma1Direction_ = stored;
        pointers_[1] = stored;
    };
    table.push_back(std::move(direction1));
    Register command { "RB_DMA_COMMAND", RB_REG_DMA_COMMAND };
    command.onWrite = [this](std::uint32_t written, std::uint32_t) { OnCommand(written); };
    command.onRead = [this](std::uint32_t stored) {
        stored = (stored & ~RB_DMA1_ACTIVE) | (fetching_ || walks_[1].active ? RB_DMA1_ACTIVE : 0u);
        for (unsigned c = 0; c < 2; ++c)
            if (walks_[c].wired) {
                // Done is the inverse of active for a wired channel, so it reads as set before the
                // first start and also after a fault. Channel 1's bit lies 8 places above channel
                // 0's, matching the command bytes.
                const std::uint32_t done = std::uint32_t { RB_DMA_CMD_DONE } << (8 * c);
                stored = (stored & ~done) | (walks_[c].active ? 0u : done);
            }
        return stored;
    };
    table.push_back(std::move(command));
    table.push_back({ "RB_DMA_THRESHOLDS", RB_REG_DMA_THRESHOLDS });
    return table;
}

} // namespace simchips
