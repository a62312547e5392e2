// Creating sources from a description and opening their windows.
#include "shell/SourceOpening.h"

#include <wx/defs.h>

#include "core/Exception.h"
#include "model/BoardCatalog.h"
#include "model/Parameter.h"
#include "model/ProjectSource.h"
#include "model/SourceDescription.h"
#include "model/SourceFactory.h"
#include "shell/SourceWindows.h"
#include "tools/ToolsException.h"
#include "widgets/AppMessages.h"

namespace {

void Drop(SourceList& sources)
{
    for (auto& source : sources)
        source->Close();
    sources.clear();
}

} // namespace

std::unique_ptr<IFGSource> CreateSourceOrReport(SourceDescription& description)
{
    std::unique_ptr<IFGSource> source = CreateSource(description);
    if (!source)
        ShowAppMessage(nullptr, description.GetLastError(), wxOK | wxICON_EXCLAMATION | wxCENTRE);
    return source;
}

bool CheckColorFormat(IFGSource& source)
{
    std::string format;
    try {
        format = source.GetChannelRef().GetParamString(LU_PARAM_COLOR_FORMAT);
    } catch (const Corvane::Exception&) {
        // An unreadable format is one the studio cannot show either.
    }
    if (BoardCatalog::Get().IsColorFormatKnown(format))
        return true;
    ShowAppMessage(
        nullptr, "The " + format + " color format is not supported!", wxOK | wxICON_EXCLAMATION | wxCENTRE);
    return false;
}

SourceList CreateSources(SourceDescription& description)
{
    SourceList sources;
    if (description.IsAllConnectors()) {
        std::vector<std::string> connectors;
        try {
            connectors = description.GetConnectorNames();
        } catch (const Corvane::Exception&) {
            // Without its board the single attempt below reports the failure.
            connectors.clear();
        }
        for (const std::string& connector : connectors) {
            description.SetConnector(connector);
            if (auto source = CreateSourceOrReport(description))
                sources.push_back(std::move(source));
        }
    } else if (auto source = CreateSourceOrReport(description)) {
        sources.push_back(std::move(source));
    }
    if (!sources.empty() && !CheckColorFormat(*sources.front()))
        Drop(sources);
    return sources;
}

int NewSources(wxDocManager& manager, wxMDIParentFrame* frame, SourceDescription& description, bool)
{
    SourceList sources = CreateSources(description);
    int opened = 0;
    for (auto& source : sources)
        if (OpenSourceWindow(manager, frame, std::move(source)) != nullptr)
            ++opened;
    return opened;
}

void RecreateSourceFromSettings(AnalysisDoc*, xercesc::DOMElement*)
{
    throw Corvane::LumagrabStudio::Tools::Exception("Could not retrieve source information!", 0);
}
