// The custom interfaces' identifiers, as the pages and the enumerator carry them.
#include <gtest/gtest.h>

#include <cstring>

#include <ZsFilter/ZsfInterfaces.h>

namespace {

TEST(ZsfInterfaces, IdentifiersReadAsPublished)
{
    struct Case {
        const IID& iid;
        const char* text;
    } cases[] = {
        { IID_IZsfProperties, "{EC67FA27-4176-4659-ADCF-944D0941667F}" },
        { IID_IZsfCompression, "{A41D0CDA-FE6D-46B7-BBF9-3FF677CDABB7}" },
        { IID_IZsfPrivate, "{1C51D03E-945E-450F-B169-462245CE6D9E}" },
        { IID_IZsfAllocatorNegociation, "{3475FA59-2661-4D91-BA60-9FE92E180395}" },
        { IID_ILUChannel, "{8ED0452C-4526-4A61-A998-EE5CDC191DF4}" },
        { IID_ILUConfig, "{7377EB18-82DE-43FF-8DB2-01FEA57EEA66}" },
        { IID_ILUEnumBoards, "{C1A9226F-D740-439A-A8CC-FFB46977FBC3}" },
        { IID_ILUBoard, "{A97BB8BD-9ABE-44E0-9F5A-E055A6B6FA36}" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, com::GuidText(c.iid));
}

// Slot order: with the Itanium ABI each virtual function takes one table slot in
// declaration order, after IUnknown's three. The number of slots is the table's size,
// which a derived class with one more function shows as the offset of that function.
template <class Interface> struct Extended : Interface {
    virtual HRESULT STDMETHODCALLTYPE Next_() = 0;
};

template <class Interface> size_t SlotOfNextFunction()
{
    auto member = &Extended<Interface>::Next_;
    // A pointer to a virtual member holds 1 + the byte offset of its slot.
    ptrdiff_t raw = 0;
    static_assert(sizeof member >= sizeof raw);
    std::memcpy(&raw, &member, sizeof raw);
    return static_cast<size_t>((raw - 1) / static_cast<ptrdiff_t>(sizeof(void*)));
}

TEST(ZsfInterfaces, KeepTheirSlotCounts)
{
    EXPECT_EQ(38u, SlotOfNextFunction<IZsfProperties>());
    EXPECT_EQ(16u, SlotOfNextFunction<IZsfCompression>());
    EXPECT_EQ(24u, SlotOfNextFunction<IZsfPrivate>());
    EXPECT_EQ(4u, SlotOfNextFunction<IZsfAllocatorNegociation>());
    EXPECT_EQ(15u, SlotOfNextFunction<ILUChannel>());
    EXPECT_EQ(4u, SlotOfNextFunction<ILUConfig>());
    EXPECT_EQ(7u, SlotOfNextFunction<ILUEnumBoards>());
    EXPECT_EQ(15u, SlotOfNextFunction<ILUBoard>());
}

} // namespace
