// The image map: planes of a colour format over the held surface, converted once.
#include "model/ImageMap.h"

#include "model/CriticalSectionGuard.h"
#include "model/LumagrabObjectRef.h"

#include "imagelib/ZErrors.h"
#include "imagelib/ZImageOperations.h"
#include "tools/ToolsException.h"

#include "Lumagrab/Lumagrab.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <type_traits>

using ToolsException = Corvane::LumagrabStudio::Tools::Exception;

namespace {

[[noreturn]] void Fail(const char* message)
{
    throw ToolsException(message, 0);
}

[[noreturn]] void Incompatible()
{
    Fail("Incompatible format");
}

// Makes an empty image of the pixel type that a format's plane table names; size and memory come
// later, by SetSize or by attaching. Types 0 and 3 can be made here, but WithDisplayImage refuses
// them.
std::unique_ptr<ZGenericROI> CreatePlaneImage(int32_t imageType)
{
    switch (imageType) {
    case 0:
        return std::make_unique<ZImage<ZBW1>>();
    case kImageBW8:
        return std::make_unique<ZImage<ZBW8>>();
    case kImageBW16:
        return std::make_unique<ZImage<ZBW16>>();
    case 3:
        return std::make_unique<ZImage<ZBW32>>();
    case kImageC15:
        return std::make_unique<ZImage<ZC15>>();
    case kImageC16:
        return std::make_unique<ZImage<ZC16>>();
    case kImageC24:
        return std::make_unique<ZImage<ZC24>>();
    case kImageC24A:
        return std::make_unique<ZImage<ZC24A>>();
    default:
        Fail("Unsupported image type!");
    }
}

// Calls f with the image as its display pixel type; "Unsupported image type!" for the
// other types.
template <typename F> decltype(auto) WithDisplayImage(ZGenericROI& image, F&& f)
{
    // At most one cast succeeds, as each image has one pixel type. The return type is deduced, so
    // f must return the same type for all six pixel types.
    if (auto* typed = dynamic_cast<ZImage<ZBW8>*>(&image))
        return f(*typed);
    if (auto* typed = dynamic_cast<ZImage<ZBW16>*>(&image))
        return f(*typed);
    if (auto* typed = dynamic_cast<ZImage<ZC15>*>(&image))
        return f(*typed);
    if (auto* typed = dynamic_cast<ZImage<ZC16>*>(&image))
        return f(*typed);
    if (auto* typed = dynamic_cast<ZImage<ZC24>*>(&image))
        return f(*typed);
    if (auto* typed = dynamic_cast<ZImage<ZC24A>*>(&image))
        return f(*typed);
    Fail("Unsupported image type!");
}

// Whole bytes only: a 24-bit pixel gives 3, while a type below 8 bits would give 0 and make the
// plane check meaningless.
template <typename Pixel> constexpr int64_t kBytesPerPixel = Pixel::BitsPerPixel / 8;

// Works in place, which for an attached image means in the surface's own memory. A second run
// would multiply the samples again, and this is why a surface is converted once. A gain of 1
// changes nothing and is skipped.
void Scale(ZImage<ZBW16>& image, float gain)
{
    if (gain != 1.0f)
        ImgGainOffset(image, image, gain, 0.0f);
}

// An image the map attached to a surface forgets it; a block of its own stays.
void Detach(ZGenericROI& image)
{
    // A cast to the wrong pixel type gives null and does nothing, so of the calls below only the
    // one for the image's real type acts.
    auto detach = [](auto* typed) {
        if (typed != nullptr && !typed->HasOwnBlock())
            typed->SetImagePtr(0, 0, nullptr, 0);
    };
    detach(dynamic_cast<ZImage<ZBW1>*>(&image));
    detach(dynamic_cast<ZImage<ZBW8>*>(&image));
    detach(dynamic_cast<ZImage<ZBW16>*>(&image));
    detach(dynamic_cast<ZImage<ZBW32>*>(&image));
    detach(dynamic_cast<ZImage<ZC15>*>(&image));
    detach(dynamic_cast<ZImage<ZC16>*>(&image));
    detach(dynamic_cast<ZImage<ZC24>*>(&image));
    detach(dynamic_cast<ZImage<ZC24A>*>(&image));
}

} // namespace

// The held surface as the conversion reads it. Every plane it hands out has been
// checked against the surface's own geometry, so no read leaves the plane.
struct SurfaceGeometry {
    LumagrabObjectRef* ref;
    int32_t width = 0;
    int32_t height = 0;
    int32_t code = 0;

    // Size and format code are read once, so that one conversion works with the same values
    // throughout.
    explicit SurfaceGeometry(LumagrabObjectRef* surface)
        : ref(surface)
    {
        ref->GetParamInt(LU_PARAM_SURFACE_WIDTH, width);
        ref->GetParamInt(LU_PARAM_SURFACE_HEIGHT, height);
        ref->GetParamInt(LU_PARAM_SURFACE_FORMAT, code);
    }

