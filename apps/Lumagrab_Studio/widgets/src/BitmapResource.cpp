// Bitmap lookup through the shell's bitmap registry.
#include "widgets/BitmapResource.h"

#include "shell_services/BitmapRegistry.h"

wxBitmap GetBitmapResource(const std::string& name)
{
    return BitmapRegistry::GetBitmap(name);
}
