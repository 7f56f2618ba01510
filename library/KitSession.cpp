#include "library/KitSession.h"

#include "support/EventListener.h"

namespace zo {

namespace {

constexpr std::size_t kReservedNoteTypes = 64;

} // namespace

KitSession::KitSession(const LibraryFiles& files, SampleRate* rate, std::string defaultKit)
    : defaultKit(std::move(defaultKit)),
      dataLoad(std::make_shared<DataLoad>(files.setupFiles, files.kitMapFiles, files.sampleFolders,
                                          rate)) {
    noteTypes.reserve(kReservedNoteTypes);
    loaderThread.start([load = dataLoad] { load->run(); });
}

KitSession::~KitSession() {
    // Stop first: the loader checks the stop between key slots without the swap lock, so a swap
    // it announces after the release below must already see the stop, or it would wait forever
    // for an audio thread that no longer runs.
    dataLoad->stop(true);
    dataLoad->getKeySwap().release();
    loaderThread.join();
}

void KitSession::rateTold(bool changed) {
    // Loaded samples keep the rate they were converted to: after a change the kit is loaded
    // again, so that it sounds at its pitch and length at the new rate.
    if (changed && !requestPending) reloadPending = true;
    requestIfDue();
}

// The audio thread never waits for the loader's request lock: a request that finds it taken
// is made again at the next rate or block.
void KitSession::requestIfDue() {
    if (requestPending) {
        try {
            if (dataLoad->tryRequestKit(defaultKit)) requestPending = false;
        } catch (const std::exception&) {
            // Asked again at the next rate or block.
        }
    }
    if (reloadPending && !requestPending && dataLoad->tryReloadKit()) reloadPending = false;
}

bool KitSession::getChannels(int32_t note, int32_t velocity, ChannelList& channels,
                             int32_t& rangeEnd) {
    noteTypes.clear();
    dataLoad->getType(note, noteTypes);
    if (noteTypes.empty() || noteTypes.front() == 0) return false;
    int32_t rangeStart = -1;
    rangeEnd = -1;
    dataLoad->getChannels(note, velocity, channels, rangeStart, rangeEnd);
    return true;
}

bool KitSession::isLoaded() const {
    return !requestPending && !reloadPending && dataLoad->isIdle();
}

void KitSession::setListener(IEventListener* listener) {
    dataLoad->loader().setListener(listener);
}

} // namespace zo
