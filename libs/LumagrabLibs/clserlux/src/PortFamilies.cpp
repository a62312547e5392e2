// The probe of the device families at load.
#include "PortFamilies.h"

#include <cstdio>

#include <win32/Errors.h>

#include "PortDevice.h"
#include "PortTable.h"
#include "PortTexts.h"

namespace clserlux {

const PortFamily* FamilyOfType(std::uint32_t type)
{
    for (const PortFamily& family : kPortFamilies)
        if (family.type == type)
            return &family;
    return nullptr;
}

void ProbePortFamily(const PortFamily& family)
{
    for (std::uint32_t board = 0;; ++board) {
        // A full table stops the probe before another open. The families after it then return here
        // too, on their board 0.
        if (PortCount() >= kMaxPorts)
            return;
        char path[kPathBytes];
        // Board 1 of Sorvel, port 0, gives \\.\Sorvel10, and board 0 of Trunnel, port 1, gives
        // \\.\Trunnel01.
        std::snprintf(path, sizeof path, "\\\\.\\%s%u%u", family.prefix, board, family.port);
        const HANDLE device = OpenPortDevice(path);
        // The open only tests for the port, so its handle goes back at once. ERROR_ACCESS_DENIED
        // falls through to AddPort, which lists a port held elsewhere as well.
        if (device != INVALID_HANDLE_VALUE)
            ClosePortDevice(device);
        else if (GetLastError() != ERROR_ACCESS_DENIED)
            return; // no such board: the family ends here
        char identifier[kTextBytes];
        FormatPortIdentifier(family.type, board, identifier);
        AddPort(path, identifier);
    }
}

void EnumerateSerialPorts()
{
    ClearPorts();
    for (const PortFamily& family : kPortFamilies)
        ProbePortFamily(family);
}

} // namespace clserlux
