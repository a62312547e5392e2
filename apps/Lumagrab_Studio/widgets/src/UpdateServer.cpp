// The camera-file update server's web root.
#include "widgets/UpdateServer.h"

#include "shell_services/AppFlags.h"

namespace {

std::string& TestRoot()
{
    static std::string root;
    return root;
}

} // namespace

std::string GetUpdateServerUrl()
{
    // A non-empty test root wins over both public addresses. Otherwise the switch is read on each
    // call, so a change takes effect at once.
    if (!TestRoot().empty())
        return TestRoot();
    return gUseTestUpdateServer ? "http://test.corvane.com/" : "http://www.corvane.com/";
}

void SetUpdateServerRootForTests(const std::string& root)
{
    TestRoot() = root;
}
