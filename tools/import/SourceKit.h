#pragma once

// A drum kit as an import source describes it, before it is written as a sample library: the
// readers of the source formats (SFZ, Hydrogen drumkits, folders of recordings) fill it in, the
// mapping chooses each instrument's key, and the kit writer turns it into the setup files and
// scrambled 24-bit samples the loader reads.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zo::import {

// A source that cannot be imported: one line naming the file (and where in it) and what is wrong.
class ImportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One recording: a file of the source (absolute path, already checked to lie within the source
// folder unless the user allowed otherwise) and the frames of it that play.
struct SampleRef {
    std::string path;
    int64_t offset = 0; // first frame that plays
    int64_t end = -1;   // last frame that plays; -1: to the file's end
};

// One velocity layer of an instrument: the velocities it answers and its takes, which alternate
// (round robin or random) when the layer plays again.
struct Layer {
    int32_t lowVelocity = 1;
    int32_t highVelocity = 127;
    double gainDb = 0.0;
    std::vector<SampleRef> takes;
};

// One playable instrument (a stroke): its name as the source gives it, the key the source puts it
// on (-1 when the source has none), level, pan and choke group, and its layers, softest first.
struct Instrument {
    std::string name;
    int32_t key = -1;
    double volumeDb = 0.0;
    double pan = 0.0;       // -1 left .. 1 right
    int32_t chokeGroup = 0; // 0: none; instruments of one group cut each other off
    std::vector<Layer> layers;
};

struct SourceKit {
    std::string name; // the source's own name for the kit
    std::vector<Instrument> instruments;
    // What the source holds that the kit model cannot express (opcodes, elements), each once,
    // in the order first met: the importer lists them, it never drops them silently.
    std::vector<std::string> ignored;
};

} // namespace zo::import
