#include "library/DataLoad.h"

#include "library/AudioStreamWav.h"
#include "library/LoadWorkers.h"
#include "library/SampleCache.h"
#include "library/SetupDataParseXml.h"
#include "support/EventListener.h"
#include "support/Log.h"
#include "support/Message.h"

#include <boost/thread/thread_only.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace zo {

// --- Loader

Loader::Loader(SampleRate* sampleRateSource)
    : sampleRateSource(sampleRateSource), cacheFolder(sampleCacheFolder()),
      workerCount(std::max(1u, std::min(8u, boost::thread::hardware_concurrency()))) {}

Loader::~Loader() = default;

void Loader::setWorkerCount(unsigned count) {
    if (workerThreads && workerThreads->threadCount() != count) workerThreads.reset();
    workerCount = count;
}

LoadWorkers* Loader::workers() {
    if (workerCount == 0) return nullptr;
    if (!workerThreads) {
        try {
            workerThreads = std::make_unique<LoadWorkers>(workerCount);
        } catch (const std::system_error&) {
            workerCount = 0; // no threads to be had: the loader thread reads the files itself
            return nullptr;
        }
    }
    return workerThreads.get();
}

void Loader::setListener(IEventListener* newListener) {
    boost::lock_guard<boost::mutex> guard(listenerLock);
    listener = newListener;
    const int32_t held = getMemoryBytes();
    if (listener && held != 0) listener->onCount(kSampleMemoryEvent, 0, held);
}

// The notice is sent under the listener lock, so that a listener that removes
// itself is never called again once setListener has returned.
void Loader::notifyMemory() {
    boost::lock_guard<boost::mutex> guard(listenerLock);
    if (listener) listener->onCount(kSampleMemoryEvent, 0, getMemoryBytes());
}

namespace {

int32_t addBytes(int32_t total, int64_t delta) {
    const int64_t sum = int64_t{total} + delta;
    return static_cast<int32_t>(std::clamp<int64_t>(sum, 0, std::numeric_limits<int32_t>::max()));
}

} // namespace

void Loader::loadChannels(const ChannelList& list) {
    ScratchBuffer scratch; // allocated by the first file to convert
    const SampleRate* source = rateSource();
    std::exception_ptr failure;
    for (const auto& channel : list) {
        if (!channel->stream) {
            const float rate = source ? source->get() : 0.0f;
            std::exception_ptr error;
            if (!prefetch || prefetch->rate() != rate ||
                !prefetch->take(*channel, channel->stream, error))
                channel->stream = loadChannelStream(*channel, rate, scratch, cacheFolder, error);
            // A file that fails to load keeps its empty stream (it is not retried while the
            // channel holds it) and is counted in use like the others, so that releasing the key
            // later stays balanced. The rest of the batch still loads.
            if (error && !failure) failure = error;
            if (channel->stream)
                memoryBytes.store(addBytes(getMemoryBytes(), channel->stream->byteSize()),
                                  std::memory_order_relaxed);
        }
        channel->useCount.increment();
        notifyMemory();
    }
    if (failure) std::rethrow_exception(failure);
}

void Loader::readAhead(const ChannelList& channels) {
    LoadWorkers* threads = workers();
    if (!threads) return;
    const SampleRate* source = rateSource();
    prefetch =
        std::make_unique<StreamPrefetch>(*threads, source ? source->get() : 0.0f, cacheFolder);
    for (const auto& channel : channels)
        if (!channel->stream) prefetch->add(*channel);
}

void Loader::endReadAhead() {
    prefetch.reset();
}

void Loader::unloadChannels(const ChannelList& list) {
    for (const auto& channel : list) {
        channel->useCount.decrement();
        if (channel->useCount.count() == 0 && channel->stream) {
            memoryBytes.store(addBytes(getMemoryBytes(), -int64_t{channel->stream->byteSize()}),
                              std::memory_order_relaxed);
            channel->stream.reset();
        }
        notifyMemory();
    }
}

// --- LoaderSetupData

LoaderSetupData::LoaderSetupData(std::vector<std::string> setupFiles,
                                 std::vector<std::string> kitMapFiles,
                                 std::vector<std::string> sampleFolders,
                                 SampleRate* sampleRateSource)
    : setupFiles(std::move(setupFiles)), kitMapFiles(std::move(kitMapFiles)),
      sampleFolders(std::move(sampleFolders)), files(sampleRateSource) {
    SetupDataParseXml(this->setupFiles, this->kitMapFiles, this->sampleFolders, *this).parse();
    mapData->addMap(kActiveMapName);
}

