// The signal thread: frames at each channel's rate into free surfaces, signals raised in
// order per object, callbacks run without the lock, records and events for LuGetSignalInfo.
#include <algorithm>
#include <chrono>
#include <cstring>

#include <win32/Clock.h>
#include <win32/HandleTable.h>
#include <win32/Sync.h>

#include "Driver.h"
#include "Frames.h"
#include "Status.h"

namespace lumagrab {
namespace {

// How far behind the clock a channel may fall before it drops frames: a second, or a
// few periods of a slow camera.
constexpr int64_t kMaxLatencyNs = 1000 * 1000 * 1000;
constexpr int64_t kCatchUpFrames = 4;

bool IsEnabled(int32_t value)
{
    return value == LU_SIGNAL_ENABLED;
}

} // namespace

void Driver::Wake()
{
    scheduleChanged_ = true;
    wake_.notify_all();
}

void Driver::StopThread(std::unique_lock<std::mutex>& lock)
{
    if (!thread_.joinable())
        return;
    stopping_ = true;
    Wake();
    if (std::this_thread::get_id() == threadId_) {
        thread_.detach();
        return;
    }
    std::thread thread = std::move(thread_);
    lock.unlock();
    thread.join();
    lock.lock();
    stopping_ = false;
    threadId_ = std::thread::id();
}

void Driver::WaitForCallbacks(std::unique_lock<std::mutex>& lock, LUHANDLE object)
{
    // On the signal thread itself the running callback is the caller's: it ends when
    // the caller returns.
    if (std::this_thread::get_id() != threadId_)
        quiet_.wait(lock, [&] { return inFlight_ != object; });
}

LUSTATUS Driver::FindSlot(LUHANDLE handle, SignalSlot*& slot)
{
    Target target;
    if (LUSTATUS status = Resolve(handle, target); status != LU_OK)
        return status;
    if (target.board != nullptr)
        slot = &target.board->signals;
    else if (target.channel != nullptr)
        slot = &target.channel->signals;
    else
        return Refuse(LU_ERR_NOT_SUPPORTED, "only boards and channels raise signals");
    return LU_OK;
}

LUSTATUS Driver::RegisterCallback(LUHANDLE handle, LuSignalCallback callback, void* context)
{
    std::unique_lock<std::mutex> lock(mutex_);
    SignalSlot* slot = nullptr;
    if (LUSTATUS status = FindSlot(handle, slot); status != LU_OK)
        return status;
    slot->callback = callback;
    slot->context = context;
    // The old function and context are done with once this returns: a caller that
    // replaces them may free what they pointed at.
    WaitForCallbacks(lock, handle);
    return LU_OK;
}

LUSTATUS Driver::GetSignalInfo(LUHANDLE handle, int32_t signal, LuSignalInfo* record)
{
    std::unique_lock<std::mutex> lock(mutex_);
    SignalSlot* slot = nullptr;
    if (LUSTATUS status = FindSlot(handle, slot); status != LU_OK)
        return status;
    if (signal <= 0 || signal >= LU_SIGNAL_COUNT)
        return Refuse(LU_ERR_PAST_END, FormatBounded("no signal %d", signal));
    std::deque<LuSignalInfo>& pending = slot->pending[signal];
    if (pending.empty())
        return Refuse(LU_ERR_NO_SIGNAL, FormatBounded("no record of signal %d is pending", signal));
    *record = pending.front();
    pending.pop_front();
    if (pending.empty() && signal <= kEventSignals && slot->events[signal] != nullptr)
        ResetEvent(slot->events[signal]);
    return LU_OK;
}

LUSTATUS Driver::EventHandle(Channel& channel, uint32_t signal, int32_t& handle)
{
    SignalSlot& slot = channel.signals;
    if (slot.events[signal] == nullptr) {
        slot.events[signal]
            = CreateEventA(nullptr, TRUE, slot.pending[signal].empty() ? FALSE : TRUE, nullptr);
        if (slot.events[signal] == nullptr)
            return Refuse(LU_ERR_NO_RESOURCES, "no event can be made");
    }
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), slot.events[signal], GetCurrentProcess(), &copy, 0, FALSE,
            DUPLICATE_SAME_ACCESS))
        return Refuse(LU_ERR_NO_RESOURCES, "no event handle can be made");
    slot.eventRoad = true;
    handle = static_cast<int32_t>(reinterpret_cast<uintptr_t>(copy));
    return LU_OK;
}

