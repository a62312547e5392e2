// The module's row: its model values and how AddDevice builds a board.
#include <sysferrox2g/BoardDevice.h>

#include <framework/DriverTraits.h>

using namespace fw;

namespace fx2g {

namespace {

constexpr const ModelTraits& kModel = SelectModel(kModelTable, LUMAGRAB_DRIVER_MODULE);
// The largest firmware file a build reads.
constexpr ULONG kFirmwareLimit = 0x800000;

NTSTATUS ConstructBoard(const KmDeviceBirth& birth, PDEVICE_OBJECT pdo, ULONG)
{
    CFx2gBoardDevice::SlotTables tables {};
    if (!CFx2gBoardDevice::AllocateSlotTables(&tables))
        return STATUS_INSUFFICIENT_RESOURCES;
    new (birth.storage) CModelBoardDevice(birth, pdo, tables);
    return STATUS_SUCCESS;
}

constexpr DriverTraits kTraits[] = {
    { kModel.module, kModel.devicePrefix, kModel.linkPrefix, sizeof(CModelBoardDevice), ConstructBoard,
        "FERROX: ", kModel.parametersKey, kFirmwareLimit, kModel.messagePrefix },
};

} // namespace

const ModelTraits& Model()
{
    return kModel;
}

} // namespace fx2g

const DriverTraits* const fw::g_driverTraits = &SelectDriverTraits(fx2g::kTraits, LUMAGRAB_DRIVER_MODULE);
