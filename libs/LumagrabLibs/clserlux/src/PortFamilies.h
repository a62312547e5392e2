// The twelve device families the library looks for at load, in probe order, and the
// probe itself.
#pragma once

#include <cstdint>
#include <string_view>

namespace clserlux {

// Port `port` of board b of a family is the device "\\.\" prefix b port. The identifier
// is a format stored with its percent sign doubled: formatted once per family it turns
// into the format of the board number, formatted again per port.
struct PortFamily {
    const char* prefix;
    std::uint32_t port;
    std::uint32_t type;
    const char* identifier;
};

inline constexpr PortFamily kPortFamilies[] = {
    { "Sorvel", 0, 11, "Corvane Ferrox Sorvel#%%d" },
    { "Trunnel", 0, 12, "Corvane Ferrox Trunnel#%%d Port A" },
    { "Trunnel", 1, 13, "Corvane Ferrox Trunnel#%%d Port B" },
    { "fxmarbis", 0, 14, "Corvane Pondrel Marbis#%%d" },
    { "fxgorvin", 0, 15, "Corvane Ferrox Gorvin#%%d" },
    { "fxcfa", 0, 16, "Corvane Pondrel CFA#%%d" },
    { "fxcfae", 0, 17, "Corvane Pondrel CFA PCIe#%%d" },
    { "fxfm1", 0, 18, "Corvane Ferrox Full#%%d" },
    { "fxb2", 0, 19, "Corvane Ferrox Quendle#%%d Port A" },
    { "fxb2", 1, 20, "Corvane Ferrox Quendle#%%d Port B" },
    { "fxb1", 0, 21, "Corvane Ferrox Base#%%d" },
    { "fxfullqz", 0, 22, "Corvane Ferrox Full QZ#%%d" },
};

// Each identifier format holds one "%%d" and no other percent sign: the texts are
// formatted by substitution, never handed to printf as formats.
constexpr bool FormatsAreSafe()
{
    for (const PortFamily& family : kPortFamilies) {
        const std::string_view text = family.identifier;
        const std::size_t at = text.find("%%d");
        if (at == std::string_view::npos || text.find('%', at + 3) != std::string_view::npos
            || text.find('%') != at)
            return false;
    }
    return true;
}
static_assert(FormatsAreSafe(), "an identifier format holds one %%d and no other percent sign");

// The family of a text type (11 to 22), or null.
const PortFamily* FamilyOfType(std::uint32_t type);

// Opens "\\.\" prefix b port for b = 0, 1, ... until an open fails other than by the
// port being held elsewhere, or the table is full; each port found becomes a record.
void ProbePortFamily(const PortFamily& family);
// Empties the table and probes the families in order.
void EnumerateSerialPorts();

} // namespace clserlux
