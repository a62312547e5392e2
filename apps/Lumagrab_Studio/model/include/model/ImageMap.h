// Turns the surface a source holds into the images the studio shows, inspects and
// saves: one image per display plane of the channel's colour format.
#pragma once

#include "model/ColorFormats.h"
#include "model/ImageFormat.h"

#include "imagelib/ZC24Vector.h"
#include "imagelib/ZGenericROI.h"
#include "imagelib/ZImage.h"

#include <win32/Sync.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class LumagrabObjectRef;
struct SurfaceGeometry;

// Converts lazily: the first image asked for after a new surface arrived attaches the
// images to the surface's memory, scales 10-, 12- and 14-bit samples to the 16-bit
// range in place, unpacks packed pixels, converts a video board's YUV and RGB layouts,
// reconstructs Bayer colour and composes the colour image, once per surface. A surface whose code or geometry
// does not fit the colour format is refused ("Incompatible format"): nothing is read from it, and every image
// operation fails until the next surface.
//
// GUI thread. The source's signal handler swaps the held surface under the same lock
// on the driver library's thread; every operation here takes that lock (it is
// re-entrant), so a surface cannot be given back while it is read. Failures are
// Tools::Exception (code 0): "Invalid object!", "Image object not found!", "Image not
// found!", "Unsupported image type!", "Image map is out of sync!", "Incompatible format".
class ImageMap {
public:
    // Neither is owned; both outlive the map.
    ImageMap(LumagrabObjectRef* surfaceRef, CRITICAL_SECTION* lock);
    ~ImageMap();
    ImageMap(const ImageMap&) = delete;
    ImageMap& operator=(const ImageMap&) = delete;

    // Adopts the format; true when the colour format changed and the images were
    // rebuilt. A name the table lacks leaves the images and their record as they were.
    bool SetFormat(const ImageFormat& format);
    const ImageFormat& GetFormat() const { return m_format; }
    // The record of the colour format in use; null before the first accepted one.
    const ColorFormatInfo* GetInfo() const { return m_info; }

    bool HasSurface();
    // The plane's image, converted from the current surface first when needed.
    ZGenericROI* GetImage(int32_t plane);
    // The colour image, else the luminance image, else null; no conversion.
    ZGenericROI* GetRegionImage();

    int32_t GetDefaultDisplayType() const;
    std::vector<int32_t> GetDisplayTypes() const;
    bool HasSeveralDisplayTypes() const;

    // The sample of a gray plane at (x, y) as the camera gave it (a 16-bit sample
    // shifted right by the plane's shift); converts first. "Image not found!" for a
    // missing plane or a point outside it.
    int32_t GetPixelValue(int32_t plane, int32_t x, int32_t y);
    // (x, y) lies in the image of the lowest plane; false without a surface or when it
    // cannot be converted.
    bool IsInside(int32_t x, int32_t y);
    // "Pos=(x, y) RGB=(r,g,b) Y=v"; empty outside the image or on any failure.
    std::string GetPixelInfo(int32_t x, int32_t y);
    // What shows a plane, converted from the current surface first: a single colour
    // plane (red, green, blue) is its 8-bit image through that colour's table, any other
    // plane its image whole. The failures of GetImage, and "Image object not found!"
    // for a colour plane without an 8-bit image.
    struct PlaneDisplay {
        ZGenericROI* whole = nullptr;
        ZImage<ZBW8>* gray = nullptr;
        const ZC24Vector* tint = nullptr;
    };
    PlaneDisplay GetPlaneDisplay(int32_t plane);
    // The lock every operation takes: the source's.
    CRITICAL_SECTION* GetLock() const { return m_lock; }
    // Writes the plane as BMP, TIFF or JPEG by the name's extension; false when the
    // image cannot be had or the file not written.
    bool SaveImage(const std::string& fileName, int32_t plane);
    // Every plane of the layout, each to the name with " - <plane name>" before its
    // last "." (appended when there is none); false at the first failure.
    bool SaveLayoutImages(const std::string& fileName, int32_t displayType);

private:
    void BuildImages();
    void DestroyImages();
    void DetachImages();
    void Update();
    void Convert();
    void AttachPlanes(const SurfaceGeometry& surface);
    void ComposeBayer();
    void ComposePlanes();
    void Unpack(const SurfaceGeometry& surface, const PackedSurface& packed);
    // A video board's frame into the format's colour and luminance images (own blocks).
    void ConvertVideo(const SurfaceGeometry& surface, const VideoSurface& video);
    ZGenericROI* FindImage(int32_t plane) const;
    template <typename Pixel> ZImage<Pixel>* Typed(int32_t plane) const;

    ImageFormat m_format;
    const ColorFormatInfo* m_info = nullptr;
    std::map<int32_t, std::unique_ptr<ZGenericROI>> m_images;
    std::map<int32_t, std::unique_ptr<ZGenericROI>> m_images8;
    LumagrabObjectRef* m_surfaceRef;
    CRITICAL_SECTION* m_lock;
    // Why the current surface could not be converted; empty when it could.
    std::string m_failure;
    ZC24Vector m_redTable;
    ZC24Vector m_greenTable;
    ZC24Vector m_blueTable;
};
