/*
 * Builds an XML document in a string. Each open writes a start tag indented two spaces per element
 * already open and pushes the tag on a stack, close pops it and writes the matching end tag, and
 * leaf writes a whole element on one line.
 */
#include "tools/common/Xml.h"

#include <stdexcept>

namespace zo {

// Only &, < and > are replaced; quotes stay as they are.
std::string escapeXml(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

XmlWriter::XmlWriter() : out("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") {}

void XmlWriter::indent() {
    out.append(2 * openTags.size(), ' ');
}

void XmlWriter::open(const std::string& tag) {
    indent();
    out += "<" + tag + ">\n";
    openTags.push_back(tag);
}

void XmlWriter::close() {
    if (openTags.empty()) throw std::logic_error("XmlWriter::close: no open element");
    // The tag is copied before pop_back, and indent runs after it, so the end tag lines up with
    // its start tag.
    const std::string tag = openTags.back();
    openTags.pop_back();
    indent();
    out += "</" + tag + ">\n";
}

void XmlWriter::leaf(const std::string& tag, const std::string& text) {
    indent();
    out += "<" + tag + ">" + escapeXml(text) + "</" + tag + ">\n";
}

std::string XmlWriter::text() const {
    // An unclosed element makes text throw instead of returning a truncated document.
    if (!openTags.empty()) throw std::logic_error("XmlWriter::text: element left open");
    return out;
}

} // namespace zo
