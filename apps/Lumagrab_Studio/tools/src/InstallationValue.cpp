// Reads one text value of the driver installation's key from the registry store.
#include "tools/InstallationValue.h"

#include <vector>

#include <win32/Errors.h>
#include <win32/Registry.h>

std::string ReadInstallationValue(const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Lumagrab\\Parameters", 0, KEY_QUERY_VALUE, &key)
        != ERROR_SUCCESS)
        return std::string();
    std::string value;
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS
        && (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
        std::vector<char> text(size + 1, '\0');
        if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size)
            == ERROR_SUCCESS)
            value = text.data();
    }
    RegCloseKey(key);
    return value;
}
