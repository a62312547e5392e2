// Costs of the registry store: a read by path, alone and while another process keeps
// writing to the same hive, and loading large hives (time per value at two sizes).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <testsupport/ChildProcess.h>
#include <win32/windows.h>

#include "../tests/TempFolder.h"

namespace {

const std::string kKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Lumagrab\\Parameters";

void ReadByPath(benchmark::State& state, bool otherWriter)
{
    win32::test::TempFolder root;
    win32::SetRegistryRoot(root.Path());
    auto& store = win32::RegistryStore::Instance();
    store.CreateKey(kKey);
    store.SetValue(kKey, "INSTALLDIR", win32::RegistryValue::String("/opt/lumagrab"));
    std::unique_ptr<testsupport::ChildProcess> writer;
    if (otherWriter) {
        // A write every 2 ms: the hive's generation moves under the reader all the time.
        writer = std::make_unique<testsupport::ChildProcess>(
            REGISTRY_WORKER, std::vector<std::string> { root.Path(), "every", kKey, "Counter", "2000" });
    }
    win32::RegistryValue value;
    for (auto _ : state)
        benchmark::DoNotOptimize(store.GetValue(kKey, "installdir", value));
    writer.reset();
}

// The reference: the read as it is with nobody else on the hive.
void RegistryReadByPath(benchmark::State& state)
{
    ReadByPath(state, false);
}
BENCHMARK(RegistryReadByPath);

void RegistryReadByPathWhileAnotherProcessWrites(benchmark::State& state)
{
    ReadByPath(state, true);
}
BENCHMARK(RegistryReadByPathWhileAnotherProcessWrites);

// Loading a hive of N values in one key; per_value is the time per value, the same at
// every N when loading is linear.
void RegistryLoadHive(benchmark::State& state)
{
    const auto count = static_cast<size_t>(state.range(0));
    win32::test::TempFolder root;
    std::filesystem::create_directories(root.Path() + "/registry");
    {
        std::ofstream out(root.Path() + "/registry/HKEY_LOCAL_MACHINE.reg");
        out << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wide]\n";
        for (size_t i = 0; i < count; ++i)
            out << "\"Value" << i << "\"=dword:0000002a\n";
    }
    win32::SetRegistryRoot(root.Path()); // once untimed, so that every timed load finds the heap grown
    for (auto _ : state)
        win32::SetRegistryRoot(root.Path());
    state.counters["per_value"] = benchmark::Counter(static_cast<double>(count),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(RegistryLoadHive)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
