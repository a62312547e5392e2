// regsvr: runs a COM server module's own registration.
//
//   regsvr [/u] [/s] module
//
// /u unregisters (DllUnregisterServer) instead of registering (DllRegisterServer); /s
// prints nothing. The module is named as LoadLibraryA takes it. Exit codes: 0 done,
// 1 bad arguments, 2 COM could not be initialised, 3 the module did not load, 4 it lacks
// the entry point, 5 the entry point failed.
#include <cstdio>
#include <cstring>
#include <string>

#include <com/Com.h>
#include <win32/Errors.h>
#include <win32/Library.h>

namespace {

enum ExitCode { kDone = 0, kBadArguments = 1, kNoCom = 2, kNoModule = 3, kNoEntry = 4, kEntryFailed = 5 };

// Switches are two characters, so a module's absolute path is never taken for one.
bool LooksLikeSwitch(const char* argument)
{
    return (argument[0] == '/' || argument[0] == '-') && argument[1] != '\0' && argument[2] == '\0';
}

bool IsSwitch(const char* argument, char letter)
{
    return LooksLikeSwitch(argument) && (argument[1] == letter || argument[1] == letter - 32);
}

} // namespace

int main(int argc, char** argv)
{
    bool unregister = false;
    bool silent = false;
    bool badArguments = false;
    const char* module = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (IsSwitch(argv[i], 'u'))
            unregister = true;
        else if (IsSwitch(argv[i], 's'))
            silent = true;
        else if (!module && !LooksLikeSwitch(argv[i]))
            module = argv[i];
        else
            badArguments = true; // an unknown switch or a second module
    }
    if (!module || badArguments) {
        std::fprintf(stderr, "usage: regsvr [/u] [/s] module\n");
        return kBadArguments;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";

    if (FAILED(CoInitialize(nullptr))) {
        if (!silent)
            std::fprintf(stderr, "regsvr: COM could not be initialised\n");
        return kNoCom;
    }
    int result = kDone;
    HMODULE library = LoadLibraryA(module);
    if (!library) {
        if (!silent)
            std::fprintf(stderr, "regsvr: %s did not load: %s\n", module, win32::LastLoadErrorText().c_str());
        result = kNoModule;
    } else {
        auto function = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(library, entry));
        if (!function) {
            if (!silent)
                std::fprintf(stderr, "regsvr: %s exports no %s\n", module, entry);
            result = kNoEntry;
        } else if (const HRESULT hr = function(); FAILED(hr)) {
            if (!silent)
                std::fprintf(
                    stderr, "regsvr: %s in %s failed: 0x%08X\n", entry, module, static_cast<unsigned>(hr));
            result = kEntryFailed;
        } else if (!silent) {
            std::printf("regsvr: %s in %s succeeded\n", entry, module);
        }
        FreeLibrary(library);
    }
    CoUninitialize();
    return result;
}
