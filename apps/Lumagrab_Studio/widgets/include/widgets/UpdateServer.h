// The web root of the camera-file update server.
#pragma once

#include <string>

// The public server's root, or the test server's while gUseTestUpdateServer is set
// (read on every call); both end with "/".
std::string GetUpdateServerUrl();
