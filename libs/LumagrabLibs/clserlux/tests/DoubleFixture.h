// The library over the double's ports: three first-generation ports (Sorvel#0,
// Sorvel#1, Trunnel#0 Port A), the library loaded once they exist.
#pragma once

#include "PortDoubles.h"
#include "SerialLibrary.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace clserlux::test {

inline const std::vector<std::string> kDoubleNames { "Sorvel00", "Sorvel10", "Trunnel00" };

class DoubleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const std::string& name : kDoubleNames)
            ports.Add(name);
        Load();
    }

    void Load()
    {
        library = std::make_unique<SerialLibrary>();
        ASSERT_TRUE(library->Loaded());
        ports.ClearLog();
    }

    // The calls of the double's log from `what` on, for one port.
    std::vector<DoubleCall> Requests(const std::string& port) const
    {
        std::vector<DoubleCall> calls;
        for (const DoubleCall& call : ports.Log())
            if (call.port == port && (call.what == "ioctl" || call.what == "read" || call.what == "write"))
                calls.push_back(call);
        return calls;
    }

    PortDoubles ports;
    std::unique_ptr<SerialLibrary> library;
};

} // namespace clserlux::test
