// The API's rules over the double's ports: null pointers, indexes, the buffer rule of
// the texts and references that do not name an open port, each answered with its code
// and nothing written but what the rule says.
#include "DoubleFixture.h"

#include <cstring>
#include <functional>
#include <limits>

namespace clserlux::test {
namespace {

using ApiRules = DoubleTest;

// Sorvel boards 0 and 1 exist and board 2 ends that family. Trunnel then gives only board 0 of
// port 0, so the indexes 0 to 2 used by the other tests follow from this order.
TEST_F(ApiRules, TheProbeListsTheDoublesPortsInFamilyOrder)
{
    ASSERT_EQ(library->Count(), 3u);
    EXPECT_EQ(library->Identifier(0), "Corvane Ferrox Sorvel#0");
    EXPECT_EQ(library->Identifier(1), "Corvane Ferrox Sorvel#1");
    EXPECT_EQ(library->Identifier(2), "Corvane Ferrox Trunnel#0 Port A");
}

// Every pointer an entry point writes through is checked before anything else, the
// reference included.
TEST_F(ApiRules, NullPointersAnswerInvalidPointer)
{
    SerialLibrary& l = *library;
    void* open = l.Init(0);
    // The port is really open, so in the first round an error can only come from the null pointer
    // and not from the reference.
    ASSERT_NE(open, nullptr);
    char buffer[16] = {};
    std::uint32_t size = sizeof buffer;
    std::uint32_t version = 0;
    // In the second round both the reference and one pointer are null. CL_ERR_INVALID_PTR must
    // still be the answer, which fixes the order of the two checks. Calls that take no reference
    // simply run twice.
    for (void* ref : { open, static_cast<void*>(nullptr) }) {
        SCOPED_TRACE(ref == nullptr ? "null reference" : "open reference");
        const struct {
            const char* call;
            std::function<std::int32_t()> run;
        } cases[] = {
            { "clSerialInit", [&] { return l.SerialInit(0, nullptr); } },
            { "clSerialRead buffer", [&] { return l.SerialRead(ref, nullptr, &size, 0); } },
            { "clSerialRead count", [&] { return l.SerialRead(ref, buffer, nullptr, 0); } },
            { "clSerialWrite buffer", [&] { return l.SerialWrite(ref, nullptr, &size, 0); } },
            { "clSerialWrite count", [&] { return l.SerialWrite(ref, buffer, nullptr, 0); } },
            { "clGetNumSerialPorts", [&] { return l.GetNumSerialPorts(nullptr); } },
            { "clGetSerialPortIdentifier", [&] { return l.GetSerialPortIdentifier(0, buffer, nullptr); } },
            { "clGetManufacturerInfo size",
                [&] { return l.GetManufacturerInfo(buffer, nullptr, &version); } },
            { "clGetManufacturerInfo version",
                [&] { return l.GetManufacturerInfo(buffer, &size, nullptr); } },
            { "clGetErrorText", [&] { return l.GetErrorText(-1, buffer, nullptr); } },
            { "clGetNumBytesAvail", [&] { return l.GetNumBytesAvail(ref, nullptr); } },
            { "clGetSupportedBaudRates", [&] { return l.GetSupportedBaudRates(ref, nullptr); } },
        };
        for (const auto& c : cases) {
            EXPECT_EQ(c.run(), CL_ERR_INVALID_PTR) << c.call;
            // The same `size` and `buffer` serve every case, so a call that wrote to either would
            // show here under its own name.
            EXPECT_EQ(size, sizeof buffer) << c.call;
            EXPECT_EQ(buffer[0], '\0') << c.call;
        }
    }
    // Checked once after both rounds: the call with a null size is handed a good version pointer
    // and must still leave it at 0.
    EXPECT_EQ(version, 0u);
    EXPECT_TRUE(Requests("Sorvel00").empty()) << "no request reached the port";
}

TEST_F(ApiRules, IndexesAtOrPastTheCountAnswerInvalidIndex)
{
    // The fixture has three ports, so 3 is the first index past the end. 32 equals kMaxPorts, one
    // past the last slot of the table, and the largest value would expose an index check that
    // wraps or turns negative.
    for (const std::uint32_t index : { 3u, 4u, 32u, std::numeric_limits<std::uint32_t>::max() }) {
        SCOPED_TRACE(index);
        // Starts as a non-null value so that finding null afterwards proves the library wrote it.
        void* ref = reinterpret_cast<void*>(1);
        EXPECT_EQ(library->SerialInit(index, &ref), CL_ERR_INVALID_INDEX);
        EXPECT_EQ(ref, nullptr) << "the reference is cleared first";
        char text[64] = "untouched";
        std::uint32_t size = sizeof text;
        EXPECT_EQ(library->GetSerialPortIdentifier(index, text, &size), CL_ERR_INVALID_INDEX);
        EXPECT_EQ(size, sizeof text);
        EXPECT_STREQ(text, "untouched");
    }
    // Load clears the log after the probe, so an open counted here could only come from one of the
    // refused inits.
    EXPECT_EQ(ports.Calls("open").size(), 0u);
}

// The needed size is length + 1; the copy happens only into a buffer that holds it,
// and the size is always updated.
TEST_F(ApiRules, TextsFollowTheBufferRule)
{
    const std::string identifier = "Corvane Ferrox Trunnel#0 Port A";
    // The length leaves out the terminator. The identifier has 31 characters, so a size of 31 is
    // one byte short and 32 is the smallest that fits.
    const auto length = static_cast<std::uint32_t>(identifier.size());
    // "CORVANE" needs 8 bytes, so 7 fails and 8 passes, while a null buffer fails even with a size
    // of 100. "Internal Error" needs 15, so 14 fails. Codes without a text answer before the
    // buffer rule applies, which is why their size stays at 100 and does not become a needed
    // length.
    const struct {
        const char* name;
        bool withBuffer;
        std::uint32_t size;
        std::function<std::int32_t(char*, std::uint32_t*)> call;
        std::int32_t result;
        std::uint32_t sizeAfter;
        const char* copied; // null: the buffer is left alone
    } cases[] = {
        { "manufacturer, no buffer, 0", false, 0,
            [&](char* b, std::uint32_t* s) {
                std::uint32_t v = 0;
                return library->GetManufacturerInfo(b, s, &v);
            },
            CL_ERR_BUFFER_TOO_SMALL, 8, nullptr },
        { "manufacturer, 7", true, 7,
            [&](char* b, std::uint32_t* s) {
                std::uint32_t v = 0;
                return library->GetManufacturerInfo(b, s, &v);
            },
            CL_ERR_BUFFER_TOO_SMALL, 8, nullptr },
        { "manufacturer, 8", true, 8,
            [&](char* b, std::uint32_t* s) {
                std::uint32_t v = 0;
                return library->GetManufacturerInfo(b, s, &v);
            },
            CL_ERR_NO_ERR, 8, "CORVANE" },
        { "manufacturer, null buffer, 100", false, 100,
            [&](char* b, std::uint32_t* s) {
                std::uint32_t v = 0;
                return library->GetManufacturerInfo(b, s, &v);
            },
            CL_ERR_BUFFER_TOO_SMALL, 8, nullptr },
        { "error text of -1", true, 100,
            [&](char* b, std::uint32_t* s) { return library->GetErrorText(-1, b, s); }, CL_ERR_NO_ERR, 15,
            "Internal Error" },
        { "error text of -1, 14", true, 14,
            [&](char* b, std::uint32_t* s) { return library->GetErrorText(-1, b, s); },
            CL_ERR_BUFFER_TOO_SMALL, 15, nullptr },
        { "error text of -10004", true, 100,
            [&](char* b, std::uint32_t* s) { return library->GetErrorText(CL_ERR_TIMEOUT, b, s); },
            CL_ERR_ERROR_NOT_FOUND, 100, nullptr },
        { "error text of 0", true, 100,
            [&](char* b, std::uint32_t* s) { return library->GetErrorText(0, b, s); }, CL_ERR_ERROR_NOT_FOUND,
            100, nullptr },
        { "identifier at its length", true, length,
            [&](char* b, std::uint32_t* s) { return library->GetSerialPortIdentifier(2, b, s); },
            CL_ERR_BUFFER_TOO_SMALL, length + 1, nullptr },
        { "identifier at length + 1", true, length + 1,
            [&](char* b, std::uint32_t* s) { return library->GetSerialPortIdentifier(2, b, s); },
            CL_ERR_NO_ERR, length + 1, identifier.c_str() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[128];
        // The fill tells an untouched buffer from one that received an empty text, whose first
        // byte would be the terminator. It also makes EXPECT_STREQ fail if a text were copied
        // without its terminator, since the comparison would run on into the fill.
        std::memset(buffer, '#', sizeof buffer);
        std::uint32_t size = c.size;
        // `size` is a copy because the call overwrites it: it goes in as the capacity and comes
        // out as the needed size.
        EXPECT_EQ(c.call(c.withBuffer ? buffer : nullptr, &size), c.result);
        EXPECT_EQ(size, c.sizeAfter);
        if (c.copied != nullptr)
            EXPECT_STREQ(buffer, c.copied);
        else
            EXPECT_EQ(buffer[0], '#') << "nothing copied";
    }
    std::uint32_t version = 0;
    std::uint32_t size = 0;
    // The lambdas above drop the version they receive, so it is checked here, in a call that fails
    // for want of a buffer.
    EXPECT_EQ(library->GetManufacturerInfo(nullptr, &size, &version), CL_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(version, 3u) << "the version is given whatever the buffer";
}

// Every port function refuses a reference that is not an open port of the table:
// null, closed, a foreign record that starts with the tag, one byte off a record,
// and one kept from an earlier load. None is read through, none reaches a port.
TEST_F(ApiRules, ReferencesThatNameNoOpenPortAnswerInvalidReference)
{
    SerialLibrary& l = *library;
    void* closed = nullptr;
    // Opening and closing port 1 yields the address of a filled record whose handle is -1 again.
    // ValidatePortRef accepts such a reference, so the refusal has to come from the handle.
    ASSERT_EQ(l.SerialInit(1, &closed), CL_ERR_NO_ERR);
    ASSERT_EQ(l.SerialClose(closed), CL_ERR_NO_ERR);
    void* open = l.Init(0);
    ASSERT_NE(open, nullptr);
    ForeignRecord foreign;
    // `open` is record 0, the first of the table. One byte past it gives offset 1, which is no
    // multiple of the record size, and one byte before it lies below the table. The foreign record
    // is refused by its address, whatever bytes it holds.
    const struct {
        const char* name;
        void* ref;
        bool closedPort; // clSerialClose answers 0 for a closed port of the table
    } refs[] = {
        { "null", nullptr, false },
        { "closed", closed, true },
        { "foreign with the tag", &foreign, false },
        { "one byte off", static_cast<char*>(open) + 1, false },
        { "one byte before", static_cast<char*>(open) - 1, false },
    };
    for (const auto& r : refs) {
        SCOPED_TRACE(r.name);
        char buffer[8] = {};
        // Arbitrary non-zero values: if 5 and 77 are still there after the calls, the refused
        // functions wrote nothing through their pointers.
        std::uint32_t count = 5;
        std::uint32_t value = 77;
        EXPECT_EQ(l.SerialRead(r.ref, buffer, &count, 0), CL_ERR_INVALID_REFERENCE);
        EXPECT_EQ(l.SerialWrite(r.ref, buffer, &count, 0), CL_ERR_INVALID_REFERENCE);
        EXPECT_EQ(count, 5u);
        EXPECT_EQ(l.GetNumBytesAvail(r.ref, &value), CL_ERR_INVALID_REFERENCE);
        EXPECT_EQ(l.FlushPort(r.ref), CL_ERR_INVALID_REFERENCE);
        EXPECT_EQ(l.FlushInputBuffer(r.ref), CL_ERR_INVALID_REFERENCE);
        EXPECT_EQ(l.GetSupportedBaudRates(r.ref, &value), CL_ERR_INVALID_REFERENCE);
        EXPECT_EQ(l.SetBaudRate(r.ref, CL_BAUDRATE_9600), CL_ERR_INVALID_REFERENCE);
        EXPECT_EQ(value, 77u);
        EXPECT_EQ(l.SerialClose(r.ref), r.closedPort ? CL_ERR_NO_ERR : CL_ERR_INVALID_REFERENCE);
    }
    // Requests picks out ioctl, read and write calls only, so the init and close that prepared the
    // references do not count against these checks.
    EXPECT_TRUE(Requests("Sorvel00").empty());
    EXPECT_TRUE(Requests("Sorvel10").empty());
    EXPECT_EQ(ports.OpenPorts(), 1u) << "the open port stays open";

    // A reference kept across an unload names at most a closed record of the next load.
    ASSERT_EQ(l.SerialClose(open), CL_ERR_NO_ERR);
    Load();
    char buffer[8] = {};
    std::uint32_t count = 4;
    EXPECT_EQ(library->SerialRead(open, buffer, &count, 0), CL_ERR_INVALID_REFERENCE);
    EXPECT_EQ(library->FlushPort(open), CL_ERR_INVALID_REFERENCE);
    EXPECT_TRUE(Requests("Sorvel00").empty());
}

// A second init of an open port keeps it open; a failed open leaves the record closed.
TEST_F(ApiRules, InitOfAHeldPortAnswersPortInUseWithTheReferenceSet)
{
    void* ref = library->Init(0);
    ASSERT_NE(ref, nullptr);
    // Starts as null, so the equality with `ref` below proves that the refused init still stored
    // the reference.
    void* again = nullptr;
    EXPECT_EQ(library->SerialInit(0, &again), CL_ERR_PORT_IN_USE);
    EXPECT_EQ(again, ref);
    std::uint32_t mask = 0;
    // The mask query needs an open port, so its answer tells whether the record is open: success
    // here, CL_ERR_INVALID_REFERENCE further down for the port whose open failed.
    EXPECT_EQ(library->GetSupportedBaudRates(ref, &mask), CL_ERR_NO_ERR) << "still open";

    // The error is set after the load on purpose. During the probe it would have ended the Sorvel
    // family at board 1, and index 1 would name another port. The init then answers port in use
    // although nobody holds the port.
    ports.With("Sorvel10", [](DoublePort& port) { port.openError = ERROR_GEN_FAILURE; });
    void* refused = nullptr;
    EXPECT_EQ(library->SerialInit(1, &refused), CL_ERR_PORT_IN_USE);
    // The reference is stored even when the open fails, so it can be used below to show that its
    // record stayed closed.
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(library->GetSupportedBaudRates(refused, &mask), CL_ERR_INVALID_REFERENCE) << "left closed";
    EXPECT_EQ(library->SerialClose(ref), CL_ERR_NO_ERR);
    EXPECT_EQ(ports.OpenPorts(), 0u);
}

} // namespace
} // namespace clserlux::test
