// A machine for the library's tests, made as a Camera Link program makes its own:
// second-generation boards of any models on one bus, each model's module loaded for its
// subsystem id, a scripted camera on every port, and each driver's "KPX" value naming a
// firmware container under $LUMAGRAB_ROOT/drive_c, which the first open of a port
// loads. A registry and a data root of its own, the virtual clock, debug output
// captured. Deterministic mode: the test thread's waits pump the machine and move the
// clock to the next thing due, so time-outs cost no real time.
#pragma once

#include <ferrox2g/Ferrox2gRegisters.h>
#include <kernel/DebugOutput.h>
#include <kernel/Hardware.h>
#include <kernel/KernelHost.h>
#include <kernel/Scheduler.h>
#include <simchips/KpxBuilder.h>
#include <simchips/ScriptedCamera.h>
#include <simchips/Uart.h>
#include <simferrox2g/Ferrox2gBoard.h>
#include <simferrox2g/FpgaShortcut.h>
#include <simpci/Bus.h>
#include <testsupport/RegistryRoot.h>
#include <testsupport/TempFolder.h>
#include <win32/Clock.h>
#include <win32/Errors.h>
#include <win32/Registry.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace clserlux::test {

inline constexpr std::uint32_t kDesignId = 0x2B;

class SerialMachine {
public:
    // Boards of the models named by driver ("fxb2", "fxb1", ...), plugged in this order,
    // so a model's boards are numbered in it. The drivers in `withoutFirmware` name no
    // firmware file.
    explicit SerialMachine(
        const std::vector<std::string>& models, const std::set<std::string>& withoutFirmware = {})
    {
        std::vector<const fx2g::ModelRow*> loaded;
        for (const std::string& name : models) {
            const fx2g::ModelRow* model = fx2g::FindModel(name);
            EXPECT_NE(model, nullptr) << name;
            if (model == nullptr)
                continue;
            Plug(*model);
            if (std::find(loaded.begin(), loaded.end(), model) == loaded.end())
                loaded.push_back(model);
        }
        for (const fx2g::ModelRow* model : loaded) {
            if (withoutFirmware.count(std::string(model->driver)) == 0)
                NameFirmware(*model);
            Load(*model);
        }
    }

    ~SerialMachine()
    {
        for (const std::string& module : modules_)
            host.Unload(module);
        for (const auto& board : boards)
            for (unsigned port = 0; port < board->Model().serialPorts; ++port)
                board->AttachCamera(port, nullptr);
    }
    SerialMachine(const SerialMachine&) = delete;
    SerialMachine& operator=(const SerialMachine&) = delete;

    // The `index`-th board plugged (across models).
    simfx2g::Ferrox2gBoard& Board(std::size_t index) { return *boards.at(index); }
    void Camera(std::size_t board, unsigned port, const std::function<void(simchips::ScriptedCamera&)>& use)
    {
        EXPECT_TRUE(Board(board).WithCamera(port, use));
    }
    void Uart(std::size_t board, unsigned port, const std::function<void(simchips::Uart&)>& use)
    {
        EXPECT_TRUE(Board(board).WithUart(port, use));
    }

    // Lets the clock run `ms` milliseconds with everything due on the way.
    static void Run(std::int64_t ms) { kernel::AdvanceBy(ms * 1'000'000); }
    std::int64_t NowMs() const { return clock.Now() / 1'000'000; }

    std::size_t DebugLinesStarting(const std::string& prefix) const
    {
        std::size_t count = 0;
        for (const std::string& line : debug.Lines())
            count += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }

    testsupport::TempFolder root;
    testsupport::ScopedEnv rootEnv { "LUMAGRAB_ROOT", root.Path().c_str() };
    testsupport::TemporaryRegistryRoot registry;
    win32::VirtualClock clock;
    win32::ScopedClock scopedClock { clock };
    kernel::DebugCapture debug;
    std::vector<std::unique_ptr<simchips::ScriptedCamera>> cameras; // detached before they go
    std::vector<std::unique_ptr<simfx2g::Ferrox2gBoard>> boards; // outlive the bus, which unplugs them
    simpci::Bus bus;
    kernel::KernelHost host;

private:
    void Plug(const fx2g::ModelRow& model)
    {
        boards.push_back(std::make_unique<simfx2g::Ferrox2gBoard>(model));
        simfx2g::Ferrox2gBoard& board = *boards.back();
        const auto slot = static_cast<std::uint32_t>(boards.size());
        bus.Plug(board, slot, 0, slot + 2);
        std::uint32_t command = 0;
        board.ReadConfig(kernel::PCI_CFG_COMMAND, 2, command);
        board.WriteConfig(kernel::PCI_CFG_COMMAND, 2, command | kernel::PCI_COMMAND_BUS_MASTER);
        for (unsigned port = 0; port < model.serialPorts; ++port) {
            cameras.push_back(std::make_unique<simchips::ScriptedCamera>());
            board.AttachCamera(port, cameras.back().get());
        }
    }

    // The model's container (one entry for its boards' FPGA) as a file, and its driver's
    // "KPX" value naming it.
    void NameFirmware(const fx2g::ModelRow& model)
    {
        const std::uint32_t ids
            = std::uint32_t { model.subsystemId } | std::uint32_t { model.subsystemVendorId } << 16;
        const std::vector<std::uint8_t> image
            = simchips::KpxBuilder().Add(simfx2g::FpgaEntry(kDesignId, kDesignId, ids)).Build();
        const std::string name = std::string(model.driver) + ".kpx";
        const std::filesystem::path file = root.Path() + "/drive_c/firmware/" + name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        SetParameter(model, "KPX", "C:\\firmware\\" + name);
    }

    static void SetParameter(const fx2g::ModelRow& model, const std::string& name, const std::string& text)
    {
        HKEY key = nullptr;
        const std::string parameters
            = "System\\CurrentControlSet\\Services\\" + std::string(model.serviceKey) + "\\Parameters";
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, parameters.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
        RegCloseKey(key);
    }

    void Load(const fx2g::ModelRow& model)
    {
        kernel::PciMatch match;
        match.vendor = model.vendorId;
        match.device = model.deviceId;
        match.subsystemVendor = model.subsystemVendorId;
        match.subsystem = model.subsystemId;
        std::string error;
        ASSERT_EQ(host.Load(std::string(model.driver), { match }, &error), STATUS_SUCCESS) << error;
        modules_.push_back(std::string(model.driver));
    }

    std::vector<std::string> modules_;
};

// A test suite whose cases share one machine of `Models`, made before the first case.
template <class Models> class OnOneMachine : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        machine = std::make_unique<SerialMachine>(Models::Boards(), Models::WithoutFirmware());
    }
    static void TearDownTestSuite() { machine.reset(); }

    static inline std::unique_ptr<SerialMachine> machine;
};

} // namespace clserlux::test
