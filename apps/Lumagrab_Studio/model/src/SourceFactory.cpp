// The source factory.
#include "model/SourceFactory.h"

#include "model/CameraSources.h"
#include "model/ShadingCalibrationSource.h"
#include "model/SourceDescription.h"

// Picks one of three source classes from the description. Composite is tested first, so such a
// description causes no board lookup. A frame grabber source that fails to open gives null, with
// the reason left in the description.
std::unique_ptr<IFGSource> CreateSource(SourceDescription& description)
{
    std::unique_ptr<IFGSource> source;
    if (description.IsComposite())
        source = std::make_unique<CompositeVideoSource>();
    else if (description.IsShadingCalibrationBoard())
        source = std::make_unique<ShadingCalibrationSource>();
    else
        source = std::make_unique<IndustrialCameraSource>();
    // Sources without the frame grabber bit are returned unopened.
    if ((source->GetKind() & kSourceFrameGrabber) != 0 && !source->Open(description)) {
        description.SetLastError(source->GetErrorText());
        // Its channel may already call it back: closed before it goes.
        source->Close();
        return nullptr;
    }
    return source;
}
