// What the layer's driver tests share: a virtual clock, a debug-output capture and
// a host with the test driver loaded.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/Scheduler.h>
#include <testsupport/DebugLines.h>
#include <win32/Clock.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>

namespace kernel::test {

// Lines of captured debug output that start with `prefix`.
inline std::vector<std::string> LinesStarting(const DebugCapture& debug, const std::string& prefix)
{
    return testsupport::LinesStarting(debug.Lines(), prefix);
}

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_EQ(host.Load("ktestdrv", {}, &error), STATUS_SUCCESS) << error;
    }

    HANDLE Open(const char* name = "\\\\.\\KTest0")
    {
        return CreateFileA(
            name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    }

    // Lines of debug output that start with `prefix`.
    std::vector<std::string> LinesStarting(const std::string& prefix) const
    {
        return kernel::test::LinesStarting(debug, prefix);
    }

    win32::VirtualClock clock;
    win32::ScopedClock scopedClock { clock };
    DebugCapture debug;
    KernelHost host;
};

} // namespace kernel::test
