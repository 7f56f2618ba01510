#pragma once

// A minimal XML writer for the library's setup files (the demo-library generator, the importer).
// The library reader keeps element text exactly as written, so a leaf's text is written with
// nothing around it; white space only appears between elements, where the reader ignores it.

#include <string>
#include <vector>

namespace zo {

// The text with &, < and > replaced by their entities.
std::string escapeXml(const std::string& text);

class XmlWriter {
public:
    XmlWriter();

    void open(const std::string& tag);
    void close();
    void leaf(const std::string& tag, const std::string& text);
    // The document; every element must have been closed.
    std::string text() const;

private:
    void indent();

    std::string out;
    std::vector<std::string> openTags;
};

} // namespace zo
