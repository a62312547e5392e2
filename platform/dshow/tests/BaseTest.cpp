// The base classes on their own: media types, samples, allocators, the mapper's record
// and the persisted version text.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include <dshow/Allocator.h>
#include <dshow/FilterData.h>
#include <dshow/MediaType.h>
#include <dshow/PersistStream.h>
#include <dshow/Uuids.h>

namespace {

// An allocator of its own, released at the end of the test.
class AllocatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A new object of the base classes starts with a count of zero, so a temporary reference
        // covers the query. After it is dropped, allocator_ holds the one reference that TearDown
        // gives back.
        HRESULT hr = S_OK;
        CUnknown* made = CMemAllocator::CreateInstance(nullptr, &hr);
        ASSERT_TRUE(made && SUCCEEDED(hr));
        made->NonDelegatingAddRef();
        ASSERT_EQ(S_OK,
            made->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&allocator_)));
        made->NonDelegatingRelease();
    }
    void TearDown() override
    {
        // A fatal failure in SetUp skips the test body but still runs TearDown, and allocator_ may
        // then be null.
        if (allocator_)
            allocator_->Release();
    }
    // Asks for no prefix bytes and returns only the result code. A test that needs the granted
    // sizes calls SetProperties itself.
    HRESULT Configure(LONG buffers, LONG size, LONG align = 1)
    {
        ALLOCATOR_PROPERTIES request { buffers, size, align, 0 };
        ALLOCATOR_PROPERTIES actual {};
        return allocator_->SetProperties(&request, &actual);
    }

    IMemAllocator* allocator_ = nullptr;
};

// The refusals come in the order of the allocator's life: before any sizes are set, with sizes
// that cannot be used, while committed, and with every buffer out.
TEST_F(AllocatorTest, RefusesWhatItCannotHonour)
{
    IMediaSample* sample = nullptr;
    EXPECT_EQ(VFW_E_NOT_COMMITTED, allocator_->GetBuffer(&sample, nullptr, nullptr, 0));
    EXPECT_EQ(VFW_E_SIZENOTSET, allocator_->Commit());
    // 3 is not a power of two, so it cannot be an alignment.
    EXPECT_EQ(VFW_E_BADALIGN, Configure(2, 100, 3));
    // 100 is not a multiple of 16. The next multiple is 7 * 16 = 112, so each buffer can be
    // followed by another aligned one.
    ALLOCATOR_PROPERTIES request { 2, 100, 16, 0 }, actual {};
    ASSERT_EQ(S_OK, allocator_->SetProperties(&request, &actual));
    EXPECT_EQ(112, actual.cbBuffer); // grown to the alignment
    ASSERT_EQ(S_OK, allocator_->Commit());
    // Sizes are fixed from Commit to the end of the decommit, because the memory has been laid out
    // for them.
    EXPECT_EQ(VFW_E_ALREADY_COMMITTED, Configure(2, 100));
    IMediaSample* first = nullptr;
    IMediaSample* second = nullptr;
    ASSERT_EQ(S_OK, allocator_->GetBuffer(&first, nullptr, nullptr, 0));
    ASSERT_EQ(S_OK, allocator_->GetBuffer(&second, nullptr, nullptr, 0));
    BYTE* data = nullptr;
    first->GetPointer(&data);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(data) % 16);
    // Both buffers are out. Without AM_GBF_NOWAIT this call would wait for a release that only
    // this thread could make, and the test would hang.
    EXPECT_EQ(VFW_E_TIMEOUT, allocator_->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT));
    first->Release();
    second->Release();
    EXPECT_EQ(S_OK, allocator_->Decommit());
}

