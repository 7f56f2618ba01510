#pragma once

// The plug-in's own state inside the state a JUCE host saves for it. Both of JUCE's hosts keep it
// as JUCE's base64 text ("<size>.<digits>"): the VST3 host inside the XML element IComponent,
// after "VC2!" and the XML's size; the LV2 host as the string of the plug-in's state property in
// the Turtle text it saves.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace zo::test {

// Where the plug-in's base64 text sits in a host's saved state.
struct EncodedPluginState {
    juce::String text; // the host's state as text (VST3: the XML alone)
    int start = 0;     // the plug-in's base64 text is text[start, end)
    int end = 0;
    std::size_t xmlSize = 0; // VST3: the XML's size as the header gives it
};

inline std::optional<EncodedPluginState> findPluginState(const juce::MemoryBlock& state, bool lv2) {
    EncodedPluginState found;
    if (!lv2) {
        if (state.getSize() < 8 || std::memcmp(state.getData(), "VC2!", 4) != 0) return {};
        uint32_t size = 0;
        std::memcpy(&size, static_cast<const char*>(state.getData()) + 4, 4);
        if (size > state.getSize() - 8) return {};
        found.xmlSize = size;
        found.text = juce::String::fromUTF8(static_cast<const char*>(state.getData()) + 8,
                                            static_cast<int>(size));
        found.start = found.text.indexOf("<IComponent>") + 12;
        found.end = found.text.indexOf("</IComponent>");
        if (found.start < 12 || found.end < found.start) return {};
        return found;
    }
    found.text = state.toString();
    const int property = found.text.indexOf(":StateString>");
    found.start = found.text.indexOf(property, "\"") + 1;
    found.end = found.text.indexOf(found.start, "\"");
    if (property < 0 || found.start <= 0 || found.end < found.start) return {};
    return found;
}

// The plug-in's own state; empty when the host's state holds none.
inline std::vector<uint8_t> pluginStateOf(const juce::MemoryBlock& state, bool lv2) {
    const auto found = findPluginState(state, lv2);
    if (!found) return {};
    juce::MemoryBlock chunk;
    if (!chunk.fromBase64Encoding(found->text.substring(found->start, found->end))) return {};
    const auto* bytes = static_cast<const uint8_t*>(chunk.getData());
    return std::vector<uint8_t>(bytes, bytes + chunk.getSize());
}

// A host's saved state with the plug-in's own state inside it replaced by `chunk`; empty when the
// host's state holds none.
inline juce::MemoryBlock withPluginState(const juce::MemoryBlock& state,
                                         const std::vector<uint8_t>& chunk, bool lv2) {
    const auto found = findPluginState(state, lv2);
    if (!found) return {};
    const juce::String encoded = juce::MemoryBlock(chunk.data(), chunk.size()).toBase64Encoding();
    const juce::String replaced =
        found->text.substring(0, found->start) + encoded + found->text.substring(found->end);
    if (lv2) return juce::MemoryBlock(replaced.toRawUTF8(), replaced.getNumBytesAsUTF8());
    juce::MemoryBlock out;
    out.append("VC2!", 4);
    const auto newSize = static_cast<uint32_t>(replaced.getNumBytesAsUTF8());
    out.append(&newSize, 4);
    out.append(replaced.toRawUTF8(), newSize);
    const std::size_t rest = 8 + found->xmlSize;
    if (state.getSize() > rest)
        out.append(static_cast<const char*>(state.getData()) + rest, state.getSize() - rest);
    return out;
}

} // namespace zo::test
