/*
 * Runs posted tasks one at a time on a detached thread per worker, and counts those threads so
 * that shutdown can wait for them. Tasks pass through a queue that the worker and its thread own
 * jointly, so the thread can drain it after the worker is gone. The group's count rises in the
 * constructor and falls at the end of Run; WaitAllEnded waits for it to reach 0.
 */
#include "PipelineWorker.h"

namespace {

std::mutex g_limitMutex;
std::chrono::milliseconds g_limit{0};
std::function<void()> g_onOverdue;  // guarded by g_limitMutex

}  // namespace

void SetPipelineShutdownLimit(std::chrono::milliseconds limit, std::function<void()> onOverdue)
{
    std::lock_guard lock(g_limitMutex);
    g_limit = limit;
    g_onOverdue = std::move(onOverdue);
}

void CPipelineWorkerGroup::WaitAllEnded()
{
    std::function<void()> onOverdue;
    std::chrono::milliseconds limit;
    {
        std::lock_guard lock(g_limitMutex);
        onOverdue = g_onOverdue;
        limit = g_limit;
    }
    // With a handler and a limit of 0 the count is tested once, and the handler called if a worker
    // still runs. Should the handler return, the wait below has no limit.
    if (onOverdue && !WaitAllEnded(limit))
        onOverdue();
    std::unique_lock lock(m_mutex);
    m_ended.wait(lock, [this] { return m_nRunning == 0; });
}

bool CPipelineWorkerGroup::WaitAllEnded(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_ended.wait_for(lock, timeout, [this] { return m_nRunning == 0; });
}

void CPipelineWorkerGroup::Started()
{
    std::lock_guard lock(m_mutex);
    ++m_nRunning;
}

void CPipelineWorkerGroup::Ended()
{
    std::lock_guard lock(m_mutex);
    if (--m_nRunning == 0)
        m_ended.notify_all();
}

CPipelineWorker::CPipelineWorker(std::shared_ptr<CPipelineWorkerGroup> pGroup)
    : m_pQueue(std::make_shared<Queue>())
{
    // Counted here, not on the new thread, so that a WaitAllEnded right after construction cannot
    // see 0 and return early.
    pGroup->Started();
    // The thread's id is known before any task can ask for it.
    std::lock_guard lock(m_pQueue->mutex);
    std::thread thread(&CPipelineWorker::Run, m_pQueue, std::move(pGroup));
    m_pQueue->thread = thread.get_id();
    // Detached because the destructor may run on this very thread, which could not join itself.
    thread.detach();
}

CPipelineWorker::~CPipelineWorker()
{
    {
        std::lock_guard lock(m_pQueue->mutex);
        m_pQueue->bFinishing = true;
    }
    m_pQueue->wake.notify_one();
}

void CPipelineWorker::Post(std::function<void()> task)
{
    Push(*m_pQueue, std::move(task));
}

void CPipelineWorker::Push(Queue& queue, std::function<void()> task)
{
    {
        std::lock_guard lock(queue.mutex);
        queue.tasks.push_back(std::move(task));
    }
    queue.wake.notify_one();
}

void CPipelineWorker::RunOnThread(Queue& queue, std::function<void()> task)
{
    // The id is written once, under the lock, before the thread runs.
    std::thread::id thread;
    {
        std::lock_guard lock(queue.mutex);
        thread = queue.thread;
    }
    if (std::this_thread::get_id() == thread)
        task();
    else
        Push(queue, std::move(task));
}

void CPipelineWorker::Run(std::shared_ptr<Queue> pQueue, std::shared_ptr<CPipelineWorkerGroup> pGroup)
{
    std::unique_lock lock(pQueue->mutex);
    for (;;) {
        pQueue->wake.wait(lock, [&] { return !pQueue->tasks.empty() || pQueue->bFinishing; });
        if (pQueue->tasks.empty())
            break;  // finishing, and everything posted has run
        std::function<void()> task = std::move(pQueue->tasks.front());
        pQueue->tasks.pop_front();
        // Unlocked while the task runs: it may post to this queue or destroy the worker, and both
        // lock the same mutex.
        lock.unlock();
        task();
        task = nullptr;  // what it holds is released here, off the GUI thread
        lock.lock();
    }
    lock.unlock();
    pQueue.reset();
    pGroup->Ended();  // last: the group's owner may go once this returns
}