    // Plane i's address and pitch, refused unless it holds height rows of width pixels
    // of bytesPerPixel bytes each.
    uint8_t* Plane(int32_t i, int64_t bytesPerPixel, int32_t& pitch) const
    {
        return Rows(i, int64_t { width } * bytesPerPixel, height, pitch);
    }

    // Plane i's address and pitch, refused unless it holds `rows` rows of `rowBytes`
    // bytes each.
    uint8_t* Rows(int32_t i, int64_t rowBytes, int64_t rows, int32_t& pitch) const
    {
        // Rejected first, because a zero or negative size would make the comparisons below pass
        // too easily.
        if (width <= 0 || height <= 0)
            Incompatible();
        void* address = nullptr;
        int32_t size = 0;
        ref->GetParamPtr(LU_PARAM_PLANE_ADDRESS + static_cast<uint32_t>(i), address);
        ref->GetParamInt(LU_PARAM_PLANE_PITCH + static_cast<uint32_t>(i), pitch);
        ref->GetParamInt(LU_PARAM_PLANE_SIZE + static_cast<uint32_t>(i), size);
        // The product is taken in 64 bits so that it cannot wrap. For 640 pixels of 3 bytes and
        // 480 rows, a row needs 1920 bytes; with a pitch of 2048 the plane must hold at least
        // 983040 bytes. The upper limit on pitch keeps the pitch * 8 in Attach within 32 bits.
        if (address == nullptr || size <= 0 || pitch < rowBytes || pitch > INT32_MAX / 8
            || size < int64_t { pitch } * rows)
            Incompatible();
        return static_cast<uint8_t*>(address);
    }

    // Points the image at the surface's memory without copying. The image is good only while the
    // surface is held, so DetachImages must run before another surface is converted.
    template <typename Pixel> void Attach(ZImage<Pixel>& image, int32_t plane) const
    {
        int32_t pitch = 0;
        uint8_t* address = Plane(plane, kBytesPerPixel<Pixel>, pitch);
        // The pitch is passed in bits, hence the factor of 8.
        image.SetImagePtr(width, height, address, pitch * 8);
    }
};

ImageMap::ImageMap(LumagrabObjectRef* surfaceRef, CRITICAL_SECTION* lock)
    : m_surfaceRef(surfaceRef)
    , m_lock(lock)
    , m_redTable(256)
    , m_greenTable(256)
    , m_blueTable(256)
{
    // Each table turns a grey level into a shade of one colour: level 200 becomes 0xC80000 in red,
    // 0x00C800 in green and 0x0000C8 in blue. GetPlaneDisplay hands them out for the 8-bit planes.
    for (uint32_t i = 0; i < 256; ++i) {
        m_redTable.AddElement(i << 16);
        m_greenTable.AddElement(i << 8);
        m_blueTable.AddElement(i);
    }
}

ImageMap::~ImageMap()
{
    DestroyImages();
}

// Returns true only when a new set of images was built, which tells the caller that image pointers
// taken earlier are gone.
bool ImageMap::SetFormat(const ImageFormat& format)
{
    CriticalSectionGuard guard(m_lock);
    // The same colour format needs the same images, so only the other settings, such as the Bayer
    // phase or luminanceOnly, are taken over. The phase counts from the next conversion on.
    if (format.colorFormat == m_format.colorFormat) {
        m_format = format;
        return false;
    }
    m_format = format;
    try {
        m_info = &GetColorFormatInfo(format.colorFormat);
        BuildImages();
    } catch (const Corvane::Exception&) {
        return false;
    }
    // A surface converted into the old images is not converted twice (its samples
    // may already be scaled in place): the new images wait for the next surface.
    if (m_surfaceRef->GetObject() != nullptr && m_surfaceRef->IsConverted())
        m_failure = "Image map is out of sync!";
    return true;
}

void ImageMap::DestroyImages()
{
    m_images.clear();
    m_images8.clear();
}

void ImageMap::BuildImages()
{
    // The new set is made whole before it replaces the old one.
    std::map<int32_t, std::unique_ptr<ZGenericROI>> images;
    std::map<int32_t, std::unique_ptr<ZGenericROI>> images8;
    for (const auto& [plane, format] : m_info->planes) {
        images[plane] = CreatePlaneImage(format.imageType);
        // 16-bit red, green and blue planes each get an 8-bit companion. ComposePlanes fills it,
        // and GetPlaneDisplay shows it in place of the 16-bit plane.
        if (format.imageType == kImageBW16
            && (plane == DisplayPlane::Red || plane == DisplayPlane::Green || plane == DisplayPlane::Blue))
            images8[plane] = std::make_unique<ZImage<ZBW8>>();
    }
    m_images = std::move(images);
    m_images8 = std::move(images8);
    // An old failure belonged to the old images; SetFormat may set a new one after this.
    m_failure.clear();
}

bool ImageMap::HasSurface()
{
    CriticalSectionGuard guard(m_lock);
    return m_surfaceRef->GetObject() != nullptr;
}

// Null when the format has no such plane. It neither locks nor converts, so an image found here
// may still be empty.
ZGenericROI* ImageMap::FindImage(int32_t plane) const
{
    auto found = m_images.find(plane);
    return found == m_images.end() ? nullptr : found->second.get();
}

