#pragma once
// A thread of our own for one pipeline, which makes the GStreamer calls that
// may wait (state changes, seeks, taking it down) one after another in the
// order they were posted, so that neither the GUI thread nor a streaming
// thread ever waits on a pipeline. Each pipeline has its own, so one being
// taken down never delays the next.
//
// Destroying the worker does not wait: its thread runs what is still queued
// and then ends by itself. Its group tells when all such threads have ended.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// Counts the workers whose threads still run.
class CPipelineWorkerGroup {
public:
    // Blocks until every worker of the group has ended. For shutdown.
    void WaitAllEnded();

private:
    friend class CPipelineWorker;
    void Started();
    void Ended();

    std::mutex m_mutex;
    std::condition_variable m_ended;
    int m_nRunning = 0;
};

class CPipelineWorker {
public:
    explicit CPipelineWorker(std::shared_ptr<CPipelineWorkerGroup> pGroup);
    // May run on the worker's own thread (from its last task).
    ~CPipelineWorker();
    CPipelineWorker(const CPipelineWorker&) = delete;
    CPipelineWorker& operator=(const CPipelineWorker&) = delete;

    // From any thread; never blocks for longer than it takes to queue.
    void Post(std::function<void()> task);

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> tasks;
        bool bFinishing = false;
    };
    static void Run(std::shared_ptr<Queue> pQueue, std::shared_ptr<CPipelineWorkerGroup> pGroup);

    std::shared_ptr<Queue> m_pQueue;
};
