#pragma once

// Background kit loading.
//
// Each engine owns one DataLoad. It reads the library description when it is
// created (on the engine's creating thread) and then, on a worker thread that
// runs run(), switches the playable kit on request: it walks the 200 key slots
// in order and, slot by slot, releases the sample files the outgoing kit no
// longer needs, loads those the incoming kit needs, and points the slot of the
// "active" map at the incoming kit's key.
//
// The audio thread plays only from "active". Before the worker touches slot i
// it waits until the audio thread has silenced key i: the key-swap handshake
// (KeySwap.h, where its rules are written).
//
// Every stream holds its samples at the rate it was loaded at. When the
// engine's rate changes, the kit is loaded again (tryReloadKit): a switch that
// finds streams of another rate first releases every "active" slot, key by
// key with the same handshake, and then loads the kit afresh, so one kit
// never plays at two rates; a switch in progress is restarted that way.
//
// The files a switch loads are read and converted by a few worker threads of the loader
// (LoadWorkers), a little ahead of the walk and in its order; the walk takes each stream when it
// reaches its key, so that the key swaps, the memory figure and its notices keep their order.
//
// Locks, never two at once: the request lock (requests and stop against the
// worker), the swap lock (KeySwap, worker against the audio thread) and the
// listener lock (setting the listener against the worker's memory notices).
// The audio thread never waits for any of them: it tries the request lock
// (tryRequestKit, tryReloadKit) and the swap lock and does the work in a later
// block when the lock is taken. The engine reaches all of this through its
// KitSession.

#include "library/KeySwap.h"
#include "library/KitData.h"
#include "library/SampleRate.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zo {

class IEventListener;
class LoadWorkers;
class StreamPrefetch;

using ChannelList = std::vector<std::shared_ptr<Channel>>;

// Loading and releasing channel files, and the figure of loaded sample bytes. The kit switch
// (LoaderSetupData) owns one.
class Loader {
public:
    // Engine-creating thread.
    explicit Loader(SampleRate* sampleRateSource);
    ~Loader();
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;

    // Any thread. The current source; null when there is none.
    const SampleRate* rateSource() const {
        return sampleRateSource.load(std::memory_order_relaxed);
    }
    // Any thread but the audio thread: takes the listener lock. The listener receives every
    // memory notice until it is replaced; once this returns with another listener (or null), the
    // old one receives nothing more. A listener that arrives after samples were loaded hears the
    // current total at once, on the calling thread, so that it need not wait for the next kit
    // change to show it.
    void setListener(IEventListener* newListener);
    // Loader thread. Every channel of the list ends up counted in use, even one whose file
    // fails to load (its stream stays empty); the first such failure is raised at the end.
    void loadChannels(const ChannelList& list);
    // Loader thread. A channel's stream goes when its last use is released.
    void unloadChannels(const ChannelList& list);

    // Loader thread, at the start of a switch: the worker threads start reading the files of
    // the channels that have no stream, in the order given (the order loadChannels will ask for
    // them), at the rate current now; loadChannels takes each stream from them when it comes to
    // its channel. Without workers nothing is read ahead. Lasts until endReadAhead.
    void readAhead(const ChannelList& channels);
    // Loader thread: drops the files not read yet and waits for those being read.
    void endReadAhead();

    // Any thread. Bytes of sample data held by loaded streams.
    int32_t getMemoryBytes() const { return memoryBytes.load(std::memory_order_relaxed); }

    // Control thread before the loader thread starts, or the loader thread between switches. How
    // many threads read and convert a switch's files ahead of its key walk; 0 reads them on the
    // loader thread itself. The default is one per core, at most 8.
    void setWorkerCount(unsigned count);

private:
    void notifyMemory();
    // The threads of setWorkerCount, started on first use; null when there are none.
    LoadWorkers* workers();

    IEventListener* listener = nullptr;
    boost::mutex listenerLock;
    std::atomic<SampleRate*> sampleRateSource;
    const std::string cacheFolder; // of converted samples; found when the loader is made
    std::atomic<int32_t> memoryBytes{0};
    unsigned workerCount;
    std::unique_ptr<LoadWorkers> workerThreads;
    // While a switch reads ahead: the streams its files are read into. Goes before the workers.
    std::unique_ptr<StreamPrefetch> prefetch;
};

// The library description plus the kit switch, which loads and releases the files through its
// Loader.
class LoaderSetupData : public SetupData {
public:
    // Engine-creating thread. Reads every setup and kit-map file and adds the "active" map;
    // their errors propagate.
    LoaderSetupData(std::vector<std::string> setupFiles, std::vector<std::string> kitMapFiles,
                    std::vector<std::string> sampleFolders, SampleRate* sampleRateSource);

