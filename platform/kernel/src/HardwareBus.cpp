// The host's hardware functions, found by bus address, port or device, and their event sources.
#include "kernel/Hardware.h"

#include <algorithm>
#include <array>
#include <climits>

namespace kernel {

// Keeps plain pointers to hardware functions, device bindings and event sources under one mutex,
// and deletes none of them. Lookups scan the lists in insertion order and return the first match.
// Deadline polls and event runs work on a ticketed copy of the source list with the mutex
// released, so sources can call back into the bus. Removing a source takes it off the list, then
// waits for other threads' earlier walks to finish. Scheduling an event advances a generation
// counter and then calls the installed wakeup.
HardwareBus& HardwareBus::Instance()
{
    static HardwareBus bus;
    return bus;
}

void HardwareBus::Add(HardwareFunction* function)
{
    std::lock_guard<std::mutex> guard(lock_);
    // A second registration of the same pointer is ignored, so each function appears once in
    // searches and copies.
    if (std::find(functions_.begin(), functions_.end(), function) == functions_.end())
        functions_.push_back(function);
}

void HardwareBus::Remove(HardwareFunction* function)
{
    std::lock_guard<std::mutex> guard(lock_);
    functions_.erase(std::remove(functions_.begin(), functions_.end(), function), functions_.end());
}

// Returns a copy, so the caller can iterate without the lock; the pointers in it are not kept
// alive by the bus.
std::vector<HardwareFunction*> HardwareBus::Functions() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return functions_;
}

HardwareFunction* HardwareBus::FindByBusAddress(std::uint64_t busAddress, unsigned& barIndex) const
{
    std::lock_guard<std::mutex> guard(lock_);
    for (HardwareFunction* function : functions_) {
        // BarCount and Bar run with the bus lock held, so an implementation must not call back
        // into the bus: the mutex is not recursive.
        for (unsigned i = 0; i < function->BarCount(); ++i) {
            BarInfo bar = function->Bar(i);
            // Comparing the offset with the size avoids computing an end address that could
            // overflow. With base 0xFEB00000 and size 0x1000, 0xFEB00FFF has offset 0xFFF and
            // matches, while 0xFEB01000 has offset 0x1000 and does not.
            if ((bar.kind == BarKind::Memory32 || bar.kind == BarKind::Memory64) && bar.size != 0
                && busAddress >= bar.busAddress && busAddress - bar.busAddress < bar.size) {
                barIndex = i;
                return function;
            }
        }
    }
    return nullptr;
}

HardwareFunction* HardwareBus::FindByPort(std::uint64_t port, unsigned width, unsigned& barIndex) const
{
    std::lock_guard<std::mutex> guard(lock_);
    for (HardwareFunction* function : functions_) {
        for (unsigned i = 0; i < function->BarCount(); ++i) {
            BarInfo bar = function->Bar(i);
            // The whole access must fit, not just its first port. With base 0xC000 and size 0x20,
            // a 2-byte access at 0xC01E ends at 0x20 and matches; a 4-byte one there would end at
            // 0x22 and is passed over.
            if (bar.kind == BarKind::Io && port >= bar.busAddress
                && port - bar.busAddress + width <= bar.size) {
                barIndex = i;
                return function;
            }
        }
    }
    return nullptr;
}

void HardwareBus::BindDevice(const void* physicalDeviceObject, HardwareFunction* function)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Binding a device again replaces its function, which keeps at most one entry per device.
    for (auto& entry : bound_) {
        if (entry.first == physicalDeviceObject) {
            entry.second = function;
            return;
        }
    }
    bound_.emplace_back(physicalDeviceObject, function);
}

void HardwareBus::UnbindDevice(const void* physicalDeviceObject)
{
    std::lock_guard<std::mutex> guard(lock_);
    bound_.erase(std::remove_if(bound_.begin(), bound_.end(),
                     [&](const auto& entry) { return entry.first == physicalDeviceObject; }),
        bound_.end());
}

HardwareFunction* HardwareBus::FunctionOfDevice(const void* physicalDeviceObject) const
{
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& entry : bound_)
        if (entry.first == physicalDeviceObject)
            return entry.second;
    return nullptr;
}

void HardwareBus::AddEventSource(HardwareEventSource* source)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (std::find(sources_.begin(), sources_.end(), source) == sources_.end())
        sources_.push_back(source);
    // Advanced even for a source already listed; a reader comparing generations then treats its
    // earlier deadline as out of date.
    scheduleGeneration_.fetch_add(1, std::memory_order_acq_rel);
}

