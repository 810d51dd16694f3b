#pragma once
// A thread of our own that makes the GStreamer calls that may wait (state
// changes, seeks, taking a pipeline down), one after another in the order
// they were posted, so that neither the GUI thread nor a streaming thread
// ever waits on a pipeline. The destructor runs what is still queued, then
// joins the thread.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class CPipelineWorker {
public:
    CPipelineWorker();
    ~CPipelineWorker();
    CPipelineWorker(const CPipelineWorker&) = delete;
    CPipelineWorker& operator=(const CPipelineWorker&) = delete;

    // From any thread; never blocks for longer than it takes to queue.
    void Post(std::function<void()> task);
    // Blocks until every task posted before has run. For shutdown and tests.
    void WaitIdle();

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_tasks;
    bool m_bBusy = false;
    bool m_bStopping = false;
    std::thread m_thread;  // last: starts once the members above exist
};
