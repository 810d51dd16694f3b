#pragma once
// A thread of our own for one pipeline, which makes the GStreamer calls that
// may wait (state changes, seeks, taking it down) one after another in the
// order they were posted, so that neither the GUI thread nor a streaming
// thread ever waits on a pipeline. Each pipeline has its own, so one being
// taken down never delays the next.
//
// Destroying the worker does not wait: its thread runs what is still queued
// and then ends by itself. Its group tells when all such threads have ended.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Counts the workers whose threads still run.
class CPipelineWorkerGroup {
public:
    // Blocks until every worker of the group has ended. For shutdown: past the
    // limit set by SetPipelineShutdownLimit, its handler is called first.
    void WaitAllEnded();
    // Waits at most timeout; true when every worker has ended.
    bool WaitAllEnded(std::chrono::milliseconds timeout);

private:
    friend class CPipelineWorker;
    void Started();
    void Ended();

    std::mutex m_mutex;
    std::condition_variable m_ended;
    int m_nRunning = 0;
};

// How long a group's WaitAllEnded waits before it calls onOverdue, which is
// meant to end the process (a pipeline that hangs in its teardown would
// otherwise hold shutdown for ever). Without a handler it waits without limit.
void SetPipelineShutdownLimit(std::chrono::milliseconds limit, std::function<void()> onOverdue);

class CPipelineWorker {
    struct Queue;

public:
    explicit CPipelineWorker(std::shared_ptr<CPipelineWorkerGroup> pGroup);
    // May run on the worker's own thread (from its last task).
    ~CPipelineWorker();
    CPipelineWorker(const CPipelineWorker&) = delete;
    CPipelineWorker& operator=(const CPipelineWorker&) = delete;

    // From any thread; never blocks for longer than it takes to queue.
    void Post(std::function<void()> task);

    // Owns p, which holds this worker, so that wherever its last reference is
    // dropped (a streaming thread included) it is destroyed on the worker's
    // thread: at once when dropped there, else as the worker's next task.
    template <typename T>
    std::shared_ptr<T> ShareDestroyedHere(T* p)
    {
        return std::shared_ptr<T>(p, [pQueue = m_pQueue](T* pObject) {
            RunOnThread(*pQueue, [pObject] { delete pObject; });
        });
    }

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> tasks;
        bool bFinishing = false;
        std::thread::id thread;  // set before the thread starts
    };
    static void Push(Queue& queue, std::function<void()> task);
    static void RunOnThread(Queue& queue, std::function<void()> task);
    static void Run(std::shared_ptr<Queue> pQueue, std::shared_ptr<CPipelineWorkerGroup> pGroup);

    std::shared_ptr<Queue> m_pQueue;
};
