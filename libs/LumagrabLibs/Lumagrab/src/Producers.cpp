// The boards' frame producers: one thread per board times its channels' frames and
// writes them into free surfaces, as the board's DMA engine would, each frame's signal
// 1 holding its place in the signal queue while it is written.
#include <algorithm>
#include <chrono>
#include <cstring>

#include <win32/Clock.h>

#include "Driver.h"
#include "Frames.h"
#include "Status.h"

namespace lumagrab {
namespace {

// How far behind the clock a channel may fall before it drops the frames it missed: a
// second, or a few periods of a slow camera. Within the bound it catches up, so that a
// virtual clock moved by several periods at once gives every frame of them.
constexpr int64_t kMaxLatencyNs = 1000 * 1000 * 1000;
constexpr int64_t kCatchUpFrames = 4;
// Frames up to this size are written with the lock held.
constexpr size_t kFillWithLockBytes = 16 * 1024;
// Frames a test may have asked of one channel and not yet had: far more than any test
// waits for, and a bound on the producer's work, which runs them holding the lock.
constexpr uint32_t kMaxAskedFrames = 1u << 16;

bool Produces(const Channel& channel)
{
    return channel.state == LU_CHANNEL_ACTIVE && channel.triggerMode == LU_TRIGGER_FREE_RUN;
}

// A value the channel keeps without acting on it, or its default.
int32_t KeptInt(const Channel& channel, uint32_t id, int32_t fallback)
{
    const auto found = channel.values.find(id);
    return found == channel.values.end() ? fallback : found->second.i;
}

// The two MPEG-4 output formats of the video boards encode nothing here: their frames are
// placeholders whose type follows the GOP structure and the key-frame interval, and
// whose filled size stands for the compressed frame within the buffer.
void MarkPlaceholderFrame(const Channel& channel, Surface& surface, uint32_t frame, int32_t bufferBytes)
{
    surface.frameType = LU_FRAME_KEY;
    const int32_t format = KeptInt(channel, LU_PARAM_OUTPUT_FORMAT, 1);
    if (format != LU_OUTPUT_MPEG4_I && format != LU_OUTPUT_MPEG4_IP)
        return;
    const int32_t gop = KeptInt(channel, LU_PARAM_GOP_STRUCTURE, LU_GOP_IP);
    const uint32_t interval
        = static_cast<uint32_t>(std::max(1, KeptInt(channel, LU_PARAM_KEY_FRAME_INTERVAL, 25)));
    const uint32_t position = frame % interval;
    if (position != 0 && gop != LU_GOP_I)
        surface.frameType = gop == LU_GOP_IBP && position % 2 == 1 ? LU_FRAME_B : LU_FRAME_P;
    const int32_t share = surface.frameType == LU_FRAME_KEY ? 4 : surface.frameType == LU_FRAME_P ? 16 : 32;
    surface.filledSize[0] = std::max(1, bufferBytes / share);
}

} // namespace

void Driver::WakeProducer(const Channel& channel)
{
    if (channel.board < 0 || static_cast<size_t>(channel.board) >= boards_.size())
        return;
    Board& board = *boards_[static_cast<size_t>(channel.board)];
    board.producerChanged = true;
    if (!board.producer.joinable() && !stopping_) {
        board.producer = std::thread([this, &board] { RunProducer(board); });
        return;
    }
    board.producerWake.notify_all();
}

void Driver::SurfaceDelivered()
{
    for (auto& [handle, channel] : channels_) {
        if (channel->waitingSurface) {
            channel->waitingSurface = false;
            WakeProducer(*channel);
        }
    }
}

void Driver::QueueRequest(Channel& channel, FrameRequest request)
{
    channel.requests.push_back(std::move(request));
    WakeProducer(channel);
}

bool Driver::ProducersIdle(int64_t dueBy) const
{
    if (fills_ != 0)
        return false;
    for (const auto& [handle, channel] : channels_)
        if (!channel->requests.empty() || (Produces(*channel) && channel->nextDeadline <= dueBy))
            return false;
    return true;
}

void Driver::RunProducer(Board& board)
{
    std::unique_lock<std::mutex> lock(mutex_);
    LUHANDLE lastServed = 0;
    while (!stopping_) {
        board.producerChanged = false;
        win32::Clock& clock = win32::GetClock();
        const int64_t now = clock.Now();
        // Asked-for frames first, channels served in turn; then the timed frame due first.
        std::shared_ptr<Channel> requested;
        std::shared_ptr<Channel> due;
        const auto consider = [&](const std::shared_ptr<Channel>& channel) {
            if (channel->board != board.index || channel->waitingSurface)
                return;
            if (!requested && !channel->requests.empty())
                requested = channel;
            if (Produces(*channel) && (!due || channel->nextDeadline < due->nextDeadline))
                due = channel;
        };
        for (auto c = channels_.upper_bound(lastServed); c != channels_.end(); ++c)
            consider(c->second);
        for (auto c = channels_.begin(); c != channels_.end() && c->first <= lastServed; ++c)
            consider(c->second);

        if (requested) {
            lastServed = requested->handle;
            const bool triggered = requested->requests.front().triggered;
            if (ProduceFrame(requested, lock, clock.Now(), true) == Outcome::Done && triggered
                && !requested->deleted)
                EndTriggeredFrame(*requested);
            quiet_.notify_all();
            continue;
        }
        if (due && due->nextDeadline <= now) {
            Channel& channel = *due;
            const int64_t time = channel.nextDeadline;
            const int64_t period = PeriodOf(channel.camera.rate);
            // A channel that fell behind by more than its bound drops the frames it
            // missed, counting them, so its time stamps stay on the clock and its latency
            // stays bounded.
            const int64_t late = now - time;
            if (late > std::max<int64_t>(kMaxLatencyNs, kCatchUpFrames * period)) {
                const int64_t missed = late / period;
                channel.framesDropped += static_cast<uint32_t>(std::min<int64_t>(missed, UINT32_MAX));
                channel.nextDeadline += missed * period;
                quiet_.notify_all();
                continue;
            }
            // The schedule moves on before the fill, during which a new rate may set it.
            channel.nextDeadline += period;
            if (ProduceFrame(due, lock, time, false) == Outcome::WaitForSurface)
                channel.nextDeadline = time;
            quiet_.notify_all();
            continue;
        }
        quiet_.notify_all();
        const int64_t deadline = due ? due->nextDeadline : win32::kForever;
        due.reset();
        clock.WaitUntil(
            lock, board.producerWake, deadline, [&] { return stopping_ || board.producerChanged; });
    }
}

void Driver::EndTriggeredFrame(Channel& channel)
{
    // One frame per trigger: its end, then either a wait for the next trigger or, on the
    // boards whose triggered acquisition ends by itself, the end of the activity.
    QueueSignal(channel.handle, LU_SIGNAL_TRIGGER_END, 0);
    if (KindOf(channel).selfEndingTrigger) {
        SetChannelState(channel, LU_CHANNEL_IDLE);
        return;
    }
    if (channel.state == LU_CHANNEL_ACTIVE)
        QueueSignal(channel.handle, LU_SIGNAL_TRIGGER_WAIT, 0);
}

std::shared_ptr<Surface> Driver::TakeFreeSurface(Channel& ch, bool& inDelivery)
{
    inDelivery = false;
    const auto usable = [&](const Surface& s) {
        inDelivery = inDelivery || s.busy;
        return s.state == LU_SURFACE_FREE && !s.busy;
    };
    if (std::any_of(std::begin(ch.cluster), std::end(ch.cluster), [](LUHANDLE h) { return h != 0; })) {
        // A caller's cluster replaces the channel's own surfaces, taken in turn.
        for (size_t i = 0; i < kClusterSize; ++i) {
            const size_t index = (ch.nextSurface + i) % kClusterSize;
            if (ch.cluster[index] == 0)
                continue;
            auto found = surfaces_.find(ch.cluster[index]);
            if (found != surfaces_.end() && usable(*found->second)) {
                ch.nextSurface = index + 1;
                return found->second;
            }
        }
        return nullptr;
    }
    // Surfaces are made on first need, as many as the channel asks for.
    while (ch.surfaces.size() < static_cast<size_t>(ch.surfaceCount)) {
        std::shared_ptr<Surface> surface = NewSurface(ch.handle);
        if (!surface)
            break;
        ch.surfaces.push_back(surface->handle);
    }
    // A smaller count gives up surfaces from the end as soon as nobody holds them.
    for (size_t i = ch.surfaces.size();
         i-- > 0 && ch.surfaces.size() > static_cast<size_t>(ch.surfaceCount);) {
        auto found = surfaces_.find(ch.surfaces[i]);
        if (found == surfaces_.end() || (found->second->state == LU_SURFACE_FREE && !found->second->busy)) {
            if (found != surfaces_.end())
                surfaces_.erase(found);
            ch.surfaces.erase(ch.surfaces.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    for (size_t i = 0; i < ch.surfaces.size(); ++i) {
        const size_t index = (ch.nextSurface + i) % ch.surfaces.size();
        auto found = surfaces_.find(ch.surfaces[index]);
        if (found != surfaces_.end() && usable(*found->second)) {
            ch.nextSurface = index + 1;
            return found->second;
        }
    }
    return nullptr;
}

Driver::Outcome Driver::ProduceFrame(const std::shared_ptr<Channel>& channel,
    std::unique_lock<std::mutex>& lock, int64_t timeNs, bool fromRequest)
{
    Channel& ch = *channel;
    FrameRequest request;
    const auto takeRequest = [&] {
        if (!fromRequest)
            return;
        FrameRequest& front = ch.requests.front();
        if (front.frames > 1) {
            --front.frames; // a run of pattern frames: the rest stays asked for
            return;
        }
        request = std::move(front);
        ch.requests.pop_front();
    };
    if (ch.failFrames > 0) {
        // A scripted acquisition failure: no frame, signal 7 in its place.
        takeRequest();
        --ch.failFrames;
        QueueSignal(ch.handle, LU_SIGNAL_ACQUISITION_FAILURE, 0);
        return Outcome::Done;
    }
    bool inDelivery = false;
    std::shared_ptr<Surface> target = TakeFreeSurface(ch, inDelivery);
    if (!target && inDelivery) {
        // A surface comes back once the signal thread delivered its frame: the frame
        // waits for it, as frames waited for their delivery on one thread.
        ch.waitingSurface = true;
        return Outcome::WaitForSurface;
    }
    takeRequest();
    const FrameLayout natural = LayoutOf(ch);
    const int32_t code = natural.code;
    const size_t rowBytes = natural.rowBytes[0];
    const size_t height = natural.rows[0];
    // A test's pixels asked for before the geometry changed no longer make a frame.
    if (!target || (!request.pixels.empty() && request.pixels.size() != natural.Bytes())) {
        ++ch.framesDropped;
        return Outcome::Done;
    }
    Surface& s = *target;
    FrameLayout layout = natural;
    uint8_t* plane = nullptr;
    if (s.owner == 0 && s.planeAddress[0] != nullptr && s.planeAddress[0] != s.memory.get()) {
        // A caller's surface: its own memory, at its own pitch when it gave one (planar
        // layouts keep theirs: the chroma pitches follow the luma pitch).
        if (layout.planes == 1 && s.planePitch[0] > 0 && static_cast<size_t>(s.planePitch[0]) >= rowBytes)
            layout.pitch[0] = static_cast<size_t>(s.planePitch[0]);
        const uint64_t needed
            = layout.Bytes() - (layout.pitch[layout.planes - 1] - layout.rowBytes[layout.planes - 1]);
        if (s.planeSize[0] < 0 || height == 0 || static_cast<uint64_t>(s.planeSize[0]) < needed) {
            ++ch.framesDropped;
            return Outcome::Done;
        }
        plane = static_cast<uint8_t*>(s.planeAddress[0]);
    } else {
        const size_t size = layout.Bytes();
        if (s.memorySize != size || !s.memory) {
            s.memory.reset(new (std::nothrow) uint8_t[size]);
            s.memorySize = s.memory ? size : 0;
            if (!s.memory) {
                ++ch.framesDropped;
                return Outcome::Done;
            }
        }
        plane = s.memory.get();
        s.planeAddress[0] = plane;
        s.planeSize[0] = static_cast<int32_t>(size);
        s.planePitch[0] = static_cast<int32_t>(layout.pitch[0]);
        // A planar frame's other planes follow in the same memory.
        for (int32_t p = 1; p < 4; ++p) {
            const bool used = p < layout.planes;
            s.planeAddress[p] = used ? plane + layout.Offset(p) : nullptr;
            s.planeSize[p] = used ? static_cast<int32_t>(layout.PlaneBytes(p)) : 0;
            s.planePitch[p] = used ? static_cast<int32_t>(layout.pitch[p]) : 0;
        }
        s.planes = layout.planes;
    }
    const size_t pitch = layout.pitch[0];
    const uint32_t width = static_cast<uint32_t>(ch.camera.width);
    const bool video = FindVideoFormat(code - LU_FORMAT_VIDEO_BASE) != nullptr;
    if (!video && request.pixels.empty() && (!ch.pattern || !ch.pattern->Matches(width, code, ch.bayerPhase)))
        ch.pattern = std::make_shared<const FramePattern>(width, code, ch.bayerPhase);
    std::shared_ptr<const FramePattern> pattern = ch.pattern;
    s.width = ch.camera.width;
    s.height = ch.camera.height;
    s.code = code;
    s.busy = true;
    s.filling = true;
    const uint32_t frame = ch.frameCount++;
    // The frame's signal takes its place now: whatever the channel raises while it is
    // written comes after it.
    Event filled;
    filled.object = ch.handle;
    filled.signal = LU_SIGNAL_SURFACE_FILLED;
    filled.info = s.handle;
    filled.surface = s.handle;
    filled.ready = false;
    const EventList::iterator place = events_.insert(events_.end(), std::move(filled));
    ++ch.fills;
    ++fills_;
    // A small frame is written faster than the lock changes hands: letting it go would
    // only make the signal thread wait for it twice.
    const bool unlocked = layout.Bytes() > kFillWithLockBytes;
    if (unlocked)
        lock.unlock();
    if (!request.pixels.empty()) {
        for (int32_t p = 0; p < layout.planes; ++p) {
            uint8_t* to = plane + layout.Offset(p);
            const uint8_t* from = request.pixels.data() + natural.Offset(p);
            for (size_t y = 0; y < layout.rows[p]; ++y)
                std::memcpy(to + y * layout.pitch[p], from + y * natural.pitch[p], layout.rowBytes[p]);
        }
    } else if (video) {
        FillVideoFrame(plane, layout, frame);
    } else {
        pattern->Fill(plane, pitch, static_cast<uint32_t>(height), frame);
    }
    if (unlocked)
        lock.lock();
    --ch.fills;
    --fills_;
    s.filling = false;
    quiet_.notify_all();
    s.timestampUs = static_cast<uint64_t>(epochBaseUs_ + timeNs / 1000);
    s.frame = frame;
    s.filledSize[0] = static_cast<int32_t>(layout.Bytes());
    MarkPlaceholderFrame(ch, s, frame, s.filledSize[0]);
    if (ch.deleted) {
        s.busy = false;
        events_.erase(place);
        SurfaceDelivered();
        return Outcome::Done;
    }
    // A reader of the signal events hands the surface back itself (state 1).
    if (ch.signals.eventRoad && ch.enables[LU_SIGNAL_SURFACE_FILLED] == LU_SIGNAL_ENABLED)
        s.state = LU_SURFACE_FILLED;
    place->ready = true;
    wake_.notify_all();
    return Outcome::Done;
}

LUSTATUS Driver::ProduceFrames(LUHANDLE handle, uint32_t count)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Target target;
    if (LUSTATUS status = ResolveChannel(handle, target, "only channels produce frames"); status != LU_OK)
        return status;
    if (count == 0)
        return LU_OK;
    uint64_t asked = 0;
    for (const FrameRequest& request : target.channel->requests)
        asked += request.frames;
    if (asked + count > kMaxAskedFrames)
        return Refuse(LU_ERR_OUT_OF_RANGE,
            FormatBounded("a channel makes at most %u asked-for frames at a time; %llu wait, %u more asked",
                kMaxAskedFrames, static_cast<unsigned long long>(asked), count));
    FrameRequest run;
    run.frames = count;
    QueueRequest(*target.channel, std::move(run));
    return LU_OK;
}

LUSTATUS Driver::ProduceFrameFrom(LUHANDLE handle, const void* pixels, size_t size)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Target target;
    if (LUSTATUS status = ResolveChannel(handle, target, "only channels produce frames"); status != LU_OK)
        return status;
    const uint64_t expected = LayoutOf(*target.channel).Bytes();
    if (size != expected)
        return Refuse(LU_ERR_OUT_OF_RANGE,
            FormatBounded("a frame of this channel has %llu bytes, not %zu",
                static_cast<unsigned long long>(expected), size));
    FrameRequest request;
    request.pixels.assign(static_cast<const uint8_t*>(pixels), static_cast<const uint8_t*>(pixels) + size);
    QueueRequest(*target.channel, std::move(request));
    return LU_OK;
}

LUSTATUS Driver::WaitIdle(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (openCount_ == 0)
        return LU_ERR_NOT_OPEN;
    // A bound in real time: this waits for work already asked for or already due, not
    // for a frame period.
    const int64_t now = win32::GetClock().Now();
    const bool idle = quiet_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
        [&] { return events_.empty() && callbackObject_ == 0 && ProducersIdle(now); });
    return idle ? LU_OK : Refuse(LU_ERR_BUSY, "frames or signals are still on their way");
}

} // namespace lumagrab
