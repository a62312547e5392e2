// The source controller.
#include "model/SourceController.h"

#include "widgets/AppMessages.h"

namespace {

constexpr uint32_t kShadingSurface = 0x2E08000;
constexpr uint32_t kLookupTable = 0x2E20000;

} // namespace

SourceController::SourceController(
    std::unique_ptr<IFGSource> source, std::unique_ptr<ProjectSource> projectSource)
    : m_source(std::move(source))
    , m_projectSource(std::move(projectSource))
{
    InitializeCriticalSection(&m_ownLock);
    m_lock = m_source ? m_source->GetLock() : &m_ownLock;
    if (m_projectSource) {
        m_projectSource->MarkOpened();
        m_projectSource->listeners.AddListener(this);
    }
    if (m_source) {
        IFGSource* s = m_source.get();
        m_sections.push_back({ 1, s, "Source" });
        if (s->HasParam(kShadingSurface))
            m_sections.push_back({ 3, s, "Shading Correction" });
        if (s->HasParam(LU_PARAM_WB_MODE))
            m_sections.push_back({ 4, s, "White Balance" });
        if (s->HasParam(kLookupTable))
            m_sections.push_back({ 2, s, "Lookup Table" });
    }
    m_imageMap = std::make_unique<ImageMap>(m_source ? &m_source->GetSurfaceRef() : &m_noSurface, m_lock);
    if (m_source)
        m_imageMap->SetFormat(m_source->GetImageFormat());
}

SourceController::~SourceController()
{
    if (m_source)
        m_source->Close();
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
    if (!m_source)
        return;
    try {
        const bool changed = m_imageMap->SetFormat(m_source->GetImageFormat());
        m_listeners.Broadcast(changed ? 0 : 1);
    } catch (const Corvane::Exception& error) {
        ShowAppError("Could not update color format!", error);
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
    return m_source ? m_source->Close() : true;
}

void SourceController::Detach()
{
    if (m_projectSource)
        m_projectSource->ClearState();
    if (m_source)
        m_source->Close();
}

bool SourceController::CanSaveImage()
{
    if (m_source && m_source->IsActive())
        return false;
    return m_imageMap->HasSurface();
}

bool SourceController::Draw(const DrawRequest& request)
{
    if (!m_imageMap)
        return false;
    return m_imageMap->Draw(request.hdc, request.zoom, request.plane);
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

std::string SourceController::GetCursorName(int32_t, int32_t)
{
    if (m_source && m_source->GetState() == kStateStarted)
        return "Busy";
    return {};
}
