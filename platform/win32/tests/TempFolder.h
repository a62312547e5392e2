// The user-mode layer's tests name the shared temporary folder and environment helpers here.
#pragma once

#include <testsupport/TempFolder.h>

namespace win32::test {
using testsupport::ScopedEnv;
using testsupport::TempFolder;
} // namespace win32::test
