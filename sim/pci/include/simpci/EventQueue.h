// Timed device events of the simulated bus (a DMA engine finishing, a timer
// expiring), kept in deadline order on the platform clock. The kernel host's pump
// runs what is due through kernel::HardwareBus; a test may also call Pump().
#pragma once

#include <kernel/Hardware.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace simpci {

class EventQueue : public kernel::HardwareEventSource {
public:
    using Id = std::uint64_t;

    // Queues `action` for `deadline` (clock nanoseconds). Events with one deadline run
    // in the order they were queued. Tells the bus so a waiting host looks again.
    Id ScheduleAt(std::int64_t deadline, std::string name, std::function<void()> action);
    Id ScheduleAfter(std::int64_t delay, std::string name, std::function<void()> action);
    // Removes a pending event; false when it already ran or never was.
    bool Cancel(Id id);

    std::int64_t NextDeadline() const override;
    std::size_t RunDue(std::int64_t now) override;
    // RunDue at the clock's present time.
    std::size_t Pump();

    // "<time ns> <name>" for every event run, in order; what a test compares.
    std::vector<std::string> Log() const;
    void ClearLog();
    std::size_t Pending() const;

private:
    struct Event {
        Id id;
        std::string name;
        std::function<void()> action;
    };
    mutable std::mutex lock_;
    std::map<std::pair<std::int64_t, Id>, Event> queue_; // (deadline, sequence)
    Id next_ = 1;
    std::vector<std::string> log_;
};

} // namespace simpci
