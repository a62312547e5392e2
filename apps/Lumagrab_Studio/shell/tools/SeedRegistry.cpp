// Seeds the driver installation's registry values the studio reads, leaving values that
// are already there: "INSTALLDIR" and "CAMERAS" under HKLM SOFTWARE\Corvane\Lumagrab\Parameters.
// With --decline-camfile-offer it also records the answer "No" to the studio's first-run
// camera-file question when no answer is recorded yet, for a studio nobody can see.
#include <cstdio>
#include <cstring>
#include <string>

#include "shell_services/SettingsStore.h"

#include <win32/Errors.h>
#include <win32/Registry.h>

namespace {

constexpr const char* kParameters = "SOFTWARE\\Corvane\\Lumagrab\\Parameters";

// 0 when the value is there or was written; the registry's error otherwise.
LONG SeedValue(HKEY key, const char* name, const std::string& value)
{
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        std::printf("seed: %s kept\n", name);
        return ERROR_SUCCESS;
    }
    const LONG written = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
        static_cast<DWORD>(value.size() + 1));
    if (written == ERROR_SUCCESS)
        std::printf("seed: %s = %s\n", name, value.c_str());
    return written;
}

// The studio's own answer to its first-run question, as its "No" writes it.
void DeclineCamFileOffer()
{
    std::string date;
    if (SettingsStore::ReadString("", "CamFileUpdateDate", date, 0)) {
        std::printf("seed: CamFileUpdateDate kept\n");
    } else {
        SettingsStore::WriteString("", "CamFileUpdateDate", std::string("NoneInstalled"), 0);
        std::printf("seed: CamFileUpdateDate = NoneInstalled\n");
    }
    SettingsStore::Clear();
}

} // namespace

int main(int argc, char** argv)
{
    const bool decline = argc > 1 && std::strcmp(argv[1], "--decline-camfile-offer") == 0;
    if (decline) {
        --argc;
        ++argv;
    }
    if (argc != 3 || argv[1][0] == '\0' || argv[2][0] == '\0') {
        std::fprintf(stderr, "usage: LumagrabSeedRegistry [--decline-camfile-offer] INSTALLDIR CAMERAS\n");
        return 2;
    }
    HKEY key = nullptr;
    LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kParameters, 0, nullptr, 0,
        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) {
        status = SeedValue(key, "INSTALLDIR", argv[1]);
        if (status == ERROR_SUCCESS)
            status = SeedValue(key, "CAMERAS", argv[2]);
        RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS) {
        std::fprintf(
            stderr, "seed: cannot write HKLM\\%s (error %ld)\n", kParameters, static_cast<long>(status));
        return 1;
    }
    if (decline)
        DeclineCamFileOffer();
    return 0;
}
