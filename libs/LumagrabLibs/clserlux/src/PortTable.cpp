// The port table and the check of port references.
#include "PortTable.h"

#include <cstdio>
#include <cstring>

namespace clserlux {
namespace {

PortRecord g_ports[kMaxPorts];
std::uint32_t g_count = 0;

} // namespace

PortRecord* PortTable()
{
    return g_ports;
}

std::uint32_t PortCount()
{
    return g_count;
}

void ClearPorts()
{
    for (PortRecord& record : g_ports) {
        record.tag = 0;
        // The old handle is overwritten, not closed, so a port still open here would lose its only
        // stored handle.
        record.handle.store(INVALID_HANDLE_VALUE);
        record.path[0] = '\0';
        record.identifier[0] = '\0';
    }
    g_count = 0;
}

bool AddPort(const char* path, const char* identifier)
{
    if (g_count >= kMaxPorts)
        return false;
    PortRecord& record = g_ports[g_count];
    record.handle.store(INVALID_HANDLE_VALUE);
    std::snprintf(record.path, sizeof record.path, "%s", path);
    std::snprintf(record.identifier, sizeof record.identifier, "%s", identifier);
    record.tag = kPortTag;
    ++g_count;
    return true;
}

PortRecord* ValidatePortRef(const void* ref)
{
    const auto address = reinterpret_cast<std::uintptr_t>(ref);
    const auto first = reinterpret_cast<std::uintptr_t>(&g_ports[0]);
    // Refused before the subtraction, which is unsigned and would wrap to a huge offset for an
    // address below the table.
    if (address < first)
        return nullptr;
    const std::uintptr_t offset = address - first;
    // The address must fall on the start of a filled record. One byte into record 0 leaves
    // remainder 1, and with 3 ports the address of record 3 gives index 3, so both are refused.
    if (offset % sizeof(PortRecord) != 0 || offset / sizeof(PortRecord) >= g_count)
        return nullptr;
    PortRecord* record = &g_ports[offset / sizeof(PortRecord)];
    return record->tag == kPortTag ? record : nullptr;
}

} // namespace clserlux
