#include "Kit.h"

#include "Random.h"
#include "Room.h"
#include "tools/common/Xml.h"

#include "library/Int24.h"
#include "library/WavWrite.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace zo::demo {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kFileRate = 44100;
constexpr const char* kVelocityGroup = "demo-velocities";
constexpr double kRoomFade = 0.5;  // s at the end of every room channel
constexpr double kCloseFade = 0.3; // share of every close channel that fades out

struct Microphone {
    const char* suffix; // of the file name
    const char* name;   // channel name in the setup file
    int channelNumber;  // 0 = close, always heard; 1 = room, shortened by the "Reverb" control
    const char* pan;    // as written; 0 left, 0.5 centre, 1 right
};

// The close pair in the order of the drum's microphones, then the room pair.
constexpr std::size_t kCloseMicrophones = 2;
const std::array<Microphone, 4> kMicrophones{{{"close-l", "close-left", 0, "0.3"},
                                              {"close-r", "close-right", 0, "0.7"},
                                              {"room-l", "room-left", 1, "0.2"},
                                              {"room-r", "room-right", 1, "0.8"}}};

std::string layerTag(std::size_t layer) {
    return "v" + std::to_string(layer + 1);
}
char takeLetter(int take) {
    return char('a' + take);
}
std::string sampleName(const Stroke& stroke, std::size_t layer, int take) {
    return "demo-" + stroke.id + "-" + layerTag(layer) + "-" + takeLetter(take);
}
std::string layerName(const Stroke& stroke, std::size_t layer) {
    return "demo-" + stroke.id + "-" + layerTag(layer);
}
std::string partName(const Stroke& stroke) {
    return "demo-" + stroke.id;
}
std::string fileName(const Stroke& stroke, std::size_t layer, int take, const Microphone& mic) {
    return stroke.id + "-" + layerTag(layer) + "-" + takeLetter(take) + "-" + mic.suffix + ".wav";
}

// A layer's recorded strength: its range's loudest velocity, so that a velocity just above a
// range boundary sounds about as loud as the one just below it (the engine scales a hit by
// velocity / range end).
double strengthOf(std::size_t layer) {
    return double(kVelocityRanges[layer].end) / 127.0;
}

std::size_t framesOf(double seconds) {
    return std::size_t(std::lround(seconds * kSampleRate));
}

struct Take {
    std::size_t layer;
    int take;
    std::array<Signal, 4> channels; // in kMicrophones order
};

std::vector<Take> recordStroke(const Stroke& stroke) {
    std::vector<Take> takes;
    for (std::size_t layer = 0; layer < kVelocityRanges.size(); ++layer) {
        const double strength = strengthOf(layer);
        // Softer strokes die sooner, so their files are shorter.
        const std::size_t closeFrames =
            framesOf(stroke.closeSeconds * (0.7 + 0.3 * forceOf(strength)));
        const std::size_t roomFrames = framesOf(stroke.roomSeconds);
        for (int take = 0; take < kTakes; ++take) {
            const auto seed =
                Random::seedOf({std::uint64_t(stroke.key), layer, std::uint64_t(take)});
            CloseTake close =
                synthesizeStroke(demoDrum(), stroke.sound, strength, seed, closeFrames);
            Signal mid(closeFrames, 0.0);
            for (auto& signal : close) {
                fadeOut(signal, std::size_t(kCloseFade * double(closeFrames)));
                for (std::size_t n = 0; n < closeFrames; ++n)
                    mid[n] += signal[n] / double(kCloseMicrophones);
            }
            // The room hears the drum as a whole.
            Signal left = renderRoom(mid, RoomSide::Left, roomFrames);
            Signal right = renderRoom(mid, RoomSide::Right, roomFrames);
            for (Signal* room : {&left, &right})
                fadeOut(*room, framesOf(kRoomFade));
            for (Signal* signal : {&close[0], &close[1], &left, &right})
                removeDc(*signal);
            takes.push_back(
                {layer,
                 take,
                 {std::move(close[0]), std::move(close[1]), std::move(left), std::move(right)}});
        }
    }
    return takes;
}

