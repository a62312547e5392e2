// OutputDebugStringA: what a program says to a debugger. It goes to the sink a test
// installs; else it is appended to the file $LUMAGRAB_DEBUG_OUTPUT names (one write per
// text, so the lines of several processes do not mix); else to stderr, as the kernel
// layer's DbgPrint.
#pragma once

#include <functional>
#include <string>

#include <win32/Types.h>

void OutputDebugStringA(LPCSTR text);

namespace win32 {

// Receives each text (any thread). Returns the previous sink; an empty one restores the
// file or stderr.
using DebugOutputSink = std::function<void(const std::string& text)>;
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

} // namespace win32
