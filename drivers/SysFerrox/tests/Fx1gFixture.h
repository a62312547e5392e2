// What the first-generation driver's tests share: simulated boards of a model row on a
// bus, a virtual clock, captured debug output, fxtrunnel loaded over them, requests
// made as the driver library makes them, and a bitstream file named in the registry.
#pragma once

#include <drivertesting/Ferrox1gOnBoard.h>
#include <ferrox1g/Ferrox1gRegisters.h>
#include <ferrox1g/Ferrox1gRequests.h>
#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/Pool.h>
#include <kernel/Scheduler.h>
#include <lumaproto/BoardProtocol.h>
#include <simferrox1g/Ferrox1gBoard.h>
#include <simpci/Bus.h>
#include <testsupport/DebugLines.h>
#include <testsupport/RegistryRoot.h>
#include <testsupport/TempFolder.h>
#include <win32/Clock.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>
#include <win32/Registry.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fx1g::test {

inline constexpr const char* kModule = drivertesting::kFx1gModule;

inline std::size_t PoolBlocks()
{
    std::size_t blocks = 0;
    for (const auto& [tag, count] : kernel::PoolUsage(kModule))
        blocks += count.blocks;
    return blocks;
}

class Fx1gTest : public ::testing::Test {
protected:
    // Plugs a board of `model` (the first row unless given) with bus mastering on.
    simfx1g::Ferrox1gBoard& Plug(const ModelRow& model = FX1G_MODELS[0], bool busMaster = true)
    {
        boards.push_back(std::make_unique<simfx1g::Ferrox1gBoard>(model));
        simfx1g::Ferrox1gBoard& board = *boards.back();
        const auto slot = static_cast<std::uint32_t>(boards.size());
        bus.Plug(board, slot, 0, slot + 2);
        drivertesting::SetBusMaster(board, busMaster);
        return board;
    }

    // Loads the build for every model row it serves.
    void Load()
    {
        std::vector<kernel::PciMatch> matches;
        for (const ModelRow& row : FX1G_MODELS) {
            kernel::PciMatch match;
            match.vendor = row.vendorId;
            match.device = row.deviceId;
            matches.push_back(match);
        }
        std::string error;
        ASSERT_EQ(host.Load(kModule, matches, &error), STATUS_SUCCESS) << error;
        loaded = true;
    }

    void Unload()
    {
        host.Unload(kModule);
        loaded = false;
    }

    void TearDown() override
    {
        for (HANDLE handle : handles)
            CloseHandle(handle);
        handles.clear();
        if (loaded)
            host.Unload(kModule);
    }

    HANDLE Open(unsigned index = 0)
    {
        HANDLE handle = CreateFileA(("\\\\.\\Trunnel" + std::to_string(index)).c_str(),
            GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle != INVALID_HANDLE_VALUE)
            handles.push_back(handle);
        return handle;
    }

    void Close(HANDLE handle)
    {
        std::erase(handles, handle);
        CloseHandle(handle);
    }

    // The request's Win32 result; the output lands in `out`.
    static DWORD Call(HANDLE handle, std::uint32_t code, const std::vector<std::uint8_t>& in,
        std::vector<std::uint8_t>& out)
    {
        DWORD got = 0;
        const BOOL ok = DeviceIoControl(handle, code,
            in.empty() ? nullptr : const_cast<std::uint8_t*>(in.data()), static_cast<DWORD>(in.size()),
            out.empty() ? nullptr : out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
        return ok ? ERROR_SUCCESS : GetLastError();
    }
    static DWORD Call(HANDLE handle, std::uint32_t code, const std::vector<std::uint8_t>& in)
    {
        std::vector<std::uint8_t> none;
        return Call(handle, code, in, none);
    }

    static DWORD ErrorOf(NTSTATUS status) { return RtlNtStatusToDosError(status); }

    template <class Layout> static std::vector<std::uint8_t> LayoutBytes(const Layout& layout)
    {
        std::vector<std::uint8_t> bytes(sizeof layout);
        std::memcpy(bytes.data(), &layout, sizeof layout);
        return bytes;
    }

    static std::vector<std::uint8_t> Words(std::initializer_list<std::uint32_t> words)
    {
        std::vector<std::uint8_t> bytes(words.size() * 4);
        std::size_t at = 0;
        for (std::uint32_t word : words) {
            std::memcpy(bytes.data() + at, &word, 4);
            at += 4;
        }
        return bytes;
    }

    static std::uint32_t WordOf(const std::vector<std::uint8_t>& bytes, std::size_t index = 0)
    {
        std::uint32_t word = 0;
        std::memcpy(&word, bytes.data() + 4 * index, 4);
        return word;
    }

    std::vector<std::string> LinesStarting(const std::string& prefix) const
    {
        return testsupport::LinesStarting(debug.Lines(), prefix);
    }

    // A string value of the build's Parameters key (the bitstream's file names).
    void SetParameter(const std::string& name, const std::string& text) const
    {
        HKEY key = nullptr;
        const std::string parameters = "System\\CurrentControlSet\\Services\\"
            + std::string(FX1G_BUILDS[0].serviceKey) + "\\Parameters";
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, parameters.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // A file below the data root's drive_c, where the kernel's "C:\..." paths lead.
    void WriteFile(const std::string& relative, const std::vector<std::uint8_t>& bytes) const
    {
        const std::filesystem::path path = dataRoot.Path() + "/drive_c/" + relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    testsupport::TemporaryRegistryRoot registry;
    // Where the kernel's "C:\" paths lead.
    testsupport::TempFolder dataRoot;
    testsupport::ScopedEnv rootEnv { "LUMAGRAB_ROOT", dataRoot.Path().c_str() };
    win32::VirtualClock clock;
    win32::ScopedClock scopedClock { clock };
    kernel::DebugCapture debug;
    std::vector<std::unique_ptr<simfx1g::Ferrox1gBoard>> boards; // outlive the bus, which unplugs them
    simpci::Bus bus;
    kernel::KernelHost host;
    std::vector<HANDLE> handles;
    bool loaded = false;
};

} // namespace fx1g::test