void writeSample(const std::string& path, const Signal& signal, double gain) {
    std::vector<std::uint8_t> bytes(signal.size() * kInt24Bytes);
    for (std::size_t i = 0; i < signal.size(); ++i) {
        const auto value = std::clamp<long>(std::lround(signal[i] * gain * double(kInt24Max)),
                                            -kInt24Max, kInt24Max);
        writeInt24(&bytes[i * kInt24Bytes], std::int32_t(value));
    }
    writeWavInt24(path, {bytes.data()}, std::int64_t(signal.size()), kFileRate, WavScramble::Yes);
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("Unable to write \"" + path.string() + "\"");
}

std::string setupFile() {
    XmlWriter xml;
    xml.open("SetupData");
    xml.open("VelocityGroup");
    xml.leaf("Name", kVelocityGroup);
    for (const auto& range : kVelocityRanges) {
        xml.open("Velocity");
        xml.leaf("start", std::to_string(range.start));
        xml.leaf("end", std::to_string(range.end));
        xml.close();
    }
    xml.close();
    const auto& strokes = demoStrokes();
    for (const auto& stroke : strokes)
        for (std::size_t layer = 0; layer < kVelocityRanges.size(); ++layer)
            for (int take = 0; take < kTakes; ++take) {
                xml.open("Sample");
                xml.leaf("Name", sampleName(stroke, layer, take));
                for (const auto& mic : kMicrophones) {
                    xml.open("Channel");
                    xml.leaf("Filename", fileName(stroke, layer, take, mic));
                    xml.leaf("Name", mic.name);
                    xml.leaf("ChannelNumber", std::to_string(mic.channelNumber));
                    xml.leaf("Pan", mic.pan);
                    xml.close();
                }
                xml.close();
            }
    for (const auto& stroke : strokes)
        for (std::size_t layer = 0; layer < kVelocityRanges.size(); ++layer) {
            xml.open("Layer");
            xml.leaf("Name", layerName(stroke, layer));
            for (int take = 0; take < kTakes; ++take)
                xml.leaf("Sample", sampleName(stroke, layer, take));
            xml.close();
        }
    for (const auto& stroke : strokes) {
        xml.open("Part");
        xml.leaf("VelocityGroup", kVelocityGroup);
        xml.leaf("Showname", stroke.showname);
        xml.leaf("Name", partName(stroke));
        for (std::size_t layer = 0; layer < kVelocityRanges.size(); ++layer)
            xml.leaf("Layer", layerName(stroke, layer));
        xml.close();
    }
    // One instrument per stroke; type 0 would silence the key.
    for (const auto& stroke : strokes) {
        xml.open("Instrument");
        xml.leaf("Showname", stroke.showname);
        xml.leaf("Name", partName(stroke));
        xml.leaf("Type", "1");
        xml.leaf("Part", partName(stroke));
        xml.close();
    }
    xml.close();
    return xml.text();
}

std::string kitMapFile() {
    XmlWriter xml;
    xml.open("SetupDataKitMap");
    xml.open("Kit");
    xml.leaf("Showname", "Goblet Drum (Demo)");
    xml.leaf("Name", kKitName);
    for (const auto& stroke : demoStrokes())
        xml.leaf("Instrument", partName(stroke));
    xml.close();
    xml.open("Map");
    xml.leaf("KitName", kKitName);
    for (const auto& stroke : demoStrokes()) {
        xml.open("Key");
        xml.leaf("Number", std::to_string(stroke.key));
        xml.open("Part");
        xml.leaf("VelEnd", std::to_string(kVelocityRanges.back().end));
        xml.leaf("VelStart", std::to_string(kVelocityRanges.front().start));
        xml.leaf("Name", partName(stroke));
        xml.close();
        xml.close();
    }
    xml.close();
    xml.close();
    return xml.text();
}

} // namespace

const Drum& demoDrum() {
    static const Drum drum;
    return drum;
}

