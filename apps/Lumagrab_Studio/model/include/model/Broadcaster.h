// The studio's own listener and broadcaster: sources, controllers, project entries and
// value controls tell their listeners through them.
#pragma once

#include <cstddef>
#include <vector>

class Broadcaster;

// Receives what a broadcaster tells. A broadcaster never owns or deletes its listeners.
//
// A source calls its listeners on the driver library's signal thread while it holds its
// lock: a listener there only records what it needs or posts an event to the GUI thread
// (wxQueueEvent). It never waits, takes another lock or touches a window.
class Listener {
public:
    // Does nothing unless overridden.
    virtual void OnValue(Broadcaster* broadcaster, int value);
    virtual void OnChanged(Broadcaster* broadcaster) = 0;

protected:
    // Not virtual: nobody deletes a listener through this interface.
    ~Listener() = default;
};

// Listeners in insertion order, each at most once. Embedded in the classes that
// broadcast. Adding and removing run on the GUI thread; the owner serialises them with
// its notifications.
class Broadcaster {
public:
    // Appends the listener unless it is already there.
    void AddListener(Listener* listener);
    // Removes its first occurrence; an absent listener changes nothing.
    void RemoveListener(Listener* listener);
    void RemoveAll();

    // OnChanged(this) on each listener, from index 0, re-reading the length before each
    // call so a listener may remove itself.
    void NotifyAll();
    // OnValue(this, value) on each listener, in the same way.
    void Broadcast(int value);

    int GetCount() const { return static_cast<int>(m_listeners.size()); }
    Listener* Get(int index) const { return m_listeners[static_cast<std::size_t>(index)]; }

private:
    std::vector<Listener*> m_listeners;
};