// Null both for a missing plane and for one of another pixel type, so callers can use it to ask
// which type a plane has.
template <typename Pixel> ZImage<Pixel>* ImageMap::Typed(int32_t plane) const
{
    return dynamic_cast<ZImage<Pixel>*>(FindImage(plane));
}

// The way to a converted plane: the first request after a new surface runs the conversion, and
// later ones reuse it. The image stays the map's property and is destroyed when BuildImages
// replaces the set.
ZGenericROI* ImageMap::GetImage(int32_t plane)
{
    CriticalSectionGuard guard(m_lock);
    if (m_surfaceRef->GetObject() == nullptr)
        Fail("Invalid object!");
    if (!m_surfaceRef->IsConverted())
        Update();
    // Update marks a surface as converted even when it fails, so later calls skip it and arrive
    // here, where they get the same message again.
    if (!m_failure.empty())
        throw ToolsException(m_failure, 0);
    ZGenericROI* image = FindImage(plane);
    if (image == nullptr)
        Fail("Image object not found!");
    return image;
}

// Colour if the format has it, else luminance, else null. No conversion is started, so the image
// may have no pixels yet.
ZGenericROI* ImageMap::GetRegionImage()
{
    CriticalSectionGuard guard(m_lock);
    if (ZGenericROI* colour = FindImage(DisplayPlane::Color))
        return colour;
    return FindImage(DisplayPlane::Luminance);
}

int32_t ImageMap::GetDefaultDisplayType() const
{
    if (m_info == nullptr)
        Fail("Invalid object!");
    // With luminanceOnly, ComposeBayer leaves the colour image unfilled, so luminance is the one
    // type worth showing.
    if (m_info->bayerColour && m_format.luminanceOnly)
        return DisplayType::Luminance;
    return m_info->defaultDisplayType;
}

std::vector<int32_t> ImageMap::GetDisplayTypes() const
{
    if (m_info == nullptr)
        Fail("Invalid object!");
    if (m_info->bayerColour && m_format.luminanceOnly)
        return { DisplayType::Luminance };
    return m_info->displayTypes;
}

bool ImageMap::HasSeveralDisplayTypes() const
{
    if (m_info == nullptr)
        Fail("Invalid object!");
    return m_info->displayTypes.size() >= 2;
}

// Goes over both sets; images with a block of their own keep it, because Detach touches only
// attached ones.
void ImageMap::DetachImages()
{
    for (auto* images : { &m_images, &m_images8 })
        for (auto& [plane, image] : *images)
            Detach(*image);
}

// Runs one conversion for the current surface and keeps the message if it fails. GetImage calls it
// with the lock held.
void ImageMap::Update()
{
    // Set first: a surface that cannot be converted is not tried again.
    m_surfaceRef->SetConverted(true);
    m_failure.clear();
    if (m_info == nullptr)
        Fail("Image object not found!");
    try {
        // Nothing may keep pointing into the surface given back before this one.
        DetachImages();
        Convert();
    } catch (const Corvane::Exception& error) {
        m_failure = error.What();
        // The conversion may have attached some planes before it failed, and those must not stay
        // attached to the surface.
        DetachImages();
        throw;
    }
}

// Chooses one of three ways by the surface's format code: video frames are decoded into the map's
// images, packed pixels are unpacked into 16-bit planes, and other accepted surfaces are attached
// in place.
void ImageMap::Convert()
{
    const SurfaceGeometry surface(m_surfaceRef);
    if (const VideoSurface* video = FindVideoSurface(surface.code)) {
        // A video code that does not fit the format ends here, while a packed code that does not
        // fit goes on to the list of accepted codes below.
        if (!video->Fits(*m_info))
            Incompatible();
        ConvertVideo(surface, *video);
        return;
    }
    if (const PackedSurface* packed = FindPackedSurface(surface.code);
        packed != nullptr && packed->Fits(*m_info)) {
        Unpack(surface, *packed);
        ComposePlanes();
        return;
    }
    const std::vector<int32_t>& codes = m_info->surfaceCodes;
    // Attaching trusts the layout named by the format, so a code that the format does not list
    // must be refused first.
    if (std::find(codes.begin(), codes.end(), surface.code) == codes.end())
        Incompatible();
    AttachPlanes(surface);
    if (m_info->bayerColour)
        ComposeBayer();
    else if (m_info->planar)
        ComposePlanes();
}

