/*
 * Reads sample files on worker threads and hands the results back to the loader in walk order.
 * LoadWorkers is a job queue under one lock, drained by its threads. StreamPrefetch posts jobs for
 * the channels added to it, within a sliding window, and take blocks until the asked-for job is
 * done. The jobs share a reference-counted State with the prefetcher, so a job that finishes after
 * cancellation still has a lock and a map to report to.
 */
#include "library/LoadWorkers.h"

#include "library/SampleCache.h"

#include <utility>

namespace zo {

std::shared_ptr<AudioStreamWav> loadChannelStream(const Channel& channel, float rate,
                                                  ScratchBuffer& scratch,
                                                  const std::string& cacheFolder,
                                                  std::exception_ptr& error) {
    auto stream = std::make_shared<AudioStreamWav>(channel.folder + "/" + channel.fileName, rate);
    try {
        loadThroughCache(*stream, scratch, cacheFolder);
    } catch (...) {
        // Any failure, including ones not derived from std::exception, is handed back to the
        // caller instead of escaping a worker thread.
        error = std::current_exception();
    }
    return stream;
}

// --- LoadWorkers

LoadWorkers::LoadWorkers(unsigned threadCount) {
    try {
        threads.reserve(threadCount);
        for (unsigned i = 0; i < threadCount; ++i)
            threads.emplace_back([this] { work(); });
    } catch (...) {
        // The destructor does not run when a constructor throws, so the threads already started
        // are stopped and joined here.
        stop(); // the threads that did start
        throw;
    }
}

LoadWorkers::~LoadWorkers() {
    stop();
}

void LoadWorkers::stop() {
    {
        boost::lock_guard<boost::mutex> guard(lock);
        // Set under the lock, so a worker between its check and its wait cannot miss the notify.
        stopping = true;
    }
    wake.notify_all();
    for (auto& thread : threads)
        if (thread.joinable()) thread.join();
}

void LoadWorkers::post(Job job) {
    {
        boost::lock_guard<boost::mutex> guard(lock);
        jobs.push_back(std::move(job));
    }
    wake.notify_one();
}

void LoadWorkers::work() {
    std::unique_ptr<ScratchBuffer> scratch;
    boost::unique_lock<boost::mutex> guard(lock);
    for (;;) {
        if (jobs.empty()) {
            // Queued jobs still run after stop: a worker returns only once the queue is empty.
            if (stopping) return;
            guard.unlock();
            // Freed with the lock released, so other workers are not held up meanwhile.
            scratch.reset(); // nothing to read: the buffers go back
            guard.lock();
            wake.wait(guard, [this] { return stopping || !jobs.empty(); });
            continue;
        }
        Job job = std::move(jobs.front());
        jobs.pop_front();
        guard.unlock();
        if (!scratch) scratch = std::make_unique<ScratchBuffer>();
        job(*scratch);
        // The job and what it captured, such as the shared State, are released before the lock is
        // taken again.
        job = nullptr;
        guard.lock();
    }
}

// --- StreamPrefetch

StreamPrefetch::StreamPrefetch(LoadWorkers& workers, float rate, std::string cacheFolder)
    : workers(workers), streamRate(rate), cacheFolder(std::move(cacheFolder)) {}

StreamPrefetch::~StreamPrefetch() {
    boost::unique_lock<boost::mutex> guard(state->lock);
    state->cancelled = true;
    // running also counts jobs still queued. Those see cancelled, skip reading and still
    // decrement, so the wait ends once every posted job has passed through a worker.
    state->ready.wait(guard, [this] { return state->running == 0; });
}

void StreamPrefetch::add(const Channel& channel) {
    {
        boost::lock_guard<boost::mutex> guard(state->lock);
        Entry entry;
        entry.index = queue.size();
        // A duplicate channel keeps its first entry and is not queued again.
        if (!state->entries.emplace(&channel, std::move(entry)).second) return;
    }
    queue.push_back(&channel);
    postAhead();
}

void StreamPrefetch::postAhead() {
    // With 2 workers the window is 8, so posting stops at takenCount + 8 files.
    const std::size_t window = 4 * std::size_t(workers.threadCount());
    for (; posted < queue.size() && posted < takenCount + window; ++posted) {
        {
            boost::lock_guard<boost::mutex> guard(state->lock);
            // Counted before posting, so the destructor's wait also covers jobs still in the
            // worker queue.
            ++state->running;
        }
        // The channel is not touched once the walk has cancelled: the kit data may be gone.
        workers.post([state = state, key = queue[posted], rate = streamRate,
                      folder = cacheFolder](ScratchBuffer& scratch) {
            std::shared_ptr<AudioStreamWav> stream;
            std::exception_ptr error;
            bool cancelled;
            {
                boost::lock_guard<boost::mutex> guard(state->lock);
                cancelled = state->cancelled;
            }
            if (!cancelled) stream = loadChannelStream(*key, rate, scratch, folder, error);
            {
                boost::lock_guard<boost::mutex> guard(state->lock);
                // at() always finds the entry, because add made it before posting and entries are
                // never erased.
                Entry& entry = state->entries.at(key);
                entry.stream = std::move(stream);
                entry.error = error;
                entry.done = true;
                --state->running;
            }
            state->ready.notify_all();
        });
    }
}

bool StreamPrefetch::take(const Channel& channel, std::shared_ptr<AudioStreamWav>& stream,
                          std::exception_ptr& error) {
    {
        boost::unique_lock<boost::mutex> guard(state->lock);
        const auto found = state->entries.find(&channel);
        if (found == state->entries.end() || found->second.taken) return false;
        Entry& entry = found->second;
        // The walk takes the files in the order they were added, so the window has always
        // reached the one it asks for; were it not so, the loader would read that file itself.
        if (entry.index >= posted) return false;
        // Counted before waiting, so the postAhead below moves the window on by one.
        ++takenCount;
        state->ready.wait(guard, [&] { return entry.done; });
        entry.taken = true;
        stream = std::move(entry.stream);
        error = std::move(entry.error);
    }
    postAhead();
    return true;
}

} // namespace zo
