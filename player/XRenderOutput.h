#pragma once
// Shows video frames in an X window, scaled by the X server: each frame is
// uploaded once, at its own size, into a pixmap through shared memory, and
// composited with a bilinear filter onto the window at the window's size.
// The window's size is followed from its configure notifications, so no
// frame waits on the server. A redraw reuses the pixmap, after resizes and
// exposes at most once per display frame, and none when a new frame was drawn
// within it; the one that follows the window's becoming viewable (a picture
// drawn before is lost) goes at once. It is made on a thread of the output's
// own that also reads the connection's events.
//
// Thread-safe: the streaming thread, the thread that asks for exposes and the
// event thread each take the lock. It is one lock for all outputs: Xlib's
// extension libraries keep a process-wide list of connections that they
// change and walk without a lock of their own (XInitThreads would have had to
// come before the toolkit's first Xlib call), and the sinks of the file
// that ends and of the one that starts overlap.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

struct _XDisplay;

class CXRenderOutput {
public:
    // How frames are laid out in memory: 32 bits a pixel, the byte order
    // of the server's images.
    enum class Layout { BGRx, xRGB };

    CXRenderOutput() = default;
    ~CXRenderOutput();
    CXRenderOutput(const CXRenderOutput&) = delete;
    CXRenderOutput& operator=(const CXRenderOutput&) = delete;

    // The display (null: $DISPLAY) offers RENDER and shared memory that this
    // process can attach.
    static bool DisplayIsUsable(const char* pszDisplay);

    // Connects and starts the event thread; false when the display cannot be
    // opened or lacks RENDER or shared memory.
    bool Open();
    void Close();
    bool IsOpen() const { return m_pDisplay != nullptr; }
    Layout FrameLayout() const { return m_eLayout; }

    // The window to draw into; 0 for none. A window of the output's own, made
    // by MakeOwnWindow, is destroyed when another is set.
    void SetWindow(unsigned long uWindow);
    bool HasWindow();
    // A top-level window of the frame's size, for a pipeline without one.
    void MakeOwnWindow(int nWidth, int nHeight);

    // The size of the frames to come and the shape of their pixels
    // (width / height). A new size makes a new pixmap and shared-memory
    // segment; the same size keeps them.
    bool SetFrameFormat(int nWidth, int nHeight, double dPixelAspect);
    // Uploads a frame of the format set and draws it.
    bool ShowFrame(const uint8_t* pData, int nStride);
    // Draws the last frame again, soon: once for any number of calls within
    // a display frame.
    void RequestRedraw();
    // Letterboxed to the picture's shape in black (true) or stretched.
    void SetKeepAspect(bool bKeep);

    // For tests and measurements.
    int SegmentsMade() const { return m_nSegmentsMade.load(); }
    int Redraws() const { return m_nRedraws.load(); }

private:
    struct Frame;

    void EventLoop();
    void WakeEventThread();
    // Everything below runs with s_mutex held.
    void ReadEventsLocked();
    void ReleaseWindowLocked(bool bWindowAlive);
    void ReleaseFrameLocked();
    void DrawLocked();
    void WaitUntilUploadDoneLocked();

    static inline std::mutex s_mutex;
    _XDisplay* m_pDisplay = nullptr;
    Layout m_eLayout = Layout::BGRx;
    int m_nShmCompletion = 0;  // the event type of a finished shared-memory upload

    unsigned long m_uWindow = 0;
    unsigned long m_uWindowPicture = 0;
    bool m_bOwnWindow = false;
    int m_nWindowWidth = 0;
    int m_nWindowHeight = 0;

    Frame* m_pFrame = nullptr;
    bool m_bHasPicture = false;   // the pixmap holds a frame
    bool m_bUploadPending = false;  // the server may still read the segment
    bool m_bKeepAspect = true;

    // The event thread's.
    std::thread m_eventThread;
    int m_nWakeFd = -1;
    std::atomic<bool> m_bStopping{false};
    std::atomic<bool> m_bRedrawDue{false};
    std::chrono::steady_clock::time_point m_lastDraw{};
    // Not exposed since it was mapped: the redraw that the window's mapping
    // or first expose asks for goes at once.
    bool m_bAwaitingView = true;
    bool m_bDrawAtOnce = false;

    std::atomic<int> m_nSegmentsMade{0};
    std::atomic<int> m_nRedraws{0};
};
