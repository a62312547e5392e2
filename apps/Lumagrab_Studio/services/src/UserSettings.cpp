// The user-settings singleton and its document.
#include "shell_services/UserSettings.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/XMLString.hpp>

using namespace xercesc;

namespace {

UserSettings* g_userSettings = nullptr;

// A 16-bit copy of an ASCII literal, released with the scope.
class Literal {
public:
    explicit Literal(const char* text)
        : m_text(XMLString::transcode(text))
    {
    }
    ~Literal() { XMLString::release(&m_text); }
    Literal(const Literal&) = delete;
    Literal& operator=(const Literal&) = delete;
    operator const XMLCh*() const { return m_text; }

private:
    XMLCh* m_text;
};

} // namespace

UserSettings* UserSettings::GetInstance()
{
    if (g_userSettings == nullptr)
        g_userSettings = new UserSettings();
    return g_userSettings;
}

void UserSettings::DestroyInstance()
{
    delete g_userSettings;
    g_userSettings = nullptr;
}

UserSettings::~UserSettings()
{
    Close();
}

void UserSettings::AdoptDocument(DOMDocument* document)
{
    if (m_document != nullptr && m_document != document)
        m_document->release();
    m_document = document;
}

void UserSettings::Close()
{
    if (m_document != nullptr)
        m_document->release();
    m_document = nullptr;
    m_modified = false;
}

void UserSettings::New()
{
    Close();
    DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(Literal("Core"));
    DOMDocument* document = implementation->createDocument(nullptr, Literal("usersettings"), nullptr);
    DOMElement* root = document->getDocumentElement();
    root->setAttribute(Literal("name"), Literal(FileName));
    root->setAttribute(Literal("version"), Literal(Version));
    root->appendChild(document->createComment(
        Literal("!! PLEASE DO NOT EDIT - This file has been automatically generated !!")));
    m_document = document;
}

void UserSettings::Load()
{
    New();
}

bool UserSettings::HasSources() const
{
    if (m_document == nullptr || m_document->getDocumentElement() == nullptr)
        return false;
    for (DOMNode* child = m_document->getDocumentElement()->getFirstChild(); child != nullptr;
         child = child->getNextSibling()) {
        if (child->getNodeType() != DOMNode::ELEMENT_NODE)
            continue;
        if (XMLString::equals(child->getNodeName(), Literal("source"))
            || XMLString::equals(child->getNodeName(), Literal("sourcegroup")))
            return true;
    }
    return false;
}
