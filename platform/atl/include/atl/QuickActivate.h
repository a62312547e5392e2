// Quick activation: a container hands a control its site, its property-change sink
// and its event sink in one call, and reads back the misc status and the cookies. The
// control advises the event sink on the default source its class information names.
#pragma once

#include <atl/AtlBase.h>
#include <com/ControlSupport.h>

namespace atl {

// What QuickActivate does for the control whose IUnknown is given. Null structures
// E_POINTER; sizes smaller than the fields read or written E_INVALIDARG, nothing
// touched; a control without IOleObject E_FAIL.
HRESULT QuickActivateControl(IUnknown* control, QACONTAINER* container, QACONTROL* answer);

} // namespace atl

template <typename T> class IQuickActivateImpl : public IQuickActivate {
public:
    HRESULT STDMETHODCALLTYPE QuickActivate(QACONTAINER* container, QACONTROL* answer) override
    {
        return atl::QuickActivateControl(static_cast<T*>(this)->GetUnknown(), container, answer);
    }
    // The content extent is the OLE object's, in HIMETRIC.
    HRESULT STDMETHODCALLTYPE SetContentExtent(SIZEL* size) override
    {
        return static_cast<IOleObject*>(static_cast<T*>(this))->SetExtent(DVASPECT_CONTENT, size);
    }
    HRESULT STDMETHODCALLTYPE GetContentExtent(SIZEL* size) override
    {
        return static_cast<IOleObject*>(static_cast<T*>(this))->GetExtent(DVASPECT_CONTENT, size);
    }
};