    // Loader thread. Switches "active" to the kit, key slot by key slot, each after the
    // handshake with the audio thread; stops early at a key boundary when aborted. A file that
    // cannot be loaded leaves only its own channel silent: the other keys are still switched,
    // and the first such error is raised afterwards. When any loaded stream is at another rate
    // than the source's, every "active" slot is released first (each after its handshake), so
    // that the kit is loaded again at the current rate.
    void loadKit(const std::string& name);
    // Any thread. Whether a kit of that name exists with a key map, that is whether loadKit can
    // switch to it.
    bool canLoad(const std::string& name) const;
    // Any thread.
    void setAbort(bool flag);
    // Any thread: the handshake each key slot of a switch waits for.
    KeySwap& getKeySwap() { return keySwap; }

    // Any thread. The channel files and the memory figure.
    Loader& loader() { return files; }

    // Any thread: the files the library description was read from.
    const std::vector<std::string> setupFiles;
    const std::vector<std::string> kitMapFiles;
    const std::vector<std::string> sampleFolders;

private:
    // Clears the abort flag and tells whether it was set.
    bool takeAbort();
    // Announces the swap of the key and waits until the audio thread has silenced it; false
    // when the switch is aborted before or during the wait.
    bool swapKeyWhenSilent(int32_t key);
    // True when a loaded stream holds its samples at another rate than `rate`.
    bool holdsOtherRate(float rate) const;
    // Empties every "active" slot, releasing its channels; false when aborted.
    bool releaseActiveSlots();

    Loader files;
    std::atomic<bool> abortFlag{false};
    KeySwap keySwap;
};

// The engine's handle on the sample library.
class DataLoad {
public:
    // Engine-creating thread. Reads the library description; errors propagate.
    DataLoad(std::vector<std::string> setupFiles, std::vector<std::string> kitMapFiles,
             std::vector<std::string> sampleFolders, SampleRate* sampleRateSource);
    ~DataLoad() = default;
    DataLoad(const DataLoad&) = delete;
    DataLoad& operator=(const DataLoad&) = delete;

    // Any thread but the worker and the audio thread: waits for the request lock. Ends the worker
    // (flag true) at its next key boundary or while it waits.
    void stop(bool flag);
    // Control thread: waits for the request lock. Asks the worker to switch to the kit; a switch in
    // progress stops at its next key and only the latest request survives.
    void requestKit(const std::string& name);
    // Audio thread: requestKit, or false without waiting when the request lock is taken.
    bool tryRequestKit(const std::string& name);
    // Audio thread, after a change of the source's rate: asks the worker to load the current
    // kit (the one active or being switched to) again, which it does at the rate of the source.
    // A request that waits already does the same. False, without waiting, when the request
    // lock is taken; true when the request is made or there is nothing to reload.
    bool tryReloadKit();
    // Audio thread: the note queries on the "active" map (see SetupData); they never wait.
    void getType(int32_t key, std::vector<int32_t>& types);
    void getChannels(int32_t key, int32_t velocity, ChannelList& channels, int32_t& rangeStart,
                     int32_t& rangeEnd);
    // Any thread: the channel files and the memory figure (setListener, getMemoryBytes).
    Loader& loader() { return loaderSetupData.loader(); }
    // Loader thread: its body, which waits for requests and switches kits until stopped.
    void run();

    // Any thread but the audio thread: waits for the request lock. True when no request waits
    // and no switch runs, for instance once the requested kit is fully loaded.
    bool isIdle();
    // Any thread but the audio thread: waits for the request lock. The kit that is active or
    // being switched to; empty before the first switch.
    std::string currentKit();

    // Any thread. The library description and the kit switch.
    LoaderSetupData& setupData() { return loaderSetupData; }
    // Any thread: the key-swap handshake of the switches (KeySwap.h).
    KeySwap& getKeySwap() { return loaderSetupData.getKeySwap(); }

private:
    friend struct LockProbe; // the tests hold the request lock while the audio thread runs
    LoaderSetupData loaderSetupData;
    // Requests under the request lock.
    void requestLocked(const std::string* name);

    std::string requestedName;
    bool pendingRequest = false;
    bool pendingReload = false;
    std::string switchedName; // the kit of the latest switch that could start
    bool switching = false;
    boost::condition_variable requestCondition;
    boost::mutex requestLock;
    bool stopFlag = false;
};

inline constexpr const char* kActiveMapName = "active";
inline constexpr const char* kProductName = "tombelo";

} // namespace zo