const std::vector<Stroke>& demoStrokes() {
    // Second line of each stroke, the StrokeSound: striking radius and its spread, contact
    // patch, contact bandwidth soft and loud (Hz), decay of the fundamental (s), decay corner
    // (Hz), hand damping (1/s), glide and its time (s), air resonance, attack noise level,
    // centre (Hz), Q and decay (s).
    // clang-format off
    static const std::vector<Stroke> strokes{
        // Palm in the middle of the head: the fundamental and the goblet's air, with the smack
        // of the hand's skin at the attack. The Dums peak lower than the rest: a round, long
        // sound carries more in its first 50 ms than a sharp one of the same peak, and at equal
        // velocity the strokes should sit level with one another.
        {"dum",        "Dum",        36, 1.50, 2.5, -10.0,
         {0.08, 0.04, 0.22, 350, 1500, 0.17, 500, 0, 0.07, 0.045, 0.55, 0.19, 2200, 0.5, 0.003}},
        // The same, with the palm left on the head.
        {"dum-muted",  "Muted Dum",  41, 0.60, 2.0, -10.0,
         {0.15, 0.05, 0.32, 300, 900, 0.17, 500, 14, 0.05, 0.04, 0.40, 0.23, 2200, 0.5, 0.003}},
        // Fingers of the strong hand on the rim, bouncing off: a crack of the fingertips at the
        // edge, and a short, bright ring.
        {"tek",        "Tek",        38, 0.80, 2.0, -1.1,
         {0.95, 0.01, 0.02, 2500, 8000, 0.06, 2000, 8, 0.02, 0.03, 0.10, 1.0, 4500, 0.7, 0.0012}},
        // The weak hand's ring finger on the rim: a little softer and darker than the Tek.
        {"ka",         "Ka",         40, 0.70, 2.0, -2.0,
         {0.93, 0.015, 0.026, 2000, 6000, 0.06, 1600, 8, 0.015, 0.03, 0.10, 0.9, 3500, 0.8, 0.0014}},
        // Cupped hand between centre and rim, staying on the head: a sharp, closed pop.
        {"slap",       "Slap",       37, 0.50, 2.0, -1.6,
         {0.60, 0.05, 0.08, 2000, 5000, 0.05, 1200, 45, 0.03, 0.03, 0.25, 0.8, 2500, 0.6, 0.0012}},
        // A rim stroke left to ring: its high modes sing on.
        {"tek-open",   "Open Tek",   46, 1.20, 2.2, -1.1,
         {0.92, 0.02, 0.02, 2500, 8000, 0.15, 4000, 0, 0.025, 0.04, 0.10, 0.9, 4500, 0.8, 0.0012}},
        // Rim strokes whose fingers stay on the head: short and dry; they stop an Open Tek.
        {"tek-closed", "Closed Tek", 42, 0.35, 2.0, -1.1,
         {0.95, 0.01, 0.02, 2500, 7000, 0.05, 2000, 50, 0.01, 0.03, 0.05, 1.1, 4500, 0.8, 0.001}},
        {"ka-closed",  "Closed Ka",  44, 0.35, 2.0, -2.0,
         {0.93, 0.015, 0.026, 2000, 5500, 0.05, 1600, 50, 0.01, 0.03, 0.05, 1.0, 3500, 0.9, 0.0012}},
        // A light ring-finger stroke at the very edge, for rolls.
        {"roll",       "Roll",       43, 0.50, 2.0, -2.5,
         {0.96, 0.01, 0.02, 2500, 7000, 0.05, 2000, 15, 0.01, 0.03, 0.05, 1.0, 4500, 1.0, 0.001}},
        // A finger snapped onto the head: a bright crack with a short ring.
        {"snap",       "Snap",       39, 0.50, 2.0, -1.1,
         {0.80, 0.03, 0.015, 3000, 7000, 0.05, 2000, 20, 0.01, 0.03, 0.05, 1.3, 4500, 0.7, 0.001}},
    };
    // clang-format on
    return strokes;
}

void writeKit(const std::string& dataFolder) {
    const fs::path library = fs::path(dataFolder) / "samples-db";
    const fs::path samples = library / kLibraryPrefix;
    fs::create_directories(samples);
    writeText(library / (std::string(kLibraryPrefix) + "SetupData.xml"), setupFile());
    writeText(library / (std::string(kLibraryPrefix) + "SetupDataKitMap.xml"), kitMapFile());

    for (const auto& stroke : demoStrokes()) {
        const auto takes = recordStroke(stroke);
        // One gain for the whole stroke keeps the layers' levels apart.
        double peak = 0.0;
        for (const auto& take : takes)
            for (const auto& signal : take.channels)
                peak = std::max(peak, peakOf(signal));
        const double gain = std::pow(10.0, stroke.peakDb / 20.0) / peak;
        for (const auto& take : takes)
            for (std::size_t mic = 0; mic < kMicrophones.size(); ++mic)
                writeSample(
                    (samples / fileName(stroke, take.layer, take.take, kMicrophones[mic])).string(),
                    take.channels[mic], gain);
    }
}

} // namespace zo::demo
