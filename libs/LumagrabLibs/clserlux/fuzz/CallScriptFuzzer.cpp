// Scripts of calls of the serial API on the double's ports: any function with any
// index, size, code, rate and time-out, on references that are valid, closed, one byte
// off, foreign or null, while the ports fail what the script asks. Afterwards every
// reference the script got is closed, and the double's log must show each open closed
// exactly once with no port left open.
//
// The library is linked, not loaded: the probe runs at the first call, over the ports
// the double holds by then, and the library stays for the whole run.
#include <clserlux/clserlux.h>

#include "../tests/PortDoubles.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

using clserlux::test::DoubleCall;
using clserlux::test::DoublePort;
using clserlux::test::PortDoubles;

const char* const kPorts[] = { "Sorvel00", "Sorvel10", "Trunnel00", "Trunnel01" };
constexpr std::uint32_t kPortCount = 4;

// The input as a script: bytes and words, zeros past its end.
class Script {
public:
    Script(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }
    bool More() const { return at_ < size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t Word()
    {
        return Byte() | Byte() << 8 | Byte() << 16 | static_cast<std::uint32_t>(Byte()) << 24;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

PortDoubles& Doubles()
{
    static PortDoubles* doubles = [] {
        auto* made = new PortDoubles;
        for (const char* name : kPorts)
            made->Add(name);
        std::uint32_t count = 0;
        // The first call probes: the double's four ports.
        Require(clGetNumSerialPorts(&count) == CL_ERR_NO_ERR && count == kPortCount);
        return made;
    }();
    return *doubles;
}

struct Refs {
    void* byIndex[kPortCount + 2] = {}; // what init gave, per index asked
    clserlux::test::ForeignRecord foreign;

    void* Pick(Script& script)
    {
        const std::uint8_t kind = script.Byte();
        void* ref = byIndex[(kind >> 3) % (kPortCount + 2)];
        switch (kind % 5) {
        case 0:
            return ref;
        case 1:
            return ref != nullptr ? static_cast<char*>(ref) + 1 + (kind >> 6) : nullptr;
        case 2:
            return &foreign;
        case 3:
            return reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x1000) + kind);
        default:
            return nullptr;
        }
    }
};

void SetKnobs(PortDoubles& doubles, Script& script)
{
    const std::uint8_t port = script.Byte() % kPortCount;
    const std::uint8_t knobs = script.Byte();
    const std::uint32_t value = script.Word();
    doubles.With(kPorts[port], [&](DoublePort& p) {
        p.pending = knobs & 1;
        p.failReads = knobs & 2;
        p.failWrites = knobs & 4;
        p.openError = knobs & 8 ? ERROR_GEN_FAILURE : ERROR_SUCCESS;
        p.baudMask.reset();
        if (knobs & 16)
            p.baudMask = value & 63;
        p.writeLimit.reset();
        if (knobs & 32)
            p.writeLimit = value % 300;
        p.failingCode.reset();
        if (knobs & 64)
            p.failingCode = value;
    });
}

void Run(PortDoubles& doubles, Script& script, Refs& refs)
{
    char buffer[300];
    std::memset(buffer, 'b', sizeof buffer);
    for (int steps = 0; script.More() && steps < 256; ++steps) {
        const std::uint8_t op = script.Byte();
        const std::uint8_t flags = script.Byte();
        char* data = flags & 1 ? nullptr : buffer;
        std::uint32_t size = script.Byte();
        std::uint32_t* sizePointer = flags & 2 ? nullptr : &size;
        std::uint32_t value = 0;
        std::uint32_t* valuePointer = flags & 4 ? nullptr : &value;
        switch (op % 14) {
        case 0: {
            const std::uint32_t index = script.Byte() % (kPortCount + 2);
            void* ref = nullptr;
            clSerialInit(index, flags & 8 ? nullptr : &ref);
            if (ref != nullptr)
                refs.byIndex[index] = ref;
            break;
        }
        case 1:
            clSerialRead(refs.Pick(script), data, sizePointer, script.Byte());
            Require(size <= 255);
            break;
        case 2:
            clSerialWrite(refs.Pick(script), data, sizePointer, script.Byte());
            Require(size <= 255);
            break;
        case 3:
            clSerialClose(refs.Pick(script));
            break;
        case 4:
            clGetNumSerialPorts(valuePointer);
            break;
        case 5:
            if (clGetSerialPortIdentifier(script.Byte(), data, sizePointer) == CL_ERR_NO_ERR)
                Require(std::strlen(buffer) + 1 == size);
            break;
        case 6:
            clGetManufacturerInfo(data, sizePointer, valuePointer);
            break;
        case 7:
            clGetErrorText(static_cast<std::int32_t>(script.Word()), data, sizePointer);
            break;
        case 8:
            clGetNumBytesAvail(refs.Pick(script), valuePointer);
            break;
        case 9:
            clFlushPort(refs.Pick(script));
            break;
        case 10:
            clFlushInputBuffer(refs.Pick(script));
            break;
        case 11:
            clGetSupportedBaudRates(refs.Pick(script), valuePointer);
            break;
        case 12:
            clSetBaudRate(refs.Pick(script), script.Word());
            break;
        default:
            SetKnobs(doubles, script);
            break;
        }
        Require(buffer[sizeof buffer - 1] == 'b');
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PortDoubles& doubles = Doubles();
    for (const char* name : kPorts)
        doubles.With(name, [](DoublePort& port) {
            const bool open = port.open;
            port = DoublePort {};
            port.open = open;
        });
    doubles.ClearLog();

    Script script(data, size);
    Refs refs;
    Run(doubles, script, refs);

    for (const char* name : kPorts)
        doubles.With(name, [](DoublePort& port) { port.openError = ERROR_SUCCESS; });
    for (void* ref : refs.byIndex)
        if (ref != nullptr)
            Require(clSerialClose(ref) == CL_ERR_NO_ERR);
    Require(doubles.OpenPorts() == 0);
    std::map<std::uint64_t, int> closes;
    for (const DoubleCall& call : doubles.Calls("open"))
        closes[call.file] = 0;
    for (const DoubleCall& call : doubles.Calls("close")) {
        Require(closes.count(call.file) == 1);
        ++closes[call.file];
    }
    for (const auto& entry : closes)
        Require(entry.second == 1);
    return 0;
}
