// The registry store used from several threads at once, as the studio's GUI thread and
// the driver library's thread both do.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <win32/windows.h>

#include "TempFolder.h"

namespace {

// Gives each thread a registry key of its own, where it writes numbered DWORDs through the Win32
// calls and reads each one back at once. After the join, the main thread sets the same root again
// and checks keys, counts and values through the store itself.
TEST(RegistryThreadTest, ConcurrentWritersLoseNothingAcrossAReload)
{
    win32::test::TempFolder root;
    win32::SetRegistryRoot(root.Path());
    constexpr int kThreads = 4;
    constexpr int kValues = 15;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            const std::string path = "Software\\Concurrent\\Thread" + std::to_string(t);
            HKEY key = nullptr;
            // A failed ASSERT here returns from the lambda only, so the other threads and the
            // checks after the join still run.
            ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &key, nullptr),
                ERROR_SUCCESS);
            for (int i = 0; i < kValues; ++i) {
                // Thread 2 writes 203 for i = 3; with i below 100, no two threads share a number,
                // so a value stored under another thread's key shows up.
                const DWORD value = static_cast<DWORD>(t * 100 + i);
                const std::string name = "v" + std::to_string(i);
                EXPECT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&value), sizeof value),
                    ERROR_SUCCESS);
                DWORD read = 0;
                DWORD size = sizeof read;
                EXPECT_EQ(RegQueryValueExA(
                              key, name.c_str(), nullptr, nullptr, reinterpret_cast<LPBYTE>(&read), &size),
                    ERROR_SUCCESS);
                EXPECT_EQ(read, value);
            }
            RegCloseKey(key);
        });
    for (auto& t : threads)
        t.join();

    // Must follow the joins, so that no worker is still using the store when its root is set.
    win32::SetRegistryRoot(root.Path());
    auto& store = win32::RegistryStore::Instance();
    std::vector<std::string> subkeys;
    ASSERT_EQ(store.EnumerateSubkeys("HKEY_CURRENT_USER\\Software\\Concurrent", subkeys), ERROR_SUCCESS);
    EXPECT_EQ(subkeys.size(), static_cast<size_t>(kThreads));
    for (int t = 0; t < kThreads; ++t) {
        std::vector<std::pair<std::string, win32::RegistryValue>> values;
        ASSERT_EQ(store.EnumerateValues("HKCU\\Software\\Concurrent\\Thread" + std::to_string(t), values),
            ERROR_SUCCESS);
        // Stops the test before the loop below can index past the end.
        ASSERT_EQ(values.size(), static_cast<size_t>(kValues));
        // Expects creation order: sorted by name, v10 would come before v2 and values[2] would not
        // match.
        for (int i = 0; i < kValues; ++i)
            EXPECT_EQ(values[static_cast<size_t>(i)].second,
                win32::RegistryValue::Dword(static_cast<DWORD>(t * 100 + i)));
    }
}

} // namespace
