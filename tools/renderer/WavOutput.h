#pragma once

// The stereo WAV file a render writes, through libsndfile. Samples go to a temporary file beside
// the target, which replaces the target only when the render has succeeded; a failed or
// interrupted render leaves no file and keeps an existing one intact. Opening the temporary file
// is also the check that the target can be written at all, so it is done before rendering.

#include "tools/renderer/Options.h"

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zo::cli {

class WavOutput {
public:
    // Throws RenderError when the target cannot be written.
    WavOutput(const std::string& path, int32_t sampleRate, SampleFormat format);
    // Removes the temporary file unless commit succeeded.
    ~WavOutput();
    WavOutput(const WavOutput&) = delete;
    WavOutput& operator=(const WavOutput&) = delete;

    // Appends frames; throws RenderError on a write failure (disk full, ...).
    void write(const float* left, const float* right, int32_t frames);
    // Finishes the file and moves it onto the target path.
    void commit();

    // The target, made absolute, for messages.
    const std::string& absolutePath() const { return target; }
    int64_t frames() const { return frameCount; }
    // Largest absolute sample value written, before any clipping to the PCM range.
    float peak() const { return peakValue; }
    // Samples beyond full scale were cut to it (integer formats only).
    bool clipped() const { return format == SampleFormat::kPcm24 && peakValue > 1.0f; }
    // "24-bit" or "32-bit float".
    std::string formatText() const;

private:
    std::string target;
    std::string temporary;
    SampleFormat format;
    SNDFILE* file = nullptr;
    bool committed = false;
    int64_t frameCount = 0;
    float peakValue = 0.0f;
    std::vector<float> interleaved;
};

// Largest number of stereo frames a WAV file of this format can hold (its sizes are 32-bit).
int64_t maxWavFrames(SampleFormat format);

} // namespace zo::cli