// Decommit returns at once, but it completes only when the last sample is back. The test walks
// through that in-between state, leaves it by Commit, and then lets it run to its end.
TEST_F(AllocatorTest, DecommitWaitsForTheLastSampleBack)
{
    ASSERT_EQ(S_OK, Configure(2, 64));
    ASSERT_EQ(S_OK, allocator_->Commit());
    IMediaSample* held = nullptr;
    ASSERT_EQ(S_OK, allocator_->GetBuffer(&held, nullptr, nullptr, 0));
    ASSERT_EQ(S_OK, allocator_->Decommit());
    IMediaSample* other = nullptr;
    // One of the two buffers is free here, so the refusal comes from the decommit and not from a
    // shortage.
    EXPECT_EQ(VFW_E_NOT_COMMITTED, allocator_->GetBuffer(&other, nullptr, nullptr, 0));
    // Still decommitting: the memory and its samples are still out.
    EXPECT_EQ(VFW_E_BUFFERS_OUTSTANDING, Configure(2, 64));
    // Commit during a decommit in progress cancels it.
    ASSERT_EQ(S_OK, allocator_->Commit());
    // held still occupies one buffer of the two, so this takes the other. With flags of zero it
    // would block if the cancelled decommit had lost the free one.
    ASSERT_EQ(S_OK, allocator_->GetBuffer(&other, nullptr, nullptr, 0));
    other->Release();
    ASSERT_EQ(S_OK, allocator_->Decommit());
    held->Release(); // the last one back completes the decommit
    // A different count from before, so that the next Commit has to work with new sizes after the
    // old set is gone.
    EXPECT_EQ(S_OK, Configure(3, 64));
    ASSERT_EQ(S_OK, allocator_->Commit());
    ASSERT_EQ(S_OK, allocator_->Decommit());
}

// The only buffer is taken before the thread starts, so the thread's GetBuffer can end only
// through Decommit, as the sample is released after the join.
TEST_F(AllocatorTest, AWaitingGetBufferEndsAtDecommit)
{
    ASSERT_EQ(S_OK, Configure(1, 64));
    ASSERT_EQ(S_OK, allocator_->Commit());
    IMediaSample* only = nullptr;
    ASSERT_EQ(S_OK, allocator_->GetBuffer(&only, nullptr, nullptr, 0));
    // Starts as S_OK, so the check below fails unless the thread stored a refusal. It is read only
    // after the join, which is why it needs no lock.
    HRESULT waited = S_OK;
    std::thread waiter([&] {
        IMediaSample* sample = nullptr;
        waited = allocator_->GetBuffer(&sample, nullptr, nullptr, 0);
    });
    // Gives the thread time to reach its wait. The result does not depend on it: a thread that
    // comes late finds the allocator decommitted and gets the same code.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    allocator_->Decommit();
    waiter.join();
    EXPECT_EQ(VFW_E_NOT_COMMITTED, waited);
    only->Release();
}

TEST_F(AllocatorTest, SamplePropertiesReadOnlyTheirCbDataBytes)
{
    ASSERT_EQ(S_OK, Configure(1, 64));
    ASSERT_EQ(S_OK, allocator_->Commit());
    IMediaSample* sample = nullptr;
    ASSERT_EQ(S_OK, allocator_->GetBuffer(&sample, nullptr, nullptr, 0));
    IMediaSample2* sample2 = nullptr;
    ASSERT_EQ(S_OK, sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)));

    REFERENCE_TIME start = 5, stop = 9;
    sample->SetTime(&start, &stop);
    // A 48-byte block that says only its first 8 bytes count: the flags change, the
    // times and the rest (garbage here) do not.
    BYTE block[48];
    std::memset(block, 0xAB, sizeof block);
    AM_SAMPLE2_PROPERTIES head {};
    // Eight bytes cover cbData and dwTypeSpecificFlags, four each. Only these are copied over the
    // 0xAB fill, so a read past them would show up in the times checked below.
    head.cbData = 8;
    head.dwTypeSpecificFlags = AM_VIDEO_FLAG_P_SAMPLE;
    std::memcpy(block, &head, 8);
    ASSERT_EQ(S_OK, sample2->SetProperties(sizeof block, block));
    AM_SAMPLE2_PROPERTIES read {};
    ASSERT_EQ(S_OK, sample2->GetProperties(sizeof read, reinterpret_cast<BYTE*>(&read)));
    EXPECT_EQ(static_cast<DWORD>(AM_VIDEO_FLAG_P_SAMPLE), read.dwTypeSpecificFlags);
    EXPECT_EQ(5, read.tStart);
    EXPECT_EQ(9, read.tStop);
    EXPECT_EQ(64, read.cbBuffer);

    // size is what the caller says the block holds and cbData is what the block says of itself.
    // The rows set them against each other and against the smallest usable length.
    struct Refusal {
        DWORD size;
        DWORD cbData;
        HRESULT expected;
    } refusals[] = {
        { 2, 8, E_INVALIDARG }, // too short for cbData itself
        { 8, 16, E_INVALIDARG }, // cbData beyond the block
        { 64, 4, E_INVALIDARG }, // cbData short of the type-specific flags
    };
    for (const Refusal& r : refusals) {
        AM_SAMPLE2_PROPERTIES bad {};
        bad.cbData = r.cbData;
        EXPECT_EQ(r.expected, sample2->SetProperties(r.size, reinterpret_cast<const BYTE*>(&bad)))
            << r.cbData;
    }
    // A block naming another buffer is refused whole.
    AM_SAMPLE2_PROPERTIES other = read;
    // other began as a copy of what the sample reported, its own buffer pointer included, so the
    // changed pointer is the reason for the refusal.
    other.pbBuffer = block;
    other.dwTypeSpecificFlags = 0;
    EXPECT_EQ(E_INVALIDARG, sample2->SetProperties(sizeof other, reinterpret_cast<const BYTE*>(&other)));
    EXPECT_EQ(E_POINTER, sample2->SetProperties(8, nullptr));
    // One byte more than the 64 the buffer holds.
    EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, sample->SetActualDataLength(65));

    // sample2 is a second reference to the same sample. Both have to go before the buffer counts
    // as returned.
    sample2->Release();
    sample->Release();
    allocator_->Decommit();
}

