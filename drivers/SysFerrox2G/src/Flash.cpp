// The board's SPI flash behind bridge pin port 1: program, read, and the requests
// 0x81D and 0x81E.
#include <sysferrox2g/BoardDevice.h>

namespace fx2g {

bool CBoardDevice::ProgramFlash(ULONG, const UCHAR*, ULONG)
{
    return false;
}

bool CBoardDevice::ReadFlash(ULONG, UCHAR*, ULONG)
{
    return false;
}

NTSTATUS IoctlProgramFlash(::CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&)
{
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS IoctlReadFlash(::CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&)
{
    return STATUS_NOT_IMPLEMENTED;
}

} // namespace fx2g
