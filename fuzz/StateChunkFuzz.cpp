// Restoring the "elck" controls chunk of an instance from arbitrary chunk data.
//
// The chunk data is read here a second time by a plain reading of the entry format, and the
// restore must agree with it: without the marker nothing changes; otherwise controls 2 to 7
// take, in order, the "d_" entries with the empty key (the search wrapping round the list),
// rounded and held to the host range, a NaN leaving its control alone. The bypass never changes.
// Each engine parameter must follow its control as a host change would set it, and saving then
// restoring the result must change nothing.

#include "engine/PluginProcess.h"
#include "fuzz/FuzzSupport.h"
#include "host/ChunkData.h"
#include "host/HostValue.h"
#include "host/PluginInstance.h"
#include "params/PluginAudioData.h"
#include "support/Message.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zo;

constexpr int kFirstControl = 2; // 1 is the bypass
constexpr int kLastControl = 7;

std::unique_ptr<host::PluginInstance> instance;

// The "d_" entries with an empty key, in written order, read straight from the format: the marker,
// then per entry a tag, the key up to its zero byte, zero bytes up to a multiple of 4 counted
// from the data start, and a big-endian value; reading stops at an unknown tag or a cut-off entry.
std::vector<double> unnamedDoubles(const std::uint8_t* data, std::size_t size) {
    std::vector<double> values;
    if (size < 4 || std::memcmp(data, "\x01\x01\x01\x01", 4) != 0) return values;
    std::size_t at = 4;
    while (at + 2 <= size) {
        const char tag = char(data[at]);
        const bool known = tag == 'f' || tag == 'l' || tag == 'd' || tag == 's';
        if (data[at + 1] != '_' || !known) break;
        const std::size_t keyStart = at + 2;
        std::size_t keyEnd = keyStart;
        while (keyEnd < size && data[keyEnd] != 0)
            ++keyEnd;
        if (keyEnd == size) break;
        const std::size_t valueAt = (keyEnd + 4) / 4 * 4;
        const std::size_t valueSize = tag == 'd' ? 8 : 4;
        if (valueAt + valueSize > size) break;
        if (tag == 'd' && keyEnd == keyStart) {
            std::uint64_t bits = 0;
            for (std::size_t i = 0; i < 8; ++i)
                bits = bits << 8 | data[valueAt + i];
            double v;
            std::memcpy(&v, &bits, sizeof v);
            values.push_back(v);
        }
        at = valueAt + valueSize;
    }
    return values;
}

int32_t hostValueOf(double saved) {
    const double lowest = std::numeric_limits<int32_t>::min();
    const double highest = std::numeric_limits<int32_t>::max();
    const double rounded = std::floor(saved + 0.5);
    return int32_t(rounded < lowest ? lowest : rounded > highest ? highest : rounded);
}

std::vector<int32_t> controlValues() {
    std::vector<int32_t> values;
    for (int i = 1; i <= kLastControl; ++i)
        values.push_back(instance->controlValue(i));
    return values;
}

void checkEngineFollowsControls() {
    const auto engineData = instance->engine()->getAudioData();
    audio::PluginAudioData reference;
    for (int i = kFirstControl; i <= kLastControl; ++i) {
        audio::AudioParam* expected = reference.param(std::size_t(i));
        expected->set(host::fromHostValue(instance->controlValue(i)));
        const audio::AudioParam* actual = engineData->param(std::size_t(i));
        FUZZ_EXPECT(actual->getNormalized() == expected->getNormalized() &&
                        actual->getPlain() == expected->getPlain(),
                    "parameter " + std::to_string(i) + " is " +
                        std::to_string(actual->getNormalized()) + " for control value " +
                        std::to_string(instance->controlValue(i)));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string root = fuzz::scratchFolder();
    std::filesystem::create_directories(root + "/data");
    ::setenv("XDG_DATA_HOME", (root + "/no-data").c_str(), 1);
    setMessageHandler([](const std::string&, const std::string&) {});
    instance = std::make_unique<host::PluginInstance>(root + "/data");
    std::atexit([] { instance.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Every input starts from a fresh instance's controls, so that a finding reproduces alone.
    for (int i = kFirstControl; i <= kLastControl; ++i)
        instance->setControlValue(i, instance->controlDefault(i));
    const std::vector<int32_t> before = controlValues();

    const std::vector<std::uint8_t> chunk =
        host::MakeChunk(std::vector<std::uint8_t>(data, data + size));
    FUZZ_EXPECT(instance->restoreState(chunk.data(), chunk.size()), "a whole chunk was refused");

    std::vector<int32_t> expected = before;
    const std::vector<double> saved = unnamedDoubles(data, size);
    for (int i = kFirstControl; i <= kLastControl && !saved.empty(); ++i) {
        const double v = saved[std::size_t(i - kFirstControl) % saved.size()];
        if (!std::isnan(v)) expected[std::size_t(i - 1)] = hostValueOf(v);
    }
    const std::vector<int32_t> after = controlValues();
    for (int i = 1; i <= kLastControl; ++i)
        FUZZ_EXPECT(after[std::size_t(i - 1)] == expected[std::size_t(i - 1)],
                    "control " + std::to_string(i) + " is " +
                        std::to_string(after[std::size_t(i - 1)]) + ", expected " +
                        std::to_string(expected[std::size_t(i - 1)]));
    checkEngineFollowsControls();

    const std::vector<std::uint8_t> state = instance->saveState();
    FUZZ_EXPECT(instance->restoreState(state.data(), state.size()), "the saved state was refused");
    FUZZ_EXPECT(controlValues() == after && instance->saveState() == state,
                "restoring the saved state changed it");
    return 0;
}
