// The simulated board's acquisition: the cameras on its event sources and the two
// channel engines that walk descriptor lists in board memory and write frames to the host.
#include "simferrox2g/Ferrox2gBoard.h"

#include <win32/Clock.h>

#include <algorithm>
#include <cstdio>

namespace simfx2g {

using namespace fx2g;

namespace {

constexpr std::uint32_t kPageBytes = simchips::SparseMemory::kPageBytes;
// An unpaced camera: from the run bit to the start of frame, and from there to its end.
constexpr std::int64_t kUnpacedGapNs = 1'000;
// A paced frame comes in this many pieces at most, spread over the active part of its period.
constexpr unsigned kPacedBursts = 8;

std::uint64_t ChannelOffset(std::uint64_t base, unsigned channel)
{
    return base + channel * FX2G_CHANNEL_STRIDE;
}

std::uint32_t RunBit(unsigned channel)
{
    return FX2G_RUN_RUNNING << (channel * FX2G_RUN_BITS_PER_CHANNEL);
}

// Where a frame's stream lies in the camera pattern's table, worked out once a burst.
class StreamPattern {
public:
    StreamPattern(const CameraShape& shape, unsigned camera, std::uint32_t frame)
        : fieldBytes_(shape.FrameBytes() / shape.fields)
        , table_(CameraPattern::Table())
    {
        for (unsigned i = 0; i < 2; ++i) {
            const unsigned field = shape.fields == 2 ? shape.startField ^ i : 0;
            start_[i] = CameraPattern::FieldStart(camera, frame, field);
        }
    }

