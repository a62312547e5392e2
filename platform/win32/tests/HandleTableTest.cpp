// The process-wide handle table: values, reuse, closing and duplication.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include <win32/windows.h>

namespace {

// Checks the rules of the handle table through the public handle calls and through the table
// itself. Probe stands in for a kernel object: it sets the caller's flag when destroyed, which
// shows the moment the last reference goes. The flag must outlive the object. The table is shared
// by the whole process, so tests close what they open and compare counts only with earlier counts.
class Probe : public win32::KernelObject {
public:
    explicit Probe(bool* destroyed)
        : destroyed_(destroyed)
    {
    }
    ~Probe() override { *destroyed_ = true; }
    const char* TypeName() const override { return "Probe"; }

private:
    bool* destroyed_;
};

TEST(HandleTableTest, HandlesAreSmallDistinctMultiplesOfFour)
{
    auto& table = win32::HandleTable::Instance();
    std::set<HANDLE> seen;
    std::vector<HANDLE> handles;
    for (int i = 0; i < 100; ++i) {
        HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        const auto value = reinterpret_cast<uintptr_t>(h);
        EXPECT_NE(value, 0u);
        EXPECT_EQ(value % 4, 0u);
        EXPECT_LT(value, win32::HandleTable::kMaxHandleValue);
        // insert reports false for a value already seen. All the handles are still open at this
        // point, so no value may repeat.
        EXPECT_TRUE(seen.insert(h).second);
        handles.push_back(h);
    }
    // Taken as a baseline, since handles opened elsewhere in the process count too.
    const size_t open = table.OpenHandles();
    for (HANDLE h : handles)
        EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(table.OpenHandles(), open - handles.size());
}

TEST(HandleTableTest, ClosingTwiceOrClosingNonsenseFails)
{
    HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_TRUE(CloseHandle(h));
    // A handle already closed, null, a value that is not a multiple of four, and one far above
    // those in use.
    for (HANDLE bad : { h, static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(uintptr_t(6)),
             reinterpret_cast<HANDLE>(uintptr_t(1) << 30) }) {
        // Cleared first, so an error left by the previous round cannot satisfy the check.
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(bad)) << bad;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << bad;
    }
    // The pseudo-handles close harmlessly.
    EXPECT_TRUE(CloseHandle(GetCurrentThread()));
}

TEST(HandleTableTest, ObjectLivesUntilItsLastHandleAndReferenceGo)
{
    bool destroyed = false;
    auto& table = win32::HandleTable::Instance();
    // The table now holds the only reference; held adds a second one below.
    HANDLE h = table.Insert(std::make_shared<Probe>(&destroyed));
    auto held = table.Lookup(h);
    EXPECT_STREQ(held->TypeName(), "Probe");
    HANDLE duplicate = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &duplicate, 0, FALSE,
        DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    EXPECT_NE(duplicate, h);
    EXPECT_EQ(table.Lookup(h), nullptr); // closed by DUPLICATE_CLOSE_SOURCE
    EXPECT_EQ(table.Lookup(duplicate), held);
    // Closes the last handle, leaving held as the only thing that keeps the object alive.
    CloseHandle(duplicate);
    EXPECT_FALSE(destroyed); // still referenced, as a driver holds a user event
    held.reset();
    EXPECT_TRUE(destroyed);
}

TEST(HandleTableTest, LookupAsRefusesAnObjectOfAnotherKind)
{
    bool destroyed = false;
    auto& table = win32::HandleTable::Instance();
    HANDLE h = table.Insert(std::make_shared<Probe>(&destroyed));
    SetLastError(0);
    // The handle is valid but its object is no event, so the typed lookup reports it like a bad
    // handle. SetEvent and the wait below refuse it too.
    EXPECT_EQ(table.LookupAs<win32::EventObject>(h), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetEvent(h));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    CloseHandle(h);
    // Shows that the refused calls kept no reference to the object.
    EXPECT_TRUE(destroyed);
}

TEST(HandleTableTest, DuplicateHandleRefusesOtherProcesses)
{
    HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE out = nullptr;
    // The target process is not the current one, so the call fails although the source handle is
    // good.
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), h, reinterpret_cast<HANDLE>(uintptr_t(0x1234)), &out, 0,
        FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    CloseHandle(h);
}

TEST(HandleTableTest, ErrorTextsNameTheCode)
{
    SetLastError(ERROR_FILE_NOT_FOUND);
    // A known code gives its sentence followed by the number; an unknown one gives the number
    // alone.
    EXPECT_EQ(win32::LastErrorText(), "The system cannot find the file specified. (error 2)");
    EXPECT_EQ(win32::ErrorText(123456), "Unknown error 123456.");
}

} // namespace
