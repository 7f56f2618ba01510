// The demo kit as the engine sees it: it loads completely through the kit loader, has the
// layout the instrument's playing rules rely on, and sounds like a goblet drum by measurement.

#include "DemoData.h"

#include "library/AudioStreamWav.h"
#include "support/Message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace zo;
using namespace zo::test;

namespace {

// The strokes the rhythms rely on; 42 and 44 must sound so that stopping 46 with them makes sense.
const int kRequiredKeys[] = {kDum, kSlap, kTek, kKa, kMutedDum, kClosedTek, kClosedKa, kOpenTek};

// Lists every key from 0 up to kKeyCount - 1 for which the library returns a part, in ascending
// order.
std::vector<int> mappedKeys(DemoLibrary& library) {
    std::vector<int> keys;
    for (int key = 0; key < int(kKeyCount); ++key)
        if (library.partOf(key)) keys.push_back(key);
    return keys;
}

enum class Mic { Close, RoomLeft, RoomRight };

// The take's channel for the microphone: the close pair is numbered 0 (the first of the pair
// stands for both), the room pair 1.
const Channel& channelOf(const Sample& sample, Mic mic) {
    // Returns the first channel that matches; a channel numbered 1 counts as left when its pan is
    // below 0.5 and as right otherwise, so a pan of exactly 0.5 reads as right.
    for (const auto& channel : sample.channels) {
        const bool match = mic == Mic::Close ? channel->channelNumber == 0
                                             : channel->channelNumber == 1 &&
                                                   (channel->pan < 0.5f) == (mic == Mic::RoomLeft);
        if (match) return *channel;
    }
    // Throwing instead of returning a default makes a take without the wanted microphone fail the
    // calling test.
    throw std::runtime_error("no such channel in " + sample.name);
}

// Measures over the takes of one layer of the stroke on `key`, close channel.
struct LayerSound {
    double peak = 0.0;     // loudest take
    double centroid = 0.0; // mean over takes, Hz
    double decay = 0.0;    // mean over takes, s to fall by 40 dB
};

LayerSound measure(DemoLibrary& library, int key, std::size_t layer) {
    const auto part = library.partOf(key);
    // A key without a part throws here, and layers.at throws std::out_of_range for a layer index
    // past the last one.
    if (!part) throw std::runtime_error("key " + std::to_string(key) + " plays nothing");
    LayerSound sound;
    const auto& samples = part->layers.at(layer)->samples;
    for (const auto& sample : samples) {
        const auto x = readSamples(pathOf(channelOf(*sample, Mic::Close)));
        sound.peak = std::max(sound.peak, peakOf(x));
        // Centroid and decay are averaged by adding each take's value divided by the take count,
        // so decays of 0.3, 0.4 and 0.5 s give 0.4 s; peak keeps the maximum instead.
        sound.centroid += centroid(x) / double(samples.size());
        sound.decay += decayTime(x, 40.0) / double(samples.size());
    }
    return sound;
}

LayerSound loudest(DemoLibrary& library, int key) {
    // Measures the layer with the highest index, which these tests treat as the loudest.
    return measure(library, key, library.partOf(key)->layers.size() - 1);
}

} // namespace

