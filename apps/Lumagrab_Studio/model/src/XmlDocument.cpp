// Param elements, texts and attributes in a DOM document.
#include "model/XmlDocument.h"

#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>

using namespace xercesc;

namespace {

// Reads and edits param elements in a Xerces DOM tree, taking and returning UTF-8 strings while
// the tree holds XMLCh text. A param carries its name and paramid as attributes and its value as a
// text child. The param lookups rest on FindChildElement, which walks only the direct children of
// a parent, and the value getters then read the text through GetElementText. The class methods
// catch DOM exceptions and turn them into a false, null, empty or partial result, so callers must
// check what they get back.
const char* const Utf8 = "UTF-8";

bool IsText(const DOMNode* node)
{
    const DOMNode::NodeType type = node->getNodeType();
    return type == DOMNode::TEXT_NODE || type == DOMNode::CDATA_SECTION_NODE;
}

// The type test must come first, since the cast is valid only for text nodes. CDATA sections never
// count as ignorable.
bool IsIgnorableWhitespace(const DOMNode* node)
{
    return node->getNodeType() == DOMNode::TEXT_NODE
        && static_cast<const DOMText*>(node)->getIsElementContentWhitespace();
}

} // namespace

std::string XmlToUtf8(const XMLCh* text)
{
    if (text == nullptr)
        return {};
    TranscodeToStr bytes(text, Utf8);
    // The length is passed explicitly, so the string does not depend on a terminator.
    return std::string(reinterpret_cast<const char*>(bytes.str()), bytes.length());
}

// The caller owns the returned buffer: adopt takes it away from the transcoder, which would
// otherwise free it. The methods below hold it in a ReleaseXmlString.
XMLCh* Utf8ToXml(const std::string& text)
{
    TranscodeFromStr wide(reinterpret_cast<const XMLByte*>(text.data()), text.size(), Utf8);
    return wide.adopt();
}

// Null means that no element was created. After an exception further on, the element is returned
// as far as it was built.
DOMElement* XmlDocument::AppendParamElement(
    DOMNode* parent, uint32_t id, const std::string& name, const std::string& value)
{
    if (m_document == nullptr || parent == nullptr)
        return nullptr;
    DOMElement* element = nullptr;
    try {
        ReleaseXmlString tag(Utf8ToXml("param"));
        element = m_document->createElement(tag.Get());
        parent->appendChild(element);
        ReleaseXmlString nameKey(Utf8ToXml("name"));
        ReleaseXmlString nameValue(Utf8ToXml(name));
        element->setAttribute(nameKey.Get(), nameValue.Get());
        ReleaseXmlString idKey(Utf8ToXml("paramid"));
        ReleaseXmlString idValue(Utf8ToXml(IdText(id)));
        element->setAttribute(idKey.Get(), idValue.Get());
        ReleaseXmlString text(Utf8ToXml(value));
        element->appendChild(m_document->createTextNode(text.Get()));
    } catch (const DOMException&) {
    } catch (const XMLException&) {
    }
    return element;
}

// Only the first child that is not ignorable whitespace counts, and it must be text or CDATA. An
// element that is empty, or that starts with a comment or a child element, therefore has no text.
bool XmlDocument::FindTextChild(DOMNode* element, DOMText*& text)
{
    text = nullptr;
    if (element == nullptr)
        return false;
    try {
        for (DOMNode* child = element->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
            if (IsIgnorableWhitespace(child))
                continue;
            if (!IsText(child))
                return false;
            text = static_cast<DOMText*>(child);
            return true;
        }
    } catch (const DOMException&) {
    }
    return false;
}

bool XmlDocument::GetElementText(DOMNode* element, std::string& text)
{
    text.clear();
    DOMText* node = nullptr;
    if (!FindTextChild(element, node))
        return false;
    try {
        text = XmlToUtf8(node->getNodeValue());
        return true;
    } catch (const DOMException&) {
    } catch (const XMLException&) {
    }
    text.clear();
    return false;
}

// Returns true even for a null node, a node that is no element or a failed read, so callers have
// to judge by the text, which is empty in those cases.
bool XmlDocument::GetAttribute(DOMNode* element, const std::string& attribute, std::string& text)
{
    text.clear();
    if (element == nullptr || element->getNodeType() != DOMNode::ELEMENT_NODE)
        return true;
    try {
        ReleaseXmlString key(Utf8ToXml(attribute));
        text = XmlToUtf8(static_cast<DOMElement*>(element)->getAttribute(key.Get()));
    } catch (const DOMException&) {
        text.clear();
    } catch (const XMLException&) {
        text.clear();
    }
    return true;
}

bool XmlDocument::HasTagName(DOMNode* node, const std::string& name)
{
    if (node == nullptr)
        return false;
    try {
        // The whole node name is compared, with case.
        return XmlToUtf8(node->getNodeName()) == name;
    } catch (const DOMException&) {
    } catch (const XMLException&) {
    }
    return false;
}

