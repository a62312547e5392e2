// The built-in images of the studio and the registry that hands them out by name.
#include "shell_services/BitmapRegistry.h"

#include <memory>

#include <wx/string.h>

namespace {

#include "BuiltInImages.inc"

// Holds two name-to-image lists, one for registered bitmaps and one for larger pictures, plus the
// application icon made from the second list. The static lookups go through GetInstance, so
// whichever comes first builds everything, and one made after DestroyInstance builds it anew.
std::unique_ptr<BitmapRegistry> g_registry;

// The array grows in steps, as it always has: a handful of reallocations for the whole list.
constexpr std::size_t kGrowth = 32;

} // namespace

BitmapRegistry::BitmapRegistry() = default;

void BitmapRegistry::RegisterAll()
{
    for (const BuiltInImage& image : g_registeredImages)
        Add(image.name, wxBitmap(image.xpm));
    for (const BuiltInImage& image : g_resourceImages)
        resources_.push_back({ image.name, wxBitmap(image.xpm) });
    // Needs the resource list filled above, as the icon is looked up there.
    applicationIcon_.CopyFromBitmap(GetResource("ApplicationIcon"));
}

BitmapRegistry& BitmapRegistry::GetInstance()
{
    if (!g_registry) {
        // The pointer is set before RegisterAll runs, because RegisterAll calls GetResource, which
        // comes back through GetInstance; registering first would recurse without end.
        g_registry.reset(new BitmapRegistry());
        g_registry->RegisterAll();
    }
    return *g_registry;
}

void BitmapRegistry::DestroyInstance()
{
    g_registry.reset();
}

void BitmapRegistry::Add(const std::string& name, const wxBitmap& bitmap)
{
    // Growing moves the entries, so a reference from GetBitmap does not outlive an Add that
    // reallocates, such as the 33rd entry after a capacity of 32.
    if (bitmaps_.size() == bitmaps_.capacity())
        bitmaps_.reserve(bitmaps_.capacity() + kGrowth);
    bitmaps_.push_back({ name, bitmap });
}

std::vector<std::string> BitmapRegistry::Names() const
{
    std::vector<std::string> names;
    for (const Entry& entry : bitmaps_)
        names.push_back(entry.name);
    return names;
}

const wxBitmap& BitmapRegistry::Find(const std::vector<Entry>& entries, const std::string& name)
{
    for (const Entry& entry : entries)
        if (wxString(entry.name).IsSameAs(wxString(name), false))
            return entry.bitmap;
    return wxNullBitmap;
}

const wxBitmap& BitmapRegistry::GetBitmap(const std::string& name)
{
    return Find(GetInstance().bitmaps_, name);
}

const wxBitmap& BitmapRegistry::GetResource(const std::string& name)
{
    return Find(GetInstance().resources_, name);
}

const wxIcon& BitmapRegistry::GetIcon(const std::string& name)
{
    BitmapRegistry& registry = GetInstance();
    // Unlike Find, this comparison heeds letter case.
    return name == "ApplicationIcon" && registry.applicationIcon_.IsOk() ? registry.applicationIcon_
                                                                         : wxNullIcon;
}
