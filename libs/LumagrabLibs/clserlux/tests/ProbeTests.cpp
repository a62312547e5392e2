// The probe at load and the close at unload, seen from the double's log.
#include "PortDoubles.h"
#include "SerialLibrary.h"

#include <string>

namespace clserlux::test {
namespace {

std::string SorvelPort(unsigned board)
{
    return "Sorvel" + std::to_string(board) + "0";
}

// The table holds 32 ports: the 33rd is never opened, and every port the probe opened
// it closed again.
TEST(Probe, TheTableHoldsThirtyTwoPorts)
{
    PortDoubles ports;
    for (unsigned board = 0; board < 40; ++board)
        ports.Add(SorvelPort(board));
    SerialLibrary library;
    ASSERT_TRUE(library.Loaded());
    ASSERT_EQ(library.Count(), 32u);
    EXPECT_EQ(library.Identifier(31), "Corvane Ferrox Sorvel#31");
    EXPECT_EQ(ports.Calls("open").size(), 32u);
    EXPECT_EQ(ports.Calls("close").size(), 32u);
    EXPECT_TRUE(ports.Calls("open", SorvelPort(32)).empty());
    EXPECT_TRUE(ports.Calls("refused", SorvelPort(32)).empty());
    EXPECT_EQ(ports.OpenPorts(), 0u);
}

// A port held elsewhere is listed; any other refusal ends the family there.
TEST(Probe, OnlyAHeldPortIsListedWithoutOpening)
{
    PortDoubles ports;
    for (unsigned board = 0; board < 4; ++board)
        ports.Add(SorvelPort(board));
    ports.With(SorvelPort(1), [](DoublePort& port) { port.openError = ERROR_ACCESS_DENIED; });
    ports.With(SorvelPort(2), [](DoublePort& port) { port.openError = ERROR_NOT_ENOUGH_MEMORY; });
    SerialLibrary library;
    ASSERT_TRUE(library.Loaded());
    ASSERT_EQ(library.Count(), 2u);
    EXPECT_EQ(library.Identifier(1), "Corvane Ferrox Sorvel#1");
    EXPECT_EQ(ports.Calls("refused").size(), 2u);
    EXPECT_TRUE(ports.Calls("open", SorvelPort(3)).empty());
}

// FreeLibrary closes the ports still open: afterwards nobody could reach their handles.
TEST(Unload, FreeLibraryClosesThePortsStillOpen)
{
    PortDoubles ports;
    for (unsigned board = 0; board < 3; ++board)
        ports.Add(SorvelPort(board));
    SerialLibrary library;
    ASSERT_TRUE(library.Loaded());
    void* first = library.Init(0);
    void* last = library.Init(2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(ports.OpenPorts(), 2u);
    ports.ClearLog();
    library.Free();
    EXPECT_EQ(ports.OpenPorts(), 0u);
    EXPECT_EQ(ports.Calls("close").size(), 2u);

    // The next load probes afresh and finds every port free.
    SerialLibrary again;
    ASSERT_TRUE(again.Loaded());
    EXPECT_EQ(again.Count(), 3u);
    EXPECT_NE(again.Init(2), nullptr);
}

} // namespace
} // namespace clserlux::test
