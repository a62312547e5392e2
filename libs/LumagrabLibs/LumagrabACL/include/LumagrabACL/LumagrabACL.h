// The acquisition control's public face: the type library's identifiers, enumerations
// and interfaces, for hosts and tests that call the control early-bound.
//
// Late-bound callers need none of this: they find the classes by ProgID
// ("Lumagrab.ZCamera", "Lumagrab.ZBoard", "Lumagrab.ZConfiguration") and the members by
// name through IDispatch.
#pragma once

#include <com/Automation.h>

// LUMAGRABLib 4.1
constexpr GUID LIBID_LUMAGRABLib { 0xF655EB21, 0xB77E, 0x11D3,
    { 0x80, 0x92, 0x00, 0xA0, 0xC9, 0x1C, 0xA1, 0xC6 } };

// COM finds a class by this value alone, so a changed digit makes a different class for hosts
// already built or registered.
constexpr CLSID CLSID_ZCamera { 0xF655EB30, 0xB77E, 0x11D3,
    { 0x80, 0x92, 0x00, 0xA0, 0xC9, 0x1C, 0xA1, 0xC6 } };
constexpr CLSID CLSID_EventMonitor { 0x83D12B22, 0xB9E1, 0x11D3,
    { 0x80, 0x95, 0x00, 0xA0, 0xC9, 0x1C, 0xA1, 0xC6 } };
constexpr CLSID CLSID_ZConfiguration { 0xFD525B68, 0xA336, 0x11D4,
    { 0x81, 0x9E, 0x00, 0xA0, 0xC9, 0x1C, 0xA1, 0xC6 } };
constexpr CLSID CLSID_ZBoard { 0x51528390, 0x72D8, 0x4190,
    { 0xA3, 0x14, 0xE0, 0xFD, 0xC5, 0x4A, 0xEA, 0xDA } };

// The event interface's pointer type is plain IDispatch, so only this identifier tells a
// connection point which events are meant.
constexpr IID DIID__IZCameraEvents { 0xF655EB31, 0xB77E, 0x11D3,
    { 0x80, 0x92, 0x00, 0xA0, 0xC9, 0x1C, 0xA1, 0xC6 } };
constexpr IID IID_IEventMonitorSink { 0xA07BEB50, 0xB9F5, 0x11D3,
    { 0x80, 0x95, 0x00, 0xA0, 0xC9, 0x1C, 0xA1, 0xC6 } };
constexpr IID IID_IEventMonitor { 0x83D12B21, 0xB9E1, 0x11D3,
    { 0x80, 0x95, 0x00, 0xA0, 0xC9, 0x1C, 0xA1, 0xC6 } };
// An IID stands for one fixed list of methods. An interface whose methods change needs a new one,
// or hosts built earlier would call the wrong slots.
constexpr IID IID_IZCamera { 0xF655EB2F, 0xB77E, 0x11D3, { 0x80, 0x92, 0x00, 0xA0, 0xC9, 0x1C, 0xA1, 0xC6 } };
constexpr IID IID_IZConfiguration { 0xFD525B67, 0xA336, 0x11D4,
    { 0x81, 0x9E, 0x00, 0xA0, 0xC9, 0x1C, 0xA1, 0xC6 } };
constexpr IID IID_IZBoard { 0x57FFA644, 0x816C, 0x40E8, { 0x9F, 0x48, 0xFF, 0xBD, 0x5D, 0xFE, 0xF1, 0xB8 } };

// The driver's signal numbers, as Signal's SignalType carries them.
enum enumLuEventType : LONG {
    // Hosts compare SignalType with these numbers, so they must stay equal to the driver's.
    eLuSigSurfaceProcessing = 1,
    eLuSigSurfaceFilled = 2,
    eLuSigUnrecoverableOverrun = 3,
    eLuSigFrametriggerViolation = 4,
    eLuSigStartExposure = 5,
    eLuSigEndExposure = 6,
    eLuSigAcquisitionFailure = 7,
    eLuSigClusterUnavailable = 8,
    eLuSigRelease = 9,
    eLuSigEndAcquisitionSequence = 10,
    eLuSigStartAcquisitionSequence = 11,
    eLuSigEndChannelActivity = 12,
};

// Taken by put_DebugMode on the camera, configuration and board interfaces alike.
enum enumLuDebugMode : LONG {
    eLuDebugNone = 0,
    eLuDebugFile = 1,
};

// The camera's events: a dispinterface, reached through IDispatch::Invoke only
// (DISPID 1 Signal(enumLuEventType SignalType, IDispatch* Obj, VARIANT_BOOL Last)).
typedef IDispatch _IZCameraEvents;

// Implemented by whoever wants the monitor's signals; the pointer is passed to
// IEventMonitor::Start.
struct IEventMonitorSink : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Event(LONG Signal, LONG SignalInfo, LONG Reserved) = 0;

protected:
    // Protected, so nobody can delete through an interface pointer and lifetime stays with
    // Release. It is not virtual either: a virtual destructor would add vtable slots that COM
    // callers do not expect.
    ~IEventMonitorSink() = default;
};

struct IEventMonitor : IUnknown {
    // CEventMonitor stores Sink without AddRef, so the caller must keep it alive until Stop or
    // until another Start replaces it.
    virtual HRESULT STDMETHODCALLTYPE Start(IEventMonitorSink* Sink, LONG Instance) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Event(LONG Signal, LONG SignalInfo, LONG Reserved) = 0;

protected:
    ~IEventMonitor() = default;
};

// Early-bound callers reach methods by their position after IDispatch's, so the order of
// declaration is part of the contract and must not change.
struct IZCamera : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE SetParamNm(BSTR ParamName, VARIANT Value) = 0;
    // By COM's rules the caller owns what comes back in Value and releases it with VariantClear.
    virtual HRESULT STDMETHODCALLTYPE GetParamNm(BSTR ParamName, VARIANT* Value) = 0;
    // The caller frees the returned string with SysFreeString.
    virtual HRESULT STDMETHODCALLTYPE get_Lpf(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Lpf(BSTR newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Cluster(VARIANT newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DebugMode(enumLuDebugMode newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCluster(VARIANT Cluster) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LumagrabHandle(LONG* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_InputLUT(VARIANT newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetInputLUT(VARIANT InputLUT) = 0;

protected:
    ~IZCamera() = default;
};

// Lacks the camera's Lpf pair, so put_DebugMode sits in the third slot here but the sixth there: a
// pointer to one interface cannot stand in for the other.
struct IZConfiguration : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE SetParamNm(BSTR ParamName, VARIANT Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParamNm(BSTR ParamName, VARIANT* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DebugMode(enumLuDebugMode newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LumagrabHandle(LONG* pVal) = 0;

protected:
    ~IZConfiguration() = default;
};

// Its first four methods match IZConfiguration's, yet it has its own IID and must be asked for
// through QueryInterface.
struct IZBoard : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE SetParamNm(BSTR ParamName, VARIANT Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParamNm(BSTR ParamName, VARIANT* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DebugMode(enumLuDebugMode newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LumagrabHandle(LONG* pVal) = 0;
    // Write-only: the interface has no matching getter.
    virtual HRESULT STDMETHODCALLTYPE put_DriverIndex(LONG newVal) = 0;

protected:
    ~IZBoard() = default;
};
