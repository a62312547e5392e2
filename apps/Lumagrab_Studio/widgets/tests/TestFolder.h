// A temporary folder for one test, removed afterwards, and a scoped environment variable.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace widgets_test {

// Both classes tie a change outside the program to a scope: the constructor makes it and the
// destructor undoes it, also when a failed assertion leaves the test early. Copying is disabled,
// since a second owner would undo the same change again.
class TestFolder {
public:
    TestFolder()
    {
        // mkdtemp() replaces the X characters in place, so it needs a writable string, not a
        // temporary path.
        std::string pattern = (std::filesystem::temp_directory_path() / "widgets-test-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data()))
            path_ = made;
    }
    ~TestFolder()
    {
        std::error_code ignored;
        // Owner rights are added back first, because a directory a test made read-only would keep
        // its entries from being removed.
        for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
            std::filesystem::permissions(
                entry.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

class ScopedEnv {
public:
    // A null value removes the variable for the scope instead of setting it.
    ScopedEnv(const char* name, const char* value)
        : name_(name)
    {
        if (const char* old = ::getenv(name)) {
            had_ = true;
            // The text is copied, as the pointer from getenv() may not survive the setenv() below.
            old_ = old;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string old_;
    // Tells a variable that was unset from one that was set but empty.
    bool had_ = false;
};

} // namespace widgets_test
