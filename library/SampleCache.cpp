#include "library/SampleCache.h"

#include "library/CFile.h"
#include "library/Resample.h"
#include "support/RegularFile.h"

#include <fcntl.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace zo {

namespace {

const char kMagic[8] = {'t', 'o', 'm', 'b', 'c', 'v', '0', '2'};
constexpr std::uint32_t kLongestKey = 1 << 16;

std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size,
                    std::uint64_t hash = 14695981039346656037ull) {
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

std::uint64_t fnv1a(const std::string& text) {
    return fnv1a(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::uint64_t rotateLeft(std::uint64_t v, int bits) {
    return (v << bits) | (v >> (64 - bits));
}

// The checksum of an entry's samples, which tells a damaged entry from a whole one. Four lanes
// take a 64-bit word each in turn, each step a bijection of the lane for a given word, so a
// change anywhere changes its lane; the lanes, the size and the bytes that are left over are then
// hashed together. A few times faster than hashing byte by byte, which cost as much as a sixth of
// a conversion that fills the cache.
std::uint64_t payloadChecksum(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15ull;
    std::uint64_t lanes[4] = {1, 2, 3, 4};
    std::size_t at = 0;
    for (; at + sizeof lanes <= size; at += sizeof lanes) {
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint64_t word;
            std::memcpy(&word, data + at + k * sizeof word, sizeof word);
            lanes[k] = rotateLeft(lanes[k] ^ word, 29) * kOdd;
        }
    }
    const std::uint64_t sizeValue = size;
    std::uint64_t hash = fnv1a(reinterpret_cast<const std::uint8_t*>(lanes), sizeof lanes);
    hash = fnv1a(reinterpret_cast<const std::uint8_t*>(&sizeValue), sizeof sizeValue, hash);
    return fnv1a(data + at, size - at, hash);
}

template <typename T>
bool readValue(std::FILE* file, T& value) {
    return std::fread(&value, sizeof value, 1, file) == 1;
}

template <typename T>
bool writeValue(std::FILE* file, const T& value) {
    return std::fwrite(&value, sizeof value, 1, file) == 1;
}

// Creates the missing folders of the path, private to the user as the cache's parents should be.
bool makeFolders(const std::string& folder) {
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Whether the folder may hold entries: a folder of the user's own (through a link or not), no
// one else's to write in. Another user's folder is not used at all, since its entries could be
// anything; a folder of ours with a looser mode (made before entries were private) is tightened.
bool privateFolder(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    return (st.st_mode & 077) == 0 || ::chmod(folder.c_str(), st.st_mode & 0700) == 0;
}

bool writeEntry(std::FILE* file, const std::string& text, const std::uint8_t* samples,
                std::int32_t frames) {
    const auto keySize = std::uint32_t(text.size());
    const auto payload = std::size_t(frames) * 3;
    return std::fwrite(kMagic, 1, sizeof kMagic, file) == sizeof kMagic &&
           writeValue(file, keySize) &&
           std::fwrite(text.data(), 1, text.size(), file) == text.size() &&
           writeValue(file, frames) && writeValue(file, payloadChecksum(samples, payload)) &&
           std::fwrite(samples, 1, payload, file) == payload && std::fflush(file) == 0;
}

} // namespace

std::string sampleCacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') return std::string(cache) + "/tombelo";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.cache/tombelo";
    return {};
}

std::string SampleCacheKey::text() const {
    char rates[64];
    std::snprintf(rates, sizeof rates, "%u Hz -> %.9g Hz", unsigned(fileRate), double(rate));
    return path + "\n" + std::to_string(fileSize) + " bytes, modified " +
           std::to_string(modifiedNs) + " ns\n" + rates + "\nconversion " +
           std::to_string(kResampleCodeVersion) + ", soxr " + soxr_version() +
           ", int32 split, recipe " + std::to_string(resampleRecipe(4)) + ", blocks of " +
           std::to_string(kResampleBlockFrames) + ", packed 24-bit\n";
}

std::string sampleCacheEntryPath(const std::string& folder, const SampleCacheKey& key) {
    // Named by what stays the same when the file changes, so that a changed file's entry is
    // replaced rather than left behind.
    char name[32];
    std::snprintf(
        name, sizeof name, "%016llx.samples",
        static_cast<unsigned long long>(fnv1a(key.path + "\n" + std::to_string(double(key.rate)))));
    return folder + "/" + name;
}

bool readCachedSamples(const std::string& folder, const SampleCacheKey& key, std::int32_t& frames,
                       const std::function<std::uint8_t*(std::int32_t)>& allocate) {
    if (folder.empty() || !privateFolder(folder)) return false;
    // Entries are only ever renamed into place, never linked: a link is not followed.
    CFile file(openRegularFileForReading(sampleCacheEntryPath(folder, key), O_NOFOLLOW));
    if (!file) return false;
    struct stat st {};
    if (fstat(fileno(file.get()), &st) != 0) return false;

    char magic[sizeof kMagic];
    std::uint32_t keySize = 0;
    if (std::fread(magic, 1, sizeof magic, file.get()) != sizeof magic ||
        std::memcmp(magic, kMagic, sizeof magic) != 0 || !readValue(file.get(), keySize) ||
        keySize > kLongestKey)
        return false;
    const std::string expected = key.text();
    std::string stored(keySize, '\0');
    if (std::fread(stored.data(), 1, keySize, file.get()) != keySize || stored != expected)
        return false;
    std::int32_t count = 0;
    std::uint64_t checksum = 0;
    if (!readValue(file.get(), count) || !readValue(file.get(), checksum) || count < 0)
        return false;
    const std::int64_t payload = std::int64_t(count) * 3;
    const std::int64_t header = std::int64_t(sizeof kMagic + sizeof keySize) + keySize +
                                std::int64_t(sizeof count + sizeof checksum);
    if (std::int64_t(st.st_size) != header + payload) return false;
    std::uint8_t* to = allocate(count);
    if (std::fread(to, 1, std::size_t(payload), file.get()) != std::size_t(payload) ||
        payloadChecksum(to, std::size_t(payload)) != checksum)
        return false;
    frames = count;
    return true;
}

void writeCachedSamples(const std::string& folder, const SampleCacheKey& key,
                        const std::uint8_t* samples, std::int32_t frames) {
    if (folder.empty() || frames < 0 || !makeFolders(folder) || !privateFolder(folder)) return;
    const std::string path = sampleCacheEntryPath(folder, key);
    // A fresh name of its own, created exclusively (mkostemp opens with O_CREAT | O_EXCL and mode
    // 0600; O_NOFOLLOW on top): whatever lies in the folder, and however many processes fill
    // the same entry at once, each writes only its own file, and the last rename wins with a
    // whole entry. A link or a pipe at the entry's path is replaced by the rename, not followed.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    bool written = false;
    {
        CFile file(::fdopen(fd, "wb"));
        if (!file) {
            ::close(fd);
        } else {
            written = writeEntry(file.get(), key.text(), samples, frames);
        }
    }
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0)
        std::remove(temporary.c_str());
}

void loadThroughCache(AudioStreamWav& stream, ScratchBuffer& scratch, const std::string& folder) {
    WavSource source = openWavSource(stream.fileNames()[0]);
    struct stat st {};
    if (folder.empty() || !stream.convertsFrom(source.header.sampleRate) ||
        fstat(fileno(source.file.get()), &st) != 0) {
        stream.load(std::move(source), scratch);
        return;
    }
    SampleCacheKey key;
    key.path = source.path;
    key.fileSize = std::int64_t(st.st_size);
    key.modifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    key.fileRate = source.header.sampleRate;
    key.rate = stream.sampleRate();
    std::unique_ptr<std::uint8_t[]> cached;
    std::int32_t frames = 0;
    if (readCachedSamples(folder, key, frames, [&](std::int32_t n) {
            cached.reset(new std::uint8_t[std::size_t(n) * 3]);
            return cached.get();
        })) {
        stream.setSamples(std::move(cached), frames);
        return;
    }
    stream.load(std::move(source), scratch);
    writeCachedSamples(folder, key, stream.channelData(0), stream.frameCount());
}

} // namespace zo
