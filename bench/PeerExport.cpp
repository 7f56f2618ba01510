// tombelo-peer-export: prepares the side-by-side render against DrumGizmo.
//
//   tombelo-peer-export DATA-FOLDER OUT-FOLDER [SECONDS]
//
// writes into OUT-FOLDER
//   kit/drumkit.xml, kit/midimap.xml, kit/instruments/*.xml, kit/samples/*.wav
//       the kit "kit-tombelo" of DATA-FOLDER as a DrumGizmo kit: one instrument per stroke, one
//       power level per velocity layer (its range's loudest velocity / 127) holding the layer's
//       takes, one kit channel per microphone; the samples are the library's own 24-bit data,
//       descrambled and otherwise untouched, at their own rate;
//   dense.mid
//       SECONDS (default 60) of about 20 hits per second at 120 BPM, cycling through every
//       stroke and every velocity 1-127 in a fixed pseudo-random order.
//
// Both programs then read the same sample bytes and the same notes.

#include "Smf.h"
#include "library/AudioStreamWav.h"
#include "library/CFile.h"
#include "library/KitData.h"
#include "library/LibraryFiles.h"
#include "library/SetupDataParseXml.h"
#include "library/WavWrite.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kKitName = "kit-tombelo";
constexpr std::uint16_t kDivision = 480;
constexpr double kTempo = 120.0;
constexpr std::uint32_t kTicksPerHit = 48; // 10 hits per beat at 120 BPM: 20 per second

