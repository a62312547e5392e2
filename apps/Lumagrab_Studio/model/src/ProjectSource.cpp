// Storing parameter values in a source entry of the user settings.
#include "model/ProjectSource.h"

#include "model/ControlBroadcaster.h"

#include "core/Exception.h"
#include "model/UserSettings.h"

#include <xercesc/util/XMLException.hpp>

#include <cstdio>
#include <exception>
#include <sstream>

using namespace xercesc;

namespace {

// The value of a snapshot as text; false for a type that is not stored.
bool RenderValue(const ParameterValue& value, std::string& text)
{
    // Enumerations are stored by their number, not by a label. A caller must test the result
    // before using the text, which is left untouched for a type without a case here.
    switch (value.type) {
    case LU_TYPE_INT:
    case LU_TYPE_ENUM:
        text = std::to_string(value.intValue);
        return true;
    case LU_TYPE_FLOAT: {
        std::ostringstream stream;
        // The stream keeps its default six significant digits, so 0.1234567 is stored as 0.123457.
        // SaveAll formats the same type with %f instead, so the two paths can write different text
        // for one value.
        stream << value.floatValue;
        text = stream.str();
        return true;
    }
    default:
        return false;
    }
}

// The format has to match the type of the value, as nothing checks it: SaveAll pairs %d with an
// integer and %f with a floating-point number. The buffer holds 63 characters and the terminator,
// and snprintf cuts off longer text.
std::string Printf(const char* format, auto value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

ProjectSource::ProjectSource(DOMNode* parentNode_, DOMElement* sourceElement_)
    : parentNode(parentNode_)
    , sourceElement(sourceElement_)
{
    // The settings document is the fallback for a null entry or one without an owner. DOM nodes
    // can't be inserted into a document other than the one that created them.
    DOMDocument* document = UserSettings::GetInstance()->GetDocument();
    // The elements it creates must belong to the entry's own document.
    if (sourceElement != nullptr && sourceElement->getOwnerDocument() != nullptr)
        document = sourceElement->getOwnerDocument();
    xml.SetDocument(document);
}

ProjectSource::~ProjectSource() = default;

// Integer notifications are accepted and ignored; changes reach this class through OnChanged.
void ProjectSource::OnValue(Broadcaster*, int) { }

// Sets the attribute state="opened" on the entry, which ClearState removes again. A null entry is
// ignored, and so is a DOM or conversion exception, so the caller never learns that the mark is
// missing.
void ProjectSource::MarkOpened()
{
    if (sourceElement == nullptr)
        return;
    try {
        ReleaseXmlString key(Utf8ToXml("state"));
        ReleaseXmlString value(Utf8ToXml("opened"));
        sourceElement->setAttribute(key.Get(), value.Get());
    } catch (const DOMException&) {
    } catch (const XMLException&) {
    }
}

void ProjectSource::ClearState()
{
    if (sourceElement == nullptr)
        return;
    try {
        ReleaseXmlString key(Utf8ToXml("state"));
        sourceElement->removeAttribute(key.Get());
    } catch (...) {
    }
}

// The lookup starts at the source entry and is repeated on each call, so no child pointer is kept
// between operations. Callers must handle null, the answer when the tag is not found.
DOMElement* ProjectSource::FindChild(const char* tag)
{
    DOMElement* child = nullptr;
    return xml.FindChildElementByTag(sourceElement, child, tag, 0) ? child : nullptr;
}

// Has two modes. With lastOnly, the elements with this identifier are removed and a new one is
// appended, so its position changes. Without it, the text of the found element is replaced in
// place, and an element is appended only if the identifier is missing. DOM and XML exceptions end
// the write silently.
void ProjectSource::WriteParam(
    DOMNode* element, uint32_t id, const std::string& name, const std::string& value, bool lastOnly)
{
    if (element == nullptr)
        return;
    try {
        if (lastOnly) {
            // One element per identifier: the store moves to the end.
            if (xml.RemoveParamElements(element, id) > 0)
                elementsById.clear(); // what it remembered may be gone
            xml.AppendParamElement(element, id, name, value);
            return;
        }
        DOMElement* found = nullptr;
        if (xml.FindParamElement(element, id, found)) {
            DOMText* text = nullptr;
            if (xml.FindTextChild(found, text)) {
                ReleaseXmlString wide(Utf8ToXml(value));
                text->setNodeValue(wide.Get());
            }
            return;
        }
        xml.AppendParamElement(element, id, name, value);
    } catch (const DOMException&) {
    } catch (const XMLException&) {
    }
}

void ProjectSource::NotifyListeners(Broadcaster* broadcaster)
{
    // The count is read again on each pass, so a list that changes during a call is not indexed
    // past its new end. Exceptions from a listener go to the caller.
    for (int i = 0; i < listeners.GetCount(); ++i)
        listeners.Get(i)->OnChanged(broadcaster);
}

// Stores one changed value under "parameters" and then tells the listeners. If that child is
// missing or the type has no text form, nothing is written and nobody is told.
void ProjectSource::OnValueChanged(const ParameterValue& value)
{
    DOMElement* parameters = FindChild("parameters");
    if (parameters == nullptr)
        return;
    elementsById.clear();
    std::string text;
    if (!RenderValue(value, text))
        return;
    if (!value.allIndices) {
        WriteParam(parameters, value.id, value.name, text, true);
    } else {
        // An array value is spread over consecutive identifiers, each with the same text. With id
        // 100, name Gain and count 3, this writes 100 as Gain.0, 101 as Gain.1 and 102 as Gain.2.
        for (uint32_t i = 0; i < value.count; ++i)
            WriteParam(parameters, value.id + i, value.name + "." + std::to_string(i), text, true);
    }
    NotifyListeners(&listeners);
}

// Built for repeated writes of the same set, as during a drag. The first call creates the elements
// and remembers them by identifier; later calls with known identifiers only change their text. An
// empty list counts as known, so it writes nothing but still notifies.
void ProjectSource::WriteValues(const std::vector<ParameterValue>& values)
{
    // One unknown identifier is enough to rebuild the elements for the whole list.
    bool allKnown = true;
    for (const ParameterValue& value : values)
        allKnown = allKnown && elementsById.count(value.id) != 0;
    if (allKnown) {
        for (const ParameterValue& value : values) {
            std::string text;
            if (!RenderValue(value, text))
                return;
            DOMText* node = nullptr;
            if (!xml.FindTextChild(elementsById[value.id], node))
                continue;
            try {
                ReleaseXmlString wide(Utf8ToXml(text));
                node->setNodeValue(wide.Get());
            } catch (const DOMException&) {
            } catch (const XMLException&) {
            }
        }
    } else {
        elementsById.clear();
        DOMElement* parameters = FindChild("parameters");
        if (parameters == nullptr)
            return;
        // The new map is collected apart and installed only after the loop. If an unsupported type
        // ends the call early, elementsById stays empty and the next call rebuilds instead of
        // relying on a partial set.
        std::map<uint32_t, DOMElement*> written;
        for (const ParameterValue& value : values) {
            std::string text;
            if (!RenderValue(value, text))
                return;
            xml.RemoveParamElements(parameters, value.id);
            if (DOMElement* element = xml.AppendParamElement(parameters, value.id, value.name, text))
                written[value.id] = element;
        }
        elementsById = std::move(written);
    }
    NotifyListeners(&listeners);
}

// Queues a parameter for the next SaveAll. One that can't be refreshed is not queued, and pending
// then keeps its former state.
void ProjectSource::AddPending(LumagrabObjectRef* ref, uint32_t id, bool allIndices)
{
    Parameter record(ref, id, true, "");
    if (!record.Refresh())
        return;
    // The record is filed under the identifier the caller asked for, whatever Refresh has filled
    // in, because SaveAll searches and writes by it.
    record.id = id;
    record.info.identifier = id;
    if (allIndices)
        record.allIndices = true;
    queue.push_back(record);
    pending = true;
}

// Writes the queued records. An identifier already in "config" is updated there, but only if
// rewrite is set; one that isn't goes to "parameters" as a single element. If either child is
// missing, it returns false and keeps the queue for a later try.
bool ProjectSource::SaveAll(bool rewrite)
{
    DOMElement* config = FindChild("config");
    DOMElement* parameters = FindChild("parameters");
    if (config == nullptr || parameters == nullptr)
        return false;
    for (Parameter& record : queue) {
        std::string existing;
        const bool inConfig = xml.GetParamValueById(config, record.id, existing);
        if (inConfig && !rewrite)
            continue;
        // The value is read now rather than when it was queued, so the latest one is stored.
        if (!record.Refresh())
            continue;
        std::string text;
        switch (record.GetType()) {
        case LU_TYPE_INT:
            text = Printf("%d", record.ReadInt());
            break;
        case LU_TYPE_FLOAT:
            text = Printf("%f", record.ReadFloat());
            break;
        default:
            text = record.ReadString();
            break;
        }
        DOMNode* target = inConfig ? config : parameters;
        const bool lastOnly = !inConfig;
        if (!record.allIndices) {
            WriteParam(target, record.id, record.GetName(), text, lastOnly);
            continue;
        }
        const int32_t count = record.CountElements();
        std::string base = record.GetName();
        // Cuts an index off the name before new ones are added: Gain.0 becomes Gain, then Gain.0,
        // Gain.1 and so on. A name without a dot is used whole.
        if (std::string::size_type dot = base.rfind('.'); dot != std::string::npos)
            base.erase(dot);
        for (int32_t i = 0; i < count; ++i) {
            WriteParam(
                target, record.id + static_cast<uint32_t>(i), base + "." + std::to_string(i), text, lastOnly);
        }
    }
    // Records skipped above are dropped as well; they are not tried again.
    queue.clear();
    UserSettings::GetInstance()->SetModified(true);
    pending = false;
    return true;
}

// With a broadcaster, the changed parameter is queued and saved before the listeners are told.
// With null, the call only passes the notification on.
void ProjectSource::OnChanged(Broadcaster* broadcaster)
{
    // Tells the handlers who failed. It is still null while saving, so an exception there removes
    // nobody; later it names the listener that threw, which is removed. The listeners after it are
    // not called this time.
    Listener* current = nullptr;
    try {
        if (broadcaster != nullptr) {
            elementsById.clear();
            if (ControlBroadcaster* control = ControlBroadcaster::Find(broadcaster)) {
                const BoundParameter& bound = control->GetOwner();
                AddPending(bound.GetObjectRef(), bound.GetParameterId(), bound.IsAllIndices());
            }
            // An entry that cannot hold the value has nothing to tell.
            if (!SaveAll(true))
                return;
        }
        for (int i = 0; i < listeners.GetCount(); ++i) {
            current = listeners.Get(i);
            current->OnChanged(broadcaster);
        }
    } catch (const Corvane::Exception&) {
        if (current != nullptr)
            listeners.RemoveListener(current);
    } catch (const std::exception&) {
        if (current != nullptr)
            listeners.RemoveListener(current);
    }
}