    // Adds the writes of the stream's bytes [at, at + bytes) bound for `bus`: one a
    // piece of a field's bytes, which follow each other in the table.
    void Gather(
        std::vector<kernel::DmaPiece>& writes, std::uint64_t at, std::uint64_t bytes, std::uint64_t bus) const
    {
        while (bytes > 0) {
            // Most pieces lie in the first field, which takes no division.
            const std::uint64_t fieldsBefore = at < fieldBytes_ ? 0 : at / fieldBytes_;
            const std::uint64_t offset = at - fieldsBefore * fieldBytes_;
            const std::uint64_t piece
                = std::min<std::uint64_t>({ bytes, fieldBytes_ - offset, CameraPattern::kSpan });
            const std::uint64_t position = (start_[fieldsBefore & 1] + offset) % CameraPattern::kPeriod;
            writes.push_back({ bus, table_ + position, piece });
            at += piece;
            bus += piece;
            bytes -= piece;
        }
    }

private:
    std::uint64_t fieldBytes_;
    const std::uint8_t* table_;
    std::uint32_t start_[2]; // of the frame's first field, and of the one after
};

} // namespace

// ---- register 0x2000 and the routes ------------------------------------------------------

void Ferrox2gBoard::OnRunEnable(std::uint32_t stored)
{
    // The run bit reads the engine: writing 1 starts an idle channel, writing 0 ends
    // nothing (the driver writes 0 to the other channel's run bit when it changes one
    // channel's bits). A stop command halts the channel; the command itself is not kept.
    std::uint32_t next = stored;
    bool start[FX2G_CHANNELS] = {};
    for (unsigned c = 0; c < FX2G_CHANNELS; ++c) {
        const unsigned shift = c * FX2G_RUN_BITS_PER_CHANNEL;
        if (stored & (FX2G_RUN_STOP << shift)) {
            HaltChannel(c);
            next &= ~((FX2G_RUN_STOP | FX2G_RUN_RUNNING) << shift);
            continue;
        }
        start[c] = (stored & RunBit(c)) != 0 && !channels_[c].running;
        next = channels_[c].running ? next | RunBit(c) : next & ~RunBit(c);
    }
    registers_->SetValue(FX2G_REG_RUN_ENABLE, next);
    for (unsigned c = 0; c < FX2G_CHANNELS; ++c)
        if (start[c]) {
            ++channels_[c].look.runBitStarts;
            StartChannel(c);
        }
}

void Ferrox2gBoard::OnSourceRoute(std::uint64_t offset, std::uint32_t written)
{
    for (unsigned s = 0; s < FX2G_CHANNELS; ++s) {
        std::uint32_t connect = FX2G_SOURCE_CONNECT;
        std::uint32_t disconnect = FX2G_SOURCE_DISCONNECT;
        std::uint32_t command = (written >> (s * FX2G_SOURCE_SHIFT)) & 0x3F;
        std::uint8_t bit = 1;
        if (offset == FX2G_REG_EVENT_SOURCE2) {
            connect = FX2G_SOURCE2_CONNECT;
            disconnect = FX2G_SOURCE2_DISCONNECT;
            command = (written >> (s * FX2G_SOURCE2_SHIFT)) & 0xFFFF;
            bit = 2;
        }
        if ((command & disconnect) == disconnect)
            routes_[s] &= static_cast<std::uint8_t>(~bit);
        else if ((command & connect) == connect)
            routes_[s] |= bit;
    }
}

bool Ferrox2gBoard::Routed(unsigned source) const
{
    return routes_[source] == 3;
}

void Ferrox2gBoard::RaiseEvents(unsigned source, std::uint8_t bits, bool routedOnly)
{
    if (bits == 0 || (routedOnly && !Routed(source)))
        return;
    registers_->SetBits(FX2G_REG_EVENT_STATUS, static_cast<std::uint32_t>(bits) << (8 * source));
    Recompute();
}

// ---- one program's road ----------------------------------------------------------------

void Ferrox2gBoard::StartChannel(unsigned c)
{
    ChannelState& ch = channels_[c];
    ch.running = true;
    registers_->SetBits(FX2G_REG_RUN_ENABLE, RunBit(c));
    ch.waiting = !cameras_[c].present; // for a camera to be plugged in
    if (!ch.waiting)
        AwaitFrame(c);
}

void Ferrox2gBoard::AwaitFrame(unsigned c)
{
    ChannelState& ch = channels_[c];
    const CameraSlot& slot = cameras_[c];
    const CameraShape& shape = slot.camera.shape;
    // A frame that begins with field 1 takes list 1, unless the program has none (0):
    // a one-list program takes the fields as they come.
    const std::uint32_t second = registers_->Value(ChannelOffset(FX2G_REG_LIST1, c));
    const bool secondList = shape.fields == 2 && shape.startField == 1 && second != 0;
    ch.list = secondList ? second : registers_->Value(ChannelOffset(FX2G_REG_LIST0, c));
    const std::int64_t now = win32::GetClock().Now();
    const std::int64_t period = slot.camera.framePeriodNs;
    if (period > 0) {
        // The next frame that starts from now on; one under way is missed.
        const std::int64_t since = now > slot.epoch ? now - slot.epoch : 0;
        const std::int64_t k = (since + period - 1) / period;
        ch.frame = static_cast<std::uint32_t>(k);
        ch.frameStart = slot.epoch + k * period;
    } else {
        ch.frame = slot.sent;
        ch.frameStart = now + kUnpacedGapNs;
    }
    ScheduleChannel(c, ch.frameStart, &Ferrox2gBoard::FrameStart);
}

void Ferrox2gBoard::ScheduleChannel(unsigned c, std::int64_t at, void (Ferrox2gBoard::*step)(unsigned))
{
    const std::int64_t delay = std::max<std::int64_t>(0, at - win32::GetClock().Now());
    const std::uint64_t halts = channels_[c].halts;
    channels_[c].event = ScheduleAfter(delay, "channel engine", [this, c, step, halts] {
        // A step that was already on its way when a stop cancelled it: the stopped
        // engine writes nothing more.
        if (channels_[c].halts != halts)
            return;
        channels_[c].event.reset();
        (this->*step)(c);
        Recompute();
    });
}

void Ferrox2gBoard::HaltChannel(unsigned c)
{
    ChannelState& ch = channels_[c];
    if (ch.event)
        CancelEvent(*ch.event);
    ch.event.reset();
    ++ch.halts;
    ch.running = false;
    ch.waiting = false;
    ch.segments.clear();
}

void Ferrox2gBoard::DropRun(unsigned c)
{
    ChannelState& ch = channels_[c];
    ch.running = false;
    ch.segments.clear();
    registers_->ClearBits(FX2G_REG_RUN_ENABLE, RunBit(c));
    // The drop shows as event bit 1 of the channel's own source, routed or not.
    RaiseEvents(c, FX2G_EVENT_RUN_DROP, false);
}

unsigned Ferrox2gBoard::Bursts(unsigned c) const
{
    const Camera& camera = cameras_[c].camera;
    if (camera.framePeriodNs <= 0)
        return 1;
    return std::min(kPacedBursts, camera.shape.height);
}

void Ferrox2gBoard::FrameStart(unsigned c)
{
    ChannelState& ch = channels_[c];
    CameraSlot& slot = cameras_[c];
    ch.script = FrameScript {};
    if (!ch.scripts.empty()) {
        ch.script = ch.scripts.front();
        ch.scripts.pop_front();
    }
    if (slot.camera.framePeriodNs <= 0)
        ++slot.sent;
    if (!WalkList(c)) {
        ++ch.look.listFaults;
        DropRun(c);
        return;
    }
    ch.segment = 0;
    ch.segmentDone = 0;
    ch.delivered = 0;
    ch.overrun = false;
    ch.counter = 0;
    ch.burst = 0;
    registers_->SetValue(ChannelOffset(FX2G_REG_CHANNEL_COUNTER, c), 0);
    RaiseEvents(c, FX2G_EVENT_START_OF_FRAME | ch.script.startEvents, true);
    if (ch.script.stalls)
        return; // running on, until stopped
    const std::int64_t period = slot.camera.framePeriodNs;
    const std::int64_t active = period > 0 ? std::max<std::int64_t>(1, period * 3 / 4) : kUnpacedGapNs;
    ScheduleChannel(c, ch.frameStart + active / Bursts(c), &Ferrox2gBoard::FrameBurst);
}

void Ferrox2gBoard::FrameBurst(unsigned c)
{
    ChannelState& ch = channels_[c];
    const Camera& camera = cameras_[c].camera;
    const unsigned bursts = Bursts(c);
    const std::uint64_t frameBytes = camera.shape.FrameBytes();
    // A camera changed under a frame: the old frame's count of bursts, the new size.
    Deliver(c, std::min(frameBytes, frameBytes * (ch.burst + 1) / bursts));
    if (++ch.burst < bursts) {
        const std::int64_t active = std::max<std::int64_t>(1, camera.framePeriodNs * 3 / 4);
        ScheduleChannel(c, ch.frameStart + active * static_cast<std::int64_t>(ch.burst + 1) / bursts,
            &Ferrox2gBoard::FrameBurst);
        return;
    }
    bool left = false;
    for (std::size_t i = ch.segment; i < ch.segments.size() && !left; ++i)
        left = ch.segments[i].bytes > (i == ch.segment ? ch.segmentDone : 0);
    if (ch.overrun || left) {
        std::fprintf(stderr, "ferrox2g channel %u: a list of other length than the frame's %llu bytes\n", c,
            static_cast<unsigned long long>(frameBytes));
        ++ch.look.lengthMismatches;
    }
    registers_->SetValue(ChannelOffset(FX2G_REG_CHANNEL_STATUS, c), ch.script.status);
    RaiseEvents(c, FX2G_EVENT_END_OF_FRAME | ch.script.endEvents, true);
    if (ch.script.statusA != 0)
        RaiseStatus(FX2G_REG_STATUS_A, FX2G_INT_STATUS_A, ch.script.statusA);
    if (ch.script.statusB != 0)
        RaiseStatus(FX2G_REG_STATUS_B, FX2G_INT_STATUS_B, ch.script.statusB);
    ++ch.look.frames;
    ch.look.lastTaken = ch.frame;
    if (ch.look.taken.size() >= 2 * ChannelLook::kTakenKept)
        ch.look.taken.erase(ch.look.taken.begin(), ch.look.taken.end() - ChannelLook::kTakenKept);
    ch.look.taken.push_back(ch.frame);
    DropRun(c);
}

bool Ferrox2gBoard::WalkList(unsigned c)
{
    ChannelState& ch = channels_[c];
    ch.segments.clear();
    const std::uint32_t bankSpan = 1u << FX2G_BANK_SHIFT;
    const std::uint64_t limit = static_cast<std::uint64_t>(model_.descriptorsPerChannel) + 1;
    const std::uint8_t* page = nullptr;
    std::uint32_t pageNumber = ~0u;
    std::uint32_t link = ch.list;
    const char* fault = "no last descriptor";
    for (std::uint64_t step = 0; step < limit; ++step) {
        const std::uint32_t local = link & ~0xFu;
        if (local < FX2G_BOARD_MEMORY_BASE || local - FX2G_BOARD_MEMORY_BASE >= bankSpan) {
            fault = "a link outside the bank";
            break;
        }
        const std::uint32_t address = local + (c << FX2G_BANK_SHIFT);
        if (address / kPageBytes != pageNumber) {
            pageNumber = address / kPageBytes;
            page = memory_.Page(pageNumber);
        }
        if (page == nullptr) {
            fault = "a descriptor never written";
            break;
        }
        std::uint32_t words[4];
        for (unsigned w = 0; w < 4; ++w)
            words[w] = simchips::SparseMemory::WordAt(page + address % kPageBytes + 4 * w);
        ch.segments.push_back({ static_cast<std::uint64_t>(words[0]) << 32 | words[1],
            words[2] & FX2G_DESCRIPTOR_COUNT_MASK, (words[2] & FX2G_DESCRIPTOR_DISCARD) != 0 });
        if (words[2] & FX2G_DESCRIPTOR_LAST)
            return true;
        if (!(words[3] & FX2G_DESCRIPTOR_LINK_VALID)) {
            fault = "a link without its valid bit";
            break;
        }
        link = words[3];
    }
    std::fprintf(stderr, "ferrox2g channel %u: list at 0x%x not walked: %s\n", c, ch.list, fault);
    ch.segments.clear();
    return false;
}

void Ferrox2gBoard::Deliver(unsigned c, std::uint64_t upTo)
{
    ChannelState& ch = channels_[c];
    const StreamPattern pattern(cameras_[c].camera.shape, c, ch.frame);
    ch.writes.clear();
    while (ch.delivered < upTo) {
        if (ch.segment >= ch.segments.size()) {
            ch.overrun = true; // the rest of the frame has nowhere to go
            ch.delivered = upTo;
            break;
        }
        const Segment& segment = ch.segments[ch.segment];
        const std::uint64_t n = std::min<std::uint64_t>(segment.bytes - ch.segmentDone, upTo - ch.delivered);
        if (n > 0 && !segment.discard) {
            pattern.Gather(ch.writes, ch.delivered, n, segment.bus + ch.segmentDone);
            ch.counter += static_cast<std::uint32_t>(n);
        }
        ch.delivered += n;
        ch.segmentDone += static_cast<std::uint32_t>(n);
        if (ch.segmentDone >= segment.bytes) {
            ++ch.segment;
            ch.segmentDone = 0;
        }
    }
    // The burst's writes go out together. A board off the bus drops them (counted by
    // the function), no fault of the list.
    const std::size_t refused = DmaWriteGather(ch.writes.data(), ch.writes.size());
    if (refused > 0 && !Removed())
        ch.look.dmaFailures += refused;
    registers_->SetValue(ChannelOffset(FX2G_REG_CHANNEL_COUNTER, c), ch.counter);
}

// ---- knobs and looks -----------------------------------------------------------------

bool Ferrox2gBoard::SetCamera(unsigned source, const Camera& camera)
{
    if (source >= FX2G_CHANNELS || !CameraPattern::Fits(camera.shape) || camera.framePeriodNs < 0)
        return false;
    RunLocked([&] {
        cameras_[source] = CameraSlot { true, camera, win32::GetClock().Now(), 0 };
        ChannelState& ch = channels_[source];
        if (ch.running && ch.waiting) {
            ch.waiting = false;
            AwaitFrame(source);
        }
    });
    return true;
}

void Ferrox2gBoard::RemoveCamera(unsigned source)
{
    if (source >= FX2G_CHANNELS)
        return;
    RunLocked([&] {
        cameras_[source].present = false;
        // A frame under way never ends: the channel runs on until stopped. One that
        // waited for its frame to start waits for the next camera.
        ChannelState& ch = channels_[source];
        if (ch.event)
            CancelEvent(*ch.event);
        ch.event.reset();
        ch.waiting = ch.running && ch.segments.empty();
    });
}

void Ferrox2gBoard::ScriptFrame(unsigned channel, const FrameScript& script)
{
    if (channel >= FX2G_CHANNELS)
        return;
    RunLocked([&] { channels_[channel].scripts.push_back(script); });
}

ChannelLook Ferrox2gBoard::Channel(unsigned channel)
{
    ChannelLook look;
    if (channel >= FX2G_CHANNELS)
        return look;
    RunLocked([&] {
        const ChannelLook& kept = channels_[channel].look;
        look = kept;
        if (look.taken.size() > ChannelLook::kTakenKept)
            look.taken.erase(look.taken.begin(), look.taken.end() - ChannelLook::kTakenKept);
        look.running = channels_[channel].running;
    });
    return look;
}

} // namespace simfx2g
