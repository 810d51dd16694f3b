/*
 * Runs posted tasks in order on a detached thread that co-owns its queue, so tasks left there
 * still run after the worker object is gone.
 */
#include "PipelineWorker.h"

#include <thread>

void CPipelineWorkerGroup::WaitAllEnded()
{
    std::unique_lock lock(m_mutex);
    m_ended.wait(lock, [this] { return m_nRunning == 0; });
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
    // Counted before the thread exists, so a WaitAllEnded right after construction cannot see zero
    // and return early.
    pGroup->Started();
    std::thread(&CPipelineWorker::Run, m_pQueue, std::move(pGroup)).detach();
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
    {
        std::lock_guard lock(m_pQueue->mutex);
        m_pQueue->tasks.push_back(std::move(task));
    }
    m_pQueue->wake.notify_one();
}

void CPipelineWorker::Run(std::shared_ptr<Queue> pQueue, std::shared_ptr<CPipelineWorkerGroup> pGroup)
{
    std::unique_lock lock(pQueue->mutex);
    for (;;) {
        pQueue->wake.wait(lock, [&] { return !pQueue->tasks.empty() || pQueue->bFinishing; });
        // With two tasks left and bFinishing set, two rounds run them and the third ends the loop.
        if (pQueue->tasks.empty())
            break;  // finishing, and everything posted has run
        std::function<void()> task = std::move(pQueue->tasks.front());
        pQueue->tasks.pop_front();
        // Running or releasing the task may post or destroy the worker, and both lock this mutex.
        lock.unlock();
        task();
        task = nullptr;  // what it holds is released here, off the GUI thread
        lock.lock();
    }
    lock.unlock();
    // Dropped before the count falls, so this thread holds no queue once WaitAllEnded returns.
    pQueue.reset();
    pGroup->Ended();  // last: the group's owner may go once this returns
}
