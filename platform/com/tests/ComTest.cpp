// The COM run time: GUID texts, initialisation, class objects through the registry
// store and their failures, task memory, BSTRs and the memory stream.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <com/Com.h>
#include <testsupport/RegistryRoot.h>
#include <win32/Library.h>
#include <win32/Registry.h>

#include "ComFixture.h"
#include "server/TestServer.h"

// Checks the COM run time from its small parts upwards: GUID texts and result codes, then thread
// initialisation and class creation, then memory, strings and streams, and last the registration
// program run as a child process. Tests built on ComFixture start on an initialised thread with
// the test server registered, and must release the objects they create, because teardown expects
// no server to stay loaded. kBroken is the class whose registry entry Register varies, while
// CLSID_ComTestCounter is the one that works. The child receives the temporary registry's path
// through its environment, so both processes see the same store.
extern char** environ;

namespace {

using comtest::ComFixture;

// {00112233-4455-6677-8899-AABBCCDDEEFF}
constexpr GUID kSample { 0x00112233, 0x4455, 0x6677, { 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF } };

// Widens byte by byte, which is correct for ASCII. The step through unsigned char stops a byte
// such as 0xE9 from being sign-extended to 0xFFE9 where char is signed.
std::u16string Wide(const char* text)
{
    std::u16string wide;
    for (; *text; ++text)
        wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
    return wide;
}

TEST(GuidText, WritesBracedUpperCaseAndReadsItBack)
{
    OLECHAR text[CHARS_IN_GUID];
    // The returned count includes the terminator: 38 visible characters plus one.
    ASSERT_EQ(CHARS_IN_GUID, StringFromGUID2(kSample, text, CHARS_IN_GUID));
    EXPECT_EQ(u"{00112233-4455-6677-8899-AABBCCDDEEFF}", std::u16string(text));
    CLSID back {};
    ASSERT_EQ(S_OK, CLSIDFromString(text, &back));
    EXPECT_EQ(kSample, back);
    // Lower case is read too.
    ASSERT_EQ(S_OK, CLSIDFromString(Wide("{00112233-4455-6677-8899-aabbccddeeff}").c_str(), &back));
    EXPECT_EQ(kSample, back);
}

TEST(GuidText, RefusesABufferTooSmall)
{
    // The marker shows that a refusal leaves the buffer alone.
    OLECHAR text[CHARS_IN_GUID] = { u'x' };
    // One short of the full size would hold the visible text but not its terminator.
    EXPECT_EQ(0, StringFromGUID2(kSample, text, CHARS_IN_GUID - 1));
    EXPECT_EQ(u'x', text[0]);
    EXPECT_EQ(0, StringFromGUID2(kSample, nullptr, CHARS_IN_GUID));
}

TEST(GuidText, RefusesEverythingButTheBracedForm)
{
    // Several rows keep the right length so that a length check alone cannot refuse them: one has
    // a digit in place of a dash, another has a dash one place early. The plus sign and the blank
    // catch number parsers that would accept them before the digits.
    const char* bad[] = {
        "",
        "00112233-4455-6677-8899-AABBCCDDEEFF",
        "{00112233-4455-6677-8899-AABBCCDDEEFF",
        "{00112233-4455-6677-8899-AABBCCDDEEFF}x",
        "{00112233-4455-6677-88990AABBCCDDEEFF}",
        "{0011223-34455-6677-8899-AABBCCDDEEFF}",
        "{00112233-4455-6677-8899-AABBCCDDEEFG}",
        "{+0112233-4455-6677-8899-AABBCCDDEEFF}",
        "{ 0112233-4455-6677-8899-AABBCCDDEEFF}",
        "Lumagrab.Filter",
    };
    for (const char* text : bad) {
        // Starts from a real GUID, so GUID_NULL afterwards proves that the failure reset it.
        CLSID clsid = kSample;
        EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromString(Wide(text).c_str(), &clsid)) << text;
        EXPECT_EQ(GUID_NULL, clsid) << text;
    }
    std::u16string nonAscii = Wide("{00112233-4455-6677-8899-AABBCCDDEEFF}");
    // Cut down to its low byte, U+0663 would become 0x63, the letter c, and pass as a digit. The
    // parser must compare whole characters.
    nonAscii[5] = u'\u0663'; // an Arabic-Indic digit three is no hexadecimal digit
    CLSID clsid {};
    EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromString(nonAscii.c_str(), &clsid));
    // A null text counts as a bad class string, whereas a null output is an invalid argument.
    EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromString(nullptr, &clsid));
    EXPECT_EQ(E_INVALIDARG, CLSIDFromString(Wide("{00112233-4455-6677-8899-AABBCCDDEEFF}").c_str(), nullptr));
}

