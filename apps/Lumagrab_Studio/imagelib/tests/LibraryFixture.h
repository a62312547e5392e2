// The library attached for each test, with its trace caught.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <win32/MessageBox.h>

#include "imagelib/ZErrors.h"
#include "imagelib/ZThreadContext.h"

// The library attached for each test, trace boxes on (mode 0) and caught by a
// recorder, so that a test reads both the thread's code and the names traced.
class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZProcessEntry(Z_PROCESS_ATTACH);
        ZSetTraceMode(0);
        ZClearError();
    }
    void TearDown() override
    {
        ZTerminate();
        ZProcessEntry(Z_PROCESS_DETACH);
    }

    // The function names of the trace boxes shown so far, in order.
    std::vector<std::string> Traced() const
    {
        std::vector<std::string> names;
        const std::string prefix = "Function: ";
        for (const win32::MessageBoxCall& call : boxes.Calls())
            names.push_back(call.text.substr(prefix.size(), call.text.find('\n') - prefix.size()));
        return names;
    }

    // Starts a step: code 0, no boxes.
    void Fresh()
    {
        ZClearError();
        boxes.Clear();
    }

    win32::ScopedMessageBoxRecorder boxes;
};

using Names = std::vector<std::string>;
