#include "editor/EditorBitmaps.h"

#include "support/Log.h"

#include "EditorImages.h"

#include <cstring>

namespace zo::editor {

namespace {

constexpr BitmapInfo kBitmaps[kBitmapCount] = {
    {"background.png", 600, 450, 1},
    {"drag-n-drop.png", 94, 39, 1},
    {"info-group-item-back.png", 78, 34, 1},
    {"limiter-knob-anim.png", 74, 9472, 128},
    {"limiter-on-off.png", 23, 46, 2},
    {"limiter-make-up-knob-anim.png", 46, 5888, 128},
    {"reverb-knob-anim.png", 76, 9728, 128},
    {"rhythms-background.png", 261, 305, 1},
    {"rhythms-scroll-background.png", 12, 279, 1},
    {"rhythms-scroll-button.png", 6, 7, 1},
    {"start-stop.png", 81, 82, 2},
    {"volume-knob-anim.png", 116, 14848, 128},
};

// The built-in file of that name, or an invalid image.
juce::Image decodeResource(const char* fileName) {
    for (int i = 0; i < EditorImages::namedResourceListSize; ++i) {
        const char* resource = EditorImages::namedResourceList[i];
        const char* original = EditorImages::getNamedResourceOriginalFilename(resource);
        if (original == nullptr || std::strcmp(original, fileName) != 0) continue;
        int size = 0;
        const char* data = EditorImages::getNamedResource(resource, size);
        if (data == nullptr || size <= 0) return {};
        return juce::ImageFileFormat::loadFrom(data, static_cast<std::size_t>(size));
    }
    return {};
}

} // namespace

const BitmapInfo& bitmapInfo(Bitmap bitmap) {
    return kBitmaps[static_cast<std::size_t>(bitmap)];
}

EditorBitmaps::EditorBitmaps() {
    for (std::size_t i = 0; i < images.size(); ++i) {
        const BitmapInfo& info = kBitmaps[i];
        juce::Image image = decodeResource(info.fileName);
        found[i] = image.isValid();
        if (!found[i]) {
            logError(std::string("Editor image \"") + info.fileName +
                     "\" is missing or cannot be decoded");
            image = juce::Image(juce::Image::ARGB, info.width, info.height, true);
        }
        images[i] = image;
    }
}

} // namespace zo::editor