// A Win32 code gets the failure bit and facility 7, so 5 becomes 0x80070005. Zero stays S_OK, and
// a value that is already a failing HRESULT, such as 0x80004005, passes through unchanged.
TEST(HResults, FromWin32KeepsSuccessAndFailuresAndMapsCodes)
{
    struct Case {
        unsigned long code;
        HRESULT expected;
    } cases[] = {
        { 0, S_OK },
        { 5, static_cast<HRESULT>(0x80070005) },
        { 2, static_cast<HRESULT>(0x80070002) },
        { 0x80004005ul, E_FAIL },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, HRESULT_FROM_WIN32(c.code)) << c.code;
    EXPECT_EQ(E_OUTOFMEMORY, HRESULT_FROM_WIN32(14));
    // The failure bit, facility 4 shifted left by 16 and the code 0x154 combine to 0x80040154.
    EXPECT_EQ(static_cast<HRESULT>(0x80040154), MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x154));
}

TEST(Initialisation, CountsPerThreadAndKeepsTheFirstMode)
{
    // A new thread has no initialisation of its own, whatever earlier tests did on the main one.
    std::thread([] {
        IUnknown* object = nullptr;
        EXPECT_EQ(CO_E_NOTINITIALIZED,
            CoCreateInstance(CLSID_ComTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                reinterpret_cast<void**>(&object)));
        EXPECT_EQ(E_INVALIDARG, CoInitializeEx(reinterpret_cast<void*>(1), COINIT_MULTITHREADED));
        EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        // CoInitialize asks for the apartment mode already in force. S_FALSE is still a success
        // and needs its own CoUninitialize.
        EXPECT_EQ(S_FALSE, CoInitialize(nullptr));
        // A refused change of mode adds nothing to the count, so two calls, not three, have to be
        // balanced below.
        EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        CoUninitialize();
        // Still initialised once: the class is not registered, which is a later failure.
        EXPECT_EQ(REGDB_E_CLASSNOTREG,
            CoCreateInstance(
                kSample, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)));
        // Balances the second of the two successful calls, so the thread is uninitialised from
        // here on.
        CoUninitialize();
        EXPECT_EQ(CO_E_NOTINITIALIZED,
            CoCreateInstance(
                kSample, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)));
        CoUninitialize(); // unbalanced: ignored
        // S_OK, not S_FALSE, shows that the count restarted from zero after the extra call. The
        // other mode is accepted now because the first one ended with its last CoUninitialize.
        EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        CoUninitialize();
    }).join();
}

TEST_F(ComFixture, FindsTheServerThroughTheStoreAndUnloadsItWhenIdle)
{
    ITestCounter* counter = nullptr;
    ASSERT_EQ(S_OK,
        CoCreateInstance(
            CLSID_ComTestCounter, nullptr, CLSCTX_ALL, IID_ITestCounter, reinterpret_cast<void**>(&counter)));
    LONG value = 0;
    // A new counter answers 1 first.
    EXPECT_EQ(S_OK, counter->Next(&value));
    EXPECT_EQ(1, value);
    EXPECT_EQ(1u, com::LoadedServerCount());

    // A second class object comes from the same load.
    IClassFactory* factory = nullptr;
    ASSERT_EQ(S_OK,
        CoGetClassObject(CLSID_ComTestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
            reinterpret_cast<void**>(&factory)));
    // Still one, since the run time counts loaded libraries and not the class objects handed out.
    EXPECT_EQ(1u, com::LoadedServerCount());
    factory->Release();

    // A live object keeps its server.
    CoFreeUnusedLibraries();
    EXPECT_EQ(1u, com::LoadedServerCount());
    // Asks the loader as well, so the test does not rest on the run time's own count alone.
    EXPECT_NE(nullptr, GetModuleHandleA(COM_TEST_SERVER));
    counter->Release();
    // Releasing the last object makes the server idle; this call is what unloads it.
    CoFreeUnusedLibraries();
    EXPECT_EQ(0u, com::LoadedServerCount());
    EXPECT_EQ(nullptr, GetModuleHandleA(COM_TEST_SERVER));

    // And it loads again on the next request.
    IUnknown* again = nullptr;
    ASSERT_EQ(S_OK,
        CoCreateInstance(CLSID_ComTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
            reinterpret_cast<void**>(&again)));
    // Needed even at the end of the test, because the fixture's teardown expects no live server
    // object.
    again->Release();
}

