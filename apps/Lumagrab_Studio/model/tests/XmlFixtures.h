// Test helpers: the XML library started once, documents parsed from text and written back.
#pragma once

#include <xercesc/dom/DOM.hpp>

#include <memory>
#include <string>

namespace ModelTests {

struct ReleaseDocument {
    void operator()(xercesc::DOMDocument* document) const { document->release(); }
};
using DocumentPtr = std::unique_ptr<xercesc::DOMDocument, ReleaseDocument>;

// Parses text with validation when it carries a grammar (so that white space between
// elements of element-only content is marked ignorable); null on any error.
DocumentPtr ParseXml(const std::string& text);
// The document as UTF-8 text, without declaration.
std::string WriteXml(xercesc::DOMNode* node);
// The first element of that name anywhere below node, or null.
xercesc::DOMElement* FirstElement(xercesc::DOMNode* node, const std::string& name);

} // namespace ModelTests
