// The port table: one record per port found at load, in probe order. A caller's port
// reference is the address of its record.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <win32/Types.h>

namespace clserlux {

inline constexpr std::uint32_t kPortTag = 0xC15E9E3C;
inline constexpr std::uint32_t kMaxPorts = 32;
inline constexpr std::size_t kPathBytes = 32;
inline constexpr std::size_t kIdentifierBytes = 128;

// Filled once, while the table is probed; afterwards only `handle` changes: -1 while the
// port is closed, the open device's handle otherwise. Init publishes a handle by
// exchanging it for -1 and close takes it back the same way, so two callers never both
// own one.
struct PortRecord {
    std::uint32_t tag;
    std::atomic<HANDLE> handle;
    char path[kPathBytes];
    char identifier[kIdentifierBytes];
};
static_assert(sizeof(std::atomic<HANDLE>) == sizeof(HANDLE), "the handle keeps a pointer's layout");

// The records below PortCount() are filled.
PortRecord* PortTable();
std::uint32_t PortCount();
// Empties the table (nothing may be open).
void ClearPorts();
// Appends a closed record; false when the table is full.
bool AddPort(const char* path, const char* identifier);

// The record `ref` names, or null. A reference is valid only when it is the address of a
// filled record: it is compared as a number and never read through, so a stale or
// foreign pointer (even one to bytes that start with the tag) is refused safely.
PortRecord* ValidatePortRef(const void* ref);

} // namespace clserlux