void Driver::CloseEvents(SignalSlot& slot)
{
    for (void*& event : slot.events) {
        if (event != nullptr)
            CloseHandle(event);
        event = nullptr;
    }
}

void Driver::QueueSignal(LUHANDLE object, int32_t signal, uint32_t info)
{
    Event event;
    event.object = object;
    event.signal = signal;
    event.info = info;
    events_.push_back(std::move(event));
    Wake();
}

LUSTATUS Driver::FireSignal(LUHANDLE handle, int32_t signal, uint32_t info)
{
    std::unique_lock<std::mutex> lock(mutex_);
    SignalSlot* slot = nullptr;
    if (LUSTATUS status = FindSlot(handle, slot); status != LU_OK)
        return status;
    if (signal <= 0 || signal >= LU_SIGNAL_COUNT)
        return Refuse(LU_ERR_PAST_END, FormatBounded("no signal %d", signal));
    QueueSignal(handle, signal, info);
    Wake();
    return LU_OK;
}

LUSTATUS Driver::ProduceFrames(LUHANDLE handle, uint32_t count)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Target target;
    if (LUSTATUS status = ResolveChannel(handle, target, "only channels produce frames"); status != LU_OK)
        return status;
    for (uint32_t i = 0; i < count; ++i) {
        Event event;
        event.kind = Event::Kind::Frame;
        event.object = handle;
        events_.push_back(std::move(event));
    }
    Wake();
    return LU_OK;
}

LUSTATUS Driver::ProduceFrameFrom(LUHANDLE handle, const void* pixels, size_t size)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Target target;
    if (LUSTATUS status = ResolveChannel(handle, target, "only channels produce frames"); status != LU_OK)
        return status;
    const CameraSettings& camera = target.channel->camera;
    const uint64_t expected = SurfaceBytes(camera.width, camera.height, camera.formatItem);
    if (size != expected)
        return Refuse(LU_ERR_OUT_OF_RANGE,
            FormatBounded("a frame of this channel has %llu bytes, not %zu",
                static_cast<unsigned long long>(expected), size));
    Event event;
    event.kind = Event::Kind::Frame;
    event.object = handle;
    event.pixels.assign(static_cast<const uint8_t*>(pixels), static_cast<const uint8_t*>(pixels) + size);
    events_.push_back(std::move(event));
    Wake();
    return LU_OK;
}

LUSTATUS Driver::FailAcquisitions(LUHANDLE handle, uint32_t count)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Target target;
    if (LUSTATUS status = ResolveChannel(handle, target, "only channels acquire"); status != LU_OK)
        return status;
    target.channel->failFrames = count;
    return LU_OK;
}

LUSTATUS Driver::PinNoResources(LUHANDLE handle)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Target target;
    if (LUSTATUS status = ResolveChannel(handle, target, "only channels have a state"); status != LU_OK)
        return status;
    if (target.channel->state == LU_CHANNEL_ACTIVE)
        SetChannelState(*target.channel, LU_CHANNEL_IDLE);
    target.channel->pinnedNoResources = true;
    return LU_OK;
}

LUSTATUS Driver::WaitIdle(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (openCount_ == 0)
        return LU_ERR_NOT_OPEN;
    // A bound in real time: this waits for work already queued, not for a frame period.
    const bool idle = quiet_.wait_for(
        lock, std::chrono::milliseconds(timeoutMs), [&] { return events_.empty() && inFlight_ == 0; });
    return idle ? LU_OK : Refuse(LU_ERR_BUSY, "the signal thread is still busy");
}

