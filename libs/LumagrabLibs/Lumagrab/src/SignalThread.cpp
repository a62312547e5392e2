// The signal thread: signals delivered in the order raised per object, callbacks run
// without the lock, records and events for LuGetSignalInfo.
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

bool IsEnabled(int32_t value)
{
    return value == LU_SIGNAL_ENABLED;
}

} // namespace

void Driver::StopThreads(std::unique_lock<std::mutex>& lock)
{
    stopping_ = true;
    wake_.notify_all();
    std::vector<std::thread> threads;
    for (auto& board : boards_) {
        board->producerWake.notify_all();
        if (board->producer.joinable())
            threads.push_back(std::move(board->producer));
    }
    if (thread_.joinable()) {
        // The driver's destructor may run on the signal thread itself (a process that
        // exits from a callback): that thread cannot wait for itself.
        if (OnSignalThread())
            thread_.detach();
        else
            threads.push_back(std::move(thread_));
    }
    lock.unlock();
    for (std::thread& thread : threads)
        thread.join();
    lock.lock();
    stopping_ = false;
    threadId_ = std::thread::id();
}

void Driver::WaitForCallbacks(std::unique_lock<std::mutex>& lock, LUHANDLE object)
{
    // On the signal thread itself the running callback is the caller's: it ends when
    // the caller returns.
    if (!OnSignalThread())
        quiet_.wait(lock, [&] { return callbackObject_ != object; });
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
    wake_.notify_all();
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

Driver::EventList::iterator Driver::NextDeliverable()
{
    // The first signal whose object has no earlier one still being written: each object's
    // signals go in the order raised, and a slow fill holds up no other object.
    LUHANDLE held[8];
    size_t heldCount = 0;
    for (auto event = events_.begin(); event != events_.end(); ++event) {
        const bool behind = std::find(held, held + heldCount, event->object) != held + heldCount;
        if (event->ready && !behind)
            return event;
        if (!event->ready && !behind) {
            if (heldCount == std::size(held))
                break; // more writers than this: wait for the first to end
            held[heldCount++] = event->object;
        }
    }
    return events_.end();
}

void Driver::Run()
{
    // Surfaces given back by delivered frames are handed to waiting producers once per
    // run of deliveries rather than once per frame: a producer woken for every small
    // frame would spend more on waking than on writing.
    constexpr int kDeliveriesPerHandBack = 8;
    int delivered = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        const auto next = NextDeliverable();
        if (next == events_.end() || delivered == kDeliveriesPerHandBack) {
            if (surfacesReturned_)
                SurfaceDelivered();
            surfacesReturned_ = false;
            delivered = 0;
        }
        if (next == events_.end()) {
            quiet_.notify_all();
            wake_.wait(lock, [this] { return stopping_ || NextDeliverable() != events_.end(); });
            continue;
        }
        const Event event = std::move(*next);
        events_.erase(next);
        Deliver(event, lock);
        ++delivered;
        quiet_.notify_all();
    }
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
            callbackObject_ = event.object;
            lock.unlock();
            try {
                callback(&record);
            } catch (...) {
                // A callback is C; whatever escapes it is dropped with its signal.
            }
            lock.lock();
            callbackObject_ = 0;
            quiet_.notify_all();
        }
    }
    if (event.surface != 0) {
        if (auto s = surfaces_.find(event.surface); s != surfaces_.end())
            s->second->busy = false;
        surfacesReturned_ = true;
    }
}

} // namespace lumagrab
