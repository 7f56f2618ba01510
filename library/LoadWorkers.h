#pragma once

// Reading and converting sample files on several cores, ahead of the kit loader's key walk.
//
// loadChannelStream is the loader's reading step, the one place that makes a channel's stream:
// the loader thread and the workers both read every file through it.
//
// LoadWorkers is a small set of threads owned by the kit loader; the audio thread never runs on
// them and never waits for them. Each thread keeps one ScratchBuffer while it has files to
// read and drops it when its queue runs dry.
//
// StreamPrefetch is one key walk's order of files: the loader adds the channels it is going to
// load, in the order the walk will reach them, and the workers read them in that order. When
// the walk reaches a channel it takes the prepared stream, waiting for it if it is not ready
// yet; everything the walk does with the stream (attaching it, counting its bytes, the memory
// notices, the key swaps) stays on the loader thread in the walk's order, so the outcome is the
// same as if the loader had read the files itself.

#include "library/AudioStreamWav.h"
#include "library/KitData.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread_only.hpp>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zo {

// Loader threads. Reads the channel's file (its folder and name joined with "/") into a new stream
// at the rate, through the converted-sample cache in cacheFolder (none when empty; see
// loadThroughCache). The stream is returned even when reading fails: it then stays empty, and
// the error is stored in `error`.
std::shared_ptr<AudioStreamWav> loadChannelStream(const Channel& channel, float rate,
                                                  ScratchBuffer& scratch,
                                                  const std::string& cacheFolder,
                                                  std::exception_ptr& error);

class LoadWorkers {
public:
    using Job = std::function<void(ScratchBuffer&)>;

    // Loader thread, like every function of the class: the workers' owner.
    explicit LoadWorkers(unsigned threadCount);
    // Runs the jobs still queued, then joins the threads. Also on the thread that destroys the
    // loader, once the loader thread has ended.
    ~LoadWorkers();
    LoadWorkers(const LoadWorkers&) = delete;
    LoadWorkers& operator=(const LoadWorkers&) = delete;

    unsigned threadCount() const { return unsigned(threads.size()); }
    void post(Job job);

private:
    void work();
    void stop();

    boost::mutex lock;
    boost::condition_variable wake;
    std::deque<Job> jobs;
    bool stopping = false;
    std::vector<boost::thread> threads;
};

class StreamPrefetch {
public:
    // Loader thread, like every function of the class. Streams are read for the given rate,
    // through the cache in cacheFolder.
    StreamPrefetch(LoadWorkers& workers, float rate, std::string cacheFolder);
    // Jobs not started yet are dropped; the destructor waits for those running. Also on the thread
    // that destroys the loader, once the loader thread has ended.
    ~StreamPrefetch();
    StreamPrefetch(const StreamPrefetch&) = delete;
    StreamPrefetch& operator=(const StreamPrefetch&) = delete;

    float rate() const { return streamRate; }
    // Queues the channel's file, once per channel. Loader thread, like take. The workers run at
    // most a few files ahead of the walk (four per worker), so that the streams read ahead,
    // not yet counted in the memory figure, stay few.
    void add(const Channel& channel);
    // The stream prepared for the channel, once it is ready, with the error its load raised (or
    // none). False, without waiting, when the channel was not added, was taken already or is
    // not queued to a worker yet.
    bool take(const Channel& channel, std::shared_ptr<AudioStreamWav>& stream,
              std::exception_ptr& error);

private:
    struct Entry {
        std::shared_ptr<AudioStreamWav> stream;
        std::exception_ptr error;
        std::size_t index = 0; // in the queue
        bool done = false;
        bool taken = false;
    };
    struct State {
        boost::mutex lock;
        boost::condition_variable ready;
        bool cancelled = false;
        int32_t running = 0; // jobs queued or running
        std::unordered_map<const Channel*, Entry> entries;
    };

    // Posts the queued files that the window allows.
    void postAhead();

    LoadWorkers& workers;
    const float streamRate;
    const std::string cacheFolder;
    std::shared_ptr<State> state = std::make_shared<State>();
    std::vector<const Channel*> queue; // in the walk's order
    std::size_t posted = 0;
    std::size_t takenCount = 0;
};

} // namespace zo
