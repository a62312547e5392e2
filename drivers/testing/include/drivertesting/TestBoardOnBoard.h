// The framework's test driver's start for tests and fuzzers: the fwtest module over the
// generic test board, bus mastering off unless asked (the test board's DMA is the
// tests' to allow).
#pragma once

#include <drivertesting/DriverOnBoard.h>
#include <simpci/TestBoard.h>

namespace drivertesting {

inline constexpr const char* kFwtestModule = "fwtest";

inline NTSTATUS PlugAndLoadFwtest(simpci::Bus& bus, simpci::TestBoard& board, kernel::KernelHost& host,
    std::string* error, const Placement& at = { .busMaster = false })
{
    return PlugAndLoad(bus, board, host, kFwtestModule, error, at);
}

} // namespace drivertesting