// The format's planes in the surface's order: red, green, blue, then luminance for a
// planar format (its colour image is composed), else colour, then luminance (a Bayer
// format's colour is reconstructed from its luminance). 16-bit planes are brought to
// the full range by their gain.
void ImageMap::AttachPlanes(const SurfaceGeometry& surface)
{
    using namespace DisplayPlane;
    const std::vector<int32_t> order = m_info->planar ? std::vector<int32_t> { Red, Green, Blue, Luminance }
        : m_info->bayerColour                         ? std::vector<int32_t> { Luminance }
                                                      : std::vector<int32_t> { Color, Luminance };
    // Counts the planes that the format really has, not the entries of the order. Planar red,
    // green, blue without luminance are surface planes 0, 1, 2; a colour format with luminance has
    // colour in 0 and luminance in 1.
    int32_t index = 0;
    for (int32_t plane : order) {
        auto format = m_info->planes.find(plane);
        if (format == m_info->planes.end())
            continue;
        ZGenericROI* image = FindImage(plane);
        if (image == nullptr)
            Fail("Image map is out of sync!");
        const float gain = format->second.Gain();
        WithDisplayImage(*image, [&](auto& typed) {
            surface.Attach(typed, index);
            // Only 16-bit planes carry a gain. The test is made at compile time because Scale does
            // not accept the other image types.
            if constexpr (std::is_same_v<std::remove_reference_t<decltype(typed)>, ZImage<ZBW16>>)
                Scale(typed, gain);
        });
        ++index;
    }
}

void ImageMap::ComposeBayer()
{
    auto* luminance = Typed<ZBW8>(DisplayPlane::Luminance);
    auto* colour = Typed<ZC24>(DisplayPlane::Color);
    if (luminance == nullptr || colour == nullptr)
        Fail("Image map is out of sync!");
    // The attached luminance plane is all that is wanted then, and the costlier reconstruction is
    // skipped.
    if (m_format.luminanceOnly)
        return;
    const int32_t phase = m_format.bayerPhase;
    colour->SetSize(luminance->GetWidth(), luminance->GetHeight());
    // The two flags are made from the phase: 1 gives true and true, 2 gives false and true, 3
    // gives true and false, and other values give false for both.
    ClrBayerToC24(*luminance, *colour, phase == 1 || phase == 3, phase == 1 || phase == 2);
}

// Builds the colour image from separate red, green and blue planes, after either AttachPlanes or
// Unpack has supplied them. 8-bit planes are composed directly, 16-bit ones through their 8-bit
// copies.
void ImageMap::ComposePlanes()
{
    auto* colour = Typed<ZC24>(DisplayPlane::Color);
    if (colour == nullptr)
        Fail("Image map is out of sync!");
    auto* r8 = Typed<ZBW8>(DisplayPlane::Red);
    auto* g8 = Typed<ZBW8>(DisplayPlane::Green);
    auto* b8 = Typed<ZBW8>(DisplayPlane::Blue);
    // All three must be 8-bit; otherwise the planes are taken as 16-bit below, and a mixed set
    // fails there.
    if (r8 && g8 && b8) {
        colour->SetSize(r8->GetWidth(), r8->GetHeight());
        ClrCompose(*r8, *g8, *b8, *colour);
        return;
    }
    ZImage<ZBW16>* sources[3] = { Typed<ZBW16>(DisplayPlane::Red), Typed<ZBW16>(DisplayPlane::Green),
        Typed<ZBW16>(DisplayPlane::Blue) };
    ZImage<ZBW8>* copies[3] = {};
    const int32_t planes[3] = { DisplayPlane::Red, DisplayPlane::Green, DisplayPlane::Blue };
    for (int i = 0; i < 3; ++i) {
        auto found = m_images8.find(planes[i]);
        copies[i] = found == m_images8.end() ? nullptr : dynamic_cast<ZImage<ZBW8>*>(found->second.get());
        if (sources[i] == nullptr || copies[i] == nullptr)
            Fail("Image map is out of sync!");
        // Copies and colour image all take the red plane's size, so the three planes are expected
        // to be equally large.
        copies[i]->SetSize(sources[0]->GetWidth(), sources[0]->GetHeight());
        ImgConvert(*sources[i], *copies[i], 8);
    }
    colour->SetSize(sources[0]->GetWidth(), sources[0]->GetHeight());
    ClrCompose(*copies[0], *copies[1], *copies[2], *colour);
}

