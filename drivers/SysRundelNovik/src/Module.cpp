// The module's row: its names and how AddDevice builds a board.
#include <sysrundelnovik/RundelNovikBoard.h>

#include <framework/DriverTraits.h>

#include <string_view>

using namespace fw;

namespace rn {

namespace {

// The kernel's names of each module, wide; checked against the module's row below.
struct ModuleNames {
    std::string_view driver;
    PCWSTR device;
    PCWSTR link;
};
constexpr ModuleNames kNames[] = {
    { "rundel", u"\\Device\\Rundel", u"\\DosDevices\\Rundel" },
    { "kesper", u"\\Device\\Kesper", u"\\DosDevices\\Kesper" },
};

// Walks one index through prefix and then name. With prefix "\Device\" (8 characters) and name
// "Rundel" (6), the terminator must sit at wide[14]. A shorter wide string mismatches at its own
// terminator, so nothing past it is read.
constexpr bool NamedAfter(PCWSTR wide, std::string_view prefix, std::string_view name)
{
    size_t at = 0;
    for (char c : prefix)
        if (wide[at++] != static_cast<char16_t>(c))
            return false;
    for (char c : name)
        if (wide[at++] != static_cast<char16_t>(c))
            return false;
    // Without this check a longer name that merely begins with prefix and name would pass.
    return wide[at] == 0;
}

// The dereference is evaluated at compile time, so a module without a row stops the build.
constexpr const DriverRow& kDriver = *FindDriver(LUMAGRAB_DRIVER_MODULE);

// Being consteval, reaching either throw is a compile error, never a runtime exception.
consteval const ModuleNames& SelectNames(std::string_view module)
{
    for (const ModuleNames& names : kNames)
        if (names.driver == module) {
            const DriverRow& row = *FindDriver(module);
            if (!NamedAfter(names.device, "\\Device\\", row.deviceName)
                || !NamedAfter(names.link, "\\DosDevices\\", row.deviceName))
                throw "a module's kernel names differ from its row's device name";
            return names;
        }
    throw "the driver module has no names";
}

constexpr const ModuleNames& kModuleNames = SelectNames(LUMAGRAB_DRIVER_MODULE);

NTSTATUS ConstructBoard(const KmDeviceBirth& birth, PDEVICE_OBJECT pdo, ULONG)
{
    // Built in place: birth.storage must hold sizeof(CRundelNovikBoard), the size kTraits states.
    // The hardware stays untouched until StartHardware.
    new (birth.storage) CRundelNovikBoard(birth, pdo);
    return STATUS_SUCCESS;
}

constexpr DriverTraits kTraits[] = {
    { kDriver.driver, kModuleNames.device, kModuleNames.link, sizeof(CRundelNovikBoard), ConstructBoard,
        kDriver.prefix.data() },
};

} // namespace

const DriverRow& Driver()
{
    return kDriver;
}

} // namespace rn

const DriverTraits* const fw::g_driverTraits = &SelectDriverTraits(rn::kTraits, LUMAGRAB_DRIVER_MODULE);
