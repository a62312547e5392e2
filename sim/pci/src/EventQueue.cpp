// The board events due at a time, run in deadline order.
#include "simpci/EventQueue.h"

#include <win32/Clock.h>

#include <climits>

namespace simpci {

// Keeps actions with their deadlines and runs the due ones on the thread that calls RunDue or
// Pump. Entries are keyed by deadline and then by rising id, so equal deadlines run in the order
// they were scheduled. One mutex guards the queue and the log, and it is released before an action
// runs or HardwareBus is told of a new event.
EventQueue::Id EventQueue::ScheduleAt(std::int64_t deadline, std::string name, std::function<void()> action)
{
    Id id;
    {
        std::lock_guard<std::mutex> guard(lock_);
        id = next_++;
        queue_.emplace(std::make_pair(deadline, id), Event { id, std::move(name), std::move(action) });
    }
    kernel::HardwareBus::Instance().EventScheduled();
    return id;
}

EventQueue::Id EventQueue::ScheduleAfter(std::int64_t delay, std::string name, std::function<void()> action)
{
    return ScheduleAt(win32::GetClock().Now() + delay, std::move(name), std::move(action));
}

// The key starts with the deadline, which the caller does not give, so this searches by id. False
// also covers an event RunDue has already taken out, even if its action is still running.
bool EventQueue::Cancel(Id id)
{
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->second.id == id) {
            queue_.erase(it);
            return true;
        }
    }
    return false;
}

std::int64_t EventQueue::NextDeadline() const
{
    std::lock_guard<std::mutex> guard(lock_);
    // INT64_MAX stands for no event at all.
    return queue_.empty() ? INT64_MAX : queue_.begin()->first.first;
}

std::size_t EventQueue::RunDue(std::int64_t now)
{
    std::size_t ran = 0;
    for (;;) {
        Event event;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // The head is looked up afresh each round, so an action run at now = 500 that queues
            // an event for 450 has it run in this same call.
            if (queue_.empty() || queue_.begin()->first.first > now)
                return ran;
            auto first = queue_.begin();
            log_.push_back(std::to_string(first->first.first) + " " + first->second.name);
            event = std::move(first->second);
            queue_.erase(first);
        }
        // Outside the queue's lock: the action takes the board's lock and may queue more.
        event.action();
        ++ran;
    }
}

std::size_t EventQueue::Pump()
{
    return RunDue(win32::GetClock().Now());
}

std::vector<std::string> EventQueue::Log() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return log_;
}

void EventQueue::ClearLog()
{
    std::lock_guard<std::mutex> guard(lock_);
    log_.clear();
}

std::size_t EventQueue::Pending() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return queue_.size();
}

} // namespace simpci
