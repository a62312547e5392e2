// The registry that tells a control's broadcaster from any other.
#include "model/ControlBroadcaster.h"

#include <set>

namespace {

// Listeners only ever hold a Broadcaster pointer: the live control broadcasters are
// known here, so that no other broadcaster is taken for one.
std::set<Broadcaster*>& Live()
{
    static std::set<Broadcaster*> live;
    return live;
}

} // namespace

ControlBroadcaster::ControlBroadcaster(BoundParameter& owner)
    : m_owner(owner)
{
    Live().insert(this);
}

ControlBroadcaster::~ControlBroadcaster()
{
    Live().erase(this);
}

ControlBroadcaster* ControlBroadcaster::Find(Broadcaster* broadcaster)
{
    return Live().count(broadcaster) != 0 ? static_cast<ControlBroadcaster*>(broadcaster) : nullptr;
}
