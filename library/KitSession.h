#pragma once

// One engine's side of the sample library: the kit loader (DataLoad), its thread, the engine's
// kit requests and the audio thread's half of the key-swap handshake (KeySwap.h).
//
// The default kit is requested at the first rate the host tells, so that samples are converted
// to the host's real rate; a later change of the rate has the kit loaded again at the new rate.
// A request that finds the loader's request lock taken is made again at the next block. The
// audio thread calls beginBlock at the start of every block, asks isSwapping and getChannels for
// every note, and never waits for a lock.

#include "library/DataLoad.h"
#include "library/LibraryFiles.h"
#include "library/SampleRate.h"
#include "support/Thread.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zo {

class IEventListener;

class KitSession {
public:
    // Control thread: reads the library description (its errors propagate) and starts the
    // loader thread. Requests nothing yet. `rate` is the engine's, and outlives the session.
    KitSession(const LibraryFiles& files, SampleRate* rate, std::string defaultKit);
    // Control thread: stops the loader, lets it go from a swap no block will answer any more, and
    // joins its thread.
    ~KitSession();
    KitSession(const KitSession&) = delete;
    KitSession& operator=(const KitSession&) = delete;

    // Audio thread, whenever the host tells its rate: requests the default kit the first time,
    // and after a `changed` rate has the kit loaded again.
    void rateTold(bool changed);
    // Audio thread, at the start of every block: makes a request that is due, and answers a
    // waiting key swap, calling `silence(key)` to remove the key's voices first.
    template <typename Silence>
    void beginBlock(Silence&& silence) {
        requestIfDue();
        dataLoad->getKeySwap().tryAnswer(silence);
    }
    // Audio thread, before every note: its key's audio is being replaced, the note plays nothing.
    bool isSwapping(int32_t note) const { return dataLoad->getKeySwap().isSwapping(note); }
    // Audio thread: the channels of the note at this velocity, and the end of the velocity range
    // that chose them; false, with nothing added, when the key makes no sound.
    bool getChannels(int32_t note, int32_t velocity, ChannelList& channels, int32_t& rangeEnd);

    // Control thread, between the blocks it renders itself (waitForKit): reads the pending
    // requests, which the rendering thread writes, and waits for the loader's request lock. True
    // once the requested kit is loaded at the current rate and no other request waits.
    bool isLoaded() const;
    // Any thread but the audio thread: see Loader::setListener.
    void setListener(IEventListener* listener);
    // Any thread: the loader itself, for asking for other kits and for its figures.
    DataLoad& getDataLoad() const { return *dataLoad; }

private:
    void requestIfDue();

    std::string defaultKit;
    std::shared_ptr<DataLoad> dataLoad;
    Thread loaderThread;
    bool requestPending = true;
    bool reloadPending = false; // the rate changed since the kit was requested
    // Per-note scratch, reserved up front so that notes do not allocate.
    std::vector<int32_t> noteTypes;
};

} // namespace zo
