// What the processes of one root share besides the registry: the folder "<root>/run" and
// a short hash of the root that names host objects (shared memory, sockets) living
// outside it, so that roots of parallel tests never meet.
#pragma once

#include <cstdint>
#include <string>

namespace win32 {

// The registry store's root as an absolute path: the same text in every process of it.
std::string AbsoluteRoot();
// 16 hex digits of a hash of AbsoluteRoot().
std::string RootHash();
// 64-bit FNV-1a of text.
uint64_t HashText(const std::string& text);
// "<root>/run/<sub>" created (mode 0700, parents too) if missing; empty with GetLastError()
// set when it cannot be (a file in its place, a root that is a file).
std::string RunFolder(const std::string& sub = {});

} // namespace win32
