#pragma once

// Reading a Standard MIDI File into a MidiFileData record.
//
// MidiFile owns the open file. MidiFileRead walks the bytes once, front to back, through the
// C library's buffering: the header chunk, then one "MTrk" chunk per track announced in the
// header, each a run of events up to its End of Track. It keeps the current time in ticks and
// the running status, and hands every channel message and every meta or system-exclusive event
// to the abstract handlers. MidiFileIn implements the handlers and builds the record: one event
// list, number and name per track, plus the header values and the meter.
//
// Failures are raised as plain int codes (see below); the reader catches nothing and the record
// keeps whatever was added before the failure.

#include "rhythms/MidiFileData.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace zo {

// Error codes thrown as int by the reader.
inline constexpr int kMidiCannotOpen = 79;       // the file cannot be opened for reading
inline constexpr int kMidiNoHeaderTag = 110;     // the file does not begin with "MThd"
inline constexpr int kMidiBadHeaderLength = 111; // header length missing or below 6
inline constexpr int kMidiNoTrackTag = 120;      // a track chunk does not begin with "MTrk"
inline constexpr int kMidiBadTrackLength = 121;  // track length missing or negative
inline constexpr int kMidiNoDeltaTime = 2111;    // a delta time cannot be read
inline constexpr int kMidiNoStatus = 2112;       // a status byte cannot be read
inline constexpr int kMidiNoRunningStatus = 223; // data byte where a status byte is expected
inline constexpr int kMidiBadStatus = 543;       // status byte 0xF1-0xF6 or 0xF8-0xFE
inline constexpr int kMidiNoSecondData = 212;    // second data byte of a channel message missing
inline constexpr int kMidiNoMetaType = 2114;     // type byte of a meta event missing
inline constexpr int kMidiNoMetaLength = 2115;   // length of a meta or sysex event unreadable
inline constexpr int kMidiShortMetaData = 2116;  // data of a meta or sysex event cut short

// An open file, read only. Only regular files are accepted, so that the size known at opening
// bounds what the parser may allocate.
class MidiFile {
public:
    // Throws kMidiCannotOpen when the path cannot be opened or is not a regular file.
    explicit MidiFile(std::string path);
    virtual ~MidiFile();

    MidiFile(const MidiFile&) = delete;
    MidiFile& operator=(const MidiFile&) = delete;

protected:
    std::string path;
    std::FILE* file = nullptr;
    std::int64_t fileSize = 0; // bytes, as found when the file was opened
};

// The byte-level parser. Derived classes receive what it finds through the four handlers.
class MidiFileRead : public MidiFile {
public:
    explicit MidiFileRead(std::string path);
    ~MidiFileRead() override;

    // Parses the whole file, calling the handlers in file order. Throws an int error code.
    virtual void read();

protected:
    virtual void onHeader(int format, std::uint16_t trackCount, int division) = 0;
    // lengthOrTime is the chunk length in bytes at the start, the current time at the end.
    virtual void onTrack(bool end, std::uint16_t trackNumber, std::int32_t lengthOrTime) = 0;
    // type has the channel bits cleared, channel counts from 1; a missing byte is -1.
    virtual void onChannelMessage(std::int32_t time, int type, int channel, int first,
                                  int second) = 0;
    // status is 0xFF for meta events, 0xF0 or 0xF7 for system exclusive (then type is -1).
    // data is only valid during the call, and null when length is 0.
    virtual void onMetaEvent(std::int32_t time, int status, int type, std::int32_t length,
                             const std::uint8_t* data) = 0;

private:
    int readByte();
    std::int32_t readFixed(int byteCount);
    std::int32_t readVariable();
    void readHeader();
    void readTrackHeader();
    bool readEvent();
    void readChannelMessage(int status, int first);
    bool readMetaBody(int type);
    const std::uint8_t* readBlock(std::int32_t length);

    std::unique_ptr<std::uint8_t[]> buffer; // meta and sysex data; grows, never shrinks
    std::int32_t bufferCapacity = 0;
    std::int64_t bytesRead = 0;
    std::int32_t trackCount = 0;     // from the header; -1 when cut off
    std::uint16_t trackNumber = 0;   // raised before each track, so the first is 1
    std::uint32_t runningStatus = 0; // 0 when none is in force
    std::int32_t currentTime = 0;
};

// Fills a MidiFileData record. The caller passes a record holding its initial values and keeps
// it alive until reading is done.
class MidiFileIn : public MidiFileRead {
public:
    MidiFileIn(std::string path, MidiFileData& data);

protected:
    void onHeader(int format, std::uint16_t trackCount, int division) override;
    void onTrack(bool end, std::uint16_t trackNumber, std::int32_t lengthOrTime) override;
    void onChannelMessage(std::int32_t time, int type, int channel, int first, int second) override;
    void onMetaEvent(std::int32_t time, int status, int type, std::int32_t length,
                     const std::uint8_t* data) override;

private:
    MidiFileData* record;
    std::uint16_t filledTrack = 0;
};

} // namespace zo
