#include "simpci/Line.h"

#include <algorithm>
#include <deque>

namespace simpci {
namespace {

// The listeners a refresh tells, copied out of the lock into a list kept per thread and
// per nesting depth (an ISR's acknowledgement refreshes from inside a listener), so
// that raising and lowering a line allocates nothing once warm.
using ListenerList = std::vector<std::shared_ptr<kernel::InterruptLine::Listener>>;
thread_local std::deque<ListenerList> tListenerLists;  // a deque: deeper lists never move shallower ones
thread_local std::size_t tDepth = 0;

class ScratchList {
public:
    ScratchList()
    {
        if (tListenerLists.size() <= tDepth)
            tListenerLists.emplace_back();
        list_ = &tListenerLists[tDepth++];
    }
    ~ScratchList()
    {
        list_->clear();
        --tDepth;
    }
    ScratchList(const ScratchList&) = delete;
    ScratchList& operator=(const ScratchList&) = delete;
    ListenerList& List() { return *list_; }

private:
    ListenerList* list_;
};

}  // namespace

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
        ScratchList scratch;
        ListenerList& listeners = scratch.List();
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
