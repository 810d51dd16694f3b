#pragma once
// The benchmark's own view of the X server: which windows a process has, when
// one of them is configured, and which coded frame one shows.
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class CXWatch {
public:
    CXWatch();
    ~CXWatch();
    CXWatch(const CXWatch&) = delete;
    CXWatch& operator=(const CXWatch&) = delete;
    bool IsOpen() const { return m_pDisplay != nullptr; }

    // The managed, mapped windows whose _NET_WM_PID is nPid.
    std::vector<unsigned long> WindowsOf(long nPid);
    // Starts reporting the configure notifications of these windows.
    void Watch(const std::vector<unsigned long>& windows);
    // Drops the notifications that have arrived.
    void Drain();
    // Waits up to timeout for the next configure notification of a watched
    // window; the window, or nullopt.
    std::optional<unsigned long> NextConfigure(std::chrono::milliseconds timeout);
    // Waits up to timeout for the window manager's notification that the
    // frame of a watched window has its top-left corner at (x, y); false when
    // none came. Other notifications (a restack, say) do not count.
    bool WaitFrameAt(int x, int y, std::chrono::milliseconds timeout);
    // Waits up to timeout for the window manager's next notification of where
    // a watched window's frame has its top-left corner; nullopt when none came.
    std::optional<std::pair<int, int>> NextFramePosition(std::chrono::milliseconds timeout);
    // The frame number coded in what the window shows now (CodedClip.h), or
    // nullopt when the middle line holds no valid code.
    std::optional<int> ShownFrame(unsigned long window);

private:
    struct _XDisplay* m_pDisplay = nullptr;
    std::vector<unsigned long> m_watched;
    // The last configure notification taken: sent by the manager, where.
    bool m_bLastSent = false;
    int m_nLastX = 0;
    int m_nLastY = 0;
    int m_extentLeft = 0;
    int m_extentTop = 0;
};
