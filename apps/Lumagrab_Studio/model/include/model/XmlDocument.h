// The studio's wrapper of a DOM document: param elements, texts and attributes.
#pragma once

#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/XMLString.hpp>

#include <cstdint>
#include <string>
#include <vector>

// Releases a string the XML library made for us when the scope ends, by any road.
class ReleaseXmlString {
public:
    explicit ReleaseXmlString(XMLCh* text)
        : m_text(text)
    {
    }
    ~ReleaseXmlString() { xercesc::XMLString::release(&m_text); }
    ReleaseXmlString(const ReleaseXmlString&) = delete;
    ReleaseXmlString& operator=(const ReleaseXmlString&) = delete;

    const XMLCh* Get() const { return m_text; }

private:
    XMLCh* m_text;
};

// Texts travel between the studio's std::string (UTF-8) and the DOM's 16-bit strings.
// Throws xercesc::XMLException for bytes that are not UTF-8.
std::string XmlToUtf8(const XMLCh* text);
XMLCh* Utf8ToXml(const std::string& text); // the caller releases it (ReleaseXmlString)

// One `param` element: name "param", attributes "name" and "paramid" ("%u" of the
// identifier), one text child holding the value. Every operation catches the XML
// library's exceptions: a search or read then answers false (not found), an append
// returns the element as far as it was built. The wrapper neither owns nor frees the
// document. GUI thread only.
class XmlDocument {
public:
    XmlDocument() = default;
    explicit XmlDocument(xercesc::DOMDocument* document)
        : m_document(document)
    {
    }

    xercesc::DOMDocument* GetDocument() const { return m_document; }
    void SetDocument(xercesc::DOMDocument* document) { m_document = document; }

    // Null without a document.
    xercesc::DOMElement* AppendParamElement(
        xercesc::DOMNode* parent, uint32_t id, const std::string& name, const std::string& value);
    // The first text child, skipping ignorable white space; false when another kind of
    // child comes first or none is left.
    bool FindTextChild(xercesc::DOMNode* element, xercesc::DOMText*& text);
    bool GetElementText(xercesc::DOMNode* element, std::string& text);
    // The empty text for an absent attribute; always true.
    bool GetAttribute(xercesc::DOMNode* element, const std::string& attribute, std::string& text);
    bool HasTagName(xercesc::DOMNode* node, const std::string& name);
    bool HasAnyTagName(xercesc::DOMNode* node, const std::vector<std::string>& names);
    // The index-th (from 0; -1 the last) element child whose name is among names.
    bool FindChildElement(xercesc::DOMNode* parent, xercesc::DOMElement*& element,
        const std::vector<std::string>& names, int32_t index);
    bool FindChildElementByTag(
        xercesc::DOMNode* parent, xercesc::DOMElement*& element, const std::string& tag, int32_t index);
    bool FindParamElement(xercesc::DOMNode* parent, uint32_t id, xercesc::DOMElement*& element);
    // True only when the last param child carries id.
    bool FindLastParamElement(xercesc::DOMNode* parent, uint32_t id, xercesc::DOMElement*& element);
    bool GetParamValueByName(xercesc::DOMNode* parent, const std::string& name, std::string& value);
    bool GetParamValueById(xercesc::DOMNode* parent, uint32_t id, std::string& value);
    // Removes the ignorable white-space text nodes below node (the document when null).
    void RemoveWhitespaceText(xercesc::DOMNode* node);
    // Removes and releases every param child of parent carrying id; answers how many.
    int32_t RemoveParamElements(xercesc::DOMNode* parent, uint32_t id);

    static std::string IdText(uint32_t id) { return std::to_string(id); }

private:
    template <typename Match>
    bool FindParamChild(xercesc::DOMNode* parent, Match match, xercesc::DOMElement*& element);

    xercesc::DOMDocument* m_document = nullptr;
};