TEST_F(ComFixture, LockServerKeepsTheServerLoaded)
{
    IClassFactory* factory = nullptr;
    ASSERT_EQ(S_OK,
        CoGetClassObject(CLSID_ComTestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
            reinterpret_cast<void**>(&factory)));
    // The lock belongs to the server and not to this factory, so it outlasts the Release that
    // follows.
    factory->LockServer(TRUE);
    factory->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(1u, com::LoadedServerCount());
    // The first pointer was released, so a new factory has to be fetched to undo the lock.
    ASSERT_EQ(S_OK,
        CoGetClassObject(CLSID_ComTestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
            reinterpret_cast<void**>(&factory)));
    // Without this the server would stay loaded and the fixture's teardown would fail.
    factory->LockServer(FALSE);
    factory->Release();
}

// {6E1F0A11-2B3C-4D5E-8F90-A1B2C3D4E5F6}
constexpr CLSID kBroken { 0x6E1F0A11, 0x2B3C, 0x4D5E, { 0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6 } };

// The states of kBroken's registry entry, from no key at all to a library that loads but does not
// serve the class.
enum class Registration { None, ClassOnly, NoDefault, Dword, Empty, MissingFile, NoFactory, TestServer };

// Adds values without removing old ones, so the caller deletes the class key first; otherwise a
// leftover default value could change the case.
void Register(Registration how)
{
    const DWORD number = 7;
    switch (how) {
    case Registration::None:
        break;
    case Registration::ClassOnly:
        // Creates the class key itself but no InprocServer32 below it.
        comtest::WriteClassString(kBroken, nullptr, nullptr, "Broken");
        break;
    case Registration::NoDefault:
        // Writing a named value creates the InprocServer32 key while its default value stays
        // unset.
        comtest::WriteClassString(kBroken, "InprocServer32", "ThreadingModel", "Both");
        break;
    case Registration::Dword:
        comtest::WriteClassValue(kBroken, "InprocServer32", nullptr, REG_DWORD, &number, sizeof number);
        break;
    case Registration::Empty:
        comtest::WriteClassString(kBroken, "InprocServer32", nullptr, "");
        break;
    case Registration::MissingFile:
        comtest::WriteClassString(kBroken, "InprocServer32", nullptr, "/nonexistent/libcom_nothing.so");
        break;
    case Registration::NoFactory:
        comtest::WriteClassString(kBroken, "InprocServer32", nullptr, COM_TEST_NOFACTORY);
        break;
    case Registration::TestServer:
        // A class the server does not serve, pointing at it.
        comtest::WriteClassString(kBroken, "InprocServer32", nullptr, COM_TEST_SERVER);
        break;
    }
}

