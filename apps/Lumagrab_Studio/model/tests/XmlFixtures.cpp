// The XML library for the tests: started around the whole program, parsing and writing.
#include "XmlFixtures.h"

#include "model/XmlDocument.h"

#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <gtest/gtest.h>

using namespace xercesc;

namespace ModelTests {
namespace {

// Turns XML text into DOM documents and back for tests. Xerces is initialised before the first
// test and terminated after the last, so the helpers work only in between, and a document must be
// released before the end. Parsing hands ownership to the caller; writing and searching only
// borrow the node.
class XmlLibrary : public ::testing::Environment {
public:
    void SetUp() override { XMLPlatformUtils::Initialize(); }
    void TearDown() override { XMLPlatformUtils::Terminate(); }
};

// Registered during static initialisation, before the tests run; GoogleTest owns and deletes the
// object.
[[maybe_unused]] ::testing::Environment* const g_xmlLibrary
    = ::testing::AddGlobalTestEnvironment(new XmlLibrary);

class Errors : public HandlerBase {
public:
    // Recording instead of throwing lets the parse return; ParseXml then turns the flag into null.
    // Warnings do not set it.
    void error(const SAXParseException&) override { failed = true; }
    void fatalError(const SAXParseException&) override { failed = true; }
    bool failed = false;
};

} // namespace

DocumentPtr ParseXml(const std::string& text)
{
    XercesDOMParser parser;
    parser.setValidationScheme(XercesDOMParser::Val_Auto);
    parser.setIncludeIgnorableWhitespace(true);
    Errors errors;
    parser.setErrorHandler(&errors);
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "test");
    try {
        parser.parse(source);
    } catch (...) {
        return nullptr;
    }
    if (errors.failed || parser.getErrorCount() != 0)
        return nullptr;
    // Without adopting, the parser would delete the document when it goes out of scope.
    return DocumentPtr(parser.adoptDocument());
}

std::string WriteXml(DOMNode* node)
{
    XMLCh features[] = { 'L', 'S', 0 };
    DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(features);
    DOMLSSerializer* writer = implementation->createLSSerializer();
    writer->getDomConfig()->setParameter(XMLUni::fgDOMXMLDeclaration, false);
    MemBufFormatTarget target;
    DOMLSOutput* output = implementation->createLSOutput();
    output->setByteStream(&target);
    writer->write(node, output);
    output->release();
    writer->release();
    // Copies by length while the target, which owns the buffer, is still alive.
    return std::string(reinterpret_cast<const char*>(target.getRawBuffer()), target.getLen());
}

DOMElement* FirstElement(DOMNode* node, const std::string& name)
{
    ReleaseXmlString tag(Utf8ToXml(name));
    // DOMNode has no such search, hence the casts: node must be a document or an element. An
    // element's search excludes itself.
    DOMNodeList* list = node->getNodeType() == DOMNode::DOCUMENT_NODE
        ? static_cast<DOMDocument*>(node)->getElementsByTagName(tag.Get())
        : static_cast<DOMElement*>(node)->getElementsByTagName(tag.Get());
    return list->getLength() > 0 ? static_cast<DOMElement*>(list->item(0)) : nullptr;
}

} // namespace ModelTests
