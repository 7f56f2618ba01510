#pragma once

// A stream of recorded samples in memory: one buffer per channel file, all at one sample rate
// and one frame count. IAudioStream is what the kit model and the voices hold; AudioStream<T>
// owns the channel buffers of samples of type T; a derived class fills them (see
// AudioStreamWav). The kit loader creates and loads a stream on its own threads; afterwards the
// audio thread only reads it. Every function but the constructors and the loading may be called on
// any thread once the stream is loaded; none of them waits or allocates.

#include "library/Int24.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zo {

class IAudioStream {
public:
    // Loader threads. Throws std::runtime_error when channelCount differs from the number of
    // names.
    IAudioStream(std::vector<std::string> fileNames, float sampleRate, std::int32_t channelCount)
        : names(std::move(fileNames)), rate(sampleRate), channels(channelCount) {
        if (channels < 0 || std::size_t(channels) != names.size())
            throw std::runtime_error(std::string("IAudioStream::") +
                                     "zo::IAudioStream::IAudioStream" +
                                     " Channel Count and Filenames.size() are not equal!");
    }
    virtual ~IAudioStream() = default;
    IAudioStream(const IAudioStream&) = delete;
    IAudioStream& operator=(const IAudioStream&) = delete;

    // Any thread, like every function below. Frames per channel; 0 until loaded.
    std::int32_t frameCount() const { return frames; }
    std::int32_t channelCount() const { return channels; }
    // One full path per channel.
    const std::vector<std::string>& fileNames() const { return names; }
    // Bytes held by all channel buffers.
    virtual std::int64_t byteSize() const = 0;
    // The buffer of channel min(index, channelCount() - 1) (negative indices give channel 0);
    // null until loaded and for a stream without channels.
    virtual std::uint8_t* channelData(std::int32_t index) = 0;
    virtual const std::uint8_t* channelData(std::int32_t index) const = 0;

    // The rate the samples have once loaded: the engine's rate when the stream was made.
    float sampleRate() const { return rate; }

protected:
    std::vector<std::string> names;
    float rate;
    std::int32_t frames = 0;
    std::int32_t channels;
};

template <typename T>
class AudioStream : public IAudioStream {
public:
    // Loader threads, like the loading of the derived class.
    AudioStream(std::vector<std::string> fileNames, float sampleRate, std::int32_t channelCount)
        : IAudioStream(std::move(fileNames), sampleRate, channelCount), buffers(names.size()) {}

    std::int64_t byteSize() const override {
        return std::int64_t(channels) * frames * std::int64_t(sizeof(T));
    }
    std::uint8_t* channelData(std::int32_t index) override { return buffer(index); }
    const std::uint8_t* channelData(std::int32_t index) const override { return buffer(index); }

protected:
    std::uint8_t* buffer(std::int32_t index) const {
        if (buffers.empty()) return nullptr;
        const auto i = std::clamp<std::int32_t>(index, 0, channels - 1);
        return buffers[std::size_t(i)].get();
    }

    // Loader threads: replaces channel i's buffer by a new one of the given number of frames.
    std::uint8_t* allocate(std::size_t i, std::size_t frameCapacity) {
        buffers[i].reset(new std::uint8_t[frameCapacity * sizeof(T)]);
        return buffers[i].get();
    }

    std::vector<std::unique_ptr<std::uint8_t[]>> buffers; // one per channel, empty until loaded
};

using AudioStreamInt24 = AudioStream<Int24>;

} // namespace zo
