// Quick activation of a control.
#include <atl/QuickActivate.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include <atl/AtlDispatch.h>
#include <com/OleView.h>

namespace atl {

namespace {

template <typename I> I* Query(IUnknown* object, REFIID riid)
{
    void* result = nullptr;
    return SUCCEEDED(object->QueryInterface(riid, &result)) ? static_cast<I*>(result) : nullptr;
}

// Advises sink on the control's point of iid; the cookie stays 0 when it cannot.
void AdviseOn(IConnectionPointContainer* points, REFIID iid, IUnknown* sink, DWORD* cookie)
{
    IConnectionPoint* point = nullptr;
    if (SUCCEEDED(points->FindConnectionPoint(iid, &point))) {
        point->Advise(sink, cookie);
        point->Release();
    }
}

} // namespace

HRESULT QuickActivateControl(IUnknown* control, QACONTAINER* container, QACONTROL* answer)
{
    if (!container || !answer)
        return E_POINTER;
    // The sizes are the caller's: nothing is read or written past what they cover.
    if (answer->cbSize < sizeof(QACONTROL) || container->cbSize < offsetof(QACONTAINER, dwAmbientFlags))
        return E_INVALIDARG;
    const ULONG size = answer->cbSize;
    std::memset(answer, 0, sizeof(QACONTROL));
    answer->cbSize = size;

    IOleObject* ole = Query<IOleObject>(control, IID_IOleObject);
    if (!ole)
        return E_FAIL;
    ole->SetClientSite(container->pClientSite);
    // The view's sink: an IAdviseSinkEx is an IAdviseSink by layout (it only adds to its
    // vtable), so the view keeps it as it would one given to SetAdvise.
    if (IViewObjectEx* view = Query<IViewObjectEx>(control, IID_IViewObjectEx)) {
        if (container->pAdviseSink)
            view->SetAdvise(DVASPECT_CONTENT, 0, reinterpret_cast<IAdviseSink*>(container->pAdviseSink));
        view->GetViewStatus(&answer->dwViewStatus);
        view->Release();
    } else if (container->pAdviseSink) {
        std::fprintf(
            stderr, "atl: IQuickActivate::QuickActivate: a control without a view takes no view sink\n");
    }

    if (IConnectionPointContainer* points
        = Query<IConnectionPointContainer>(control, IID_IConnectionPointContainer)) {
        if (container->pPropertyNotifySink)
            AdviseOn(
                points, IID_IPropertyNotifySink, container->pPropertyNotifySink, &answer->dwPropNotifyCookie);
        IProvideClassInfo2* info = Query<IProvideClassInfo2>(control, IID_IProvideClassInfo2);
        GUID source = GUID_NULL;
        if (info && container->pUnkEventSink
            && SUCCEEDED(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source)))
            AdviseOn(points, source, container->pUnkEventSink, &answer->dwEventCookie);
        if (info)
            info->Release();
        points->Release();
    }
    ole->GetMiscStatus(DVASPECT_CONTENT, &answer->dwMiscStatus);
    ole->Release();
    return S_OK;
}

} // namespace atl
