// The camera's _IZCameraEvents point, where clients advise the sinks that Signal
// reaches. Signal is raised through it once the event monitor delivers signals.
#pragma once

#include <LumagrabACL/LumagrabACL.h>
#include <atl/ConnectionPoints.h>

template <typename T> class CProxy_IZCameraEvents : public IConnectionPointImpl<T, DIID__IZCameraEvents> {
};
