// The sizes the registry store accepts, Windows' own where Windows has one.
#pragma once

#include <cstddef>

namespace win32 {

constexpr size_t kMaxKeyNameLength = 255; // characters of one key name
constexpr size_t kMaxValueNameLength = 16383; // characters of a value name
constexpr size_t kMaxKeyDepth = 512; // keys below a hive's root
constexpr size_t kMaxValueSize = 1 << 20; // bytes of one value's data
// A hive file above this is not read, and a change that would make it larger is refused.
constexpr size_t kMaxHiveFileSize = 64u << 20;
// Longest line a hive file may hold: a value of the largest size with the longest name,
// both in their most escaped form, fits well below it.
constexpr size_t kMaxHiveLineLength = 4u << 20;

} // namespace win32
