// Reopening the virtual driver with chosen boards between tests.
#include "VirtualBoards.h"

#include "driverapi/Board.h"
#include "driverapi/EntryPoints.h"

#include <testsupport/TempFolder.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace ModelTests {

// Puts the virtual driver into a known state for a test and observes the calls made to it.
// UseBoards closes and reopens the driver with a board list passed through an environment
// variable, and UseLineBoards builds on it by giving two of its boards I/O tables. CallTally
// counts calls through the library's hook for as long as it lives.
void UseBoards(const char* text)
{
    // The layer opens the driver once, on its first use; every reopening after that
    // is ours and balanced by the close below.
    Corvane::Lumagrab::Internal::LoadDriverLibrary();
    // The layer's boards belong to the session about to close, so they go first.
    Corvane::Lumagrab::BoardCollection::GetInstance().DeleteAll();
    LuTestReset();
    ASSERT_EQ(LuCloseDriver(), LU_OK);
    // Static, so the file named by the environment variable stays until the process ends.
    static testsupport::TempFolder folder;
    if (text != nullptr) {
        std::string path = folder.Path() + "/boards.txt";
        std::ofstream(path, std::ios::trunc) << text;
        ::setenv("LUMAGRAB_BOARDS", path.c_str(), 1);
    } else {
        ::unsetenv("LUMAGRAB_BOARDS");
    }
    ASSERT_EQ(LuOpenDriver(nullptr), LU_OK);
}

void UseLineBoards()
{
    UseBoards("Ferrox FX-LINES\nFerrox FX-INPUTS\nQuarn QN-NONE\n");
    static const LuTestIoLine inputs[] = {
        { "IN1", "A", 1, nullptr, 1 },
        { "IN2", "A", 2, nullptr, 1 },
        { "", "A", 1, nullptr, 1 },
        { "IN4", "A", 3, nullptr, 0 },
        { "IN5", "B", 15, nullptr, 1 },
        { "IN6", "B", 9, nullptr, 1 },
    };
    static const LuTestIoLine outputs[] = {
        { "OUT1", "", 1, nullptr, 1 },
        { "OUT2", "", 2, nullptr, 1 },
        { "OUT3", "", 15, nullptr, 1 },
        { "OUT4", "", 16, nullptr, 1 },
        { "OUT5", "", 20, nullptr, 0 },
        { "OUT6", "", 14, nullptr, 1 },
        { "OUT7", "C", 2, "INPUT", 1 },
    };
    ASSERT_EQ(LuTestSetIoLines(
                  LU_BOARD_HANDLE_BASE + LineBoard, inputs, std::size(inputs), outputs, std::size(outputs)),
        LU_OK);
    // Only the first two rows, IN1 and IN2, are used.
    ASSERT_EQ(LuTestSetIoLines(LU_BOARD_HANDLE_BASE + InputsOnlyBoard, inputs, 2, nullptr, 0), LU_OK);
}

std::string DriverText(int32_t code)
{
    char text[256] = {};
    // Status codes are subtracted in unsigned arithmetic: for -3 the identifier is
    // LU_PARAM_ERROR_TEXT + 3.
    if (LuGetParamStr(
            LU_CONFIGURATION_HANDLE, LU_PARAM_ERROR_TEXT - static_cast<uint32_t>(code), text, sizeof text)
        != LU_OK)
        return "?";
    return text;
}

CallTally::CallTally()
{
    LuTestSetCallHook(&CallTally::Count, this);
}

CallTally::~CallTally()
{
    LuTestSetCallHook(nullptr, nullptr);
}

void CallTally::Count(const char* entryPoint, LUHANDLE, uint32_t id, LUSTATUS status, void* context)
{
    auto* tally = static_cast<CallTally*>(context);
    if (status != LU_OK)
        ++tally->refused;
    // rfind from position 0 tests for a prefix.
    if (std::string(entryPoint).rfind("LuGetParam", 0) == 0 && std::string(entryPoint) != "LuGetParamInfo")
        ++tally->reads[id];
}

} // namespace ModelTests
