// Helpers shared by the library's tests: an opened driver, and a recorder of the
// signal records the library delivers on its thread.
#pragma once

#include <gtest/gtest.h>

#include <fstream>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <testsupport/TempFolder.h>

#include "Lumagrab/Lumagrab.h"
#include "Lumagrab/LumagrabTesting.h"

namespace lutest {

// Generous bound for waits on the signal thread; never reached when things work.
constexpr auto kPatience = std::chrono::seconds(20);

inline std::string StatusText(LUSTATUS status)
{
    char text[256] = {};
    if (LuGetParamStr(
            LU_CONFIGURATION_HANDLE, LU_PARAM_ERROR_TEXT - static_cast<uint32_t>(status), text, sizeof text)
        != LU_OK)
        return "<none>";
    return text;
}

inline std::string LastError()
{
    char text[1024] = {};
    EXPECT_EQ(LuGetParamStr(LU_CONFIGURATION_HANDLE, LU_PARAM_LAST_ERROR, text, sizeof text), LU_OK);
    return text;
}

inline int32_t GetInt(LUHANDLE handle, uint32_t id)
{
    int32_t value = -12345;
    EXPECT_EQ(LuGetParamInt(handle, id, &value), LU_OK) << std::hex << "id 0x" << id;
    return value;
}

inline std::string GetStr(LUHANDLE handle, uint32_t id)
{
    char text[4096] = {};
    EXPECT_EQ(LuGetParamStr(handle, id, text, sizeof text), LU_OK) << std::hex << "id 0x" << id;
    return text;
}

// Records every signal record of the objects it is registered on, in arrival order.
class Recorder {
public:
    struct Entry {
        void* context;
        int32_t signal;
        uint32_t info;
        uint32_t client;
        std::thread::id thread;
    };

    static void Callback(const LuSignalInfo* record)
    {
        auto* self = static_cast<Recorder*>(record->context);
        self->OnSignal(*record);
    }

    void Register(LUHANDLE handle)
    {
        ASSERT_EQ(LuRegisterCallback(handle, &Recorder::Callback, this), LU_OK);
    }

    // Waits until `count` records of this signal arrived (0: any signal).
    bool WaitFor(size_t count, int32_t signal = 0)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return CountLocked(signal) >= count; });
    }

    size_t Count(int32_t signal = 0)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return CountLocked(signal);
    }

    std::vector<Entry> Entries()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }

    // Runs inside the callback, on the signal thread, after the record was stored.
    std::function<void(const LuSignalInfo&)> onSignal;

private:
    void OnSignal(const LuSignalInfo& record)
    {
        if (onSignal)
            onSignal(record);
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(
            { record.context, record.signal, record.info, record.client, std::this_thread::get_id() });
        changed_.notify_all();
    }

    size_t CountLocked(int32_t signal) const
    {
        size_t n = 0;
        for (const Entry& e : entries_)
            if (signal == 0 || e.signal == signal)
                ++n;
        return n;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
};

// A file in a fresh temporary folder, removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& text)
        : path_(folder_.Path() + "/file.txt")
    {
        std::ofstream(path_) << text;
    }
    const std::string& Path() const { return path_; }

private:
    testsupport::TempFolder folder_;
    std::string path_;
};

// An opened driver with the default boards; scripting cleared around each test.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LuTestReset();
        ASSERT_EQ(LuOpenDriver(nullptr), LU_OK);
    }

    void TearDown() override
    {
        EXPECT_EQ(LuCloseDriver(), LU_OK);
        LuTestReset();
    }

    LUHANDLE NewChannel(int32_t board = 0)
    {
        LUHANDLE channel = 0;
        EXPECT_EQ(LuCreate(LU_CHANNEL_MODEL, &channel), LU_OK);
        EXPECT_EQ(LuSetParamInt(channel, LU_PARAM_INDEX, board), LU_OK);
        return channel;
    }

    static void EnableSignals(LUHANDLE channel, std::initializer_list<int32_t> signals)
    {
        for (int32_t signal : signals)
            ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_SIGNAL_ENABLE + signal, LU_SIGNAL_ENABLED), LU_OK);
    }

    // The default boards: no boards file named while the test runs.
    testsupport::ScopedEnv noBoardsFile_ { "LUMAGRAB_BOARDS", nullptr };
};

} // namespace lutest
