#include "PipelineWorker.h"

CPipelineWorker::CPipelineWorker() : m_thread([this] { Run(); }) {}

CPipelineWorker::~CPipelineWorker()
{
    {
        std::lock_guard lock(m_mutex);
        m_bStopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void CPipelineWorker::Post(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void CPipelineWorker::WaitIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_tasks.empty() && !m_bBusy; });
}

void CPipelineWorker::Run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_tasks.empty() || m_bStopping; });
        if (m_tasks.empty()) {
            return;  // stopping, and everything posted has run
        }
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        m_bBusy = true;
        lock.unlock();
        task();
        task = nullptr;  // what it holds goes here, off the GUI thread
        lock.lock();
        m_bBusy = false;
        if (m_tasks.empty())
            m_idle.notify_all();
    }
}
