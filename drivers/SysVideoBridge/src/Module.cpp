// The module's row: its build's values and how AddDevice builds a board.
#include <sysvideobridge/Board.h>

#include <framework/DriverTraits.h>

using namespace fw;

namespace vbr {

namespace {

// Ties one build's row to the framework: the row found at compile time fills a traits record, and
// the framework constructs the board through it.
constexpr const BuildRow& kBuild = *FindBuild(LUMAGRAB_DRIVER_MODULE);

NTSTATUS ConstructBoard(const KmDeviceBirth& birth, PDEVICE_OBJECT pdo, ULONG)
{
    // The object is built inside birth.storage, so extensionSize below has to stay the size of
    // this very class.
    new (birth.storage) CVideoBridgeBoard(birth, pdo);
    return STATUS_SUCCESS;
}

constexpr DriverTraits kTraits[] = {
    { .module = kBuild.driver,
        .devicePrefix = kBuild.deviceName,
        .linkPrefix = kBuild.linkName,
        .extensionSize = sizeof(CVideoBridgeBoard),
        .construct = ConstructBoard,
        .banner = kBuild.messagePrefix,
        .addressAsPointer = true },
};

} // namespace

const BuildRow& Build()
{
    return kBuild;
}

} // namespace vbr

const DriverTraits* const fw::g_driverTraits = &SelectDriverTraits(vbr::kTraits, LUMAGRAB_DRIVER_MODULE);
