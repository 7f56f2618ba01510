// tombelo-editor-images: draws the plug-in editor's artwork, eighteen PNG files at 1x and the
// same eighteen at 2x (named "NAME@2x.png", for scales above 1), into the folder given on the
// command line. The build runs it and embeds what it writes into the plug-in, so the artwork lives
// in the repository as the code that draws it, not as binary files.
//
// The look is a small instrument panel: dark walnut in a brass edge, brass knobs with ebony caps
// over scales that light up amber, drum-skin plates for the values, all lit from the top left.
// Knobs and buttons are film strips, their frames stacked top to bottom; a knob's frame k shows
// the value k / 127. Everything is drawn in memory with JUCE's software renderer and a fixed
// noise seed, so the files come out the same, byte for byte, on every run, without a display.
//
// With --preview FILE it instead writes the panel as the editor shows it, every control at its
// place, and lists any caption that runs into a control.

#include "Artwork.h"
#include "Painting.h"
#include "Preview.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <exception>
#include <iterator>
#include <vector>

namespace {

using zo::images::Artwork;

struct ExpectedSize {
    const char* fileName;
    int width, height;
};

// The sizes the editor relies on; a drawing that strays from them is a failure, not a file.
constexpr ExpectedSize expectedSizes[] = {
    {"background.png", 600, 450},
    {"drag-n-drop.png", 94, 39},
    {"info-group-item-back.png", 78, 34},
    {"kit-background.png", 600, 450},
    {"kit-mute.png", 36, 36},
    {"kit-slider-thumb.png", 12, 18},
    {"kit-slider-track.png", 120, 36},
    {"limiter-knob-anim.png", 74, 74 * zo::images::knobFrames},
    {"limiter-make-up-knob-anim.png", 46, 46 * zo::images::knobFrames},
    {"limiter-on-off.png", 23, 46},
    {"page-tab-kit.png", 46, 44},
    {"page-tab-main.png", 46, 44},
    {"reverb-knob-anim.png", 76, 76 * zo::images::knobFrames},
    {"rhythms-background.png", 261, 305},
    {"rhythms-scroll-background.png", 12, 279},
    {"rhythms-scroll-button.png", 6, 7},
    {"start-stop.png", 81, 82},
    {"volume-knob-anim.png", 116, 116 * zo::images::knobFrames},
};

// The sizes at 1x; the set at `scale` is that many times as wide and high.
juce::String checkSizes(const std::vector<Artwork>& artwork, int scale = 1) {
    if (artwork.size() != std::size(expectedSizes)) return "wrong number of images drawn";
    for (size_t i = 0; i < artwork.size(); ++i) {
        const ExpectedSize& expected = expectedSizes[i];
        const juce::Image& image = artwork[i].image;
        const int width = expected.width * scale, height = expected.height * scale;
        if (artwork[i].fileName != expected.fileName || image.getWidth() != width ||
            image.getHeight() != height)
            return artwork[i].fileName + " is drawn " + juce::String(image.getWidth()) + " x " +
                   juce::String(image.getHeight()) + ", expected " + expected.fileName + " at " +
                   juce::String(width) + " x " + juce::String(height);
    }
    return {};
}

// "knob.png" drawn at 2x is written as "knob@2x.png".
juce::String scaledFileName(const juce::String& fileName, int scale) {
    if (scale == 1) return fileName;
    return fileName.upToLastOccurrenceOf(".", false, false) + "@" + juce::String(scale) + "x" +
           fileName.fromLastOccurrenceOf(".", true, false);
}

// Writes beside the target first and then replaces it, so a failed run never leaves half a file.
juce::String writePng(const juce::Image& image, const juce::File& file) {
    juce::TemporaryFile temporary(file);
    {
        juce::FileOutputStream out(temporary.getFile());
        if (out.failedToOpen())
            return "cannot write " + temporary.getFile().getFullPathName() + ": " +
                   out.getStatus().getErrorMessage();
        juce::PNGImageFormat png;
        if (!png.writeImageToStream(image, out))
            return "cannot encode " + file.getFileName() + " as PNG";
        out.flush();
        if (out.getStatus().failed())
            return "cannot write " + temporary.getFile().getFullPathName() + ": " +
                   out.getStatus().getErrorMessage();
    }
    if (!temporary.overwriteTargetFileWithTemporary())
        return "cannot replace " + file.getFullPathName();
    return {};
}

juce::File fileFromArgument(const char* argument) {
    return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argument));
}

int fail(const juce::String& message) {
    std::fprintf(stderr, "tombelo-editor-images: %s\n", message.toRawUTF8());
    return 1;
}

int writeImages(const juce::File& folder) {
    const auto created = folder.createDirectory();
    if (created.failed())
        return fail("cannot create " + folder.getFullPathName() + ": " + created.getErrorMessage());
    int written = 0;
    // The same design twice: at 1x, and at 2x for scales above 1.
    for (const int scale : {1, 2}) {
        const zo::images::ScopedDrawingScale drawingScale(scale);
        const std::vector<Artwork> artwork = zo::images::drawArtwork();
        if (const auto error = checkSizes(artwork, scale); error.isNotEmpty()) return fail(error);
        for (const Artwork& item : artwork) {
            const juce::File file = folder.getChildFile(scaledFileName(item.fileName, scale));
            if (const auto error = writePng(item.image, file); error.isNotEmpty())
                return fail(error);
            ++written;
        }
    }
    std::printf("%d editor images written to %s\n", written, folder.getFullPathName().toRawUTF8());
    return 0;
}

int writePreview(const juce::File& file) {
    const std::vector<Artwork> artwork = zo::images::drawArtwork();
    if (const auto error = checkSizes(artwork); error.isNotEmpty()) return fail(error);
    if (const auto error = writePng(zo::images::drawPreview(artwork), file); error.isNotEmpty())
        return fail(error);
    std::printf("Preview written to %s\n", file.getFullPathName().toRawUTF8());
    const juce::StringArray clashes = zo::images::findLayoutClashes();
    for (const auto& clash : clashes)
        std::fprintf(stderr, "layout: %s\n", clash.toRawUTF8());
    return clashes.isEmpty() ? 0 : fail(juce::String(clashes.size()) + " layout clashes");
}

} // namespace

int main(int argc, char** argv) {
    const bool preview = argc == 3 && juce::String(argv[1]) == "--preview";
    if (!preview && (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: tombelo-editor-images OUTDIR\n"
                             "       tombelo-editor-images --preview FILE\n"
                             "Writes the editor's eighteen PNG images, at 1x and at 2x "
                             "(\"NAME@2x.png\"), into OUTDIR, or with --preview the "
                             "whole panel with its controls in place into FILE.\n");
        return 2;
    }
    // Fonts and other shared resources are released when this goes.
    juce::ScopedJuceInitialiser_GUI juceLifetime;
    try {
        return preview ? writePreview(fileFromArgument(argv[2]))
                       : writeImages(fileFromArgument(argv[1]));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
