#pragma once

// What the demo-library tests share: where the build wrote the demo data folder, the library
// model read from it through the project's own reader, the sample files read back through the
// project's own WAV reader, and a little spectral analysis.

#include "library/AudioStreamWav.h"
#include "library/DataLoad.h"
#include "library/Int24.h"
#include "library/LibraryFiles.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zo::test {

inline const std::string kDemoDataDir = TOMBELO_DEMO_DATA_DIR;
inline const std::string kDemoKit = "kit-tombelo";
inline constexpr double kRate = 44100.0;
// The keys of the demo kit's strokes.
inline constexpr int kDum = 36, kSlap = 37, kTek = 38, kKa = 40, kMutedDum = 41;
inline constexpr int kClosedTek = 42, kClosedKa = 44, kOpenTek = 46;

// The demo library as the engine reads it: setup files found in the data folder and parsed
// into the kit model (nothing is loaded until a kit is requested).
class DemoLibrary {
public:
    DemoLibrary() {
        rate.set(float(kRate));
        const LibraryFiles files = findLibraryFiles(kDemoDataDir);
        loader = std::make_shared<DataLoad>(files.setupFiles, files.kitMapFiles,
                                            files.sampleFolders, &rate);
    }

    DataLoad& dataLoad() { return *loader; }
    SetupData& model() { return loader->setupData(); }
    std::shared_ptr<Map> kitMap() { return model().mapData->getMap(kDemoKit); }

    // The part a note on the key plays in the demo kit, or null.
    std::shared_ptr<Part> partOf(int key) {
        const auto map = kitMap();
        if (!map || key < 0 || key >= int(kKeyCount)) return nullptr;
        const auto& slot = map->keys[std::size_t(key)];
        return slot && !slot->parts.empty() ? slot->parts.front()->part : nullptr;
    }

private:
    SampleRate rate;
    std::shared_ptr<DataLoad> loader;
};

inline std::string pathOf(const Channel& channel) {
    return channel.folder + "/" + channel.fileName;
}

// The samples of a library file, descrambled, as fractions of full scale.
inline std::vector<double> readSamples(const std::string& path) {
    ScratchBuffer scratch;
    AudioStreamWav stream(path, float(kRate));
    stream.load(scratch);
    std::vector<double> samples(std::size_t(stream.frameCount()));
    const std::uint8_t* data = stream.channelData(0);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = double(readInt24(data + i * kInt24Bytes)) / double(kInt24Max);
    return samples;
}

// Magnitude spectrum of the first frames of x (zero-padded to a power of two of at least
// `size`); bin i is i * kRate / size hertz.
inline std::vector<double> spectrum(const std::vector<double>& x, std::size_t size) {
    std::size_t n = 1;
    while (n < size)
        n *= 2;
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < std::min(n, x.size()); ++i)
        a[i] = x[i];
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const double angle = -2.0 * 3.14159265358979323846 / double(length);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += length) {
            std::complex<double> w(1.0);
            for (std::size_t j = 0; j < length / 2; ++j, w *= step) {
                const auto u = a[i + j], v = a[i + j + length / 2] * w;
                a[i + j] = u + v;
                a[i + j + length / 2] = u - v;
            }
        }
    }
    std::vector<double> magnitude(n / 2);
    for (std::size_t i = 0; i < n / 2; ++i)
        magnitude[i] = std::abs(a[i]);
    return magnitude;
}

// Power-weighted mean frequency over the whole file.
inline double centroid(const std::vector<double>& x) {
    const auto m = spectrum(x, x.size());
    const double binHz = kRate / double(2 * m.size());
    double weighted = 0.0, total = 0.0;
    for (std::size_t i = 1; i < m.size(); ++i) {
        weighted += double(i) * binHz * m[i] * m[i];
        total += m[i] * m[i];
    }
    return total > 0 ? weighted / total : 0.0;
}

// Frequency of the strongest spectral peak between low and high hertz.
inline double strongestFrequency(const std::vector<double>& x, double low, double high) {
    const auto m = spectrum(x, 1 << 16);
    const double binHz = kRate / double(2 * m.size());
    std::size_t best = 0;
    for (std::size_t i = std::size_t(low / binHz) + 1; i < m.size() && double(i) * binHz <= high;
         ++i)
        if (best == 0 || m[i] > m[best]) best = i;
    return double(best) * binHz;
}

inline double peakOf(const std::vector<double>& x) {
    double peak = 0.0;
    for (const double v : x)
        peak = std::max(peak, std::abs(v));
    return peak;
}

// Correlation of two signals over their common length; 1 where either is silent.
inline double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 1.0;
}

// Seconds until the 10 ms RMS envelope has fallen for good to `db` below its maximum.
inline double decayTime(const std::vector<double>& x, double db) {
    const std::size_t window = std::size_t(kRate / 100);
    std::vector<double> envelope;
    for (std::size_t i = 0; i + window <= x.size(); i += window) {
        double sum = 0.0;
        for (std::size_t j = i; j < i + window; ++j)
            sum += x[j] * x[j];
        envelope.push_back(std::sqrt(sum / double(window)));
    }
    const double top = envelope.empty() ? 0.0 : *std::max_element(envelope.begin(), envelope.end());
    const double limit = top * std::pow(10.0, -db / 20.0);
    std::size_t last = 0;
    for (std::size_t i = 0; i < envelope.size(); ++i)
        if (envelope[i] > limit) last = i + 1;
    return double(last) * double(window) / kRate;
}

} // namespace zo::test
