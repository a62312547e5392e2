// One XML file and the string queries the camera-file update asks of it.
#pragma once

#include <memory>
#include <string>

class TiXmlDocument;

class XPathDocument {
public:
    explicit XPathDocument(const std::string& path);
    ~XPathDocument();
    XPathDocument(const XPathDocument&) = delete;
    XPathDocument& operator=(const XPathDocument&) = delete;

    bool IsLoaded() const { return m_loaded; }
    // Evaluates the expression on the root element; true and out set on success, else
    // false and out unchanged (also when the file did not load).
    bool QueryString(const std::string& expression, std::string& out) const;

private:
    std::unique_ptr<TiXmlDocument> m_document;
    bool m_loaded = false;
};