// Equality compares the contents of the format block while each object keeps a block of its own,
// so destroying one copy leaves the others usable.
TEST(MediaType, CopiesOwnTheirFormat)
{
    CMediaType type(&MEDIATYPE_Video);
    type.SetSubtype(&MEDIASUBTYPE_RGB32);
    type.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER* info
        = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    ASSERT_NE(nullptr, info);
    info->bmiHeader.biWidth = 8;
    CMediaType copy(type);
    EXPECT_TRUE(copy == type);
    EXPECT_NE(copy.Format(), type.Format());
    AM_MEDIA_TYPE* created = CreateMediaType(&type);
    ASSERT_NE(nullptr, created);
    EXPECT_EQ(sizeof(VIDEOINFOHEADER), created->cbFormat);
    // Frees the format block together with the structure, both allocated by CreateMediaType.
    DeleteMediaType(created);

    // Null GUIDs act as wildcards: with only the major type set, any video type matches. Naming
    // YUY2 below rules out the RGB32 type although the major types still agree.
    CMediaType partial(&MEDIATYPE_Video);
    partial.formattype = GUID_NULL;
    EXPECT_TRUE(partial.IsPartiallySpecified());
    EXPECT_TRUE(type.MatchesPartial(&partial));
    partial.SetSubtype(&MEDIASUBTYPE_YUY2);
    EXPECT_FALSE(type.MatchesPartial(&partial));
}

