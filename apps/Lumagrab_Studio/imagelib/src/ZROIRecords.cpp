// Region records: the object-stream body, the raw placement record and the dump tail.
#include <ostream>

#include "ZRawFile.h"
#include "imagelib/ZDumpIndent.h"
#include "imagelib/ZLibraryLock.h"
#include "imagelib/ZROI.h"
#include "imagelib/ZSerializer.h"

// Moves a region's state through a serializer in two forms and prints it as text. The object form
// frees the region when reading, then transfers the base part, the mask flag and the cursor; the
// raw form carries just origin and size. One run of Transfer calls serves both directions, so its
// order and sizes are the stored layout. The FILE forms run the raw ones through ZRunOnFile, which
// turns a library exception into the thread's error code.
void ZROIBase::Serialize(ZSerializer& serializer, int32_t version)
{
    ZLibraryLockGuard lock;
    if (serializer.IsReading())
        Free();
    ZGenericROI::Serialize(serializer, version);
    serializer.Transfer(&m_bMaskOffsets, sizeof m_bMaskOffsets, "m_bMaskOffsets");
    serializer.Transfer(&m_n32CursorX, sizeof m_n32CursorX, "m_n32CursorX");
    serializer.Transfer(&m_n32CursorY, sizeof m_n32CursorY, "m_n32CursorY");
}

void ZROIBase::SerializeRaw(ZSerializer& serializer, uint32_t /*rowAlignment*/)
{
    ZLibraryLockGuard lock;
    const bool writing = serializer.IsWriting();
    // The locals start from the members when writing and from zero when reading. Members change
    // only after all four values have arrived, so a Transfer that throws leaves the old placement
    // as it was.
    int32_t x = writing ? m_n32OrgX : 0;
    int32_t y = writing ? m_n32OrgY : 0;
    int32_t width = writing ? m_n32Width : 0;
    int32_t height = writing ? m_n32Height : 0;
    serializer.Transfer(&x, sizeof x, "n32OrgX");
    serializer.Transfer(&y, sizeof y, "n32OrgY");
    serializer.Transfer(&width, sizeof width, "n32Width");
    serializer.Transfer(&height, sizeof height, "n32Height");
    if (writing)
        return;
    // Cleared first, so that an error code found afterwards does not stem from an earlier call.
    ZClearError();
    SetPlacement(x, y, width, height);
}

void ZROIBase::SerializeRawPadded(ZSerializer& serializer)
{
    // The row alignment is ignored by SerializeRaw, so the padded record is the same four 32-bit
    // values.
    SerializeRaw(serializer, 1);
}

void ZROIBase::SerializeRawFile(FILE* file, int32_t writing, uint32_t rowAlignment)
{
    // SerializeRaw takes this lock again on the same thread, so it has to be recursive.
    ZLibraryLockGuard lock;
    ZRunOnFile(file, writing, [&](ZSerializer& serializer) { SerializeRaw(serializer, rowAlignment); });
}

void ZROIBase::SerializeRawPaddedFile(FILE* file, int32_t writing)
{
    ZLibraryLockGuard lock;
    ZRunOnFile(file, writing, [&](ZSerializer& serializer) { SerializeRawPadded(serializer); });
}

template <typename Pixel> void ZROI<Pixel>::Dump(std::ostream& os, int32_t indent) const
{
    ZLibraryLockGuard lock;
    ZGenericROI::Dump(os, indent);
    ZDumpIndent(os, indent) << "( ZROI<Pixel>( " << static_cast<const void*>(this) << ") : "
                            << "m_bMaskOffsets = " << ZBoolName(m_bMaskOffsets)
                            << "m_n32CursorX = " << m_n32CursorX << "m_n32CursorY = " << m_n32CursorY << ")";
}

// The template body is in this source file, so a pixel type without a line here would fail to
// link.
template void ZROI<ZBW1>::Dump(std::ostream&, int32_t) const;
template void ZROI<ZBW8>::Dump(std::ostream&, int32_t) const;
template void ZROI<ZBW16>::Dump(std::ostream&, int32_t) const;
template void ZROI<ZBW32>::Dump(std::ostream&, int32_t) const;
template void ZROI<ZC15>::Dump(std::ostream&, int32_t) const;
template void ZROI<ZC16>::Dump(std::ostream&, int32_t) const;
template void ZROI<ZC24>::Dump(std::ostream&, int32_t) const;
template void ZROI<ZC24A>::Dump(std::ostream&, int32_t) const;
template void ZROI<ZSubPixel64>::Dump(std::ostream&, int32_t) const;
template void ZROI<ZComplex64>::Dump(std::ostream&, int32_t) const;
template void ZROI<ZRaw32>::Dump(std::ostream&, int32_t) const;
template void ZROI<ZRaw96>::Dump(std::ostream&, int32_t) const;
template void ZROI<ZYUY2>::Dump(std::ostream&, int32_t) const;
