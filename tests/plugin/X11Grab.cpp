// Xlib stays in this file: its macros (None, Bool, Status) clash with JUCE's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <vector>

namespace zo::test {

namespace {

// Counts the zero bits below a channel mask's lowest set bit, which is how far that channel must
// be shifted down; a mask of 0xFF0000 gives 16. A zero mask gives 0.
int shiftOf(unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

} // namespace

// Opens a connection to the server named by DISPLAY and closes it at once, so the caller learns
// whether a server answers without holding a connection.
bool displayAnswers() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XCloseDisplay(display);
    return true;
}

// Fills width, height and 0xRRGGBB pixels, row by row; false when the window cannot be read.
bool grabWindowPixels(unsigned long window, int& width, int& height, std::vector<uint32_t>& rgb) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    bool ok = false;
    XWindowAttributes attributes;
    // XGetWindowAttributes returns zero on failure; ok then stays false and width, height and rgb
    // are left as they were.
    if (XGetWindowAttributes(display, static_cast<Window>(window), &attributes) != 0) {
        XImage* image = XGetImage(display, static_cast<Window>(window), 0, 0,
                                  static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image != nullptr) {
            width = attributes.width;
            height = attributes.height;
            rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
            // Each channel is masked and shifted down to bit 0, so p = 0x123456 with a red mask of
            // 0xFF0000 gives r = 0x12; the & 0xFF keeps 8 bits per channel.
            const int rs = shiftOf(image->red_mask), gs = shiftOf(image->green_mask),
                      bs = shiftOf(image->blue_mask);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const unsigned long p = XGetPixel(image, x, y);
                    const uint32_t r = static_cast<uint32_t>((p & image->red_mask) >> rs) & 0xFF;
                    const uint32_t g = static_cast<uint32_t>((p & image->green_mask) >> gs) & 0xFF;
                    const uint32_t b = static_cast<uint32_t>((p & image->blue_mask) >> bs) & 0xFF;
                    rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                        static_cast<std::size_t>(x)] = (r << 16) | (g << 8) | b;
                }
            }
            // The image is freed once it has been copied, and the display is closed on every path
            // after it was opened, including when the attributes or the image could not be read.
            XDestroyImage(image);
            ok = true;
        }
    }
    XCloseDisplay(display);
    return ok;
}

} // namespace zo::test
