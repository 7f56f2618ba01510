// fuzz-seeds DATA_FOLDER OUT_FOLDER
//
// Writes fuzzing seeds made from a generated demo library, one folder per target below
// OUT_FOLDER: the rhythm files as they are; a few sample files cut down to their first frames
// (kept small so that mutations stay cheap), scrambled again for the name the WAV target reads
// them under, once at their own rate and once at 44100 Hz for the rate conversion; and the setup
// pair cut down to a few keys, joined the way the setup target expects it. The committed corpus
// under fuzz/corpus holds the hand-made edge cases; these add realistic files without storing
// megabytes in the repository.

#include "library/AudioStreamWav.h"
#include "library/DataLoad.h"
#include "library/WavWrite.h"
#include "support/FileCopy.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zo;

constexpr std::int64_t kSeedFrames = 256;
constexpr std::size_t kSampleSeeds = 4;
constexpr std::size_t kTakesPerLayer = 2;

void writeAll(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<fs::path> filesIn(const fs::path& folder, const std::string& extension) {
    std::vector<fs::path> files;
    if (!fs::is_directory(folder)) return files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == extension)
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

int rhythmSeeds(const fs::path& data, const fs::path& out) {
    int written = 0;
    for (const auto& folder : {data / "midi-files", data / "midi-files" / "_as-tracks"})
        for (const auto& file : filesIn(folder, ".mid")) {
            copyFile(file.string(), (out / ("demo-" + file.filename().string())).string());
            ++written;
        }
    return written;
}

// Sample files are descrambled through the reader at their own rate, then written again under
// the target's file name, which the scrambling key depends on.
int sampleSeeds(const fs::path& data, const fs::path& out) {
    const fs::path staging = out / ".staging";
    fs::create_directories(staging);
    const fs::path staged = staging / "sample.wav";
    int written = 0;
    const auto files = filesIn(data / "samples-db" / "Demo", ".wav");
    const std::size_t step = std::max<std::size_t>(1, files.size() / kSampleSeeds);
    for (std::size_t i = 0; i < files.size() && i / step < kSampleSeeds; i += step) {
        const std::string path = files[i].string();
        const CFile file = openWavFile(path);
        const std::uint32_t rate = readWavHeader(file.get(), path).sampleRate;
        ScratchBuffer scratch;
        AudioStreamWav stream(path, float(rate));
        stream.load(scratch);
        const std::int64_t frames = std::min<std::int64_t>(stream.frameCount(), kSeedFrames);
        for (const std::uint32_t seedRate : {rate, 44100u}) {
            writeWavInt24(staged.string(), {stream.channelData(0)}, frames, seedRate);
            fs::rename(staged, out / ("demo-" + std::to_string(seedRate) + "-" +
                                      files[i].filename().string()));
            ++written;
        }
    }
    fs::remove_all(staging);
    return written;
}

std::string escaped(const std::string& text) {
    std::string e;
    for (const char c : text)
        e += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return e;
}

std::string element(const std::string& tag, const std::string& text) {
    return "<" + tag + ">" + escaped(text) + "</" + tag + ">";
}

// The demo pair cut down to the first two keys of its first kit, two takes per layer and
// everything they reach, written back in the order the reader needs: a realistic pair of a few
// kilobytes, which the fuzzer mutates many times faster than the whole library description.
std::string smallDemoPair(const fs::path& setupFile, const fs::path& kitMapFile) {
    SampleRate rate;
    LoaderSetupData demo({setupFile.string()}, {kitMapFile.string()}, {"demo"}, &rate);
    const auto& kits = demo.kitData->kits;
    if (kits.empty()) return {};
    const std::string kitName = kits.begin()->first;
    const auto map = demo.mapData->getMap(kitName);
    if (!map) return {};

    std::vector<int> keys;
    std::set<std::string> groups, samples, layers, parts;
    for (std::size_t k = 0; k < map->keys.size() && keys.size() < 2; ++k) {
        if (!map->keys[k]) continue;
        keys.push_back(int(k));
        for (const auto& keyPart : map->keys[k]->parts) {
            parts.insert(keyPart->name);
            groups.insert(keyPart->part->velocityGroup->name);
            for (const auto& layer : keyPart->part->layers) {
                layers.insert(layer->name);
                for (std::size_t t = 0; t < layer->samples.size() && t < kTakesPerLayer; ++t)
                    samples.insert(layer->samples[t]->name);
            }
        }
    }

    std::string setup = "<?xml version=\"1.0\"?>\n<SetupData>\n";
    for (const auto& name : groups) {
        setup += "<VelocityGroup>" + element("Name", name);
        for (const auto& v : demo.kitData->velocityGroups.at(name)->velocities)
            setup += "<Velocity>" + element("start", std::to_string(v->start)) +
                     element("end", std::to_string(v->end)) + "</Velocity>";
        setup += "</VelocityGroup>\n";
    }
    for (const auto& name : samples) {
        setup += "<Sample>" + element("Name", name);
        for (const auto& c : demo.kitData->samples.at(name)->channels)
            setup += "<Channel>" + element("Filename", c->fileName) + element("Name", c->name) +
                     element("ChannelNumber", std::to_string(c->channelNumber)) +
                     element("Pan", std::to_string(c->pan)) + "</Channel>";
        setup += "</Sample>\n";
    }
    for (const auto& name : layers) {
        setup += "<Layer>" + element("Name", name);
        const auto& takes = demo.kitData->layers.at(name)->samples;
        for (std::size_t t = 0; t < takes.size() && t < kTakesPerLayer; ++t)
            setup += element("Sample", takes[t]->name);
        setup += "</Layer>\n";
    }
    for (const auto& name : parts) {
        const auto& part = demo.kitData->parts.at(name);
        setup += "<Part>" + element("VelocityGroup", part->velocityGroup->name) +
                 element("Showname", part->showname) + element("Name", name);
        for (const auto& layer : part->layers)
            setup += element("Layer", layer->name);
        setup += "</Part>\n";
    }
    std::string kit =
        "<Kit>" + element("Showname", kits.begin()->second->showname) + element("Name", kitName);
    for (const auto& instrument : kits.begin()->second->instruments) {
        std::string bound;
        for (const auto& part : instrument->parts)
            if (parts.count(part->name)) bound += element("Part", part->name);
        if (bound.empty()) continue;
        setup += "<Instrument>" + element("Showname", instrument->showname) +
                 element("Name", instrument->name) +
                 element("Type", std::to_string(instrument->type)) + bound + "</Instrument>\n";
        kit += element("Instrument", instrument->name);
    }
    std::string kitMap = "<?xml version=\"1.0\"?>\n<SetupDataKitMap>\n" + kit + "</Kit>\n<Map>" +
                         element("KitName", kitName);
    for (const int key : keys) {
        kitMap += "<Key>" + element("Number", std::to_string(key));
        for (const auto& keyPart : map->keys[std::size_t(key)]->parts)
            kitMap += "<Part>" + element("VelEnd", std::to_string(keyPart->velEnd)) +
                      element("VelStart", std::to_string(keyPart->velStart)) +
                      element("Name", keyPart->name) + "</Part>";
        kitMap += "</Key>";
    }
    return setup + "</SetupData>\n" + std::string(1, '\0') + kitMap +
           "</Map>\n</SetupDataKitMap>\n";
}

int setupSeeds(const fs::path& data, const fs::path& out) {
    const fs::path library = data / "samples-db";
    const fs::path setup = library / "DemoSetupData.xml";
    const fs::path kitMap = library / "DemoSetupDataKitMap.xml";
    if (!fs::exists(setup) || !fs::exists(kitMap)) return 0;
    const std::string pair = smallDemoPair(setup, kitMap);
    if (pair.empty()) return 0;
    writeAll(out / "demo-first-keys", pair);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: fuzz-seeds DATA_FOLDER OUT_FOLDER\n";
        return 2;
    }
    const fs::path data = argv[1];
    const fs::path out = argv[2];
    try {
        struct Target {
            const char* corpus;
            int (*write)(const fs::path&, const fs::path&);
        };
        for (const Target& t : {Target{"midi_file", rhythmSeeds}, Target{"wav_file", sampleSeeds},
                                Target{"setup_xml", setupSeeds}}) {
            fs::create_directories(out / t.corpus);
            std::cout << "fuzz-seeds: " << t.write(data, out / t.corpus) << " " << t.corpus
                      << " seeds from " << data.string() << "\n";
        }
    } catch (const std::exception& e) {
        std::cerr << "fuzz-seeds: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
