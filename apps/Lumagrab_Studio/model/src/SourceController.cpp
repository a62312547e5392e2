// The source controller.
#include "model/SourceController.h"

namespace {
// The white-balance area: origin x, origin y, width, height.
constexpr uint32_t kWhiteBalanceArea[]
    = { LU_PARAM_WBO_ORG_X, LU_PARAM_WBO_ORG_Y, LU_PARAM_WBO_WIDTH, LU_PARAM_WBO_HEIGHT };

} // namespace

// Takes ownership of both arguments, either of which may be null. Without a source, the image map
// is built on the controller's own empty surface and lock, so the map exists in both cases, while
// the section list stays empty and no overlay is made.
SourceController::SourceController(
    std::unique_ptr<IFGSource> source, std::unique_ptr<ProjectSource> projectSource)
    : m_source(std::move(source))
    , m_projectSource(std::move(projectSource))
{
    // Initialised even when the source brings its own lock, because the destructor deletes it
    // unconditionally.
    InitializeCriticalSection(&m_ownLock);
    m_lock = m_source ? m_source->GetLock() : &m_ownLock;
    if (m_projectSource) {
        m_projectSource->MarkOpened();
        m_projectSource->listeners.AddListener(this);
    }
    if (m_source) {
        IFGSource* s = m_source.get();
        // The numbers do not follow the list order: a source with all three optional parameters
        // yields 1, 3, 4, 2. A section is left out when the source lacks its parameter.
        m_sections.push_back({ 1, s, "Source" });
        if (s->HasParam(LU_PARAM_SHC_LIGHT_SURFACE))
            m_sections.push_back({ 3, s, "Shading Correction" });
        if (s->HasParam(LU_PARAM_WB_MODE))
            m_sections.push_back({ 4, s, "White Balance" });
        if (s->HasParam(LU_PARAM_LUT_CONTRAST))
            m_sections.push_back({ 2, s, "Lookup Table" });
    }
    m_imageMap = std::make_unique<ImageMap>(m_source ? &m_source->GetSurfaceRef() : &m_noSurface, m_lock);
    if (!m_source)
        return;
    const ImageFormat format = m_source->GetImageFormat();
    m_imageMap->SetFormat(format);
    if (m_source->HasParam(LU_PARAM_WB_MODE)) {
        const RoiParameters binding { &m_source->GetChannelRef(), kWhiteBalanceArea[0], kWhiteBalanceArea[1],
            kWhiteBalanceArea[2], kWhiteBalanceArea[3] };
        m_overlay = std::make_unique<RoiOverlay>(binding, m_projectSource.get());
        m_overlay->SetColour(255, 0, 255);
        m_overlay->SetLabels("White Balance", "WB");
        m_overlay->SetImage(m_imageMap->GetRegionImage());
        m_overlay->SetFormat(format);
    }
}

SourceController::~SourceController()
{
    // The order matters. The overlay and the map go before the source because they hold references
    // to its channel, surface and lock. The project source outlives the overlay, which was given a
    // pointer to it, and the controller's own lock goes last.
    if (m_source)
        m_source->Close();
    m_overlay.reset();
    m_imageMap.reset();
    m_source.reset();
    if (m_projectSource)
        m_projectSource->listeners.RemoveListener(this);
    m_projectSource.reset();
    DeleteCriticalSection(&m_ownLock);
}

void SourceController::OnChanged(Broadcaster* broadcaster)
{
    OnSourceChanged(broadcaster);
}

void SourceController::OnSourceChanged(Broadcaster*)
{
    // Without a source there is no format to follow, and listeners are not told.
    if (!m_source)
        return;
    m_lastFailure.clear();
    try {
        const ImageFormat format = m_source->GetImageFormat();
        const bool changed = m_imageMap->SetFormat(format);
        if (m_overlay) {
            // The region image is fetched again only when the map reports a different format.
            if (changed)
                m_overlay->SetImage(m_imageMap->GetRegionImage());
            m_overlay->SetFormat(format);
        }
        // Listeners receive 0 when the format changed and 1 when it stayed the same. An exception
        // from the steps above skips the broadcast.
        m_listeners.Broadcast(changed ? 0 : 1);
    } catch (const Corvane::Exception& error) {
        static const std::string kMessage = "Could not update color format!";
        m_lastFailure = kMessage;
        if (m_failureReporter)
            m_failureReporter(kMessage, error);
    }
}

bool SourceController::SetActive()
{
    return m_source ? m_source->SetActive() : false;
}

bool SourceController::SetIdle()
{
    return m_source ? m_source->SetIdle() : false;
}

bool SourceController::Close()
{
    // Having no source counts as closed, hence true, whereas SetActive and SetIdle answer false.
    return m_source ? m_source->Close() : true;
}

// Both objects stay owned after this, so the destructor closes the source once more.
void SourceController::Detach()
{
    if (m_projectSource)
        m_projectSource->ClearState();
    if (m_source)
        m_source->Close();
}

bool SourceController::CanSaveImage()
{
    // An active source blocks saving, whatever the map holds.
    if (m_source && m_source->IsActive())
        return false;
    return m_imageMap->HasSurface();
}

bool SourceController::SaveImage(const std::string& fileName, int32_t plane)
{
    return m_imageMap && m_imageMap->SaveImage(fileName, plane);
}

bool SourceController::SaveLayoutImages(const std::string& fileName, int32_t displayType)
{
    return m_imageMap && m_imageMap->SaveLayoutImages(fileName, displayType);
}

std::string SourceController::GetPixelInfo(int32_t x, int32_t y)
{
    return m_imageMap ? m_imageMap->GetPixelInfo(x, y) : std::string();
}

std::string SourceController::GetErrorText()
{
    return m_source ? m_source->GetErrorText() : std::string();
}

std::string SourceController::GetSourceName()
{
    return m_source ? m_source->GetName() : std::string();
}

std::string SourceController::GetCursorName(int32_t x, int32_t y)
{
    // A started source takes precedence over whatever cursor the overlay would name.
    if (m_source && m_source->GetState() == kStateStarted)
        return "Busy";
    return m_overlay ? m_overlay->GetCursorName(x, y) : std::string();
}

void SourceController::RefreshOverlay()
{
    if (m_overlay)
        m_overlay->Show();
}

// The caller owns the tracker; null means there is no overlay to drag.
std::unique_ptr<MouseDragTracker> SourceController::BeginOverlayDrag(int32_t x, int32_t y)
{
    return m_overlay ? m_overlay->BeginDrag(x, y) : nullptr;
}