void LoaderSetupData::setAbort(bool flag) {
    abortFlag.store(flag);
}

bool LoaderSetupData::takeAbort() {
    return abortFlag.exchange(false);
}

namespace {

// Drops every incoming channel whose file the outgoing list also holds,
// together with one matching outgoing channel: such a file stays loaded and
// is counted once.
void cancelCommonChannels(ChannelList& outgoing, ChannelList& incoming) {
    for (auto in = incoming.begin(); in != incoming.end();) {
        const auto out = std::find_if(outgoing.begin(), outgoing.end(), [&](const auto& c) {
            return c->fileName == (*in)->fileName;
        });
        if (out == outgoing.end()) {
            ++in;
            continue;
        }
        outgoing.erase(out);
        in = incoming.erase(in);
    }
}

} // namespace

void LoaderSetupData::loadKit(const std::string& name) {
    if (!kitData->hasKit(name))
        throw std::logic_error(std::string("LoaderSetupData::") + "zo::LoaderSetupData::loadKit" +
                               ": The kit name does not exist : " + name);
    const std::shared_ptr<Map> active = mapData->getMap(kActiveMapName);
    const std::shared_ptr<Map> incomingMap = mapData->getMap(name);
    if (!incomingMap)
        throw std::logic_error(std::string("LoaderSetupData::") + "zo::LoaderSetupData::loadKit" +
                               ": The kit has no key map : " + name);

    // However the walk ends, the audio thread must be free to play every key again.
    struct SwapReset {
        KeySwap& swap;
        ~SwapReset() { swap.end(); }
    } swapReset{keySwap};

    const SampleRate* source = files.rateSource();
    if (source && holdsOtherRate(source->get()) && !releaseActiveSlots()) return;

    // The workers read the files that the walk will load, in the order it reaches them, while
    // the walk waits for the audio thread key by key. A file whose channel is loaded now but
    // released on the way (it moves to a later key) is read again by the walk itself.
    ChannelList wanted;
    for (int32_t i = 0; i < static_cast<int32_t>(kKeyCount); ++i)
        if (incomingMap->keys[static_cast<std::size_t>(i)]) getChannels(name, i, wanted);
    struct ReadAheadEnd {
        Loader& files;
        ~ReadAheadEnd() { files.endReadAhead(); }
    } readAheadEnd{files};
    files.readAhead(wanted);

    // A file that cannot be loaded silences its own channel only: the switch goes on with every
    // other key and the first such error is raised once it is done.
    std::exception_ptr failure;
    for (int32_t i = 0; i < static_cast<int32_t>(kKeyCount); ++i) {
        if (!swapKeyWhenSilent(i)) break;

        auto& slot = active->keys[static_cast<std::size_t>(i)];
        const auto& incomingKey = incomingMap->keys[static_cast<std::size_t>(i)];
        ChannelList outgoing;
        ChannelList incoming;
        if (slot) getChannels(kActiveMapName, i, outgoing);
        if (incomingKey) getChannels(name, i, incoming);
        cancelCommonChannels(outgoing, incoming);
        if (slot) {
            files.unloadChannels(outgoing);
            slot.reset();
        }
        if (incomingKey) {
            try {
                files.loadChannels(incoming);
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
            slot = incomingKey;
        }
    }
    if (failure) std::rethrow_exception(failure);
}

bool LoaderSetupData::canLoad(const std::string& name) const {
    return kitData->hasKit(name) && mapData->getMap(name) != nullptr;
}

bool LoaderSetupData::swapKeyWhenSilent(int32_t key) {
    if (takeAbort()) return false;
    keySwap.swapWhenSilent(key, abortFlag);
    return !takeAbort();
}

bool LoaderSetupData::holdsOtherRate(float rate) const {
    for (const auto& entry : kitData->channels) {
        const auto& stream = entry.second->stream;
        if (stream && stream->sampleRate() != rate) return true;
    }
    return false;
}

// A channel shared by several keys keeps its stream until the last of them is released, and
// each key is silenced before its slot empties, so no voice is left playing a released stream.
bool LoaderSetupData::releaseActiveSlots() {
    const std::shared_ptr<Map> active = mapData->getMap(kActiveMapName);
    for (int32_t i = 0; i < static_cast<int32_t>(kKeyCount); ++i) {
        auto& slot = active->keys[static_cast<std::size_t>(i)];
        if (!slot) continue;
        if (!swapKeyWhenSilent(i)) return false;
        ChannelList outgoing;
        getChannels(kActiveMapName, i, outgoing);
        files.unloadChannels(outgoing);
        slot.reset();
    }
    return true;
}

// --- DataLoad

DataLoad::DataLoad(std::vector<std::string> setupFiles, std::vector<std::string> kitMapFiles,
                   std::vector<std::string> sampleFolders, SampleRate* sampleRateSource)
    : loaderSetupData(std::move(setupFiles), std::move(kitMapFiles), std::move(sampleFolders),
                      sampleRateSource) {}

// The abort is raised under the request lock, where the worker clears it when it takes a
// request: a stop can then never be lost between the two, which would leave the worker waiting
// on a key swap that no audio thread answers any more.
void DataLoad::stop(bool flag) {
    {
        boost::lock_guard<boost::mutex> guard(requestLock);
        stopFlag = flag;
        loaderSetupData.setAbort(true);
    }
    requestCondition.notify_all();
}

void DataLoad::requestLocked(const std::string* name) {
    if (name) {
        requestedName = *name;
        pendingRequest = true;
    } else {
        pendingReload = true;
    }
    loaderSetupData.setAbort(true);
}

void DataLoad::requestKit(const std::string& name) {
    {
        boost::lock_guard<boost::mutex> guard(requestLock);
        requestLocked(&name);
    }
    requestCondition.notify_all();
}

bool DataLoad::tryRequestKit(const std::string& name) {
    {
        boost::unique_lock<boost::mutex> lock(requestLock, boost::try_to_lock);
        if (!lock.owns_lock()) return false;
        requestLocked(&name);
    }
    requestCondition.notify_all();
    return true;
}

bool DataLoad::tryReloadKit() {
    {
        boost::unique_lock<boost::mutex> lock(requestLock, boost::try_to_lock);
        if (!lock.owns_lock()) return false;
        // A waiting request loads at the rate current when it runs; without any switch so far
        // nothing is loaded.
        if (pendingRequest || (switchedName.empty() && !switching)) return true;
        requestLocked(nullptr);
    }
    requestCondition.notify_all();
    return true;
}

void DataLoad::getType(int32_t key, std::vector<int32_t>& types) {
    loaderSetupData.getType(kActiveMapName, key, types);
}

void DataLoad::getChannels(int32_t key, int32_t velocity, ChannelList& channels,
                           int32_t& rangeStart, int32_t& rangeEnd) {
    loaderSetupData.getChannels(kActiveMapName, key, velocity, channels, rangeStart, rangeEnd);
}

bool DataLoad::isIdle() {
    boost::lock_guard<boost::mutex> guard(requestLock);
    return !pendingRequest && !pendingReload && !switching;
}

std::string DataLoad::currentKit() {
    boost::lock_guard<boost::mutex> guard(requestLock);
    return switchedName;
}

namespace {

void reportSwitchFailure(const std::string& what) {
    std::printf("UnableToFindSomeSamples:%s\n", what.c_str());
    std::fflush(stdout);
    showMessage(std::string("Unable to find some samples. Please re-install ") + kProductName + ".",
                "ERROR");
    if (logAccepts(kLogLevelError)) logWrite("error - UnableToFindSomeSamples:" + what);
}

} // namespace

void DataLoad::run() {
    for (;;) {
        std::string name;
        {
            boost::unique_lock<boost::mutex> lock(requestLock);
            while (!pendingRequest && !pendingReload && !stopFlag)
                requestCondition.wait(lock);
            if (stopFlag) return;
            // A reload switches to the current kit again; a request for another kit wins.
            name = pendingRequest ? requestedName : switchedName;
            pendingRequest = pendingReload = false;
            if (name.empty()) continue;
            if (loaderSetupData.canLoad(name)) switchedName = name;
            switching = true; // set with the request taken, so isIdle never sees a gap
            loaderSetupData.setAbort(false);
        }
        try {
            loaderSetupData.loadKit(name);
        } catch (const std::exception& e) {
            reportSwitchFailure(e.what());
        } catch (...) {
            reportSwitchFailure("unknown error");
        }
        boost::lock_guard<boost::mutex> guard(requestLock);
        switching = false;
    }
}

} // namespace zo
