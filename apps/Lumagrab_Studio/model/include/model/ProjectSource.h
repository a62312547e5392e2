// The studio's handle on one source entry of the user settings while its source is open.
#pragma once

#include "model/Broadcaster.h"
#include "model/Parameter.h"
#include "model/ParameterValue.h"
#include "model/XmlDocument.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Keeps the entry's `parameters` (and, for what the entry's `config` describes, `config`)
// in step with the parameters the user changes, and tells its listeners (the source's
// controllers) after each store.
//
// Under `parameters` every identifier has one element: a store removes the older ones
// and appends the new one at the end, so the elements stay in the order of the latest
// changes and a reader applying them in document order replays them. `config` is
// rewritten in place (first match). A missing `parameters` or `config` stores nothing
// and tells no one. GUI thread only.
class ProjectSource : public Listener {
public:
    ProjectSource(xercesc::DOMNode* parentNode, xercesc::DOMElement* sourceElement);
    ~ProjectSource();
    ProjectSource(const ProjectSource&) = delete;
    ProjectSource& operator=(const ProjectSource&) = delete;

    void OnValue(Broadcaster* broadcaster, int value) override;
    // A value control bound to one parameter has written it: store it, then tell the
    // listeners. Nothing escapes; a listener that throws is removed.
    void OnChanged(Broadcaster* broadcaster) override;

    void MarkOpened();
    void ClearState();

    // lastOnly: a store under `parameters` (older elements of id go, the new one is
    // appended); otherwise the first element of id is rewritten, or one appended.
    void WriteParam(xercesc::DOMNode* element, uint32_t id, const std::string& name, const std::string& value,
        bool lastOnly);
    void OnValueChanged(const ParameterValue& value);
    void WriteValues(const std::vector<ParameterValue>& values);
    void AddPending(LumagrabObjectRef* ref, uint32_t id, bool allIndices);
    // False (the queue kept) when the entry lacks `config` or `parameters`.
    bool SaveAll(bool rewrite);

    xercesc::DOMElement* GetSourceElement() const { return sourceElement; }

    XmlDocument xml;
    Broadcaster listeners;
    bool pending = false;

private:
    xercesc::DOMElement* FindChild(const char* tag);
    void NotifyListeners(Broadcaster* broadcaster);

    xercesc::DOMNode* parentNode;
    xercesc::DOMElement* sourceElement;
    std::vector<Parameter> queue;
    std::map<uint32_t, xercesc::DOMElement*> elementsById;
};