namespace {

// The walks the calling thread is inside (an event's action may walk the sources again).
thread_local std::vector<std::uint64_t> t_walks;

bool WalkedByThisThread(std::uint64_t ticket)
{
    return std::find(t_walks.begin(), t_walks.end(), ticket) != t_walks.end();
}

} // namespace

void HardwareBus::RemoveEventSource(HardwareEventSource* source)
{
    std::unique_lock<std::mutex> guard(lock_);
    sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
    scheduleGeneration_.fetch_add(1, std::memory_order_acq_rel);
    // Walks that began before the removal may still hold the source; later ones cannot.
    const std::uint64_t limit = walks_.next;
    // The wait releases the bus lock, which finishing walks need to retire their tickets. If next
    // is 7, walks 5 and 6 are waited for, but a walk 7 starting meanwhile is not, as it copied the
    // shortened list. The calling thread's own walks are left out because an event action that
    // removes a source would otherwise wait for itself.
    walks_.done.wait(guard, [&] {
        return std::none_of(walks_.active.begin(), walks_.active.end(),
            [&](std::uint64_t ticket) { return ticket < limit && !WalkedByThisThread(ticket); });
    });
}

namespace {

// The sources as they stood, copied out under the bus lock: a source is asked with the
// bus lock released, since a board schedules events with its own lock held and then
// takes the bus lock. A bus holds a few boards, so the copy lives on the stack; the
// polls run once per register access of a driver that bit-bangs.
class SourceSnapshot {
public:
    SourceSnapshot(
        std::mutex& lock, const std::vector<HardwareEventSource*>& sources, HardwareBus::SourceWalks& walks)
        : lock_(lock)
        , walks_(walks)
    {
        std::lock_guard<std::mutex> guard(lock);
        // Ticket and copy are taken under one hold of the lock, so a removal either sees this walk
        // as active or has already taken its source off the list.
        ticket_ = walks.next++;
        walks.active.push_back(ticket_);
        t_walks.push_back(ticket_);
        // Up to 16 sources need no allocation for the list copy; with 17 the whole list goes to
        // the vector, none to the array.
        if (sources.size() <= kInline) {
            std::copy(sources.begin(), sources.end(), inline_.begin());
            size_ = sources.size();
        } else {
            spill_ = sources;
            size_ = spill_.size();
        }
    }
    ~SourceSnapshot()
    {
        t_walks.erase(std::find(t_walks.begin(), t_walks.end(), ticket_));
        std::lock_guard<std::mutex> guard(lock_);
        walks_.active.erase(std::find(walks_.active.begin(), walks_.active.end(), ticket_));
        walks_.done.notify_all();
    }
    SourceSnapshot(const SourceSnapshot&) = delete;
    SourceSnapshot& operator=(const SourceSnapshot&) = delete;
    // An empty vector means the array is in use, which also covers an empty list: begin and end
    // are then equal.
    HardwareEventSource* const* begin() const { return spill_.empty() ? inline_.data() : spill_.data(); }
    HardwareEventSource* const* end() const { return begin() + size_; }

private:
    std::mutex& lock_;
    HardwareBus::SourceWalks& walks_;
    std::uint64_t ticket_ = 0;
    static constexpr std::size_t kInline = 16;
    std::array<HardwareEventSource*, kInline> inline_ {};
    std::vector<HardwareEventSource*> spill_;
    std::size_t size_ = 0;
};

} // namespace

std::int64_t HardwareBus::NextDeadline() const
{
    std::int64_t earliest = INT64_MAX;
    // The temporary snapshot lives until the loop ends, so its ticket covers every call made on a
    // source. Without sources the result stays INT64_MAX.
    for (HardwareEventSource* source : SourceSnapshot(lock_, sources_, walks_))
        earliest = std::min(earliest, source->NextDeadline());
    return earliest;
}

std::size_t HardwareBus::RunDue(std::int64_t now)
{
    std::size_t ran = 0;
    // A source added by an event's action is not in this copy and first runs on a later call.
    for (HardwareEventSource* source : SourceSnapshot(lock_, sources_, walks_))
        ran += source->RunDue(now);
    return ran;
}

void HardwareBus::SetWakeup(std::function<void()> wakeup)
{
    std::lock_guard<std::mutex> guard(lock_);
    wakeup_ = std::move(wakeup);
}

void HardwareBus::EventScheduled()
{
    // Advanced before the wakeup, so a thread it wakes can already see the new generation.
    scheduleGeneration_.fetch_add(1, std::memory_order_acq_rel);
    std::function<void()> wakeup;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Copied out so that the call below runs without the bus lock and may itself use the bus.
        wakeup = wakeup_;
    }
    // Calling an empty std::function would throw, so nothing is called until a wakeup is set.
    if (wakeup)
        wakeup();
}

} // namespace kernel
