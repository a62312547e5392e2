// The web root of the camera-file update server.
#pragma once

#include <string>

// The public server's root, or the test server's while gUseTestUpdateServer is set
// (read on every call); both end with "/". A root set with SetUpdateServerRootForTests
// replaces both.
std::string GetUpdateServerUrl();

// Tests only: aims the update at a server of the test's own (a root ending with "/");
// an empty text puts the settings back. GUI thread.
void SetUpdateServerRootForTests(const std::string& root);