// Replaces the four characters that would break element text or a double-quoted attribute, one
// byte at a time, so "a<b" becomes "a&lt;b"; apostrophes pass unchanged because every attribute
// written here uses double quotes.
std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Instrument names become file names: keep them plain.
std::string plainName(const std::string& text) {
    std::string out;
    for (char c : text)
        out += (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-') ? c : '_';
    return out;
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing before the check makes a failure while flushing the last bytes reach the check too;
    // an existing file is truncated first.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The library file's samples, descrambled, at the file's own rate.
void exportSample(const std::string& source, const fs::path& target) {
    std::uint32_t fileRate = 0;
    {
        zo::CFile file = zo::openWavFile(source);
        fileRate = zo::readWavHeader(file.get(), source).sampleRate;
    }
    zo::ScratchBuffer scratch;
    // Passing the file's own rate as the stream's rate leaves the samples unconverted.
    zo::AudioStreamWav stream(source, static_cast<float>(fileRate));
    stream.load(scratch);
    // Only channel 0 is written, as a one-channel file, which is why each audiofile entry names
    // filechannel 1.
    zo::writeWavInt24(target.string(), {stream.channelData(0)}, stream.frameCount(), fileRate,
                      zo::WavScramble::No);
}

// One exported instrument: the MIDI key that triggers it and its name, as writeDenseMidi needs
// them.
struct Stroke {
    int key;
    std::string instrument;
};

// Writes one instrument file per key that has a part, while building drumkit.xml's instrument list
// and the midimap in step; throws when the kit is missing or yields no stroke.
std::vector<Stroke> exportKit(const std::string& dataFolder, const fs::path& kitFolder) {
    const zo::LibraryFiles files = zo::findLibraryFiles(dataFolder);
    zo::SetupData setup;
    zo::SetupDataParseXml(files.setupFiles, files.kitMapFiles, files.sampleFolders, setup).parse();
    const auto map = setup.mapData->getMap(kKitName);
    if (!map) throw std::runtime_error(std::string("no kit ") + kKitName + " in " + dataFolder);

    fs::create_directories(kitFolder / "instruments");
    fs::create_directories(kitFolder / "samples");
    std::vector<Stroke> strokes;
    // channelNames gathers every microphone of the whole kit for drumkit.xml; exported keeps each
    // sample file name so a file shared by several samples is copied once.
    std::set<std::string> channelNames;
    std::set<std::string> exported;
    std::string instrumentsXml;
    std::string midimapXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<midimap>\n";

    for (std::size_t key = 0; key < map->keys.size(); ++key) {
        const auto& slot = map->keys[key];
        // The key index is the MIDI note; keys without a slot or part are skipped and get no map
        // entry.
        if (!slot || slot->parts.empty()) continue;
        const zo::Part& part = *slot->parts.front()->part; // the part the engine plays
        // Kick on key 36 becomes "Kick_36", which is both the instrument name and its file name.
        const std::string name = plainName(part.showname.empty() ? part.name : part.showname) +
                                 "_" + std::to_string(key);
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<instrument version=\"2.0\" "
                          "name=\"" +
                          xmlEscaped(name) + "\">\n  <samples>\n";
        std::set<std::string> instrumentChannels;
        const auto& velocities = part.velocityGroup->velocities;
        // Layers and velocity ranges are paired by index; whichever list is longer loses its extra
        // entries.
        for (std::size_t l = 0; l < part.layers.size() && l < velocities.size(); ++l) {
            // A layer whose range ends at 64 gets power 64 / 127, written as 0.503937.
            const double power = velocities[l]->end / 127.0;
            for (std::size_t t = 0; t < part.layers[l]->samples.size(); ++t) {
                const zo::Sample& sample = *part.layers[l]->samples[t];
                char powerText[32];
                std::snprintf(powerText, sizeof powerText, "%.6f", power);
                xml += "    <sample name=\"" + xmlEscaped(sample.name) + "\" power=\"" + powerText +
                       "\">\n";
                for (const auto& channel : sample.channels) {
                    // insert reports true only the first time a file name is seen, so only then is
                    // the sample copied.
                    if (exported.insert(channel->fileName).second)
                        exportSample(channel->folder + "/" + channel->fileName,
                                     kitFolder / "samples" / channel->fileName);
                    channelNames.insert(channel->name);
                    instrumentChannels.insert(channel->name);
                    xml += "      <audiofile channel=\"" + xmlEscaped(channel->name) +
                           "\" file=\"../samples/" + xmlEscaped(channel->fileName) +
                           "\" filechannel=\"1\"/>\n";
                }
                xml += "    </sample>\n";
            }
        }
        xml += "  </samples>\n</instrument>\n";
        writeText(kitFolder / "instruments" / (name + ".xml"), xml);

        instrumentsXml += "    <instrument name=\"" + xmlEscaped(name) + "\" file=\"instruments/" +
                          xmlEscaped(name) + ".xml\">\n";
        // Each microphone the instrument uses maps to the kit channel of the same name; the set
        // keeps them sorted and unique.
        for (const auto& channel : instrumentChannels)
            instrumentsXml += "      <channelmap in=\"" + xmlEscaped(channel) + "\" out=\"" +
                              xmlEscaped(channel) + "\"/>\n";
        instrumentsXml += "    </instrument>\n";
        midimapXml +=
            "  <map note=\"" + std::to_string(key) + "\" instr=\"" + xmlEscaped(name) + "\"/>\n";
        // Strokes come out in key order, the order writeDenseMidi draws from.
        strokes.push_back({static_cast<int>(key), name});
    }
    if (strokes.empty()) throw std::runtime_error(std::string("the kit ") + kKitName + " is empty");

    std::string kitXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<drumkit name=\"tombelo\" "
                         "version=\"2.0\" samplerate=\"44100\">\n  <channels>\n";
    for (const auto& channel : channelNames)
        kitXml += "    <channel name=\"" + xmlEscaped(channel) + "\"/>\n";
    kitXml +=
        "  </channels>\n  <instruments>\n" + instrumentsXml + "  </instruments>\n</drumkit>\n";
    writeText(kitFolder / "drumkit.xml", kitXml);
    writeText(kitFolder / "midimap.xml", midimapXml + "</midimap>\n");
    return strokes;
}

// A fixed xorshift sequence: the same file on every machine.
class Sequence {
public:
    // The 32-bit xorshift with shifts 13, 17 and 5; a nonzero state never becomes zero, so the
    // sequence never sticks.
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }

private:
    // The fixed seed yields the same series on every run.
    std::uint32_t state = 2463534242u;
};

void writeDenseMidi(const std::vector<Stroke>& strokes, double seconds, const fs::path& path) {
    zo::demo::SmfTrack tempoTrack;
    tempoTrack.trackName("tempo");
    tempoTrack.timeSignature(4, 4);
    tempoTrack.tempo(kTempo);
    zo::demo::SmfTrack notes;
    notes.trackName("dense");
    const auto hits =
        static_cast<std::uint32_t>(seconds * kTempo / 60.0 * kDivision / kTicksPerHit);
    Sequence random;
    std::uint32_t velocity = 0;
    for (std::uint32_t i = 0; i < hits; ++i) {
        const std::uint32_t tick = i * kTicksPerHit;
        // Every stroke equally often, in a shuffled order; velocities walk 1..127 with a stride
        // prime to 127, so every velocity comes up.
        const Stroke& stroke = strokes[random.next() % strokes.size()];
        // Starting from 0, the first velocities are 38, 75, 112 and 22; 127 hits in a row give
        // each of 1 to 127 once.
        velocity = (velocity + 37) % 127;
        const auto key = static_cast<std::uint8_t>(stroke.key);
        // 0x99 is a note on and 0x89 a note off on MIDI channel 10; the off comes 24 ticks later,
        // before the next hit.
        notes.channelMessage(tick, 0x99, key, static_cast<std::uint8_t>(velocity + 1));
        notes.channelMessage(tick + kTicksPerHit / 2, 0x89, key, 0);
    }
    // The end tick is one hit past the last start, so the last note off falls inside both tracks.
    const std::uint32_t end = hits * kTicksPerHit;
    const auto bytes = zo::demo::smfFile(kDivision, {tempoTrack.chunk(end), notes.chunk(end)});
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

} // namespace

int main(int argc, char** argv) {
    // Exit codes: 2 for wrong usage, 1 for any exception below, 0 on success.
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s DATA-FOLDER OUT-FOLDER [SECONDS]\n", argv[0]);
        return 2;
    }
    try {
        const fs::path out = argv[2];
        const double seconds = argc == 4 ? std::stod(argv[3]) : 60.0;
        // Written as a negated test so a NaN length, for which every comparison is false, is
        // rejected too; a non-numeric argument already throws from stod.
        if (!(seconds > 0.0 && seconds <= 3600.0)) throw std::runtime_error("bad length");
        // Only the kit subfolder is cleared, so a stale kit never mixes with the new one;
        // dense.mid is overwritten by truncation.
        fs::remove_all(out / "kit");
        fs::create_directories(out);
        const auto strokes = exportKit(argv[1], out / "kit");
        writeDenseMidi(strokes, seconds, out / "dense.mid");
        std::printf("%zu instruments, %s\n", strokes.size(), (out / "dense.mid").c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tombelo-peer-export: %s\n", e.what());
        return 1;
    }
    return 0;
}
