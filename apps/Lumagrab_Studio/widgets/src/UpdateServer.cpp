// The camera-file update server's web root.
#include "widgets/UpdateServer.h"

#include "shell_services/AppFlags.h"

std::string GetUpdateServerUrl()
{
    return gUseTestUpdateServer ? "http://test.corvane.com/" : "http://www.corvane.com/";
}
