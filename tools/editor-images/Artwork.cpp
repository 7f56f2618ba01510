/*
 * Gathers the editor's images into one list. Each entry pairs an output file name with the image
 * that a drawing function returns and the number of frames stacked in that image.
 */
#include "Artwork.h"

namespace zo::images {

// frames is 1 for still images, 2 for two-frame strips and knobFrames for knob strips. Each knob
// strip is drawn at its own size, so one drawing function serves all four knobs.
std::vector<Artwork> drawArtwork() {
    return {
        {"background.png", drawBackground(), 1},
        {"drag-n-drop.png", drawDragTile(), 1},
        {"info-group-item-back.png", drawInfoPlate(), 1},
        {"kit-background.png", drawKitBackground(), 1},
        {"kit-mute.png", drawMuteButton(), 2},
        {"kit-slider-thumb.png", drawSliderThumb(), 1},
        {"kit-slider-track.png", drawSliderTrack(), 2},
        {"limiter-knob-anim.png", drawKnobStrip(74), knobFrames},
        {"limiter-make-up-knob-anim.png", drawKnobStrip(46), knobFrames},
        {"limiter-on-off.png", drawLimiterSwitch(), 2},
        {"page-tab-kit.png", drawPageTab("Kit"), 2},
        {"page-tab-main.png", drawPageTab("Main"), 2},
        {"reverb-knob-anim.png", drawKnobStrip(76), knobFrames},
        {"rhythms-background.png", drawRhythmPanel(), 1},
        {"rhythms-scroll-background.png", drawScrollTrack(), 1},
        {"rhythms-scroll-button.png", drawScrollThumb(), 1},
        {"start-stop.png", drawStartStop(), 2},
        {"volume-knob-anim.png", drawKnobStrip(116), knobFrames},
    };
}

} // namespace zo::images
