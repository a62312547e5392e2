// A registry of a test's own: the store's root moved to a temporary folder for one
// scope, and put back (the folder removed) afterwards.
#pragma once

#include <string>

#include <testsupport/TempFolder.h>
#include <win32/RegistryStore.h>

namespace testsupport {

class TemporaryRegistryRoot {
public:
    TemporaryRegistryRoot()
        : previous_(win32::RegistryStore::Instance().Root())
    {
        win32::RegistryStore::Instance().SetRoot(folder_.Path());
    }
    ~TemporaryRegistryRoot() { win32::RegistryStore::Instance().SetRoot(previous_); }
    TemporaryRegistryRoot(const TemporaryRegistryRoot&) = delete;
    TemporaryRegistryRoot& operator=(const TemporaryRegistryRoot&) = delete;
    const std::string& Path() const { return folder_.Path(); }

private:
    TempFolder folder_;
    std::string previous_;
};

} // namespace testsupport
