// One family's session of the request fuzzer (RequestScriptFuzzer.cpp's table).
#pragma once

#include "RequestSession.h"

#include <drivertesting/TestBoardOnBoard.h>
#include <simpci/TestBoard.h>

namespace fuzz::requests {

// The framework's test driver over a test board, bus mastering off.
class Session : public BoardSession<simpci::TestBoard> {
public:
    static constexpr const char* kModule = drivertesting::kFwtestModule;

    Session()
        : BoardSession("\\\\.\\fwtest0", kModule)
    {
        std::string error;
        loaded_ = drivertesting::PlugAndLoadFwtest(bus_, board_, host_, &error) == STATUS_SUCCESS;
        OpenAll();
    }

    void Run(Script& script) override
    {
        static const std::vector<std::uint32_t> functions = Functions();
        while (script.More() && !Full()) {
            const std::uint8_t command = script.Byte();
            HANDLE& handle = handles_[command >> 7];
            if (!RunCommon((command & 0x7F) % 6, handle, script, functions)) {
                board_.Window(0)->Write(testboard::TB_REG_DOORBELL, 4, testboard::TB_DOORBELL_RAISE);
                kernel::Pump();
            }
        }
    }
};

} // namespace fuzz::requests