// Splits interleaved pixels into the map's own 16-bit planes. Unlike AttachPlanes it copies, so
// the surface is read but not changed.
void ImageMap::Unpack(const SurfaceGeometry& surface, const PackedSurface& packed)
{
    const int64_t bytesPerPixel = packed.bytesPerPixel;
    int32_t pitch = 0;
    const uint8_t* source = surface.Plane(0, bytesPerPixel, pitch);
    const int32_t width = surface.width;
    const int32_t height = surface.height;
    // The source's row gap is rounded down to whole 16-bit words.
    const int64_t rowBytes = width * bytesPerPixel;
    // For 5 pixels of 6 bytes a row takes 30 bytes, and a pitch of 32 leaves a gap of 2 and a
    // stride of 32. The stride never exceeds the pitch, so the rows stay inside the plane that
    // surface.Plane checked.
    const int64_t stride = rowBytes + ((pitch - rowBytes) & ~int64_t { 1 });

    ZImage<ZBW16>* red = Typed<ZBW16>(DisplayPlane::Red);
    ZImage<ZBW16>* green = Typed<ZBW16>(DisplayPlane::Green);
    ZImage<ZBW16>* blue = Typed<ZBW16>(DisplayPlane::Blue);
    ZImage<ZBW16>* luminance = packed.luminance ? Typed<ZBW16>(DisplayPlane::Luminance) : nullptr;
    if (red == nullptr || green == nullptr || blue == nullptr || (packed.luminance && luminance == nullptr))
        Fail("Image map is out of sync!");
    for (ZImage<ZBW16>* image : { red, green, blue, luminance })
        if (image != nullptr) {
            image->SetSize(width, height);
            // The loop below writes through raw row pointers, so a SetSize that did not take
            // effect has to be caught here.
            if (image->GetWidth() != width || image->GetHeight() != height
                || image->GetImagePtr(0, 0) == nullptr)
                Fail("Image map is out of sync!");
        }

    // A field of the 32-bit word, brought to the full 16-bit range.
    auto field = [](uint32_t word, int32_t at, int32_t bits) {
        // A 10-bit field is shifted left by 6, so its largest value 1023 becomes 65472. The width
        // must be from 1 to 16 bits for the shifts to make sense.
        return static_cast<uint16_t>(((word >> at) & ((1u << bits) - 1)) << (16 - bits));
    };
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* pixel = source + y * stride;
        uint8_t* r = red->GetImagePtr(0, y);
        uint8_t* g = green->GetImagePtr(0, y);
        uint8_t* b = blue->GetImagePtr(0, y);
        uint8_t* l = luminance ? luminance->GetImagePtr(0, y) : nullptr;
        for (int32_t x = 0; x < width; ++x, pixel += bytesPerPixel) {
            uint16_t w[4] = {};
            // Copied instead of read through a 16-bit pointer, as the pixel may not be aligned. At
            // most four words are taken; words that a shorter pixel does not have stay 0.
            std::memcpy(w, pixel, static_cast<size_t>(bytesPerPixel < 8 ? bytesPerPixel : 8));
            uint16_t rv, gv, bv;
            if (packed.fields) {
                // The first word is the low half. Fields follow from the lowest bit as blue,
                // green, red: with 10 bits each they start at bits 0, 10 and 20.
                const uint32_t word = uint32_t { w[0] } | uint32_t { w[1] } << 16;
                bv = field(word, 0, packed.blueBits);
                gv = field(word, packed.blueBits, packed.greenBits);
                rv = field(word, packed.blueBits + packed.greenBits, packed.redBits);
            } else {
                bv = w[0];
                gv = w[1];
                rv = w[2];
            }
            std::memcpy(r + 2 * x, &rv, 2);
            std::memcpy(g + 2 * x, &gv, 2);
            std::memcpy(b + 2 * x, &bv, 2);
            if (l)
                std::memcpy(l + 2 * x, &w[3], 2);
        }
    }
}