void Driver::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (!events_.empty()) {
            Event event = std::move(events_.front());
            events_.pop_front();
            if (event.kind == Event::Kind::Frame) {
                auto channel = channels_.find(event.object);
                if (channel != channels_.end()) {
                    std::shared_ptr<Channel> keep = channel->second;
                    ProduceFrame(
                        keep, lock, win32::GetClock().Now(), event.pixels.empty() ? nullptr : &event.pixels);
                    if (event.info == 1 && !keep->deleted)
                        EndTriggeredFrame(*keep);
                }
            } else {
                Deliver(event, lock);
            }
            quiet_.notify_all();
            continue;
        }
        win32::Clock& clock = win32::GetClock();
        std::shared_ptr<Channel> due;
        for (auto& [handle, channel] : channels_)
            if (channel->state == LU_CHANNEL_ACTIVE && channel->triggerMode == LU_TRIGGER_FREE_RUN
                && (!due || channel->nextDeadline < due->nextDeadline))
                due = channel;
        if (due && due->nextDeadline <= clock.Now()) {
            const int64_t time = due->nextDeadline;
            const int64_t period = PeriodOf(due->camera.rate);
            // A channel that fell behind by more than its bound drops the frames it
            // missed, counting them, so its time stamps stay on the clock and its latency
            // stays bounded; within the bound it catches up.
            const int64_t late = clock.Now() - time;
            if (late > std::max<int64_t>(kMaxLatencyNs, kCatchUpFrames * period)) {
                const int64_t missed = late / period;
                due->framesDropped += static_cast<uint32_t>(std::min<int64_t>(missed, UINT32_MAX));
                due->nextDeadline += missed * period;
                continue;
            }
            due->nextDeadline += period;
            ProduceFrame(due, lock, time, nullptr);
            quiet_.notify_all();
            continue;
        }
        scheduleChanged_ = false;
        quiet_.notify_all();
        const int64_t deadline = due ? due->nextDeadline : win32::kForever;
        clock.WaitUntil(
            lock, wake_, deadline, [this] { return stopping_ || scheduleChanged_ || !events_.empty(); });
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