TEST(DemoKitTest, LoadsCompletelyThroughTheKitLoader) {
    MessageRecorder messages;
    DemoLibrary library;
    DataLoad& loader = library.dataLoad();
    ASSERT_TRUE(library.model().kitData->hasKit(kDemoKit));

    // The engine's side of the key-swap handshake, as the audio thread answers it per block.
    KeySwap& swap = loader.getKeySwap();
    std::atomic<bool> stopAudio{false};
    // The loader's worker runs on its own thread while the main thread requests the kit and waits.
    boost::thread worker([&] { loader.run(); });
    std::thread audio([&] {
        while (!stopAudio) {
            swap.tryAnswer([](int32_t) {});
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });

    loader.requestKit(kDemoKit);
    // Polls once a millisecond for at most 120000 rounds, roughly two minutes, before giving up.
    for (int i = 0; i < 120000 && !loader.isIdle(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Idleness is recorded before stopping, and the ASSERT on it waits until both threads are
    // joined, because returning early from the test with a joinable std::thread would call
    // std::terminate.
    const bool idle = loader.isIdle();
    loader.stop(true);
    swap.release();
    worker.join();
    // The audio thread stops only after the worker has joined, so the handshake is still being
    // answered while the loader shuts down.
    stopAudio = true;
    audio.join();

    ASSERT_TRUE(idle);
    // Any message recorded during the load counts as a failure.
    EXPECT_THAT(messages.take(), ::testing::IsEmpty());
    ChannelList channels;
    // One list gathers the channels the model reports for every mapped key; each must have a
    // stream with at least one frame.
    for (const int key : mappedKeys(library))
        library.model().getChannels(kDemoKit, key, channels);
    ASSERT_FALSE(channels.empty());
    for (const auto& channel : channels) {
        ASSERT_NE(channel->stream, nullptr) << channel->fileName;
        EXPECT_GT(channel->stream->frameCount(), 0) << channel->fileName;
    }
    EXPECT_GT(loader.loader().getMemoryBytes(), 0);
}

TEST(DemoKitTest, EveryStrokeHasFourLayersOfThreeTakesWithACloseAndARoomPair) {
    DemoLibrary library;
    for (const int key : kRequiredKeys)
        EXPECT_NE(library.partOf(key), nullptr) << "key " << key;

    for (const int key : mappedKeys(library)) {
        SCOPED_TRACE("key " + std::to_string(key));
        std::vector<int32_t> types;
        library.model().getType(kDemoKit, key, types);
        ASSERT_FALSE(types.empty());
        EXPECT_NE(types.front(), 0); // type 0 silences a key

        const auto part = library.partOf(key);
        // The ranges cover 1..127 in order, one layer each.
        const auto& ranges = part->velocityGroup->velocities;
        // Exactly four ranges, contiguous from 1: with ranges 1-31, 32-63, 64-95 and 96-127, next
        // goes 32, 64, 96 and ends at 128.
        ASSERT_EQ(ranges.size(), 4u);
        int next = 1;
        for (const auto& range : ranges) {
            EXPECT_EQ(range->start, next);
            EXPECT_GE(range->end, range->start);
            next = range->end + 1;
        }
        EXPECT_EQ(next, 128);
        ASSERT_EQ(part->layers.size(), ranges.size());

        for (const auto& layer : part->layers) {
            // Three takes per layer and four files per take: two channels numbered 0 for the close
            // pair and two numbered 1 for the room pair.
            ASSERT_EQ(layer->samples.size(), 3u) << layer->name;
            for (const auto& sample : layer->samples) {
                ASSERT_EQ(sample->channels.size(), 4u) << sample->name;
                // Per channel number: how many lie left and right of the centre, and the sum
                // of their pans, which is 1 for a pair panned symmetrically.
                int left[2] = {}, right[2] = {};
                float panSum[2] = {};
                for (const auto& channel : sample->channels) {
                    const int number = channel->channelNumber;
                    // Any number other than 0 or 1 would index past the two-element tallies, so
                    // this ASSERT stops the test before the increments below.
                    ASSERT_TRUE(number == 0 || number == 1) << channel->fileName;
                    // A pan of exactly 0.5 counts on neither side, so a centred channel fails the
                    // one-left, one-right check.
                    left[number] += channel->pan < 0.5f;
                    right[number] += channel->pan > 0.5f;
                    panSum[number] += channel->pan;
                }
                for (const int number : {0, 1}) {
                    EXPECT_EQ(left[number], 1) << "channel number " << number;
                    EXPECT_EQ(right[number], 1) << "channel number " << number;
                    // Pans of 0.3 and 0.7 sum to 1 and pass; 0.3 and 0.6 do not, because a
                    // symmetric pair mirrors about 0.5.
                    EXPECT_FLOAT_EQ(panSum[number], 1.0f) << "channel number " << number;
                }
            }
        }
    }
}

TEST(DemoSoundTest, EveryFileIsCleanMonoAndBelowMinusOneDecibel) {
    DemoLibrary library;
    // 10^(-1/20) is about 0.891, the linear amplitude of -1 dB full scale.
    const double limit = 0.891; // -1 dBFS
    const auto& channels = library.model().kitData->channels;
    ASSERT_FALSE(channels.empty());
    for (const auto& [name, channel] : channels) {
        SCOPED_TRACE(name);
        const std::string path = pathOf(*channel);
        {
            // The header is read in its own scope, so the file object is gone before the samples
            // are read from the same path.
            const CFile file = openWavFile(path);
            const WavHeader header = readWavHeader(file.get(), path);
            EXPECT_EQ(header.channels, 1);
            EXPECT_EQ(header.bitsPerSample, 24);
            EXPECT_EQ(header.sampleRate, 44100u);
        }
        const auto x = readSamples(path);
        ASSERT_GT(x.size(), 1000u);
        const double peak = peakOf(x);
        EXPECT_GT(peak, 0.01);
        EXPECT_LE(peak, limit);
        double mean = 0.0;
        for (const double v : x)
            mean += v / double(x.size());
        // The mean must be under a ten-thousandth of the peak: a file peaking at 0.5 may carry an
        // offset of at most 0.00005.
        EXPECT_LT(std::abs(mean), 1e-4 * peak) << "DC";
        // No click: the file starts from silence at its onset and fades out to silence.
        EXPECT_LE(std::abs(x.front()), 0.05 * peak);
        EXPECT_LE(std::abs(x.back()), 1e-3 * peak);
        const double seconds = double(x.size()) / kRate;
        // Close takes must be short and start almost at once; room takes, numbered 1, may run to
        // 2.6 s.
        if (channel->channelNumber == 0) {
            EXPECT_LE(seconds, 1.6);
            std::size_t onset = 0;
            // Stops at the first sample reaching a tenth of the peak; such a sample always exists,
            // since the peak itself is one.
            while (std::abs(x[onset]) < 0.1 * peak)
                ++onset;
            EXPECT_LT(double(onset) / kRate, 0.005) << "silence before the onset";
        } else {
            EXPECT_LE(seconds, 2.6);
        }
    }
}

TEST(DemoSoundTest, RoomChannelsOutlastTheCloseChannelAndDifferFromEachOther) {
    DemoLibrary library;
    for (const int key : mappedKeys(library))
        for (const auto& layer : library.partOf(key)->layers)
            for (const auto& sample : layer->samples) {
                SCOPED_TRACE(sample->name);
                const auto close = readSamples(pathOf(channelOf(*sample, Mic::Close)));
                const auto left = readSamples(pathOf(channelOf(*sample, Mic::RoomLeft)));
                const auto right = readSamples(pathOf(channelOf(*sample, Mic::RoomRight)));
                // Both room channels must be longer than the close one, and their left-right
                // correlation must stay below 0.5 in magnitude.
                EXPECT_GT(left.size(), close.size());
                EXPECT_GT(right.size(), close.size());
                EXPECT_LT(std::abs(correlation(left, right)), 0.5);
            }
}

TEST(DemoSoundTest, DumIsLowAndTekIsBright) {
    DemoLibrary library;
    const LayerSound dum = loudest(library, kDum);
    const LayerSound tek = loudest(library, kTek);
    // The Dum's centroid must be under a third of the Tek's: with a Tek centroid of 3000 Hz, the
    // Dum must stay below 1000 Hz.
    EXPECT_LT(dum.centroid, tek.centroid / 3.0);

    for (const auto& sample : library.partOf(kDum)->layers.back()->samples) {
        const auto x = readSamples(pathOf(channelOf(*sample, Mic::Close)));
        // The strongest frequency is sought only between 30 and 400 Hz and must land between 70
        // and 140 Hz for every take of the loudest Dum layer.
        const double fundamental = strongestFrequency(x, 30.0, 400.0);
        EXPECT_GE(fundamental, 70.0) << sample->name;
        EXPECT_LE(fundamental, 140.0) << sample->name;
    }
}

TEST(DemoSoundTest, LouderLayersAreLouderAndBrighter) {
    DemoLibrary library;
    for (const int key : mappedKeys(library)) {
        SCOPED_TRACE("key " + std::to_string(key));
        const LayerSound soft = measure(library, key, 0);
        const LayerSound loud = loudest(library, key);
        // The loudest layer's peak must exceed twice the softest layer's, about 6 dB, and its
        // centroid must be more than 20 % higher.
        EXPECT_GT(loud.peak, 2.0 * soft.peak);
        EXPECT_GT(loud.centroid, soft.centroid * 1.2);
    }
}

// Pairs of strokes whose difference makes the instrument: (a, b, what a has less of than b).
TEST(DemoSoundTest, StrokesDifferAsPlayersExpect) {
    DemoLibrary library;
    enum class Less { Brightness, Level, Ring };
    struct Case {
        int a, b;
        Less less;
        const char* why;
    };
    const Case cases[] = {
        {kKa, kTek, Less::Brightness, "Ka is darker than Tek"},
        {kKa, kTek, Less::Level, "Ka is softer than Tek"},
        {kTek, kOpenTek, Less::Ring, "the open Tek rings longer"},
        {kClosedTek, kTek, Less::Ring, "a closed Tek is short"},
        {kClosedKa, kTek, Less::Ring, "a closed Ka is short"},
        {kSlap, kTek, Less::Ring, "the Slap is damped"},
        {kMutedDum, kDum, Less::Ring, "the muted Dum is short"},
        {kTek, kDum, Less::Ring, "the Dum rings longest"},
    };
    for (const auto& c : cases) {
        const LayerSound a = loudest(library, c.a), b = loudest(library, c.b);
        switch (c.less) {
        case Less::Brightness:
            EXPECT_LT(a.centroid, b.centroid) << c.why;
            break;
        case Less::Level:
            EXPECT_LT(a.peak, b.peak) << c.why;
            break;
        case Less::Ring:
            // Ring needs a margin as well as an order: b must decay more than 1.5 times as long as
            // a, so 0.2 s against 0.31 s passes and 0.2 s against 0.29 s fails.
            EXPECT_LT(a.decay * 1.5, b.decay) << c.why;
            break;
        }
    }
}
