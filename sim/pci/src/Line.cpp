#include "simpci/Line.h"

#include <algorithm>

namespace simpci {

bool Line::LevelLocked() const {
    return std::any_of(drivers_.begin(), drivers_.end(), [](const std::atomic<bool>* level) { return level->load(); });
}

bool Line::IsAsserted() const {
    std::lock_guard<std::mutex> guard(lock_);
    return LevelLocked();
}

Line::ListenerId Line::AddListener(Listener listener) {
    std::lock_guard<std::mutex> guard(lock_);
    ListenerId id = nextId_++;
    listeners_.emplace_back(id, std::make_shared<Listener>(std::move(listener)));
    return id;
}

void Line::RemoveListener(ListenerId id) {
    std::lock_guard<std::mutex> guard(lock_);
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [&](const auto& l) { return l.first == id; }),
                     listeners_.end());
}

void Line::Connect(const std::atomic<bool>* level) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        drivers_.push_back(level);
    }
    Refresh();
}

void Line::Disconnect(const std::atomic<bool>* level) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        drivers_.erase(std::remove(drivers_.begin(), drivers_.end(), level), drivers_.end());
    }
    Refresh();
}

void Line::Refresh() {
    for (;;) {
        bool level;
        std::vector<std::shared_ptr<Listener>> listeners;
        {
            std::lock_guard<std::mutex> guard(lock_);
            level = LevelLocked();
            if (level == told_)
                return;
            told_ = level;
            for (const auto& entry : listeners_)
                listeners.push_back(entry.second);
        }
        for (const auto& listener : listeners)
            (*listener)(level);
    }
}

}  // namespace simpci
