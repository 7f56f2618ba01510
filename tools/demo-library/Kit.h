#pragma once

// The demo kit "kit-tombelo": which strokes it has, on which keys, how they are recorded
// (velocity layers, takes, microphones), and writing it as a sample library: the setup file,
// the kit-map file and the scrambled 24-bit sample files of the prefix "Demo".

#include "DrumSynth.h"

#include <array>
#include <string>
#include <vector>

namespace zo::demo {

inline constexpr const char* kKitName = "kit-tombelo";
inline constexpr const char* kLibraryPrefix = "Demo";

struct Stroke {
    std::string id;       // file and element names
    std::string showname; // what a user sees
    int key;              // MIDI note
    double closeSeconds;  // close microphone, loudest layer (softer layers are shorter)
    double roomSeconds;   // room microphones
    double peakDb;        // peak of the loudest take, dBFS
    StrokeSound sound;
};

struct VelocityRange {
    int start;
    int end;
};

// Ranges cover 1..127 without gaps; layer i of every stroke serves range i.
inline constexpr std::array<VelocityRange, 4> kVelocityRanges{
    {{1, 40}, {41, 80}, {81, 110}, {111, 127}}};
inline constexpr int kTakes = 3;

const Drum& demoDrum();
const std::vector<Stroke>& demoStrokes();

// Writes "samples-db" with the setup files and the sample folder into dataFolder.
// Throws std::runtime_error when a file cannot be written.
void writeKit(const std::string& dataFolder);

} // namespace zo::demo
