/*
 * Stereo float blocks go through libsndfile into a hidden temporary file beside the target. The
 * constructor checks the target and creates the temporary, write interleaves the blocks and tracks
 * the peak, and commit closes the file and renames it onto the target. If anything throws before
 * commit completes, the destructor deletes the temporary and the target stays untouched.
 */
#include "tools/renderer/WavOutput.h"

#include "tools/renderer/EngineHost.h"

#include <boost/filesystem.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zo::cli {
namespace {

constexpr int32_t kChannels = 2;

int32_t bytesPerSample(SampleFormat format) {
    return format == SampleFormat::kPcm24 ? 3 : 4;
}

// What the file would get from a plain open: the usual 0666 less the process's umask. mkstemp
// creates its files private to the user, which a finished render should not be.
mode_t defaultFileMode() {
    // The umask can only be read by setting it, so it is set to 0 and restored at once; a mask of
    // 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

int64_t maxWavFrames(SampleFormat format) {
    // The RIFF and data chunk sizes are 32-bit; keep room for the header chunks.
    constexpr int64_t kRiffLimit = 0xFFFFFFFFLL - 4096;
    // For 24-bit, a frame takes 6 bytes, so (4294967295 - 4096) / 6 gives 715827199 frames; for
    // float, dividing by 8 gives 536870399.
    return kRiffLimit / (kChannels * bytesPerSample(format));
}

WavOutput::WavOutput(const std::string& path, int32_t sampleRate, SampleFormat format)
    : format(format) {
    namespace fs = boost::filesystem;
    if (path.empty()) throw RenderError("the output file name is empty");
    const fs::path absolute = fs::absolute(path).lexically_normal();
    target = absolute.string();
    const std::string cannot = "cannot write " + target + ": ";

    boost::system::error_code ec;
    if (fs::is_directory(absolute, ec)) throw RenderError(cannot + "it is a folder");
    // The rename needs only the folder's permission, so without this check a read-only file would
    // be replaced.
    if (fs::exists(absolute, ec) && ::access(target.c_str(), W_OK) != 0)
        throw RenderError(cannot + std::strerror(errno));
    const fs::path folder = absolute.parent_path();
    if (!fs::is_directory(folder, ec))
        throw RenderError(cannot + "the folder " + folder.string() + " does not exist");

    // The temporary stays in the target's folder, so the final rename does not cross file systems;
    // mkstemp replaces the six X's.
    std::string pattern = (folder / ("." + absolute.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw RenderError(cannot + std::strerror(errno));
    temporary = pattern;
    ::fchmod(fd, defaultFileMode());

    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = kChannels;
    info.format =
        SF_FORMAT_WAV | (format == SampleFormat::kPcm24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT);
    file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (file == nullptr) {
        // The message is read before unlink, because libsndfile keeps it as the last open error.
        const std::string reason = sf_strerror(nullptr);
        ::unlink(temporary.c_str());
        throw RenderError(cannot + reason);
    }
    // Make-up gain may push the mix beyond full scale: clip such samples instead of letting the
    // integer conversion wrap them around.
    if (format == SampleFormat::kPcm24) sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

WavOutput::~WavOutput() {
    if (file != nullptr) sf_close(file);
    if (!committed && !temporary.empty()) ::unlink(temporary.c_str());
}

void WavOutput::write(const float* left, const float* right, int32_t frames) {
    // The buffer is reused across calls and only grows when a larger block arrives.
    interleaved.resize(static_cast<std::size_t>(frames) * kChannels);
    for (int32_t i = 0; i < frames; ++i) {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
        // The peak is taken from the float input, before any clipping, so clipped() can tell that
        // full scale was exceeded.
        peakValue = std::fmax(peakValue, std::fmax(std::fabs(left[i]), std::fabs(right[i])));
    }
    if (sf_writef_float(file, interleaved.data(), frames) != frames)
        throw RenderError("writing " + target + " failed: " + sf_strerror(file));
    frameCount += frames;
}

void WavOutput::commit() {
    // Closing first writes the final header sizes, so only a complete file is renamed.
    const int status = sf_close(file);
    file = nullptr;
    if (status != 0) throw RenderError("writing " + target + " failed: " + sf_error_number(status));
    // If the rename fails, committed stays false and the destructor removes the temporary.
    if (std::rename(temporary.c_str(), target.c_str()) != 0)
        throw RenderError("cannot write " + target + ": " + std::strerror(errno));
    committed = true;
}

std::string WavOutput::formatText() const {
    return format == SampleFormat::kPcm24 ? "24-bit" : "32-bit float";
}

} // namespace zo::cli
