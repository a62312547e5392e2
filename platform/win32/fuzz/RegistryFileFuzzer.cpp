// A hive file as a user may hand-edit it. Whatever it holds, loading must not crash, and
// what the store writes back must load again without complaint and write back the same.
// In fuzz builds the hive files live in memory, so that an input costs no disk flush.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <win32/RegistryStore.h>

namespace {

// Larger inputs say nothing more about the format and only slow the search down; the
// limits on deep, wide and long hives are reached well below this.
constexpr size_t kMaxInput = 32 * 1024;

#ifdef LUMAGRAB_REGISTRY_MEMORY_ROOT

const std::string kRoot = "memory:fuzz";
const std::string kHive = kRoot + "/registry/HKEY_LOCAL_MACHINE.reg";

void PutHive(const std::string& text)
{
    win32::ClearMemoryHiveFiles();
    win32::SetMemoryHiveFile(kHive, text);
}

std::string HiveText()
{
    return win32::MemoryHiveFileText(kHive);
}

const std::string& Root()
{
    return kRoot;
}

#else

const std::string& Root()
{
    // Never destroyed: the clean-up at exit still needs it.
    static const std::string* root = [] {
        auto path
            = std::filesystem::temp_directory_path() / ("win32-registry-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path / "registry");
        auto* made = new std::string(path.string());
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Root(), ignored);
        });
        return made;
    }();
    return *root;
}

std::string HivePath()
{
    return Root() + "/registry/HKEY_LOCAL_MACHINE.reg";
}

void PutHive(const std::string& text)
{
    const auto folder = std::filesystem::path(Root()) / "registry";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder);
    std::ofstream(HivePath(), std::ios::binary) << text;
}

std::string HiveText()
{
    std::ifstream in(HivePath(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    PutHive(std::string(reinterpret_cast<const char*>(data), size));

    auto& store = win32::RegistryStore::Instance();
    store.SetRoot(Root());
    // Give the store a reason to write the hive, whatever was read.
    store.CreateKey("HKEY_LOCAL_MACHINE\\Fuzz");
    const std::string written = HiveText();

    store.SetRoot(Root());
    if (!store.LoadErrors().empty()) {
        std::fprintf(stderr, "the store could not read back its own file:\n%s\n", written.c_str());
        std::abort();
    }
    store.CreateKey("HKEY_LOCAL_MACHINE\\Fuzz");
    if (HiveText() != written) {
        std::fprintf(stderr, "a second round trip changed the file:\n%s\n", written.c_str());
        std::abort();
    }
    return 0;
}
