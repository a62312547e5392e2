// A control's data object. Our controls offer no data: a container that asks gets
// E_NOTIMPL and one line naming the call.
#pragma once

#include <atl/AtlBase.h>
#include <com/ControlSupport.h>

namespace atl {

// Gives a control an IDataObject whose methods each pass their own name to ReportGap and return
// its result, touching neither their arguments nor any state.
HRESULT ReportGap(const char* function);

} // namespace atl

template <typename T> class IDataObjectImpl : public IDataObject {
public:
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC*, STGMEDIUM*) override
    {
        return atl::ReportGap("IDataObject::GetData");
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override
    {
        return atl::ReportGap("IDataObject::GetDataHere");
    }
    // Answers like GetData, so asking about a format first tells a container no more than
    // requesting the data.
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override
    {
        return atl::ReportGap("IDataObject::QueryGetData");
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override
    {
        return atl::ReportGap("IDataObject::GetCanonicalFormatEtc");
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override
    {
        return atl::ReportGap("IDataObject::SetData");
    }
    // The out pointer is not written, not even to null, so a caller must go by the HRESULT before
    // using it.
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override
    {
        return atl::ReportGap("IDataObject::EnumFormatEtc");
    }
    // The sink is not counted or kept and no cookie is stored, which leaves DUnadvise nothing to
    // remove.
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override
    {
        return atl::ReportGap("IDataObject::DAdvise");
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return atl::ReportGap("IDataObject::DUnadvise"); }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override
    {
        return atl::ReportGap("IDataObject::EnumDAdvise");
    }
};
