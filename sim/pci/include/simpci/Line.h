// A level-triggered interrupt line of the simulated bus, shared by the functions
// plugged on it: asserted while any of them drives it.
#pragma once

#include <kernel/Hardware.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace simpci {

class Line : public kernel::InterruptLine {
public:
    explicit Line(std::uint32_t number)
        : number_(number)
    {
    }

    std::uint32_t Number() const override { return number_; }
    bool IsAsserted() const override;
    ListenerId AddListener(Listener listener) override;
    void RemoveListener(ListenerId id) override;

    // A driver of the line: the function's level, read whenever the line is refreshed.
    void Connect(const std::atomic<bool>* level);
    void Disconnect(const std::atomic<bool>* level);

    // Re-reads the drivers and tells the listeners of a change. Call with no board
    // lock held. A listener may cause another change (an ISR acknowledging): that
    // change is told from inside, and the outer call then finds nothing new.
    void Refresh();

private:
    bool LevelLocked() const;

    const std::uint32_t number_;
    mutable std::mutex lock_;
    std::vector<const std::atomic<bool>*> drivers_;
    std::vector<std::pair<ListenerId, std::shared_ptr<Listener>>> listeners_;
    ListenerId nextId_ = 1;
    bool told_ = false; // the level the listeners heard last
};

} // namespace simpci
