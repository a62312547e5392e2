// A private root for a test that starts programs of ours: the registry store moved to a
// temporary folder, LUMAGRAB_ROOT naming it for the programs (so they share its store,
// sections and service names), and their OutputDebugStringA texts gathered in a file
// there. Tests running in parallel each have their own.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <testsupport/RegistryRoot.h>
#include <testsupport/TempFolder.h>

namespace testsupport {

class ProcessRoot {
public:
    ProcessRoot() = default;
    ProcessRoot(const ProcessRoot&) = delete;
    ProcessRoot& operator=(const ProcessRoot&) = delete;

    const std::string& Path() const { return root_.Path(); }
    // Everything the programs (and this process) sent to the debugger so far.
    std::string DebugText() const
    {
        std::ifstream in(debugFile_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    TemporaryRegistryRoot root_;
    ScopedEnv rootEnv_ { "LUMAGRAB_ROOT", root_.Path().c_str() };
    std::string debugFile_ = root_.Path() + "/debug.txt";
    ScopedEnv debugEnv_ { "LUMAGRAB_DEBUG_OUTPUT", debugFile_.c_str() };
};

} // namespace testsupport
