// A simulated interrupt line and the listeners it tells when it changes.
#include "simpci/Line.h"

#include <algorithm>
#include <array>

namespace simpci {
namespace {

// The listeners one refresh tells, copied out of the lock: a few in place (a line has
// one listener per connected driver stack), more on the heap, so that raising and
// lowering a line allocates nothing.
class ListenerCopy {
public:
    void Add(const std::shared_ptr<kernel::InterruptLine::Listener>& listener)
    {
        if (count_ < kInPlace)
            inPlace_[count_] = listener;
        else
            spill_.push_back(listener);
        ++count_;
    }
    void TellAll(bool level) const
    {
        for (std::size_t i = 0; i < count_ && i < kInPlace; ++i)
            (*inPlace_[i])(level);
        for (const auto& listener : spill_)
            (*listener)(level);
    }

private:
    static constexpr std::size_t kInPlace = 4;
    std::array<std::shared_ptr<kernel::InterruptLine::Listener>, kInPlace> inPlace_;
    std::vector<std::shared_ptr<kernel::InterruptLine::Listener>> spill_;
    std::size_t count_ = 0;
};

} // namespace

bool Line::LevelLocked() const
{
    return std::any_of(
        drivers_.begin(), drivers_.end(), [](const std::atomic<bool>* level) { return level->load(); });
}

bool Line::IsAsserted() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return LevelLocked();
}

Line::ListenerId Line::AddListener(Listener listener)
{
    std::lock_guard<std::mutex> guard(lock_);
    ListenerId id = nextId_++;
    listeners_.emplace_back(id, std::make_shared<Listener>(std::move(listener)));
    return id;
}

void Line::RemoveListener(ListenerId id)
{
    std::lock_guard<std::mutex> guard(lock_);
    listeners_.erase(
        std::remove_if(listeners_.begin(), listeners_.end(), [&](const auto& l) { return l.first == id; }),
        listeners_.end());
}

void Line::Connect(const std::atomic<bool>* level)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        drivers_.push_back(level);
    }
    Refresh();
}

void Line::Disconnect(const std::atomic<bool>* level)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        drivers_.erase(std::remove(drivers_.begin(), drivers_.end(), level), drivers_.end());
    }
    Refresh();
}

void Line::Refresh()
{
    for (;;) {
        bool level;
        ListenerCopy listeners;
        {
            std::lock_guard<std::mutex> guard(lock_);
            level = LevelLocked();
            if (level == told_)
                return;
            told_ = level;
            for (const auto& entry : listeners_)
                listeners.Add(entry.second);
        }
        listeners.TellAll(level);
    }
}

} // namespace simpci
