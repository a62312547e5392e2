// The module's row: its build's names and how AddDevice builds a board. One file per
// module of hw/ferrox1g/modules.txt; LUMAGRAB_DRIVER_MODULE picks the row.
#include <sysferrox/BoardDevice.h>

#include <framework/DriverTraits.h>
#include <framework/Pool.h>

#include <string_view>

using namespace fw;

namespace fx1g {

namespace {

// The kernel's names are wide: each is checked against the build's row, piece by piece.
constexpr bool Spells(
    std::u16string_view wide, std::string_view head, std::string_view row, std::string_view tail = {})
{
    // Equal lengths also keep the index below within `wide`. For the device name, 8 characters of
    // head and 7 of row make the 15 of \Device\Trunnel.
    if (wide.size() != head.size() + row.size() + tail.size())
        return false;
    size_t at = 0;
    for (std::string_view part : { head, row, tail })
        for (char c : part)
            if (wide[at++] != static_cast<char16_t>(c))
                return false;
    return true;
}

constexpr std::string_view kServices = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";

// Holds the wide literals beside the narrow row they must match, since the row's text cannot be
// passed where the kernel wants wide strings.
struct ModuleNames {
    const BuildRow& row;
    const char16_t* device;
    const char16_t* link;
    const char16_t* parameters;
    const char16_t* valueName;
    const char16_t* valueNameCompact;
};

constexpr ModuleNames kNames[] = {
    { FX1G_BUILDS[0], u"\\Device\\Trunnel", u"\\DosDevices\\Trunnel",
        u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\FxTrunnel\\Parameters", u"HARD_EV",
        u"HARD_2_CPCI" },
};

constexpr bool NamesSpellTheirRows()
{
    for (const ModuleNames& n : kNames)
        if (!Spells(n.device, "\\Device\\", n.row.devicePrefix)
            || !Spells(n.link, "\\DosDevices\\", n.row.devicePrefix)
            || !Spells(n.parameters, kServices, n.row.serviceKey, "\\Parameters")
            || !Spells(n.valueName, "", n.row.valueName)
            || !Spells(n.valueNameCompact, "", n.row.valueNameCompact))
            return false;
    // Catches a build row added without an entry here, which the loop alone would not notice.
    return std::size(kNames) == std::size(FX1G_BUILDS);
}
static_assert(NamesSpellTheirRows(), "a module's names differ from its build's row");

consteval const ModuleNames& SelectNames(std::string_view module)
{
    for (const ModuleNames& n : kNames)
        if (n.row.driver == module)
            return n;
    // Being consteval, the function cannot throw at run time: reaching this line stops the build.
    throw "the driver module has no row in the build table";
}

constexpr const ModuleNames& kModule = SelectNames(LUMAGRAB_DRIVER_MODULE);

// data() drops the length, and the prefix is printed with %s, so the row's text must be
// null-terminated.
const BuildTraits kBuild { kModule.row, kModule.parameters, kModule.valueName, kModule.valueNameCompact,
    kModule.row.messagePrefix.data() };

NTSTATUS ConstructBoard(const KmDeviceBirth& birth, PDEVICE_OBJECT, ULONG)
{
    // The map comes first because the constructor cannot report a failure; without it nothing is
    // built.
    ULONG* map = CGen1BoardDevice::AllocateDescriptorMap();
    if (map == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Built in the storage the framework supplies, which has to hold the sizeof given in kTraits.
    new (birth.storage) CGen1BoardDevice(birth, map);
    return STATUS_SUCCESS;
}

constexpr DriverTraits kTraits[] = {
    { kModule.row.driver, kModule.device, kModule.link, sizeof(CGen1BoardDevice), ConstructBoard,
        kModule.row.banner.data(), kModule.parameters, kModule.row.bitstreamLimit,
        kModule.row.messagePrefix.data() },
};

} // namespace

const BuildTraits& Build()
{
    return kBuild;
}

} // namespace fx1g

// Defines the framework's pointer, through which it reaches ConstructBoard and the names above.
const DriverTraits* const fw::g_driverTraits = &SelectDriverTraits(fx1g::kTraits, LUMAGRAB_DRIVER_MODULE);
