// The broadcaster of a control bound to one driver parameter, which persistence reads.
#pragma once

#include "model/Broadcaster.h"
#include "model/LumagrabObjectRef.h"

#include <cstdint>

// What a control bound to one parameter tells those who store its changes.
class BoundParameter {
public:
    // The reference the control writes through; null while unbound.
    virtual LumagrabObjectRef* GetObjectRef() const = 0;
    // The identifier it writes; 0xFFFFFFFF while unbound.
    virtual uint32_t GetParameterId() const = 0;
    // The bound record's allIndices flag; false while unbound.
    virtual bool IsAllIndices() const = 0;
    // The other identifier its write sets (a companion), or 0xFFFFFFFF for none.
    virtual uint32_t GetCompanionId() const { return 0xFFFFFFFF; }

protected:
    ~BoundParameter() = default;
};

// Embedded in a value control: its listeners. A listener told by it finds the control's
// binding through Find. GUI thread only.
class ControlBroadcaster : public Broadcaster {
public:
    explicit ControlBroadcaster(BoundParameter& owner);
    ~ControlBroadcaster();
    ControlBroadcaster(const ControlBroadcaster&) = delete;
    ControlBroadcaster& operator=(const ControlBroadcaster&) = delete;

    BoundParameter& GetOwner() const { return m_owner; }

    // The control broadcaster behind a broadcaster a listener was given; null for any
    // other broadcaster (a source's, a project entry's).
    static ControlBroadcaster* Find(Broadcaster* broadcaster);

private:
    BoundParameter& m_owner;
};