// An outer object for aggregation requests; never called.
struct Outer final : IUnknown {
    // Lives on the stack, so the counts are fixed numbers and nothing is ever freed.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

// Runs one creation request per row and checks the code, the cleared output and whether a library
// stayed loaded, which tells how far the request got.
TEST_F(ComFixture, FailuresAnswerTheDocumentedCodes)
{
    Outer outer;
    struct Case {
        const char* name;
        Registration registration;
        CLSID clsid;
        DWORD context;
        bool aggregate;
        IID riid;
        HRESULT expected;
        // 1 means the request reached the server's own code. Aggregation for an interface other
        // than IUnknown is refused before loading, so it leaves 0, while aggregation for IUnknown
        // is put to the class and leaves 1. A library without DllGetClassObject is not kept.
        size_t serversAfter; // libraries the run time holds after the call
    } cases[] = {
        { "unregistered", Registration::None, kBroken, CLSCTX_INPROC_SERVER, false, IID_IUnknown,
            REGDB_E_CLASSNOTREG, 0 },
        { "no InprocServer32", Registration::ClassOnly, kBroken, CLSCTX_INPROC_SERVER, false, IID_IUnknown,
            REGDB_E_CLASSNOTREG, 0 },
        { "InprocServer32 without default", Registration::NoDefault, kBroken, CLSCTX_INPROC_SERVER, false,
            IID_IUnknown, REGDB_E_CLASSNOTREG, 0 },
        { "server value not a string", Registration::Dword, kBroken, CLSCTX_INPROC_SERVER, false,
            IID_IUnknown, REGDB_E_READREGDB, 0 },
        { "empty server value", Registration::Empty, kBroken, CLSCTX_INPROC_SERVER, false, IID_IUnknown,
            CO_E_DLLNOTFOUND, 0 },
        { "missing library", Registration::MissingFile, kBroken, CLSCTX_INPROC_SERVER, false, IID_IUnknown,
            CO_E_DLLNOTFOUND, 0 },
        { "library without DllGetClassObject", Registration::NoFactory, kBroken, CLSCTX_INPROC_SERVER, false,
            IID_IUnknown, CO_E_ERRORINDLL, 0 },
        { "class the server does not serve", Registration::TestServer, kBroken, CLSCTX_INPROC_SERVER, false,
            IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE, 1 },
        { "local server only", Registration::None, CLSID_ComTestCounter, CLSCTX_LOCAL_SERVER, false,
            IID_IUnknown, REGDB_E_CLASSNOTREG, 0 },
        { "aggregation for another interface", Registration::None, CLSID_ComTestCounter, CLSCTX_INPROC_SERVER,
            true, IID_ITestCounter, CLASS_E_NOAGGREGATION, 0 },
        { "aggregation the class refuses", Registration::None, CLSID_ComTestCounter, CLSCTX_INPROC_SERVER,
            true, IID_IUnknown, CLASS_E_NOAGGREGATION, 1 },
        { "interface the class lacks", Registration::None, CLSID_ComTestCounter, CLSCTX_INPROC_SERVER, false,
            IID_IStream, E_NOINTERFACE, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous row's entry. The result is ignored because some rows leave no key
        // to delete.
        RegDeleteTreeA(HKEY_CLASSES_ROOT, ("CLSID\\" + com::GuidText(kBroken)).c_str());
        Register(c.registration);
        // A non-null start value makes the null check below meaningful.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(c.expected,
            CoCreateInstance(c.clsid, c.aggregate ? &outer : nullptr, c.context, c.riid, &object));
        EXPECT_EQ(nullptr, object);
        EXPECT_EQ(c.serversAfter, com::LoadedServerCount());
        // Unloads an idle server so that the next row's count starts from zero.
        CoFreeUnusedLibraries();
    }
}

TEST_F(ComFixture, RefusesNullOutAndServerInfo)
{
    // With no place for the result the answer is E_POINTER, not the E_INVALIDARG that a bad server
    // info gets below.
    EXPECT_EQ(E_POINTER, CoCreateInstance(CLSID_ComTestCounter, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr));
    void* object = nullptr;
    int serverInfo = 0;
    EXPECT_EQ(E_INVALIDARG,
        CoGetClassObject(
            CLSID_ComTestCounter, CLSCTX_INPROC_SERVER, &serverInfo, IID_IClassFactory, &object));
    EXPECT_EQ(nullptr, object);
}

TEST(TaskMemory, AllocatesReallocatesAndFrees)
{
    auto* block = static_cast<char*>(CoTaskMemAlloc(0));
    ASSERT_NE(nullptr, block); // a zero size still gives a block
    block = static_cast<char*>(CoTaskMemRealloc(block, 16));
    ASSERT_NE(nullptr, block);
    std::memcpy(block, "0123456789abcdef", 16);
    block = static_cast<char*>(CoTaskMemRealloc(block, 32));
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(0, std::memcmp(block, "0123456789abcdef", 16));
    // Null here means the block was freed, not that memory ran out, so the old pointer must not be
    // used again.
    EXPECT_EQ(nullptr, CoTaskMemRealloc(block, 0)); // frees
    CoTaskMemFree(nullptr);
}

TEST(Bstr, CarriesItsLengthAndATerminator)
{
    BSTR text = SysAllocString(u"abc");
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(3u, SysStringLen(text));
    // Three characters of two bytes each; the terminator is not counted.
    EXPECT_EQ(6u, SysStringByteLen(text));
    EXPECT_EQ(0, text[3]);
    // The byte length sits in the four bytes just before the first character, which is how the
    // length is found from the pointer alone.
    EXPECT_EQ(6u, reinterpret_cast<const uint32_t*>(text)[-1]);
    SysFreeString(text);

    const OLECHAR embedded[] = { u'a', 0, u'b' };
    // The explicit length makes the zero in the middle part of the text instead of its end.
    text = SysAllocStringLen(embedded, 3);
    EXPECT_EQ(3u, SysStringLen(text));
    EXPECT_EQ(u'b', text[2]);
    SysFreeString(text);

    // Without a source the string still gets its full length, here four zero characters.
    text = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(std::u16string(4, u'\0'), std::u16string(text, 4));
    SysFreeString(text);

    EXPECT_EQ(nullptr, SysAllocString(nullptr));
    EXPECT_EQ(0u, SysStringLen(nullptr));
    SysFreeString(nullptr);
    EXPECT_EQ(nullptr, SysAllocStringLen(nullptr, 0xFFFFFFFFu)); // its byte length would not fit
}

class MemoryStreamTest : public ::testing::Test {
protected:
    // Gives every test its own empty stream. TRUE ties the memory to the stream, so the last
    // Release frees it.
    void SetUp() override { ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream_)); }
    void TearDown() override
    {
        // Teardown also runs when SetUp failed, and then there may be no stream.
        if (stream_)
            stream_->Release();
    }
    // Copies the position out even when the seek fails, so callers should read it only after a
    // success.
    HRESULT SeekTo(LONGLONG offset, DWORD origin, ULONGLONG* at = nullptr)
    {
        LARGE_INTEGER move;
        move.QuadPart = offset;
        ULARGE_INTEGER position {};
        const HRESULT hr = stream_->Seek(move, origin, &position);
        if (at)
            *at = position.QuadPart;
        return hr;
    }
    // Reads from the current position, at most 64 bytes, and moves the position along. The string
    // is built from the returned count, so zero bytes in the data are kept.
    std::string ReadAll()
    {
        char buffer[64] = {};
        ULONG read = 0;
        EXPECT_EQ(S_OK, stream_->Read(buffer, sizeof buffer, &read));
        return std::string(buffer, read);
    }

    IStream* stream_ = nullptr;
};

