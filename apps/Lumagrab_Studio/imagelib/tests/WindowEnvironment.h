// The environment of a window test program: wx, and the library attached on the main
// thread, silent. Included by one source of each program, which it registers with.
#pragma once

#include <gdi/TestWxWindow.h>
#include <gtest/gtest.h>

#include "imagelib/ZErrors.h"
#include "imagelib/ZThreadContext.h"

namespace {

class WindowEnvironment : public gdi::testing::WxTestEnvironment {
public:
    void SetUp() override
    {
        WxTestEnvironment::SetUp();
        ZProcessEntry(Z_PROCESS_ATTACH);
        ZSetTraceMode(1);
    }
    void TearDown() override
    {
        ZTerminate();
        ZProcessEntry(Z_PROCESS_DETACH);
        WxTestEnvironment::TearDown();
    }
};
const auto* const g_windowEnvironment = ::testing::AddGlobalTestEnvironment(new WindowEnvironment);

} // namespace