// Carries a registration through encoding and decoding, then damages the bytes in length and in
// content to see that the decoder accepts only a whole record.
TEST(FilterData, RoundTripsAndRefusesMalformedRecords)
{
    const REGPINTYPES types[] = { { &MEDIATYPE_Video, &GUID_NULL } };
    WCHAR name[] = u"Out";
    // The first pin has a name and a class, the second has null for both and also sets bMany, so
    // the encoder meets absent pointers as well as present ones.
    const REGFILTERPINS pins[] = {
        { name, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, types },
        { nullptr, FALSE, TRUE, FALSE, TRUE, nullptr, nullptr, 1, types },
    };
    REGFILTER2 source {};
    source.dwVersion = 1;
    source.dwMerit = MERIT_NORMAL;
    source.cPins = 2;
    source.rgPins = pins;
    dshow::FilterData data;
    ASSERT_TRUE(dshow::FilterDataFromRegFilter2(source, data));
    const std::vector<BYTE> bytes = dshow::EncodeFilterData(data);
    dshow::FilterData back;
    ASSERT_TRUE(dshow::DecodeFilterData(bytes.data(), bytes.size(), back));
    EXPECT_EQ(static_cast<DWORD>(MERIT_NORMAL), back.merit);
    ASSERT_EQ(2u, back.pins.size());
    EXPECT_EQ(u"Out", back.pins[0].name);
    // The separate BOOL members become bits of one word: bOutput and bMany are TRUE on the second
    // pin, the others FALSE.
    EXPECT_EQ(static_cast<DWORD>(REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_MANY), back.pins[1].flags);
    EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Video, back.pins[0].types[0].first));

    // Every cut of the record, and one byte too many, is refused.
    for (size_t size = 0; size < bytes.size(); ++size)
        EXPECT_FALSE(dshow::DecodeFilterData(bytes.data(), size, back)) << size;
    std::vector<BYTE> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(dshow::DecodeFilterData(longer.data(), longer.size(), back));
    // A hostile pin count is refused before anything is read for it.
    std::vector<BYTE> hostile = bytes;
    // The count now claims far more pins than the unchanged length of the record could carry.
    hostile[8] = 0xFF;
    hostile[9] = 0xFF;
    EXPECT_FALSE(dshow::DecodeFilterData(hostile.data(), hostile.size(), back));
    // Version 2 describes its pins through another member of the structure's union, so rgPins must
    // not be read for it.
    source.dwVersion = 2;
    EXPECT_FALSE(dshow::FilterDataFromRegFilter2(source, data));
}

// Lives on the stack, so its reference counts are constants and nothing is ever deleted through
// Release.
class Persisted final : public CPersistStream {
public:
    Persisted()
        : CPersistStream(nullptr, nullptr)
    {
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override
    {
        *clsid = CLSID_NULL;
        return S_OK;
    }
    // The number Save writes as the version text. FileVersion gives back the one that Load parsed.
    DWORD GetSoftwareVersion() override { return 10; }
    int SizeMax() override { return 4; }
    DWORD FileVersion() const { return mPS_dwFileVersion; }
};

TEST(PersistStream, WritesAndReadsTheVersionText)
{
    IStream* stream = nullptr;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    Persisted object;
    object.SetDirty(TRUE);
    ASSERT_EQ(S_OK, object.Save(stream, TRUE));
    EXPECT_EQ(S_FALSE, object.IsDirty());
    STATSTG stat {};
    stream->Stat(&stat, STATFLAG_NONAME);
    // The version text is eleven digits and a closing blank: 12 UTF-16 units of two bytes, 24 in
    // all. GetSizeMax adds the 4 bytes of SizeMax and gives 28.
    EXPECT_EQ(24u, stat.cbSize.QuadPart);
    ULARGE_INTEGER max {};
    object.GetSizeMax(&max);
    EXPECT_EQ(28u, max.QuadPart);

    // Any of blank, tab or newline closes the number and a sign is allowed. A letter, a missing
    // mark or a value beyond 32 bits is refused; version is not compared for those rows.
    struct Case {
        const char16_t* text;
        HRESULT expected;
        DWORD version;
    } cases[] = {
        { u"00000000010 ", S_OK, 10 },
        { u"00000000009\t", S_OK, 9 },
        { u"-1\n", S_OK, static_cast<DWORD>(-1) },
        { u"0000000001x ", VFW_E_INVALID_FILE_FORMAT, 0 },
        { u"12", VFW_E_INVALID_FILE_FORMAT, 0 }, // ends before its mark
        { u"99999999999 ", VFW_E_INVALID_FILE_FORMAT, 0 },
    };
    for (const Case& c : cases) {
        IStream* input = nullptr;
        ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &input));
        input->Write(c.text, static_cast<ULONG>(std::char_traits<char16_t>::length(c.text) * 2), nullptr);
        // Write leaves the position at the end of the text, where Load would find nothing to read.
        LARGE_INTEGER zero {};
        input->Seek(zero, STREAM_SEEK_SET, nullptr);
        Persisted loaded;
        EXPECT_EQ(c.expected, loaded.Load(input));
        if (c.expected == S_OK) {
            EXPECT_EQ(c.version, loaded.FileVersion());
        }
        input->Release();
    }
    stream->Release();
}

} // namespace
