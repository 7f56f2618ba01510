/*
 * Decodes the editor's built-in PNG images into sets shared by the editors of the process, one at
 * design size and one at twice that size. decodeSet looks up each file by name in the embedded
 * resource list, checks its size against the table and records whether it was found. sharedSet
 * hands out one set per scale and decodes again only once every holder has released it.
 * EditorBitmaps holds the 1x set from construction and fetches the 2x set on first use, and
 * ScaledImage picks between them at draw time from the context's pixel scale.
 */
#include "editor/EditorBitmaps.h"

#include "support/Log.h"

#include "EditorImages.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace zo::editor {

namespace {

// Indexed by the Bitmap enum's value, so rows must stay in the enum's order. Height is frames
// times frame height: 14848 over 128 frames gives knob frames of 116 pixels.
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
    {"kit-background.png", 600, 450, 1},
    {"kit-mute.png", 36, 36, 2},
    {"kit-slider-thumb.png", 12, 18, 1},
    {"kit-slider-track.png", 120, 36, 2},
    {"page-tab-kit.png", 46, 44, 2},
    {"page-tab-main.png", 46, 44, 2},
};

// The file name of an image drawn at twice the size: "volume-knob-anim@2x.png".
std::string doubleSizeName(const char* fileName) {
    std::string name(fileName);
    const std::size_t dot = name.rfind('.');
    return name.substr(0, dot) + "@2x" + name.substr(dot);
}

// The built-in file of that name, or an invalid image.
juce::Image decodeResource(const char* fileName) {
    // Linear search on each resource's original file name; the first match decides, so a match
    // with no data gives an invalid image without searching further.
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

// Completed decodes, index 0 for 1x and 1 for 2x; read only by decodedSets.
std::atomic<int> setsDecoded[2]{{0}, {0}};

std::shared_ptr<const BitmapSet> decodeSet(bool doubleSized) {
    auto set = std::make_shared<BitmapSet>();
    const int scale = doubleSized ? 2 : 1;
    for (std::size_t i = 0; i < set->images.size(); ++i) {
        const BitmapInfo& info = kBitmaps[i];
        const std::string name = doubleSized ? doubleSizeName(info.fileName) : info.fileName;
        // At 2x the size test doubles the table's numbers, so the volume knob must decode as 232
        // by 29696 or it is dropped.
        juce::Image image = decodeResource(name.c_str());
        // A picture of another size would put the views out of place.
        if (image.isValid() &&
            (image.getWidth() != info.width * scale || image.getHeight() != info.height * scale))
            image = {};
        // False both for a missing file and for one dropped by the size check.
        set->found[i] = image.isValid();
        if (!set->found[i]) {
            logError("Editor image \"" + name + "\" is missing or cannot be decoded");
            // At 1x a stand-in keeps the views in place; at 2x the 1x image is drawn instead.
            if (!doubleSized) image = juce::Image(juce::Image::ARGB, info.width, info.height, true);
        }
        // At 2x a failed image stays invalid, which makes ScaledImage fall back to the 1x image.
        set->images[i] = image;
    }
    // Grows on each decode, including a decode after the last holder released the set.
    setsDecoded[doubleSized ? 1 : 0].fetch_add(1);
    return set;
}

// The set every editor shares while one holds it.
std::shared_ptr<const BitmapSet> sharedSet(bool doubleSized) {
    // The lock is held through the decode, so two editors opening together decode one set, not
    // two.
    static std::mutex lock;
    // Weak slots keep no set alive: once every holder is gone, lock() gives null and the next
    // caller decodes again.
    static std::weak_ptr<const BitmapSet> shared[2];
    std::lock_guard<std::mutex> guard(lock);
    std::weak_ptr<const BitmapSet>& slot = shared[doubleSized ? 1 : 0];
    std::shared_ptr<const BitmapSet> set = slot.lock();
    if (!set) {
        set = decodeSet(doubleSized);
        slot = set;
    }
    return set;
}

} // namespace

const BitmapInfo& bitmapInfo(Bitmap bitmap) {
    // The cast relies on the enum's values running 0..17 in table order; there is no range check.
    return kBitmaps[static_cast<std::size_t>(bitmap)];
}

// The 1x set is taken at construction, so operator[] and decoded never see a null set.
EditorBitmaps::EditorBitmaps() : set(sharedSet(false)) {}

const juce::Image& EditorBitmaps::doubleSize(Bitmap bitmap) const {
    // The mutable pointer lets this const getter take the 2x set on its first call and keep it for
    // this object's lifetime.
    if (!doubleSet) doubleSet = sharedSet(true);
    return doubleSet->images[static_cast<std::size_t>(bitmap)];
}

ScaledImage EditorBitmaps::picture(Bitmap bitmap) const {
    // The lambda captures this, so the ScaledImage must not outlive this object; it runs only on a
    // draw at a scale above 1.
    return ScaledImage((*this)[bitmap], [this, bitmap] { return doubleSize(bitmap); });
}

const juce::Image* ScaledImage::doubledFor(juce::Graphics& g) const {
    // At 1x nothing is fetched, so editors drawn only at 1x never decode the 2x set.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() <= 1.0f) return nullptr;
    if (!fetched) {
        // fetched is set even without a fetch function or with an invalid result, so a missing 2x
        // image is asked for once, not on every paint.
        if (fetch) doubled = fetch();
        fetched = true;
    }
    return doubled.isValid() ? &doubled : nullptr;
}

void ScaledImage::draw(juce::Graphics& g, juce::Rectangle<int> target,
                       juce::Rectangle<int> source) const {
    if (const juce::Image* big = doubledFor(g)) {
        // Source is in design pixels and the big image has twice as many: frame {0, 116, 116, 116}
        // becomes {0, 232, 232, 232}, drawn into the same target.
        const juce::Rectangle<int> from = source * 2;
        g.drawImage(*big, target.getX(), target.getY(), target.getWidth(), target.getHeight(),
                    from.getX(), from.getY(), from.getWidth(), from.getHeight());
        return;
    }
    g.drawImage(image, target.getX(), target.getY(), target.getWidth(), target.getHeight(),
                source.getX(), source.getY(), source.getWidth(), source.getHeight());
}

void ScaledImage::drawAt(juce::Graphics& g, int x, int y) const {
    // An invalid 1x image draws nothing, since its size sets the target.
    if (!image.isValid()) return;
    if (doubledFor(g) != nullptr) {
        // The whole 2x image goes into a target of the 1x size, so it lands where the 1x image
        // would.
        draw(g, {x, y, image.getWidth(), image.getHeight()}, image.getBounds());
        return;
    }
    // Without a 2x image the 1x one is drawn at its own size, enlarged by the context's scale.
    g.drawImageAt(image, x, y);
}

int EditorBitmaps::decodedSets(bool doubleSized) {
    return setsDecoded[doubleSized ? 1 : 0].load();
}

} // namespace zo::editor
