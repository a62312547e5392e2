// The image view's cursors: stock ones and the magnifier drawn from its bitmap.
#include "shell/CursorRegistry.h"

#include <memory>

#include <wx/image.h>
#include <wx/settings.h>

#include "shell_services/BitmapRegistry.h"

namespace {

std::unique_ptr<CursorRegistry> g_cursors;

constexpr int kDefaultCursorSize = 32;

// Falls back to the stock magnifier when the bitmap cannot be turned into an image. Otherwise the
// image is scaled to a square as wide as the system's cursor, with the hot spot in its top left
// corner.
wxCursor MagnifyCursor()
{
    wxImage image = BitmapRegistry::GetBitmap("magnifycursor").ConvertToImage();
    if (!image.IsOk())
        return wxCursor(wxCURSOR_MAGNIFIER);
    int size = CursorRegistry::CursorSize(wxSystemSettings::GetMetric(wxSYS_CURSOR_X));
    image.Rescale(size, size);
    image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_X, 0);
    image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_Y, 0);
    return wxCursor(image);
}

} // namespace

CursorRegistry::CursorRegistry()
{
    cursors_["Inside"] = wxCursor(wxCURSOR_SIZING);
    cursors_["SizeNE-SW"] = wxCursor(wxCURSOR_SIZENESW);
    cursors_["SizeNW-SE"] = wxCursor(wxCURSOR_SIZENWSE);
    cursors_["Magnify"] = MagnifyCursor();
    cursors_["SizeNS"] = wxCursor(wxCURSOR_SIZENS);
    cursors_["SizeWE"] = wxCursor(wxCURSOR_SIZEWE);
    cursors_["Busy"] = wxCursor(wxCURSOR_WAIT);
    cursors_["Standard"] = wxCursor(wxCURSOR_ARROW);
}

CursorRegistry& CursorRegistry::GetInstance()
{
    // Built on first use, so a call after DestroyInstance creates a new registry.
    if (!g_cursors)
        g_cursors.reset(new CursorRegistry());
    return *g_cursors;
}

void CursorRegistry::DestroyInstance()
{
    g_cursors.reset();
}

// An unknown name gives the Standard cursor, so that entry must exist, or at() throws. The
// reference is good only until DestroyInstance.
const wxCursor& CursorRegistry::GetCursor(const std::string& name)
{
    CursorRegistry& registry = GetInstance();
    auto found = registry.cursors_.find(name);
    return found != registry.cursors_.end() ? found->second : registry.cursors_.at("Standard");
}

int CursorRegistry::CursorSize(int metric)
{
    // The system answers -1 for a metric it does not know. So 24 stays 24, while -1 and 0 become
    // 32.
    return metric > 0 ? metric : kDefaultCursorSize;
}
