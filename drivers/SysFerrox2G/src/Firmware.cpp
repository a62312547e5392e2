// The firmware container, FPGA configuration and PSoC update of the board: the entry
// walk, the image kept for the board, and the requests 0x80E and 0x812.
#include <sysferrox2g/BoardDevice.h>

namespace fx2g {

bool CBoardDevice::ApplyKpxEntry(const UCHAR*, ULONG)
{
    return false;
}

bool CBoardDevice::LoadFirmwareImage()
{
    return false;
}

bool CBoardDevice::AfterFpgaConfigured()
{
    return true;
}

bool CModelBoardDevice::AfterFpgaConfigured()
{
    return true;
}

bool CBoardDevice::LockSerialPorts()
{
    return true;
}

void CBoardDevice::UnlockSerialPorts() { }

NTSTATUS IoctlLoadFirmware(::CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&)
{
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS IoctlSetBoardVariant(::CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&)
{
    return STATUS_NOT_IMPLEMENTED;
}

} // namespace fx2g
