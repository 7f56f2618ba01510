#include "rhythms/MidiFile.h"

#include "support/RegularFile.h"

#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <utility>

namespace zo {

namespace {

constexpr std::int32_t kHeaderTag = 0x4D546864; // "MThd"
constexpr std::int32_t kTrackTag = 0x4D54726B;  // "MTrk"
constexpr std::int32_t kEndOfTrack = 0x2F;
constexpr std::int32_t kTrackName = 0x03;
constexpr std::int32_t kTimeSignature = 0x58;
constexpr std::int32_t kMaxInt32 = std::numeric_limits<std::int32_t>::max();

// Data bytes per channel message, indexed by bits 4-6 of the status byte.
constexpr int kDataByteCount[8] = {2, 2, 2, 2, 1, 1, 2, 0};

} // namespace

MidiFile::MidiFile(std::string filePath) : path(std::move(filePath)) {
    // The size bounds every allocation the parser makes, so it must be known up front; a pipe, a
    // device or a folder has no meaningful size and is refused like an unreadable file.
    file = openRegularFileForReading(path);
    if (file == nullptr) throw kMidiCannotOpen;
    struct stat status {};
    if (::fstat(::fileno(file), &status) != 0) {
        std::fclose(file);
        throw kMidiCannotOpen;
    }
    fileSize = status.st_size;
}

MidiFile::~MidiFile() {
    std::fclose(file);
}

MidiFileRead::MidiFileRead(std::string path) : MidiFile(std::move(path)) {}

MidiFileRead::~MidiFileRead() = default;

void MidiFileRead::read() {
    readHeader();
    for (std::int32_t i = 0; i < trackCount; ++i) {
        readTrackHeader();
        while (readEvent()) {
        }
    }
}

int MidiFileRead::readByte() {
    const int byte = std::getc(file);
    if (byte == EOF) return -1;
    ++bytesRead;
    return byte;
}

// Big-endian; -1 when the file ends inside the number. Four-byte values above the signed range
// come out negative, which the callers reject together with the end of the file.
std::int32_t MidiFileRead::readFixed(int byteCount) {
    std::uint32_t value = 0;
    for (int i = 0; i < byteCount; ++i) {
        const int byte = readByte();
        if (byte < 0) return -1;
        value = (value << 8) | static_cast<std::uint32_t>(byte);
    }
    if (value <= static_cast<std::uint32_t>(kMaxInt32)) return static_cast<std::int32_t>(value);
    return -static_cast<std::int32_t>(~value) - 1;
}

// -1 at the end of the file, and also for a value the signed 32-bit fields cannot hold. Leading
// zero groups are accepted in any number; the check after every group stops runaway values
// before they can overflow.
std::int32_t MidiFileRead::readVariable() {
    std::uint64_t value = 0;
    for (;;) {
        const int byte = readByte();
        if (byte < 0) return -1;
        value = (value << 7) | static_cast<std::uint64_t>(byte & 0x7F);
        if (value > static_cast<std::uint64_t>(kMaxInt32)) return -1;
        if ((byte & 0x80) == 0) return static_cast<std::int32_t>(value);
    }
}

void MidiFileRead::readHeader() {
    if (readFixed(4) != kHeaderTag) throw kMidiNoHeaderTag;
    const std::int32_t length = readFixed(4);
    if (length < 6) throw kMidiBadHeaderLength;
    const std::int32_t format = readFixed(2);
    trackCount = readFixed(2);
    const std::int32_t division = readFixed(2);
    onHeader(format, static_cast<std::uint16_t>(trackCount), division);
    // Newer header fields are not understood; stop early if the file ends among them, the track
    // header check reports it.
    for (std::int32_t left = length - 6; left > 0 && readByte() >= 0; --left) {
    }
}

void MidiFileRead::readTrackHeader() {
    ++trackNumber;
    // Unknown chunk types are not skipped: a rhythm file has nothing but tracks after the header.
    if (readFixed(4) != kTrackTag) throw kMidiNoTrackTag;
    const std::int32_t length = readFixed(4);
    if (length < 0) throw kMidiBadTrackLength;
    currentTime = 0;
    runningStatus = 0;
    onTrack(false, trackNumber, length);
}

// Returns false after the End of Track event. The chunk length is not trusted: only End of
// Track ends a track, and the next chunk starts right after it.
bool MidiFileRead::readEvent() {
    const std::int32_t delta = readVariable();
    if (delta < 0 || delta > kMaxInt32 - currentTime) throw kMidiNoDeltaTime;
    currentTime += delta;

    const int byte = readByte();
    if (byte < 0) throw kMidiNoStatus;
    if (byte < 0x80) {
        if (runningStatus == 0) throw kMidiNoRunningStatus;
        readChannelMessage(static_cast<int>(runningStatus), byte);
        return true;
    }

    runningStatus = static_cast<std::uint32_t>(byte);
    if (byte == 0xFF) {
        const int type = readByte();
        if (type < 0) throw kMidiNoMetaType;
        return readMetaBody(type);
    }
    if (byte == 0xF0 || byte == 0xF7) return readMetaBody(-1);
    if (byte > 0xF0) throw kMidiBadStatus;
    readChannelMessage(byte, readByte());
    return true;
}

void MidiFileRead::readChannelMessage(int status, int first) {
    int second = -1;
    if (kDataByteCount[(status >> 4) & 7] == 2) {
        second = readByte();
        if (second < 0) throw kMidiNoSecondData;
    }
    onChannelMessage(currentTime, status & 0xF0, (status & 0x0F) + 1, first, second);
}

bool MidiFileRead::readMetaBody(int type) {
    const std::int32_t length = readVariable();
    if (length < 0) throw kMidiNoMetaLength;
    const std::uint8_t* data = readBlock(length);
    if (type == kEndOfTrack) {
        // Running status survives here on purpose; the next track header resets it.
        onTrack(true, trackNumber, currentTime);
        return false;
    }
    onMetaEvent(currentTime, static_cast<int>(runningStatus), type, length, data);
    runningStatus = 0;
    return true;
}

// Reads length bytes into the shared buffer. A length beyond the rest of the file fails before
// anything is allocated, so a forged length cannot claim memory the file does not back.
const std::uint8_t* MidiFileRead::readBlock(std::int32_t length) {
    if (length == 0) return nullptr;
    if (length > fileSize - bytesRead) throw kMidiShortMetaData;
    if (length > bufferCapacity) {
        buffer.reset();
        buffer.reset(new std::uint8_t[static_cast<std::size_t>(length)]);
        bufferCapacity = length;
    }
    for (std::int32_t i = 0; i < length; ++i) {
        const int byte = readByte();
        if (byte < 0) throw kMidiShortMetaData;
        buffer[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(byte);
    }
    return buffer.get();
}

MidiFileIn::MidiFileIn(std::string path, MidiFileData& data)
    : MidiFileRead(std::move(path)), record(&data) {}

void MidiFileIn::onHeader(int format, std::uint16_t trackCount, int division) {
    record->name = path;
    record->format = static_cast<std::uint16_t>(format);
    record->trackCount = trackCount;
    record->division = static_cast<std::uint16_t>(division);
}

void MidiFileIn::onTrack(bool end, std::uint16_t trackNumber, std::int32_t) {
    if (end) return;
    record->tracks.emplace_back();
    record->trackNumbers.push_back(trackNumber);
    record->trackNames.push_back("Track " + std::to_string(trackNumber));
    filledTrack = trackNumber;
}

void MidiFileIn::onChannelMessage(std::int32_t time, int type, int channel, int first, int second) {
    if (filledTrack == 0) return; // no track has started
    MidiEvent event;
    event.tick = time;
    // A missing data byte (-1) is stored as 0xFF.
    event.data[0] = static_cast<std::uint8_t>(type | (channel - 1));
    event.data[1] = static_cast<std::uint8_t>(first);
    event.data[2] = static_cast<std::uint8_t>(second);
    record->tracks.back().push_back(event);
}

void MidiFileIn::onMetaEvent(std::int32_t, int status, int type, std::int32_t length,
                             const std::uint8_t* data) {
    if (status != 0xFF) return; // system exclusive carries nothing a rhythm needs
    if (type == kTimeSignature) {
        // Too short, or a denominator beyond the 16-bit field: keep the meter read so far.
        if (length < 2 || data[1] > 15) return;
        record->numerator = data[0];
        record->denominator = static_cast<std::uint16_t>(1u << data[1]);
    } else if (type == kTrackName && filledTrack != 0) {
        record->trackNames.back().assign(data, data + length);
    }
}

} // namespace zo
