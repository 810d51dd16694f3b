#pragma once
// Shows video frames in an X window, scaled by the X server: each frame is
// composited with a bilinear filter onto the window at the window's size.
// A frame written straight into a shared frame (shared memory the server has
// attached, see MakeSharedFrame) is shown without a copy: the composite reads
// the segment itself where the server offers shared-memory pixmaps, else the
// segment is uploaded into a pixmap. Any other frame is copied into a segment
// of the output's own and uploaded from there.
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
// that ends and of the one that starts overlap. Holds on shared frames are
// let go only after the lock is released: letting go of one may free a
// shared frame, which takes the lock.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct _XDisplay;
class CXRenderOutput;

// A frame's worth of shared memory that the output's X server has attached,
// laid out as the server's images are. Made by CXRenderOutput::MakeSharedFrame
// and freed by CXRenderOutput::FreeSharedFrame, which may come after the
// output has closed (it is then only unmapped).
class CSharedFrame {
public:
    uint8_t* Data() const { return m_pData; }
    int Stride() const { return m_nStride; }
    size_t Size() const { return m_nBytes; }
    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }
    CXRenderOutput* Owner() const { return m_pOwner; }

private:
    friend class CXRenderOutput;
    CXRenderOutput* m_pOwner = nullptr;
    uint64_t m_nConnection = 0;  // which of the owner's connections attached it
    uint8_t* m_pData = nullptr;
    int m_nStride = 0;
    size_t m_nBytes = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nShmId = -1;
    unsigned long m_uSegment = 0;  // the server's name for it
    unsigned long m_uPixmap = 0;   // a shared-memory pixmap over it, where the server offers them
    unsigned long m_uPicture = 0;
};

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
    // Bytes from one row of the server's images of nWidth pixels to the next; 0 when closed.
    int ImageStride(int nWidth);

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

    // Keeps a shared frame out of reuse while held: the holder's buffer
    // reference. It is dropped, never under the output's lock, once the
    // server can no longer read the frame.
    using Hold = std::shared_ptr<void>;
    // Shared memory for one frame of nWidth x nHeight; null when the output
    // is closed or the segment cannot be made. The server's round trip makes
    // this slow: for a buffer pool, not for each frame.
    CSharedFrame* MakeSharedFrame(int nWidth, int nHeight);
    void FreeSharedFrame(CSharedFrame* pFrame);
    // Draws a shared frame of this output's, of the format set, without a
    // copy, and holds it until the server has no more use for it: after the
    // next frame has been drawn, a redraw may still need it. False (nothing
    // held) when the frame is not one that can be shown so: the caller copies.
    bool ShowSharedFrame(CSharedFrame* pFrame, Hold hold);
    // Draws the last frame again, soon: once for any number of calls within
    // a display frame.
    void RequestRedraw();
    // Letterboxed to the picture's shape in black (true) or stretched.
    void SetKeepAspect(bool bKeep);

    // For tests: frames are shown as on a server without shared-memory
    // pixmaps. Takes effect at the next Open.
    void AllowSharedPixmaps(bool bAllow) { m_bShmPixmapsAllowed = bAllow; }

    // For tests and measurements.
    int SegmentsMade() const { return m_nSegmentsMade.load(); }
    // Shared frames made and not yet freed.
    int SharedFramesAlive() const { return m_nSharedAlive.load(); }
    // Frames held for the server, the one shown included.
    int SharedFramesHeld();
    // Frames shown without a copy.
    int SharedFramesShown() const { return m_nSharedShown.load(); }
    int Redraws() const { return m_nRedraws.load(); }

private:
    struct Frame;
    // Holds dropped under the lock, to be let go after it.
    using Released = std::vector<Hold>;
    class Locked;

    void EventLoop();
    void WakeEventThread();
    // Everything below runs with s_mutex held.
    void ReadEventsLocked();
    void ReleaseWindowLocked(bool bWindowAlive);
    void ReleaseFrameLocked();
    void DrawLocked();
    void WaitUntilUploadDoneLocked();
    // The hold of the shared frame shown before, if any, is let go once
    // requests up to uSerial are done.
    void RetireShownLocked(unsigned long uSerial);
    // An upload of the frame's own segment into its pixmap; its serial. A
    // corner of it is a cheap request whose completion says when all before it are done.
    unsigned long UploadOwnLocked(int nWidth, int nHeight);
    unsigned long MakeFramePictureLocked(unsigned long uPixmap);
    int ImageStrideLocked(int nWidth);
    void ReleaseAllSharedLocked();

    static inline std::mutex s_mutex;
    _XDisplay* m_pDisplay = nullptr;
    Layout m_eLayout = Layout::BGRx;
    int m_nShmCompletion = 0;  // the event type of a finished shared-memory upload
    bool m_bShmPixmaps = false;
    bool m_bShmPixmapsAllowed = true;
    uint64_t m_nConnection = 0;  // counts the connections made

    unsigned long m_uWindow = 0;
    unsigned long m_uWindowPicture = 0;
    bool m_bOwnWindow = false;
    int m_nWindowWidth = 0;
    int m_nWindowHeight = 0;

    Frame* m_pFrame = nullptr;
    bool m_bHasPicture = false;   // the pixmap holds a frame
    bool m_bUploadPending = false;  // the server may still read the segment
    bool m_bKeepAspect = true;

    // The shared frame drawn last (null: the frame's own pixmap), held for
    // redraws; frames shown before, held until their serial is done.
    CSharedFrame* m_pShown = nullptr;
    Hold m_shownHold;
    struct Retiring {
        unsigned long uSerial;
        Hold hold;
    };
    std::vector<Retiring> m_retiring;
    Released m_released;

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
    std::atomic<int> m_nSharedAlive{0};
    std::atomic<int> m_nSharedShown{0};
    std::atomic<int> m_nRedraws{0};
};
