// What the fidelity tests share: a virtual clock, a debug-output capture and a host
// with the fidelity test driver loaded, and one request helper.
#pragma once

#include <gtest/gtest.h>

#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <win32/Clock.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>

#include "drivers/KFidelityProtocol.h"

namespace kernel::test {

class FidelityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_EQ(host.Load("kfiddrv", {}, &error), STATUS_SUCCESS) << error;
        device = CreateFileA(
            "\\\\.\\KFid0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
    }
    void TearDown() override
    {
        if (device != INVALID_HANDLE_VALUE)
            CloseHandle(device);
    }

    // A synchronous request; the Win32 error it ended with (ERROR_SUCCESS when it succeeded).
    DWORD Request(DWORD code, const void* input, DWORD inputLength, void* output = nullptr,
        DWORD outputLength = 0, DWORD* returned = nullptr)
    {
        DWORD bytes = 0;
        SetLastError(ERROR_SUCCESS);
        BOOL ok = DeviceIoControl(
            device, code, const_cast<void*>(input), inputLength, output, outputLength, &bytes, nullptr);
        if (returned != nullptr)
            *returned = bytes;
        return ok ? ERROR_SUCCESS : GetLastError();
    }

    win32::VirtualClock clock;
    win32::ScopedClock scopedClock { clock };
    DebugCapture debug;
    KernelHost host;
    HANDLE device = INVALID_HANDLE_VALUE;
};

} // namespace kernel::test
