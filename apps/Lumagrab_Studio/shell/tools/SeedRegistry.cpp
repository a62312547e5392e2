// Seeds the driver installation's registry values the studio reads, leaving values that
// are already there: "INSTALLDIR" and "CAMERAS" under HKLM SOFTWARE\Corvane\Lumagrab\Parameters.
#include <cstdio>
#include <string>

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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || argv[1][0] == '\0' || argv[2][0] == '\0') {
        std::fprintf(stderr, "usage: %s INSTALLDIR CAMERAS\n", argc > 0 ? argv[0] : "LumagrabSeedRegistry");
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
    return 0;
}