bool XmlDocument::HasAnyTagName(DOMNode* node, const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        if (HasTagName(node, name))
            return true;
    }
    return false;
}

// The index counts only children whose tag is in the list, from 0, and -1 asks for the last one.
// Among the children a, param, b, param, index 1 for "param" gives the fourth child.
bool XmlDocument::FindChildElement(
    DOMNode* parent, DOMElement*& element, const std::vector<std::string>& names, int32_t index)
{
    element = nullptr;
    if (parent == nullptr || index < -1)
        return false;
    try {
        int32_t position = 0;
        DOMElement* last = nullptr;
        for (DOMNode* child = parent->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
            if (child->getNodeType() != DOMNode::ELEMENT_NODE || !HasAnyTagName(child, names))
                continue;
            // The position starts at 0 and only grows, so it never equals -1; that request runs
            // through the whole list and is answered after the loop.
            if (position++ == index) {
                element = static_cast<DOMElement*>(child);
                return true;
            }
            last = static_cast<DOMElement*>(child);
        }
        if (index == -1 && last != nullptr) {
            element = last;
            return true;
        }
    } catch (const DOMException&) {
    }
    return false;
}

bool XmlDocument::FindChildElementByTag(
    DOMNode* parent, DOMElement*& element, const std::string& tag, int32_t index)
{
    return FindChildElement(parent, element, { tag }, index);
}

// Tries the param children in order until the predicate accepts one. Each step searches again from
// the first child, so the cost grows with the square of the number of params.
template <typename Match> bool XmlDocument::FindParamChild(DOMNode* parent, Match match, DOMElement*& element)
{
    element = nullptr;
    for (int32_t i = 0;; ++i) {
        DOMElement* candidate = nullptr;
        if (!FindChildElementByTag(parent, candidate, "param", i))
            return false;
        if (match(candidate)) {
            element = candidate;
            return true;
        }
    }
}

bool XmlDocument::FindParamElement(DOMNode* parent, uint32_t id, DOMElement*& element)
{
    const std::string wanted = IdText(id);
    return FindParamChild(
        parent,
        [&](DOMElement* candidate) {
            std::string text;
            GetAttribute(candidate, "paramid", text);
            // Compared as text, so a paramid written with leading zeros does not match an IdText
            // without them.
            return text == wanted;
        },
        element);
}

// Looks at the last param child alone. If that one has another id, the result is false even when
// an earlier param carries the wanted id.
bool XmlDocument::FindLastParamElement(DOMNode* parent, uint32_t id, DOMElement*& element)
{
    element = nullptr;
    DOMElement* last = nullptr;
    if (!FindChildElementByTag(parent, last, "param", -1))
        return false;
    std::string text;
    GetAttribute(last, "paramid", text);
    if (text != IdText(id))
        return false;
    element = last;
    return true;
}

// The first param with this name decides: if it has no text, the result is false and later params
// of the same name are not tried.
bool XmlDocument::GetParamValueByName(DOMNode* parent, const std::string& name, std::string& value)
{
    value.clear();
    DOMElement* element = nullptr;
    const bool found = FindParamChild(
        parent,
        [&](DOMElement* candidate) {
            std::string text;
            GetAttribute(candidate, "name", text);
            return text == name;
        },
        element);
    return found && GetElementText(element, value);
}

bool XmlDocument::GetParamValueById(DOMNode* parent, uint32_t id, std::string& value)
{
    value.clear();
    DOMElement* element = nullptr;
    return FindParamElement(parent, id, element) && GetElementText(element, value);
}

void XmlDocument::RemoveWhitespaceText(DOMNode* node)
{
    // Null stands for the whole document.
    if (node == nullptr)
        node = m_document;
    if (node == nullptr)
        return;
    try {
        DOMNode* child = node->getFirstChild();
        while (child != nullptr) {
            // Fetched before the child may be released, since a released node can no longer lead
            // to its sibling.
            DOMNode* next = child->getNextSibling();
            if (child->hasChildNodes()) {
                RemoveWhitespaceText(child);
            } else if (IsIgnorableWhitespace(child)) {
                node->removeChild(child);
                // removeChild only detaches the node; release gives its memory back to the
                // document.
                child->release();
            }
            child = next;
        }
    } catch (const DOMException&) {
    }
}

// Removes each direct param child with this id, duplicates included, and returns how many went.
// The search starts afresh each time because the element just found has been released.
int32_t XmlDocument::RemoveParamElements(DOMNode* parent, uint32_t id)
{
    int32_t removed = 0;
    DOMElement* element = nullptr;
    while (FindParamElement(parent, id, element)) {
        try {
            parent->removeChild(element);
            element->release();
            ++removed;
        } catch (const DOMException&) {
            // Without this exit, an element that cannot be removed would be found again forever.
            break;
        }
    }
    return removed;
}
