// The library as a camera-control program takes it: loaded by name with LoadLibraryA
// (which probes the ports), its exports taken by their plain names, freed at the end.
#pragma once

#include <clserlux/clserlux.h>
#include <win32/Errors.h>
#include <win32/Library.h>

#include <gtest/gtest.h>

#include <string>

namespace clserlux::test {

// Resolves the exports into public function pointers that tests call directly, beside a few
// helpers that check the returned status themselves. Failures are recorded with EXPECT, so a test
// carries on after one: look at Loaded() first, because without the module every pointer stays
// null. Free() leaves the pointers as they were, so none may be called after it.
class SerialLibrary {
public:
    SerialLibrary()
        : module_(LoadLibraryA("clserlux"))
    {
        EXPECT_NE(module_, nullptr) << win32::LastLoadErrorText();
        // EXPECT_NE only records the failure; this return keeps the lookups from running on a null
        // module.
        if (module_ == nullptr)
            return;
        Take(SerialInit, "clSerialInit");
        Take(SerialRead, "clSerialRead");
        Take(SerialWrite, "clSerialWrite");
        Take(SerialClose, "clSerialClose");
        Take(GetNumSerialPorts, "clGetNumSerialPorts");
        Take(GetSerialPortIdentifier, "clGetSerialPortIdentifier");
        Take(GetManufacturerInfo, "clGetManufacturerInfo");
        Take(GetErrorText, "clGetErrorText");
        Take(GetNumBytesAvail, "clGetNumBytesAvail");
        Take(FlushPort, "clFlushPort");
        Take(FlushInputBuffer, "clFlushInputBuffer");
        Take(GetSupportedBaudRates, "clGetSupportedBaudRates");
        Take(SetBaudRate, "clSetBaudRate");
    }
    ~SerialLibrary() { Free(); }
    SerialLibrary(const SerialLibrary&) = delete;
    SerialLibrary& operator=(const SerialLibrary&) = delete;

    bool Loaded() const { return module_ != nullptr; }
    // Clearing module_ makes a second call do nothing, so a test may unload early and the
    // destructor won't free again.
    void Free()
    {
        if (module_ != nullptr) {
            EXPECT_TRUE(FreeLibrary(module_));
        }
        module_ = nullptr;
    }

    std::uint32_t Count()
    {
        // Stays 0 if the call fails without writing, so a loop over the ports runs no rounds.
        std::uint32_t count = 0;
        EXPECT_EQ(GetNumSerialPorts(&count), CL_ERR_NO_ERR);
        return count;
    }
    std::string Identifier(std::uint32_t index)
    {
        char text[260] = {};
        // Goes in as the buffer's capacity, 260 bytes.
        std::uint32_t size = sizeof text;
        EXPECT_EQ(GetSerialPortIdentifier(index, text, &size), CL_ERR_NO_ERR);
        return text;
    }
    // Opens port `index`; null when refused.
    void* Init(std::uint32_t index)
    {
        // The caller must pass the reference to SerialClose; nothing in this class closes it.
        void* ref = nullptr;
        EXPECT_EQ(SerialInit(index, &ref), CL_ERR_NO_ERR) << "port " << index;
        return ref;
    }

    // decltype doesn't evaluate its operand, so these take the header's signatures without linking
    // to the library.
    decltype(&::clSerialInit) SerialInit = nullptr;
    decltype(&::clSerialRead) SerialRead = nullptr;
    decltype(&::clSerialWrite) SerialWrite = nullptr;
    decltype(&::clSerialClose) SerialClose = nullptr;
    decltype(&::clGetNumSerialPorts) GetNumSerialPorts = nullptr;
    decltype(&::clGetSerialPortIdentifier) GetSerialPortIdentifier = nullptr;
    decltype(&::clGetManufacturerInfo) GetManufacturerInfo = nullptr;
    decltype(&::clGetErrorText) GetErrorText = nullptr;
    decltype(&::clGetNumBytesAvail) GetNumBytesAvail = nullptr;
    decltype(&::clFlushPort) FlushPort = nullptr;
    decltype(&::clFlushInputBuffer) FlushInputBuffer = nullptr;
    decltype(&::clGetSupportedBaudRates) GetSupportedBaudRates = nullptr;
    decltype(&::clSetBaudRate) SetBaudRate = nullptr;

private:
    // F comes from the member passed in, so only the spelling of `name` ties a pointer to its
    // export.
    template <typename F> void Take(F& function, const char* name)
    {
        function = reinterpret_cast<F>(GetProcAddress(module_, name));
        EXPECT_NE(function, nullptr) << name;
    }

    HMODULE module_ = nullptr;
};

} // namespace clserlux::test
