// The test server's class and interface, shared by the module and the tests.
#pragma once

#include <com/Unknown.h>

// {5B0C7A61-3F0E-4C7D-9A55-1E2D3C4B5A69}
constexpr CLSID CLSID_ComTestCounter { 0x5B0C7A61, 0x3F0E, 0x4C7D,
    { 0x9A, 0x55, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69 } };
// {5B0C7A62-3F0E-4C7D-9A55-1E2D3C4B5A69}
constexpr IID IID_ITestCounter { 0x5B0C7A62, 0x3F0E, 0x4C7D,
    { 0x9A, 0x55, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69 } };

struct ITestCounter : IUnknown {
    // Counts up from 1 per object.
    virtual HRESULT STDMETHODCALLTYPE Next(LONG* value) = 0;
    // Objects of the server alive in the process.
    virtual HRESULT STDMETHODCALLTYPE LiveObjects(LONG* count) = 0;

protected:
    ~ITestCounter() = default;
};
