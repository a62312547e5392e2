// A scripted stand-in for the driver library, for one test at a time.
#pragma once

// A scripted stand-in for the driver library, put into the entry-point table for
// the duration of one test. It answers only the calls the tests below make and
// records what the layer asked of it. The stand-in library next to the test
// program is loaded first (so the loader stays out of the way) and its entry
// points come back afterwards.

#include "driverapi/EntryPoints.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace DriverApiTests {

struct FakeDriver {
    using Key = std::pair<uint32_t, uint32_t>; // handle, id

    // LuGetParamInt: a value, or a refusal status.
    std::map<Key, int32_t> intValues;
    std::map<Key, int32_t> getIntStatus;
    // LuSetParamInt / LuSetParamStr / LuSetParamPtr: refusal statuses; writes are recorded.
    std::map<Key, int32_t> setStatus;
    struct Write {
        uint32_t handle;
        uint32_t id;
        int32_t value;
    };
    std::vector<Write> intWrites;
    // Texts of status codes (parameter LU_PARAM_ERROR_TEXT − code); a code without text is refused.
    std::map<int32_t, std::string> errorTexts;
    // LuGetParamInfo names; a parameter without name is refused.
    std::map<Key, std::string> names;
    // Answer to the configuration's ParamInfo size (LU_PARAM_PARAMINFO_SIZE); < 0 refuses the read.
    int32_t paramInfoSize = static_cast<int32_t>(sizeof(ParamInfo));
    // LuCreate hands out these handles in turn.
    std::vector<uint32_t> createHandles;
    int32_t createStatus = 0;
    std::vector<uint32_t> deleted;
    int32_t deleteStatus = 0;
    // LuRegisterCallback
    int registerCalls = 0;
    int32_t registerStatus = 0;
    LuSignalCallback registeredFunction = nullptr;
    void* registeredContext = nullptr;
    // LuGetParamPtr answers, LuSetParamPtr writes.
    std::map<Key, void*> pointers;
    std::map<Key, int32_t> getPtrStatus;

    // Puts the fake into the table; the destructor restores what was there.
    FakeDriver();
    ~FakeDriver();
    FakeDriver(const FakeDriver&) = delete;
    FakeDriver& operator=(const FakeDriver&) = delete;

    static FakeDriver* Current();

private:
    void* m_saved[Corvane::Lumagrab::Internal::EntryPointCount];
};

} // namespace DriverApiTests
