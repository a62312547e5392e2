// The module's row: its model values and how AddDevice builds a board.
#include <sysq3/Q3Board.h>

#include <framework/DriverTraits.h>

using namespace fw;

namespace q3 {

namespace {

constexpr const ModelTraits& kModel = SelectModel(kModelTable, LUMAGRAB_DRIVER_MODULE);

NTSTATUS ConstructBoard(const KmDeviceBirth& birth, PDEVICE_OBJECT pdo, ULONG)
{
    // The model's engine count picks the class: above 1 builds a CLastrumBoard, otherwise a
    // CQ3Board. Placement new puts the board in the storage handed in.
    if (kModel.row.engines > 1)
        new (birth.storage) CLastrumBoard(birth, pdo);
    else
        new (birth.storage) CQ3Board(birth, pdo);
    return STATUS_SUCCESS;
}

// ConstructBoard may build either class in this storage, so it takes the larger of the two sizes.
constexpr size_t kExtension
    = sizeof(CLastrumBoard) > sizeof(CQ3Board) ? sizeof(CLastrumBoard) : sizeof(CQ3Board);

// A model whose firmware limit is 0 gets a null parameters key.
constexpr DriverTraits kTraits[] = {
    { kModel.module, kModel.devicePrefix, kModel.linkPrefix, kExtension, ConstructBoard, kModel.messagePrefix,
        kModel.row.firmwareLimit != 0 ? kModel.parametersKey : nullptr, kModel.row.firmwareLimit,
        kModel.messagePrefix },
};

} // namespace

const ModelTraits& Model()
{
    return kModel;
}

} // namespace q3

const DriverTraits* const fw::g_driverTraits = &SelectDriverTraits(q3::kTraits, LUMAGRAB_DRIVER_MODULE);
