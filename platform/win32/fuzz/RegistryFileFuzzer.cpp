// A hive file as a user may hand-edit it. Whatever it holds, loading must not crash, and
// what the store writes back must load again without complaint and write back the same.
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

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::filesystem::path& Root()
{
    static const std::filesystem::path root = [] {
        auto path = std::filesystem::temp_directory_path() / ("win32-registry-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path / "registry");
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Root(), ignored);
        });
        return path;
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto folder = Root() / "registry";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder);
    const auto hive = folder / "HKEY_LOCAL_MACHINE.reg";
    std::ofstream(hive, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    auto& store = win32::RegistryStore::Instance();
    store.SetRoot(Root().string());
    // Give the store a reason to write the hive, whatever was read.
    store.CreateKey("HKEY_LOCAL_MACHINE\\Fuzz");
    const std::string written = ReadAll(hive);

    store.SetRoot(Root().string());
    if (!store.LoadErrors().empty()) {
        std::fprintf(stderr, "the store could not read back its own file:\n%s\n", written.c_str());
        std::abort();
    }
    store.CreateKey("HKEY_LOCAL_MACHINE\\Fuzz");
    if (ReadAll(hive) != written) {
        std::fprintf(stderr, "a second round trip changed the file:\n%s\n", written.c_str());
        std::abort();
    }
    return 0;
}
