// Another process on a named section, for the tests that share one: it makes or opens the
// section, maps it, writes or checks a pattern, says what it found on one line, then
// holds the section until a line (or the end) arrives on its input.
//
//   SectionUser <root> create <name> <bytes> <seed>   creates, "zeros"/"dirty" + created/existed, writes
//   SectionUser <root> fill <name> <bytes> <seed>      opens, "zeros"/"dirty", writes, or "missing <error>"
//   SectionUser <root> check <name> <bytes> <seed>     opens, "same"/"differs", or "missing <error>"
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <win32/Errors.h>
#include <win32/FileMapping.h>
#include <win32/HandleTable.h>
#include <win32/RegistryStore.h>

namespace {

void Say(const std::string& line)
{
    const std::string text = line + "\n";
    if (::write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::exit(3);
}

unsigned char Pattern(size_t i, unsigned seed)
{
    return static_cast<unsigned char>((i * 131u + seed) >> 3);
}

void HoldUntilTold()
{
    char c;
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') { }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <root> create|fill|check <name> <bytes> [<seed>]\n", argv[0]);
        return 2;
    }
    win32::SetRegistryRoot(argv[1]);
    const std::string command = argv[2];
    const char* name = argv[3];
    if (command == "create" && argc == 6) {
        const size_t bytes = std::strtoul(argv[4], nullptr, 10);
        const unsigned seed = static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10));
        HANDLE section = CreateFileMappingA(
            INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT, 0, static_cast<DWORD>(bytes), name);
        if (!section) {
            Say("failed " + std::to_string(GetLastError()));
            return 1;
        }
        const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
        auto* view = static_cast<unsigned char*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        if (!view)
            return 1;
        bool zeros = true;
        for (size_t i = 0; i < bytes && zeros; ++i)
            zeros = view[i] == 0;
        if (!existed) {
            for (size_t i = 0; i < bytes; ++i)
                view[i] = Pattern(i, seed);
        }
        Say(std::string(zeros ? "zeros" : "dirty") + (existed ? " existed" : " created"));
        HoldUntilTold();
        UnmapViewOfFile(view);
        CloseHandle(section);
        return 0;
    }
    if (command == "fill" && argc == 6) {
        const size_t bytes = std::strtoul(argv[4], nullptr, 10);
        const unsigned seed = static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10));
        HANDLE section = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
        if (!section) {
            Say("missing " + std::to_string(GetLastError()));
            return 0;
        }
        auto* view = static_cast<unsigned char*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, bytes));
        if (!view)
            return 1;
        bool zeros = true;
        for (size_t i = 0; i < bytes && zeros; ++i)
            zeros = view[i] == 0;
        for (size_t i = 0; i < bytes; ++i)
            view[i] = Pattern(i, seed);
        Say(zeros ? "zeros" : "dirty");
        HoldUntilTold();
        UnmapViewOfFile(view);
        CloseHandle(section);
        return 0;
    }
    if (command == "check" && argc == 6) {
        const size_t bytes = std::strtoul(argv[4], nullptr, 10);
        const unsigned seed = static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10));
        HANDLE section = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
        if (!section) {
            Say("missing " + std::to_string(GetLastError()));
            return 0;
        }
        auto* view = static_cast<const unsigned char*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
        if (!view)
            return 1;
        bool same = true;
        for (size_t i = 0; i < bytes && same; ++i)
            same = view[i] == Pattern(i, seed);
        Say(same ? "same" : "differs");
        HoldUntilTold();
        UnmapViewOfFile(view);
        CloseHandle(section);
        return 0;
    }
    return 2;
}
