// The panel as the editor shows it, for checking the artwork by eye: every control drawn over
// the background at its place, with sample values and list rows.
#pragma once

#include "Artwork.h"

namespace zo::images {

juce::Image drawPreview(const std::vector<Artwork>& artwork);

// Captions that run into a control, into another caption or off the panel, one line each.
juce::StringArray findLayoutClashes();

} // namespace zo::images
