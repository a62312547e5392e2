// The engine's surfaces.
#include <ZsFilter/LuSurface.h>

// Neither lock is held on return.
CLuSurface::CLuSurface()
{
    InitializeCriticalSection(&m_lockA);
    InitializeCriticalSection(&m_lockB);
}

// No thread may still hold or await either lock.
CLuSurface::~CLuSurface()
{
    DeleteCriticalSection(&m_lockA);
    DeleteCriticalSection(&m_lockB);
}