std::shared_ptr<Surface> Driver::TakeFreeSurface(Channel& ch)
{
    const auto usable = [](const Surface& s) { return s.state == LU_SURFACE_FREE && !s.busy; };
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
        if (found == surfaces_.end() || usable(*found->second)) {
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

void Driver::ProduceFrame(const std::shared_ptr<Channel>& channel, std::unique_lock<std::mutex>& lock,
    int64_t timeNs, const std::vector<uint8_t>* pixels)
{
    Channel& ch = *channel;
    if (ch.failFrames > 0) {
        // A scripted acquisition failure: no frame, signal 7 in its place.
        --ch.failFrames;
        QueueSignal(ch.handle, LU_SIGNAL_ACQUISITION_FAILURE, 0);
        return;
    }
    std::shared_ptr<Surface> target = TakeFreeSurface(ch);
    if (!target) {
        ++ch.framesDropped;
        return;
    }
    Surface& s = *target;
    const int32_t code = SurfaceCodeOf(ch.camera.formatItem);
    const size_t rowBytes = static_cast<size_t>(ch.camera.width) * BytesPerPixel(code);
    const size_t height = static_cast<size_t>(ch.camera.height);
    size_t pitch = PitchOf(ch.camera.width, code);
    uint8_t* plane = nullptr;
    if (s.owner == 0 && s.planeAddress[0] != nullptr && s.planeAddress[0] != s.memory.get()) {
        // A caller's surface: its own memory, at its own pitch when it gave one.
        if (s.planePitch[0] > 0 && static_cast<size_t>(s.planePitch[0]) >= rowBytes)
            pitch = static_cast<size_t>(s.planePitch[0]);
        if (s.planeSize[0] < 0 || static_cast<uint64_t>(s.planeSize[0]) < pitch * (height - 1) + rowBytes) {
            ++ch.framesDropped;
            return;
        }
        plane = static_cast<uint8_t*>(s.planeAddress[0]);
    } else {
        const size_t size = pitch * height;
        if (s.memorySize != size || !s.memory) {
            s.memory.reset(new (std::nothrow) uint8_t[size]);
            s.memorySize = s.memory ? size : 0;
            if (!s.memory) {
                ++ch.framesDropped;
                return;
            }
        }
        plane = s.memory.get();
        s.planeAddress[0] = plane;
        s.planeSize[0] = static_cast<int32_t>(size);
        s.planePitch[0] = static_cast<int32_t>(pitch);
    }
    s.width = ch.camera.width;
    s.height = ch.camera.height;
    s.code = code;
    s.busy = true;
    s.filling = true;
    const uint32_t frame = ch.frameCount++;
    const int32_t phase = ch.bayerPhase;
    const uint32_t width = static_cast<uint32_t>(s.width);
    inFlight_ = ch.handle;
    lock.unlock();
    if (pixels != nullptr) {
        const size_t natural = PitchOf(ch.camera.width, code);
        for (size_t y = 0; y < height; ++y)
            std::memcpy(plane + y * pitch, pixels->data() + y * natural, rowBytes);
    } else {
        FillFrame(plane, pitch, width, static_cast<uint32_t>(height), code, phase, frame);
    }
    lock.lock();
    inFlight_ = 0;
    s.filling = false;
    quiet_.notify_all();
    s.timestampUs = static_cast<uint64_t>(epochBaseUs_ + timeNs / 1000);
    s.frame = frame;
    s.filledSize[0] = static_cast<int32_t>(pitch * height);
    if (ch.deleted) {
        s.busy = false;
        return;
    }
    // A reader of the signal events hands the surface back itself (state 1).
    if (ch.signals.eventRoad && IsEnabled(ch.enables[LU_SIGNAL_SURFACE_FILLED]))
        s.state = LU_SURFACE_FILLED;
    Event filled;
    filled.object = ch.handle;
    filled.signal = LU_SIGNAL_SURFACE_FILLED;
    filled.info = s.handle;
    filled.surface = s.handle;
    // Delivered before any later work, so a frame's signal precedes the next frame.
    events_.push_front(std::move(filled));
}

void Driver::Deliver(const Event& event, std::unique_lock<std::mutex>& lock)
{
    std::shared_ptr<Channel> keep;
    SignalSlot* slot = nullptr;
    bool enabled = true;
    if (auto c = channels_.find(event.object); c != channels_.end()) {
        keep = c->second;
        slot = &keep->signals;
        enabled = IsEnabled(keep->enables[event.signal]);
    } else if ((event.object & LU_HANDLE_KIND_MASK) == LU_BOARD_HANDLE_BASE
        && event.object - LU_BOARD_HANDLE_BASE < boards_.size()) {
        slot = &boards_[event.object - LU_BOARD_HANDLE_BASE]->signals;
    }
    if (slot != nullptr) {
        // Every record waits for LuGetSignalInfo, enabled or not; only enabled signals
        // call back.
        LuSignalInfo record {};
        record.context = slot->context;
        record.signal = event.signal;
        record.info = event.info;
        record.client = 0;
        std::deque<LuSignalInfo>& pending = slot->pending[event.signal];
        if (pending.size() == kMaxPendingRecords)
            pending.pop_front();
        pending.push_back(record);
        if (event.signal <= kEventSignals && slot->events[event.signal] != nullptr)
            SetEvent(slot->events[event.signal]);
        LuSignalCallback callback = slot->callback;
        if (enabled && callback != nullptr) {
            inFlight_ = event.object;
            lock.unlock();
            try {
                callback(&record);
            } catch (...) {
                // A callback is C; whatever escapes it is dropped with its signal.
            }
            lock.lock();
            inFlight_ = 0;
            quiet_.notify_all();
        }
    }
    if (event.surface != 0)
        if (auto s = surfaces_.find(event.surface); s != surfaces_.end())
            s->second->busy = false;
}

} // namespace lumagrab
