// Error information: the per-thread error object a failing method leaves for its caller
// (source, description, help), and the interface an object answers to say it does.
//
// The error object belongs to the thread that set it: SetErrorInfo replaces the
// thread's object, GetErrorInfo hands it over and clears it (S_FALSE and null when the
// thread has none).
#pragma once

#include <com/Automation.h>

constexpr IID IID_IErrorInfo { 0x1CF2B120, 0x547D, 0x101B,
    { 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19 } };
constexpr IID IID_ICreateErrorInfo { 0x22F03340, 0x547D, 0x101B,
    { 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19 } };
constexpr IID IID_ISupportErrorInfo { 0xDF0B3D60, 0x548F, 0x101B,
    { 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19 } };

struct IErrorInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* helpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* helpContext) = 0;

protected:
    ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR source) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR description) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR helpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD helpContext) = 0;

protected:
    ~ICreateErrorInfo() = default;
};

struct ISupportErrorInfo : IUnknown {
    // S_OK when the interface riid sets error information, S_FALSE otherwise.
    virtual HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};

// A new, empty error object (GUID_NULL, null texts, context 0).
HRESULT CreateErrorInfo(ICreateErrorInfo** info);
// reserved must be 0 (E_INVALIDARG). info may be null, which clears the thread's object.
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// reserved must be 0 (E_INVALIDARG); info non-null (E_INVALIDARG).
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);