TEST_F(MemoryStreamTest, WritesReadsAndSeeks)
{
    ULONG written = 0;
    ASSERT_EQ(S_OK, stream_->Write("hello world", 11, &written));
    EXPECT_EQ(11u, written);
    EXPECT_EQ("", ReadAll()); // at the end: a short read is no error

    // The order of rows matters, because the last one moves from where earlier rows left the
    // position. With 11 bytes stored, -5 from the end gives 6 and -12 would land before the start.
    // Origin 3 is past the three known ones, and INT64_MAX added to a position above zero
    // overflows.
    struct Case {
        LONGLONG offset;
        DWORD origin;
        HRESULT expected;
        ULONGLONG position;
        const char* rest;
    } cases[] = {
        { 0, STREAM_SEEK_SET, S_OK, 0, "hello world" },
        { 6, STREAM_SEEK_SET, S_OK, 6, "world" },
        { -5, STREAM_SEEK_END, S_OK, 6, "world" },
        { -1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 0, nullptr },
        { -12, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 0, nullptr },
        { 0, 3, STG_E_INVALIDFUNCTION, 0, nullptr },
        { 20, STREAM_SEEK_SET, S_OK, 20, "" }, // past the end is allowed; reads give nothing
        { INT64_MAX, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 0, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        ULONGLONG at = 99;
        EXPECT_EQ(c.expected, SeekTo(c.offset, c.origin, &at));
        // A null rest marks a row whose seek is refused, where position and content are not
        // compared.
        if (c.rest) {
            EXPECT_EQ(c.position, at);
            EXPECT_EQ(c.rest, ReadAll());
        }
    }

    // Writing past the end fills the gap with zeros.
    ASSERT_EQ(S_OK, SeekTo(13, STREAM_SEEK_SET));
    // The stream ended at 11, so bytes 11 and 12 become zeros, the mark lands at 13 and the size
    // is 14. The count of bytes written may be left out.
    ASSERT_EQ(S_OK, stream_->Write("!", 1, nullptr));
    STATSTG stat {};
    ASSERT_EQ(S_OK, stream_->Stat(&stat, STATFLAG_NONAME));
    EXPECT_EQ(14u, stat.cbSize.QuadPart);
    EXPECT_EQ(static_cast<DWORD>(STGTY_STREAM), stat.type);
    EXPECT_EQ(nullptr, stat.pwcsName);
    ASSERT_EQ(S_OK, SeekTo(0, STREAM_SEEK_SET));
    // The explicit length is needed because the literal contains zeros, at which a plain string
    // would stop.
    EXPECT_EQ(std::string("hello world\0\0!", 14), ReadAll());
}

// Clones work on the same bytes, but each moves on its own from the position it was cloned at.
TEST_F(MemoryStreamTest, ClonesShareBytesNotPositions)
{
    ASSERT_EQ(S_OK, stream_->Write("abcdef", 6, nullptr));
    ASSERT_EQ(S_OK, SeekTo(2, STREAM_SEEK_SET));
    IStream* clone = nullptr;
    ASSERT_EQ(S_OK, stream_->Clone(&clone));
    ASSERT_EQ(S_OK, clone->Write("XY", 2, nullptr)); // at the clone's copy of position 2
    // The clone turned "abcdef" into "abXYef". The original still stands at 2, so it sees the new
    // bytes from there on.
    EXPECT_EQ("XYef", ReadAll());

    // Copying a stream into its own clone reads before it writes.
    ASSERT_EQ(S_OK, SeekTo(0, STREAM_SEEK_SET));
    ULARGE_INTEGER size, read, written;
    size.QuadPart = 4;
    // The source is at 0 and the clone at 4, where its write ended. The four bytes "abXY" go over
    // "ef" and extend the stream to eight.
    ASSERT_EQ(S_OK, stream_->CopyTo(clone, size, &read, &written));
    EXPECT_EQ(4u, read.QuadPart);
    EXPECT_EQ(4u, written.QuadPart);
    ASSERT_EQ(S_OK, SeekTo(0, STREAM_SEEK_SET));
    EXPECT_EQ("abXYabXY", ReadAll());
    clone->Release();
}

TEST_F(MemoryStreamTest, RefusesWhatMemoryStreamsDoNotDo)
{
    ULARGE_INTEGER zero {}, one {};
    one.QuadPart = 1;
    EXPECT_EQ(STG_E_INVALIDFUNCTION, stream_->LockRegion(zero, one, 1));
    EXPECT_EQ(STG_E_INVALIDFUNCTION, stream_->UnlockRegion(zero, one, 1));
    EXPECT_EQ(STG_E_INVALIDPOINTER, stream_->Read(nullptr, 1, nullptr));
    EXPECT_EQ(STG_E_INVALIDPOINTER, stream_->Write(nullptr, 1, nullptr));
    EXPECT_EQ(STG_E_INVALIDPOINTER, stream_->Stat(nullptr, STATFLAG_DEFAULT));
    STATSTG stat;
    EXPECT_EQ(STG_E_INVALIDFLAG, stream_->Stat(&stat, 7));
    ULARGE_INTEGER huge;
    // 2 to the power of 40 bytes, far more than the stream agrees to hold.
    huge.QuadPart = ULONGLONG { 1 } << 40;
    EXPECT_EQ(STG_E_MEDIUMFULL, stream_->SetSize(huge));
    // one doubles as the new size, which grows the empty stream to a single byte.
    ASSERT_EQ(S_OK, stream_->SetSize(one));
    ASSERT_EQ(S_OK, stream_->Stat(&stat, STATFLAG_DEFAULT));
    EXPECT_EQ(1u, stat.cbSize.QuadPart);

    IStream* other = nullptr;
    int block = 0;
    // A caller's own memory block is refused; the other tests pass null and let the stream
    // allocate.
    EXPECT_EQ(E_NOTIMPL, CreateStreamOnHGlobal(&block, TRUE, &other));
    EXPECT_EQ(nullptr, other);
    EXPECT_EQ(E_INVALIDARG, CreateStreamOnHGlobal(nullptr, TRUE, nullptr));
}

// Runs a program with LUMAGRAB_ROOT set to root; returns its exit code.
int RunProgram(const std::vector<std::string>& arguments, const std::string& root)
{
    // These pointers borrow from arguments, which stays alive until the child has ended.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // posix_spawn finds the end of both lists by a null pointer.
    argv.push_back(nullptr);
    std::vector<std::string> environment { "LUMAGRAB_ROOT=" + root };
    // An inherited LUMAGRAB_ROOT is left out, so the child sees a single definition, the one
    // placed first.
    for (char** variable = environ; *variable; ++variable)
        if (std::strncmp(*variable, "LUMAGRAB_ROOT=", 14) != 0)
            environment.push_back(*variable);
    // Collected after environment is complete, because adding strings could move them and leave
    // these pointers dangling.
    std::vector<char*> envp;
    for (auto& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    // argv[0] is used as the path without a search through PATH, so arguments must not be empty.
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    int status = 0;
    // A child ended by a signal has no exit code and gives -1, which cannot be mistaken for a real
    // code from 0 to 255.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Looks for the InprocServer32 key and not the value in it, which is enough to tell registered
// from unregistered.
bool ClassRegistered(REFCLSID clsid)
{
    HKEY key = nullptr;
    const std::string path = "CLSID\\" + com::GuidText(clsid) + "\\InprocServer32";
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Does without ComFixture, since the fixture would register the server itself. The child writes
// the registration, and this process then creates an object from it.
TEST(Regsvr, RegistersAndUnregistersAModule)
{
    testsupport::TemporaryRegistryRoot root;
    ASSERT_EQ(0, RunProgram({ REGSVR, "/s", COM_TEST_SERVER }, root.Path()));
    EXPECT_TRUE(ClassRegistered(CLSID_ComTestCounter));
    // The child's COM state does not carry over; this thread has to be initialised for the
    // creation below.
    ASSERT_EQ(S_OK, CoInitialize(nullptr));
    IUnknown* object = nullptr;
    EXPECT_EQ(S_OK,
        CoCreateInstance(CLSID_ComTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
            reinterpret_cast<void**>(&object)));
    // The check above does not end the test on failure, so the pointer may still be null.
    if (object)
        object->Release();
    CoFreeUnusedLibraries();
    CoUninitialize();
    ASSERT_EQ(0, RunProgram({ REGSVR, "/u", "/s", COM_TEST_SERVER }, root.Path()));
    EXPECT_FALSE(ClassRegistered(CLSID_ComTestCounter));
}

// Expects 1 for a command line it refuses, 3 for a library that does not exist and 4 for the
// library built without a factory. RunProgram's own -1 matches none of them, so a child that
// failed to start cannot pass.
TEST(Regsvr, ExitCodesSayWhatFailed)
{
    testsupport::TemporaryRegistryRoot root;
    struct Case {
        std::vector<std::string> arguments;
        int expected;
    } cases[] = {
        { { REGSVR }, 1 },
        { { REGSVR, "/x", COM_TEST_SERVER }, 1 },
        { { REGSVR, COM_TEST_SERVER, COM_TEST_SERVER }, 1 },
        { { REGSVR, "/s", "/nonexistent/libnothing.so" }, 3 },
        { { REGSVR, "/s", COM_TEST_NOFACTORY }, 4 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, RunProgram(c.arguments, root.Path())) << c.arguments.back();
}

} // namespace
