// The memory storage and property bag a container of ours saves its objects into.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <com/Com.h>
#include <com/Persistence.h>

namespace {

// Drives the memory storage and the property bag through their COM interfaces, checking result
// codes as well as contents. The storage test follows one element through its life, so its order
// matters: missing, created, refused as a duplicate, reopened, replaced. The two helpers move text
// through a stream and check the call's result on the way. The bag test writes a string once and
// reads it back both unchanged and converted.
ULONG WriteText(IStream* stream, const char* text)
{
    ULONG written = 0;
    EXPECT_EQ(S_OK, stream->Write(text, static_cast<ULONG>(std::strlen(text)), &written));
    return written;
}

std::string ReadAll(IStream* stream)
{
    char buffer[64] = {};
    ULONG read = 0;
    // One read of at most 64 bytes; a shorter stream must still give S_OK, with the true length in
    // read.
    EXPECT_EQ(S_OK, stream->Read(buffer, sizeof buffer, &read));
    return std::string(buffer, read);
}

} // namespace

TEST(MemoryStorage, KeepsStreamsByNameAndRefusesWhatTheStorageWould)
{
    IStorage* storage = nullptr;
    ASSERT_EQ(S_OK, com::CreateMemoryStorage(&storage));
    const DWORD exclusive = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    // A non-null start value, so the null check below proves that the failed open cleared the
    // pointer.
    IStream* stream = reinterpret_cast<IStream*>(0x1);
    EXPECT_EQ(
        STG_E_FILENOTFOUND, storage->OpenStream(u"Contents", nullptr, STGM_SHARE_EXCLUSIVE, 0, &stream));
    EXPECT_EQ(nullptr, stream);
    EXPECT_EQ(STG_E_INVALIDFLAG, storage->CreateStream(u"Contents", STGM_READWRITE, 0, 0, &stream));
    EXPECT_EQ(STG_E_INVALIDPOINTER, storage->CreateStream(nullptr, exclusive, 0, 0, &stream));
    EXPECT_EQ(STG_E_INVALIDPOINTER, storage->CreateStream(u"Contents", exclusive, 0, 0, nullptr));

    ASSERT_EQ(S_OK, storage->CreateStream(u"Contents", exclusive, 0, 0, &stream));
    EXPECT_EQ(5u, WriteText(stream, "first"));
    stream->Release();
    // Only the case differs from the stored name, so this also checks that names match regardless
    // of case.
    EXPECT_EQ(STG_E_FILEALREADYEXISTS, storage->CreateStream(u"CONTENTS", exclusive, 0, 0, &stream));

    // Opened at the start, each opener with its own position.
    IStream* opened = nullptr;
    ASSERT_EQ(S_OK, storage->OpenStream(u"contents", nullptr, STGM_SHARE_EXCLUSIVE, 0, &opened));
    EXPECT_EQ("first", ReadAll(opened));
    opened->Release();
    EXPECT_EQ(STG_E_INVALIDFLAG, storage->OpenStream(u"Contents", nullptr, STGM_READ, 0, &opened));

    // STGM_CREATE replaces the element.
    ASSERT_EQ(S_OK, storage->CreateStream(u"Contents", exclusive | STGM_CREATE, 0, 0, &stream));
    EXPECT_EQ(2u, WriteText(stream, "an"));
    stream->Release();
    ASSERT_EQ(S_OK, storage->OpenStream(u"Contents", nullptr, STGM_SHARE_EXCLUSIVE, 0, &opened));
    // Exactly two characters: had the old bytes survived under the new ones, this would read
    // "anrst".
    EXPECT_EQ("an", ReadAll(opened));
    opened->Release();

    IStorage* sub = nullptr;
    EXPECT_EQ(E_NOTIMPL, storage->CreateStorage(u"Sub", exclusive, 0, 0, &sub));
    // Zero means that none of the streams released above still holds a reference to the storage.
    EXPECT_EQ(0u, storage->Release());
}

TEST(MemoryPropertyBag, ReadsWhatWasWrittenInTheCallersType)
{
    IPropertyBag* bag = nullptr;
    ASSERT_EQ(S_OK, com::CreateMemoryPropertyBag(&bag));
    VARIANT value;
    VariantInit(&value);
    EXPECT_EQ(E_INVALIDARG, bag->Read(u"Width", &value, nullptr)) << "never written";
    EXPECT_EQ(E_POINTER, bag->Read(nullptr, &value, nullptr));
    EXPECT_EQ(E_POINTER, bag->Write(u"Width", nullptr));

    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(u"32");
    ASSERT_EQ(S_OK, bag->Write(u"Width", &value));
    // The caller's string is gone before the first read, so the bag cannot depend on it.
    VariantClear(&value);

    VARIANT read;
    VariantInit(&read);
    ASSERT_EQ(S_OK, bag->Read(u"WIDTH", &read, nullptr));
    ASSERT_EQ(VT_BSTR, read.vt) << "VT_EMPTY takes the value as written";
    VariantClear(&read);
    // The type set on entry selects the conversion: the stored text "32" comes back as the number
    // 32 in lVal.
    read.vt = VT_I4;
    ASSERT_EQ(S_OK, bag->Read(u"width", &read, nullptr));
    EXPECT_EQ(VT_I4, read.vt);
    EXPECT_EQ(32, read.lVal);
    EXPECT_EQ(0u, bag->Release());
}
