// The classes of the dshow server.
#pragma once

#include <dshow/Unknown.h>

CUnknown* CreateSystemClock(LPUNKNOWN outer, HRESULT* result);
CUnknown* CreateFilterMapper(LPUNKNOWN outer, HRESULT* result);
CUnknown* CreateFilterGraph(LPUNKNOWN outer, HRESULT* result);
