// What the minimal graph of the dshow server offers beyond the platform's interfaces.
//
// The graph (CLSID_FilterGraph) answers IFilterGraph, IMediaFilter (its state changes
// reach the filters downstream first; Run(0) starts the stream at the clock's time now),
// IMediaEventSink (events are kept in order) and IGraphEventQueue, where a client reads
// them. The strings of EC_OLE_EVENT belong to the queue: FreeEventParams frees them, and
// the graph frees those never read. Reconnect asked during a graph call (a pin asking
// in the middle of its own connection) is done once that call returns; asked at any
// other time it is done at once.
#pragma once

#include <dshow/Strmif.h>

// {8B3D6A40-5C1E-4F7A-9E2D-0C4B7A19F3E5}
constexpr IID IID_IGraphEventQueue { 0x8B3D6A40, 0x5C1E, 0x4F7A,
    { 0x9E, 0x2D, 0x0C, 0x4B, 0x7A, 0x19, 0xF3, 0xE5 } };

struct IGraphEventQueue : IUnknown {
    // The oldest event, waiting up to milliseconds (on the platform clock) for one;
    // E_ABORT when none came.
    virtual HRESULT STDMETHODCALLTYPE GetEvent(
        LONG* code, LONG_PTR* param1, LONG_PTR* param2, DWORD milliseconds)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;

protected:
    ~IGraphEventQueue() = default;
};