namespace {

// One pixel of a video frame as the map shows it.
struct VideoPixel {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t luminance = 0;
};

// The YUV sums can leave the byte range on both sides, and a plain cast would wrap them to a wrong
// colour.
uint8_t Clamp8(int32_t value)
{
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// ITU-R BT.601 video levels: luma 16 to 235, chroma 16 to 240 around 128; the luma byte
// is the luminance the camera gave.
VideoPixel FromYuv(int32_t y, int32_t u, int32_t v)
{
    // Fixed-point arithmetic with 8 fraction bits; the 128 rounds. Luma 16 with neutral chroma
    // gives 0 and luma 235 gives 255. For y 81, u 90, v 240 the sums come to 255, 0 and -1, which
    // is clamped to pure red.
    const int32_t c = 298 * (y - 16) + 128;
    const int32_t d = u - 128;
    const int32_t e = v - 128;
    return { Clamp8((c + 409 * e) >> 8), Clamp8((c - 100 * d - 208 * e) >> 8), Clamp8((c + 516 * d) >> 8),
        static_cast<uint8_t>(y) };
}

VideoPixel FromRgb(uint32_t red, uint32_t green, uint32_t blue)
{
    // The luminance weights add up to 256, so white stays 255 after the shift; pure green 255
    // gives 149.
    return { static_cast<uint8_t>(red), static_cast<uint8_t>(green), static_cast<uint8_t>(blue),
        static_cast<uint8_t>((77 * red + 150 * green + 29 * blue + 128) >> 8) };
}

// A 5- or 6-bit field brought to 8 bits, its top bits repeated below it.
uint32_t Widen(uint32_t value, int32_t bits)
{
    // Repeating the top bits makes the range end at 255: the 5-bit value 31 gives 248 | 7 = 255,
    // and 16 gives 128 | 4 = 132. A plain shift would stop at 248.
    return (value << (8 - bits)) | (value >> (2 * bits - 8));
}

// Decodes row `y` of a video frame into `out` (width pixels). `planes` holds the luma
// (or only) plane, then the U and V planes of a planar layout.
void DecodeVideoRow(const VideoSurface& video, const uint8_t* const planes[3], const int32_t pitch[3],
    int32_t y, std::vector<VideoPixel>& out)
{
    const int32_t width = static_cast<int32_t>(out.size());
    // Widened to 64 bits before the multiplication, so that large frames do not overflow the
    // offset.
    const uint8_t* row = planes[0] + int64_t { y } * pitch[0];
    switch (video.packing) {
    case VideoPacking::Yuy2:
        for (int32_t x = 0; x < width; ++x) {
            // Two pixels share four bytes: luma, U, luma, V. Pixel 5 belongs to the group at byte
            // 8, takes its luma from byte 10 and its chroma from bytes 9 and 11.
            const uint8_t* pair = row + x / 2 * 4;
            out[x] = FromYuv(pair[(x & 1) * 2], pair[1], pair[3]);
        }
        return;
    case VideoPacking::Y41p: {
        // Offsets of the eight luma bytes in a group; pixels 0 to 3 take the first
        // chroma pair, 4 to 7 the second.
        static constexpr int32_t kLuma[8] = { 1, 3, 5, 7, 8, 9, 10, 11 };
        for (int32_t x = 0; x < width; ++x) {
            // Eight pixels share twelve bytes. Pixel 13 is number 5 of the group at byte 12: its
            // luma is at byte 21 and its chroma at bytes 16 and 18.
            const uint8_t* group = row + x / 8 * 12;
            const int32_t chroma = (x & 7) < 4 ? 0 : 4;
            out[x] = FromYuv(group[kLuma[x & 7]], group[chroma], group[chroma + 2]);
        }
        return;
    }
    case VideoPacking::PlanarYuv: {
        // One chroma sample covers s by s pixels. With s = 2, pixel 5 of row 3 uses sample 2 of
        // chroma row 1.
        const int32_t s = static_cast<int32_t>(video.subsampling);
        const uint8_t* u = planes[1] + int64_t { y / s } * pitch[1];
        const uint8_t* v = planes[2] + int64_t { y / s } * pitch[2];
        for (int32_t x = 0; x < width; ++x)
            out[x] = FromYuv(row[x], u[x / s], v[x / s]);
        return;
    }
    case VideoPacking::Rgb555:
    case VideoPacking::Rgb565: {
        const bool green6 = video.packing == VideoPacking::Rgb565;
        const int32_t greenBits = green6 ? 6 : 5;
        for (int32_t x = 0; x < width; ++x) {
            // Put together byte by byte, low byte first, so the result does not depend on the
            // machine's byte order. Blue is in the lowest 5 bits, and red starts at bit 10 or,
            // with 6-bit green, at bit 11.
            const uint32_t word = uint32_t { row[2 * x] } | uint32_t { row[2 * x + 1] } << 8;
            out[x] = FromRgb(Widen((word >> (5 + greenBits)) & 31, 5),
                Widen((word >> 5) & ((1u << greenBits) - 1), greenBits), Widen(word & 31, 5));
        }
        return;
    }
    case VideoPacking::Rgb24:
    case VideoPacking::Rgb32: {
        const int32_t bytes = video.packing == VideoPacking::Rgb24 ? 3 : 4;
        for (int32_t x = 0; x < width; ++x) {
            // The bytes lie as blue, green, red. The fourth byte of the 32-bit layout is stepped
            // over and not used.
            const uint8_t* pixel = row + x * bytes;
            out[x] = FromRgb(pixel[2], pixel[1], pixel[0]);
        }
        return;
    }
    case VideoPacking::Gray8:
        for (int32_t x = 0; x < width; ++x)
            out[x] = { row[x], row[x], row[x], row[x] };
        return;
    case VideoPacking::Gray16:
    case VideoPacking::Bayer8:
        // The cameras' packings: no video board delivers them.
        break;
    }
    Incompatible();
}

} // namespace

// Decodes a video frame into the colour and luminance images that the format asks for. The pixels
// are copied into the map's images, and the frame itself is not changed.
void ImageMap::ConvertVideo(const SurfaceGeometry& surface, const VideoSurface& video)
{
    const int32_t width = surface.width;
    const int32_t height = surface.height;
    int32_t pitch[3] = {};
    const uint8_t* planes[3] = {};
    planes[0] = surface.Rows(0, static_cast<int64_t>(video.RowBytes(width)), height, pitch[0]);
    if (video.packing == VideoPacking::PlanarYuv) {
        const int64_t s = static_cast<int64_t>(video.subsampling);
        // DecodeVideoRow expects U in slot 1 and V in slot 2. For layouts that store V first the
        // surface planes are swapped here, so the decoder need not know.
        const int32_t u = video.vFirst ? 2 : 1;
        const int32_t v = video.vFirst ? 1 : 2;
        // Chroma sizes are rounded up: a width of 5 with s = 2 needs 3 samples, since pixel 4
        // reads sample 2. Rounding down would let the last column or row read outside the checked
        // area.
        planes[1] = surface.Rows(u, (width + s - 1) / s, (height + s - 1) / s, pitch[1]);
        planes[2] = surface.Rows(v, (width + s - 1) / s, (height + s - 1) / s, pitch[2]);
    }

    const bool wantsColour = m_info->planes.count(DisplayPlane::Color) != 0;
    const bool wantsLuminance = m_info->planes.count(DisplayPlane::Luminance) != 0;
    ZImage<ZC24>* c24 = Typed<ZC24>(DisplayPlane::Color);
    ZImage<ZC24A>* c24a = Typed<ZC24A>(DisplayPlane::Color);
    ZImage<ZBW8>* luminance = Typed<ZBW8>(DisplayPlane::Luminance);
    // The colour image may be of either type, so it is enough that one of the two casts succeeded.
    // A plane that the format does not have is no error and is skipped below.
    if ((wantsColour && c24 == nullptr && c24a == nullptr) || (wantsLuminance && luminance == nullptr))
        Fail("Image map is out of sync!");
    for (ZGenericROI* image : { static_cast<ZGenericROI*>(c24), static_cast<ZGenericROI*>(c24a),
             static_cast<ZGenericROI*>(luminance) })
        if (image != nullptr) {
            image->SetSize(width, height);
            // Checked before rows are written through raw pointers, as in Unpack.
            if (image->GetWidth() != width || image->GetHeight() != height
                || image->GetImagePtr(0, 0) == nullptr)
                Fail("Image map is out of sync!");
        }

    // One buffer serves all rows, and its length tells DecodeVideoRow the width. Each row is
    // decoded once and then written to each image present.
    std::vector<VideoPixel> row(static_cast<size_t>(width));
    for (int32_t y = 0; y < height; ++y) {
        DecodeVideoRow(video, planes, pitch, y, row);
        if (c24 != nullptr) {
            uint8_t* to = c24->GetImagePtr(0, y);
            for (const VideoPixel& pixel : row) {
                *to++ = pixel.blue;
                *to++ = pixel.green;
                *to++ = pixel.red;
            }
        }
        if (c24a != nullptr) {
            uint8_t* to = c24a->GetImagePtr(0, y);
            for (const VideoPixel& pixel : row) {
                *to++ = pixel.blue;
                *to++ = pixel.green;
                *to++ = pixel.red;
                *to++ = 0;
            }
        }
        if (luminance != nullptr) {
            uint8_t* to = luminance->GetImagePtr(0, y);
            for (const VideoPixel& pixel : row)
                *to++ = pixel.luminance;
        }
    }
}

// Value of one pixel in the camera's own range. Fails for a plane not in the format, a point
// outside the image, or a plane that is neither 8-bit nor 16-bit grey.
int32_t ImageMap::GetPixelValue(int32_t plane, int32_t x, int32_t y)
{
    CriticalSectionGuard guard(m_lock);
    // Asked before GetImage, so that an unknown plane does not set off a conversion.
    if (m_info == nullptr || m_info->planes.count(plane) == 0 || FindImage(plane) == nullptr)
        Fail("Image not found!");
    ZGenericROI* image = GetImage(plane);
    // As unsigned numbers, negative coordinates become very large, so one comparison covers both
    // ends: -1 turns into 4294967295.
    if (static_cast<uint32_t>(x) >= static_cast<uint32_t>(image->GetWidth())
        || static_cast<uint32_t>(y) >= static_cast<uint32_t>(image->GetHeight()) || image->IsVoid())
        Fail("Image not found!");
    if (auto* bw8 = dynamic_cast<ZImage<ZBW8>*>(image))
        return bw8->GetPixel(x, y).un8Gray;
    // Undoes the scaling to the full range: with a shift of 6, a stored 65472 reads as 1023.
    if (auto* bw16 = dynamic_cast<ZImage<ZBW16>*>(image))
        return bw16->GetPixel(x, y).un16Gray >> m_info->planes.at(plane).shift;
    Fail("Unsupported image type!");
}

// Tests the point against the first image of the map, converting the surface if that has not been
// done. A surface that cannot be converted has no inside, so the answer is false instead of an
// exception.
bool ImageMap::IsInside(int32_t x, int32_t y)
{
    CriticalSectionGuard guard(m_lock);
    if (m_images.empty() || m_surfaceRef->GetObject() == nullptr)
        return false;
    ZGenericROI* image = nullptr;
    try {
        image = GetImage(m_images.begin()->first);
    } catch (const Corvane::Exception&) {
        return false;
    }
    return !image->IsVoid() && static_cast<uint32_t>(x) < static_cast<uint32_t>(image->GetWidth())
        && static_cast<uint32_t>(y) < static_cast<uint32_t>(image->GetHeight());
}

// Text for the pixel under a position, such as "Pos=(3, 4) RGB=(10,20,30) Y=18". It is empty for a
// point outside or when a value cannot be read. The lock is kept throughout, so that all values
// come from the same images.
std::string ImageMap::GetPixelInfo(int32_t x, int32_t y)
{
    CriticalSectionGuard guard(m_lock);
    try {
        if (!IsInside(x, y))
            return {};
        std::ostringstream text;
        text << "Pos=(" << x << ", " << y << ") ";
        // For a planar format the separate planes are read, which keeps their full depth; the
        // composed colour image has just 8 bits per component.
        if (m_info->planar) {
            const int32_t r = GetPixelValue(DisplayPlane::Red, x, y);
            const int32_t g = GetPixelValue(DisplayPlane::Green, x, y);
            const int32_t b = GetPixelValue(DisplayPlane::Blue, x, y);
            text << "RGB=(" << r << "," << g << "," << b << ") ";
        } else if (FindImage(DisplayPlane::Color) != nullptr) {
            ZGenericROI* colour = GetImage(DisplayPlane::Color);
            if (static_cast<uint32_t>(x) >= static_cast<uint32_t>(colour->GetWidth())
                || static_cast<uint32_t>(y) >= static_cast<uint32_t>(colour->GetHeight()) || colour->IsVoid())
                Fail("Image not found!");
            // A red of -1 marks a colour type that none of the casts below knows; the RGB part is
            // then left out.
            int r = -1, g = 0, b = 0;
            if (auto* c15 = dynamic_cast<ZImage<ZC15>*>(colour)) {
                const uint16_t v = c15->GetPixel(x, y).un16Rgb;
                // Components are given as stored, not widened to 8 bits: 0x7FFF reads as 31, 31,
                // 31. In the 16-bit type below green has 6 bits and goes up to 63.
                r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
            } else if (auto* c16 = dynamic_cast<ZImage<ZC16>*>(colour)) {
                const uint16_t v = c16->GetPixel(x, y).un16Rgb;
                r = v >> 11, g = (v >> 5) & 63, b = v & 31;
            } else if (auto* c24 = dynamic_cast<ZImage<ZC24>*>(colour)) {
                const ZC24 v = c24->GetPixel(x, y);
                r = v.un8Red, g = v.un8Green, b = v.un8Blue;
            } else if (auto* c24a = dynamic_cast<ZImage<ZC24A>*>(colour)) {
                const ZC24A v = c24a->GetPixel(x, y);
                r = v.un8Red, g = v.un8Green, b = v.un8Blue;
            }
            if (r >= 0)
                text << "RGB=(" << r << "," << g << "," << b << ") ";
        }
        // Luminance is left out for Bayer formats, where it is the raw mosaic and not the
        // brightness of the pixel.
        if (!m_info->bayerColour && FindImage(DisplayPlane::Luminance) != nullptr)
            text << "Y=" << GetPixelValue(DisplayPlane::Luminance, x, y);
        return text.str();
    } catch (const Corvane::Exception&) {
        return {};
    }
}

// Tells how to draw a plane. Red, green and blue give an 8-bit grey image with the table that
// tints it; other planes give the image alone, with the other two members null.
ImageMap::PlaneDisplay ImageMap::GetPlaneDisplay(int32_t plane)
{
    CriticalSectionGuard guard(m_lock);
    // Called first for all planes, because the conversion it starts is what fills the 8-bit copies
    // used below.
    ZGenericROI* image = GetImage(plane);
    const ZC24Vector* table = plane == DisplayPlane::Red ? &m_redTable
        : plane == DisplayPlane::Green                   ? &m_greenTable
        : plane == DisplayPlane::Blue                    ? &m_blueTable
                                                         : nullptr;
    if (table == nullptr)
        return { image, nullptr, nullptr };
    auto* gray = dynamic_cast<ZImage<ZBW8>*>(image);
    if (gray == nullptr) {
        // A 16-bit plane fails the cast above, and its 8-bit copy is shown instead.
        auto found = m_images8.find(plane);
        gray = found == m_images8.end() ? nullptr : dynamic_cast<ZImage<ZBW8>*>(found->second.get());
    }
    if (gray == nullptr)
        Fail("Image object not found!");
    return { nullptr, gray, table };
}

// Returns false for a missing plane, a failed conversion, a pixel type that cannot be saved, or a
// library error while writing.
bool ImageMap::SaveImage(const std::string& fileName, int32_t plane)
{
    CriticalSectionGuard guard(m_lock);
    try {
        ZGenericROI* image = GetImage(plane);
        // The library reports errors through a state that lasts, so one left by an earlier call
        // would make a good save look failed.
        ZClearError();
        WithDisplayImage(*image, [&](auto& typed) { typed.Save(fileName.c_str(), 12); });
        return ZGetError() == Z_OK;
    } catch (const Corvane::Exception&) {
        return false;
    }
}

// Writes one file for each plane of the display type. The lock spans the whole loop, so SetFormat
// cannot replace the images between two planes.
bool ImageMap::SaveLayoutImages(const std::string& fileName, int32_t displayType)
{
    CriticalSectionGuard guard(m_lock);
    // The last "." of the file's own name, not of a folder above it.
    const size_t slash = fileName.rfind('/');
    size_t dot = fileName.rfind('.');
    // In "/out.d/shot" the dot belongs to the folder, so the file counts as having no extension
    // and the suffix goes at the end.
    if (dot != std::string::npos && slash != std::string::npos && dot < slash)
        dot = std::string::npos;
    for (int32_t plane : GetDisplayTypePlanes(displayType)) {
        const std::string suffix = " - " + DisplayPlane::GetName(plane);
        // The suffix goes before the extension: "/out/shot.tif" becomes "/out/shot - " with the
        // plane's name and then ".tif".
        const std::string name = dot == std::string::npos
            ? fileName + suffix
            : fileName.substr(0, dot) + suffix + fileName.substr(dot);
        // Stops at the first plane that fails; files already written stay on disk.
        if (!SaveImage(name, plane))
            return false;
    }
    return true;
}
