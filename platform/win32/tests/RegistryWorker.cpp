// A second program on the registry, for the tests and benchmarks that need another
// process: it runs one command on a root and prints a line for each acknowledged change.
//
//   RegistryWorker <root> write <key> <prefix> <first> <count>   sets <prefix><i> = i
//   RegistryWorker <root> set <key> <name> <dword>               sets one value
//   RegistryWorker <root> get <key> <name>                       prints the value or "missing"
//   RegistryWorker <root> count <key>                            prints the number of values
//   RegistryWorker <root> delete <key>                           deletes the key and its subkeys
//   RegistryWorker <root> load                                   loads (and repairs) the hives
//   RegistryWorker <root> every <key> <name> <microseconds>      sets a counter until killed
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <win32/windows.h>

namespace {

// Unbuffered, so that a line the parent reads was printed before any kill.
void Say(const std::string& line)
{
    const std::string text = line + "\n";
    if (::write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::exit(3);
}

int Run(const std::vector<std::string>& args)
{
    auto& store = win32::RegistryStore::Instance();
    const std::string& command = args[1];
    if (command == "load") {
        Say("loaded");
        return 0;
    }
    if (args.size() < 3)
        return 2;
    const std::string& key = args[2];
    if (command == "write" && args.size() == 6) {
        if (store.CreateKey(key) != ERROR_SUCCESS)
            return 1;
        const unsigned long first = std::stoul(args[4]);
        const unsigned long count = std::stoul(args[5]);
        for (unsigned long i = first; i < first + count; ++i) {
            const LONG status = store.SetValue(
                key, args[3] + std::to_string(i), win32::RegistryValue::Dword(static_cast<DWORD>(i)));
            if (status != ERROR_SUCCESS)
                return 1;
            Say(std::to_string(i));
        }
        return 0;
    }
    if (command == "set" && args.size() == 5) {
        if (store.CreateKey(key) != ERROR_SUCCESS)
            return 1;
        const auto value = win32::RegistryValue::Dword(static_cast<DWORD>(std::stoul(args[4])));
        if (store.SetValue(key, args[3], value) != ERROR_SUCCESS)
            return 1;
        Say("set");
        return 0;
    }
    if (command == "get" && args.size() == 4) {
        win32::RegistryValue value;
        if (store.GetValue(key, args[3], value) != ERROR_SUCCESS || value.data.size() != 4) {
            Say("missing");
            return 0;
        }
        DWORD number = 0;
        std::memcpy(&number, value.data.data(), sizeof number);
        Say(std::to_string(number));
        return 0;
    }
    if (command == "count" && args.size() == 3) {
        std::vector<std::pair<std::string, win32::RegistryValue>> values;
        if (store.EnumerateValues(key, values) != ERROR_SUCCESS)
            return 1;
        Say(std::to_string(values.size()));
        return 0;
    }
    if (command == "delete" && args.size() == 3) {
        if (store.DeleteTree(key) != ERROR_SUCCESS)
            return 1;
        Say("deleted");
        return 0;
    }
    if (command == "every" && args.size() == 5) {
        const useconds_t pause = static_cast<useconds_t>(std::stoul(args[4]));
        if (store.CreateKey(key) != ERROR_SUCCESS)
            return 1;
        for (DWORD i = 0;; ++i) {
            if (store.SetValue(key, args[3], win32::RegistryValue::Dword(i)) != ERROR_SUCCESS)
                return 1;
            ::usleep(pause);
        }
    }
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <root> <command> ...\n", argv[0]);
        return 2;
    }
    win32::SetRegistryRoot(argv[1]);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return Run(args);
}
