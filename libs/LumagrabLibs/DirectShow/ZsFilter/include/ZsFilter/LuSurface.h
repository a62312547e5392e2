// CLuSurface: a driver surface of the engine's cluster, with what two pins sharing it
// need: lock A guards the two hold counts; lock B is held while a filled surface is
// queued to the pins, so no pin takes it before every pin has it.
#pragma once

#include <driverapi/Surface.h>
#include <dshow/Strmif.h>
#include <win32/Sync.h>

class CLuSurface : public Corvane::Lumagrab::Surface {
public:
    // A new owned driver surface; throws the driver exception when it cannot be made.
    CLuSurface();
    // The locks go first, then the driver surface.
    ~CLuSurface() override;
    CLuSurface(const CLuSurface&) = delete;
    CLuSurface& operator=(const CLuSurface&) = delete;

    CRITICAL_SECTION m_lockA;
    CRITICAL_SECTION m_lockB;
    LONG m_captureHolds = 0; // m_lockA
    LONG m_previewHolds = 0; // m_lockA
    REFERENCE_TIME m_start = 0;
    REFERENCE_TIME m_stop = 0;
};

class CLuSurfaceQueue;

// The engine's view of a pin that consumes its surfaces (the output pins implement it).
// Called on the engine's signal thread, except ReleaseSurface, which comes from the
// pin's queue on whatever thread drops or flushes.
struct ISurfaceConsumer {
    virtual bool IsConnected() = 0;
    // One more hold of the pin, then into its queue.
    virtual HRESULT QueueSurface(CLuSurface* surface) = 0;
    // The pin's hold given back; the driver gets the surface when no pin holds it.
    virtual BOOL ReleaseSurface(CLuSurface* surface) = 0;
    // Ends the pin's wait for the end of channel activity, when it waits.
    virtual void WakeEndOfActivity() = 0;
    // The pin's reference clock, or null.
    virtual IReferenceClock* Clock() = 0;
    // The pin's queue, which the engine sizes to its cluster and empties before its
    // surfaces go; null for none.
    virtual CLuSurfaceQueue* Queue() = 0;

protected:
    ~ISurfaceConsumer() = default;
};
