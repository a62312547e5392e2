// One XML file loaded with TinyXML and queried by text paths.
#include "tools/XPathDocument.h"

#include <tinyxml.h>

#include "tools/XPathQuery.h"

XPathDocument::XPathDocument(const std::string& path)
    : m_document(std::make_unique<TiXmlDocument>(path.c_str()))
{
    m_loaded = m_document->LoadFile();
}

XPathDocument::~XPathDocument() = default;

bool XPathDocument::QueryString(const std::string& expression, std::string& out) const
{
    if (!m_loaded)
        return false;
    return EvaluateTextPath(m_document->RootElement(), expression, out);
}
