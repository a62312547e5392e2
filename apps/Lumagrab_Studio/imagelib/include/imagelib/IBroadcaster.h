// Broadcasters and their listeners.
#pragma once

class ZPointerArray;

namespace Corvane {

class IListener;

// Something that tells its listeners when it changed. Listeners are not owned: they
// remove themselves before they go. Notify calls them on the calling thread.
class IBroadcaster {
public:
    virtual ~IBroadcaster() = default;
    virtual void Notify() = 0;
    virtual void AddListener(IListener* listener) = 0;
    virtual void RemoveListener(IListener* listener) = 0;
    virtual const ZPointerArray& GetListeners() const = 0;
};

class IListener {
public:
    virtual ~IListener() = default;
    // Called with the broadcaster that changed.
    virtual void OnChange(IBroadcaster* broadcaster) = 0;
};

} // namespace Corvane
