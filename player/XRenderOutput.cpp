#include "XRenderOutput.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace {

// A redraw is worth making once per frame of a 60 Hz display.
constexpr auto kDisplayFrame = std::chrono::microseconds(16667);

// Errors on our connections are expected now and then (a window destroyed by
// its owner while a request for it is under way) and are only counted; all
// others go to the handler that was installed before, usually the toolkit's.
// A lost connection of ours does not end the process either: Xlib's and the
// toolkit's handlers would exit from the streaming thread, in the middle of
// everything; the toolkit's own connection sees the loss and ends the
// program its way. Calls on a lost connection return at once.
struct OwnDisplay {
    int nErrors = 0;
    bool bLost = false;
};
// Never destroyed: a sink's thread may meet the loss of its connection while
// exit() runs the static destructors (the toolkit ends the process when the
// X server has gone).
struct OwnDisplays {
    std::mutex mutex;
    std::map<Display*, OwnDisplay> map;
};
OwnDisplays& Own()
{
    static OwnDisplays* pOwn = new OwnDisplays;
    return *pOwn;
}
XErrorHandler g_previousHandler = nullptr;
XIOErrorHandler g_previousIOHandler = nullptr;

int OnXError(Display* pDisplay, XErrorEvent* pEvent)
{
    {
        std::lock_guard lock(Own().mutex);
        if (auto it = Own().map.find(pDisplay); it != Own().map.end()) {
            ++it->second.nErrors;
            return 0;
        }
    }
    return g_previousHandler != nullptr ? g_previousHandler(pDisplay, pEvent) : 0;
}

int OnXIOError(Display* pDisplay)
{
    {
        std::lock_guard lock(Own().mutex);
        if (auto it = Own().map.find(pDisplay); it != Own().map.end()) {
            it->second.bLost = true;
            return 0;
        }
    }
    return g_previousIOHandler != nullptr ? g_previousIOHandler(pDisplay) : 0;
}

// Called after OnXIOError instead of exit().
void OnOwnDisplayLost(Display*, void*) {}

Display* OpenOwnDisplay(const char* pszDisplay)
{
    Display* pDisplay = XOpenDisplay(pszDisplay);
    if (pDisplay == nullptr)
        return nullptr;
    XSetIOErrorExitHandler(pDisplay, OnOwnDisplayLost, nullptr);
    std::lock_guard lock(Own().mutex);
    static const bool bInstalled = [] {
        g_previousHandler = XSetErrorHandler(OnXError);
        g_previousIOHandler = XSetIOErrorHandler(OnXIOError);
        return true;
    }();
    (void)bInstalled;
    Own().map[pDisplay] = {};
    return pDisplay;
}

void CloseOwnDisplay(Display* pDisplay)
{
    {
        std::lock_guard lock(Own().mutex);
        Own().map.erase(pDisplay);
    }
    XCloseDisplay(pDisplay);
}

int ErrorsOn(Display* pDisplay)
{
    std::lock_guard lock(Own().mutex);
    auto it = Own().map.find(pDisplay);
    return it != Own().map.end() ? it->second.nErrors : 0;
}

bool IsLost(Display* pDisplay)
{
    std::lock_guard lock(Own().mutex);
    auto it = Own().map.find(pDisplay);
    return it != Own().map.end() && it->second.bLost;
}

// The extensions, and the 32-bit images and picture format that the frames take.
bool HasWhatFramesNeed(Display* pDisplay)
{
    int nEvent = 0, nError = 0;
    if (!XRenderQueryExtension(pDisplay, &nEvent, &nError) || !XShmQueryExtension(pDisplay))
        return false;
    if (XRenderFindStandardFormat(pDisplay, PictStandardRGB24) == nullptr)
        return false;
    int nFormats = 0;
    XPixmapFormatValues* pFormats = XListPixmapFormats(pDisplay, &nFormats);
    bool bFound = false;
    // Depth 24 in 32 bits means four bytes a pixel, which ShowFrame relies on for its row size; a
    // server that packs such pixels into three bytes is turned down.
    for (int i = 0; i < nFormats; ++i)
        bFound |= pFormats[i].depth == 24 && pFormats[i].bits_per_pixel == 32;
    if (pFormats != nullptr)
        XFree(pFormats);
    return bFound;
}

// A segment of nBytes that the server has attached, marked for removal so
// that it goes when both sides detach; false when the server cannot attach
// it (a display on another machine). The server may write into it only
// where a pixmap is made over it: it refuses pixmaps over read-only segments.
bool AttachSegment(Display* pDisplay, XShmSegmentInfo& info, size_t nBytes, bool bForPixmap = false)
{
    info.shmid = shmget(IPC_PRIVATE, nBytes, IPC_CREAT | 0600);
    if (info.shmid < 0)
        return false;
    info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    if (info.shmaddr == reinterpret_cast<char*>(-1)) {
        shmctl(info.shmid, IPC_RMID, nullptr);
        return false;
    }
    info.readOnly = bForPixmap ? False : True;
    const int nErrorsBefore = ErrorsOn(pDisplay);
    const bool bAttached = XShmAttach(pDisplay, &info) && (XSync(pDisplay, False), ErrorsOn(pDisplay) == nErrorsBefore);
    shmctl(info.shmid, IPC_RMID, nullptr);
    if (!bAttached) {
        shmdt(info.shmaddr);
        return false;
    }
    return true;
}

// The server makes pixmaps over shared memory, laid out as its images are.
bool HasSharedPixmaps(Display* pDisplay)
{
    int nMajor = 0, nMinor = 0;
    Bool bPixmaps = False;
    return XShmQueryVersion(pDisplay, &nMajor, &nMinor, &bPixmaps) && bPixmaps && XShmPixmapFormat(pDisplay) == ZPixmap;
}

// How Xlib names a segment of ours.
XShmSegmentInfo SegmentInfo(unsigned long uSegment, int nShmId, uint8_t* pData)
{
    XShmSegmentInfo info{};
    info.shmseg = uSegment;
    info.shmid = nShmId;
    info.shmaddr = reinterpret_cast<char*>(pData);
    info.readOnly = True;
    return info;
}

}  // namespace

// The output's lock for one call: on leaving, events that a round trip made
// under it left in Xlib's queue are handed to the event thread (its poll
// would not see them), and holds that were dropped are let go after the lock,
// as letting go of a buffer can free a shared frame, which takes the lock.
class CXRenderOutput::Locked {
public:
    explicit Locked(CXRenderOutput& output) : m_output(output), m_lock(s_mutex) {}
    ~Locked() { Unlock(); }
    void Unlock()
    {
        if (!m_lock.owns_lock())
            return;
        if (m_output.m_pDisplay != nullptr && XEventsQueued(m_output.m_pDisplay, QueuedAlready) > 0)
            m_output.WakeEventThread();
        Released released;
        released.swap(m_output.m_released);
        m_lock.unlock();
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    CXRenderOutput& m_output;
    std::unique_lock<std::mutex> m_lock;
};

// What one picture size needs, kept from frame to frame: ShowFrame fills the segment behind
// pImage, the server copies it into the pixmap, and DrawLocked reads that through picture.
struct CXRenderOutput::Frame {
    int nWidth = 0;
    int nHeight = 0;
    double dPixelAspect = 1.0;
    XShmSegmentInfo segment{};
    XImage* pImage = nullptr;
    Pixmap pixmap = 0;
    Picture picture = 0;
    GC gc = nullptr;
    unsigned long uUploadSerial = 0;  // of the latest upload
};

CXRenderOutput::~CXRenderOutput()
{
    Close();
}

bool CXRenderOutput::DisplayIsUsable(const char* pszDisplay)
{
    std::lock_guard lock(s_mutex);
    Display* pDisplay = OpenOwnDisplay(pszDisplay);
    if (pDisplay == nullptr)
        return false;
    bool bUsable = HasWhatFramesNeed(pDisplay);
    XShmSegmentInfo info{};
    // Having the extension is not enough, so a small segment is really attached and let go again.
    if (bUsable && (bUsable = AttachSegment(pDisplay, info, 4096))) {
        XShmDetach(pDisplay, &info);
        XSync(pDisplay, False);
        shmdt(info.shmaddr);
    }
    CloseOwnDisplay(pDisplay);
    return bUsable;
}

bool CXRenderOutput::Open()
{
    if (m_pDisplay != nullptr)
        return true;
    std::unique_lock lock(s_mutex);
    Display* pDisplay = OpenOwnDisplay(nullptr);
    if (pDisplay == nullptr)
        return false;
    if (!HasWhatFramesNeed(pDisplay)) {
        CloseOwnDisplay(pDisplay);
        return false;
    }
    m_nWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_nWakeFd < 0) {
        CloseOwnDisplay(pDisplay);
        return false;
    }
    m_eLayout = ImageByteOrder(pDisplay) == LSBFirst ? Layout::BGRx : Layout::xRGB;
    m_nShmCompletion = XShmGetEventBase(pDisplay) + ShmCompletion;
    m_bShmPixmaps = m_bShmPixmapsAllowed && HasSharedPixmaps(pDisplay);
    ++m_nConnection;
    m_pDisplay = pDisplay;
    m_bStopping = false;
    lock.unlock();
    m_eventThread = std::thread(&CXRenderOutput::EventLoop, this);
    return true;
}

void CXRenderOutput::Close()
{
    if (m_pDisplay == nullptr)
        return;
    m_bStopping = true;
    WakeEventThread();
    m_eventThread.join();
    Locked lock(*this);
    WaitUntilUploadDoneLocked();
    ReleaseAllSharedLocked();
    ReleaseFrameLocked();
    ReleaseWindowLocked(true);
    CloseOwnDisplay(m_pDisplay);
    m_pDisplay = nullptr;
    close(m_nWakeFd);
    m_nWakeFd = -1;
}

void CXRenderOutput::SetWindow(unsigned long uWindow)
{
    Locked lock(*this);
    if (m_pDisplay == nullptr || uWindow == m_uWindow)
        return;
    ReadEventsLocked();  // a destroyed window is then known to be gone
    ReleaseWindowLocked(true);
    if (uWindow == 0)
        return;
    // The old window may be gone without our having heard: the errors of
    // the requests just made for it must be in before the new one is judged.
    XSync(m_pDisplay, False);
    // Selected before the size is read, so that no resize falls in between.
    // Exposes tell when the window has become viewable: a picture drawn
    // before then is lost.
    const int nErrorsBefore = ErrorsOn(m_pDisplay);
    XSelectInput(m_pDisplay, uWindow, StructureNotifyMask | ExposureMask);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(m_pDisplay, uWindow, &attributes) || ErrorsOn(m_pDisplay) != nErrorsBefore)
        return;  // already gone
    XRenderPictFormat* pFormat = XRenderFindVisualFormat(m_pDisplay, attributes.visual);
    if (pFormat == nullptr)
        return;
    m_uWindow = uWindow;
    m_nWindowWidth = attributes.width;
    m_nWindowHeight = attributes.height;
    m_uWindowPicture = XRenderCreatePicture(m_pDisplay, uWindow, pFormat, 0, nullptr);
    m_bAwaitingView = true;
    m_bRedrawDue = true;
    WakeEventThread();
}

bool CXRenderOutput::HasWindow()
{
    std::lock_guard lock(s_mutex);
    return m_uWindow != 0;
}

void CXRenderOutput::MakeOwnWindow(int nWidth, int nHeight)
{
    std::lock_guard lock(s_mutex);
    if (m_pDisplay == nullptr || m_uWindow != 0)
        return;
    const int nScreen = DefaultScreen(m_pDisplay);
    m_uWindow = XCreateSimpleWindow(m_pDisplay, RootWindow(m_pDisplay, nScreen), 0, 0, unsigned(std::max(nWidth, 1)),
                                    unsigned(std::max(nHeight, 1)), 0, 0, BlackPixel(m_pDisplay, nScreen));
    m_bOwnWindow = true;
    m_bAwaitingView = true;
    m_nWindowWidth = std::max(nWidth, 1);
    m_nWindowHeight = std::max(nHeight, 1);
    XStoreName(m_pDisplay, m_uWindow, "Video");
    XSelectInput(m_pDisplay, m_uWindow, StructureNotifyMask | ExposureMask);
    m_uWindowPicture = XRenderCreatePicture(
        m_pDisplay, m_uWindow, XRenderFindVisualFormat(m_pDisplay, DefaultVisual(m_pDisplay, nScreen)), 0, nullptr);
    XMapRaised(m_pDisplay, m_uWindow);
    XFlush(m_pDisplay);
}

bool CXRenderOutput::SetFrameFormat(int nWidth, int nHeight, double dPixelAspect)
{
    Locked lock(*this);
    if (m_pDisplay == nullptr || nWidth <= 0 || nHeight <= 0)
        return false;
    if (m_pFrame != nullptr && m_pFrame->nWidth == nWidth && m_pFrame->nHeight == nHeight) {
        m_pFrame->dPixelAspect = dPixelAspect;
        return true;
    }
    WaitUntilUploadDoneLocked();
    ReleaseAllSharedLocked();
    ReleaseFrameLocked();

    auto pFrame = std::make_unique<Frame>();
    pFrame->nWidth = nWidth;
    pFrame->nHeight = nHeight;
    pFrame->dPixelAspect = dPixelAspect;
    const int nScreen = DefaultScreen(m_pDisplay);
    pFrame->pImage = XShmCreateImage(m_pDisplay, DefaultVisual(m_pDisplay, nScreen), 24, ZPixmap, nullptr,
                                     &pFrame->segment, unsigned(nWidth), unsigned(nHeight));
    if (pFrame->pImage == nullptr)
        return false;
    if (!AttachSegment(m_pDisplay, pFrame->segment, size_t(pFrame->pImage->bytes_per_line) * size_t(nHeight))) {
        XDestroyImage(pFrame->pImage);
        return false;
    }
    pFrame->pImage->data = pFrame->segment.shmaddr;
    ++m_nSegmentsMade;
    const Window root = RootWindow(m_pDisplay, nScreen);
    pFrame->pixmap = XCreatePixmap(m_pDisplay, root, unsigned(nWidth), unsigned(nHeight), 24);
    pFrame->gc = XCreateGC(m_pDisplay, pFrame->pixmap, 0, nullptr);
    pFrame->picture = MakeFramePictureLocked(pFrame->pixmap);
    m_pFrame = pFrame.release();
    return true;
}

unsigned long CXRenderOutput::MakeFramePictureLocked(unsigned long uPixmap)
{
    // Edge pixels are repeated outwards, so that the filter does not darken
    // the picture's border.
    XRenderPictureAttributes attributes{};
    attributes.repeat = RepeatPad;
    const Picture picture =
        XRenderCreatePicture(m_pDisplay, uPixmap, XRenderFindStandardFormat(m_pDisplay, PictStandardRGB24), CPRepeat, &attributes);
    XRenderSetPictureFilter(m_pDisplay, picture, FilterBilinear, nullptr, 0);
    return picture;
}

unsigned long CXRenderOutput::UploadOwnLocked(int nWidth, int nHeight)
{
    m_pFrame->uUploadSerial = NextRequest(m_pDisplay);
    XShmPutImage(m_pDisplay, m_pFrame->pixmap, m_pFrame->gc, m_pFrame->pImage, 0, 0, 0, 0, unsigned(nWidth),
                 unsigned(nHeight), True);
    m_bUploadPending = true;
    return m_pFrame->uUploadSerial;
}

void CXRenderOutput::RetireShownLocked(unsigned long uSerial)
{
    if (m_shownHold != nullptr)
        m_retiring.push_back({uSerial, std::move(m_shownHold)});
}

void CXRenderOutput::ReleaseAllSharedLocked()
{
    if (m_shownHold == nullptr && m_retiring.empty())
        return;
    // All requests made so far are done when it returns.
    XSync(m_pDisplay, False);
    if (m_shownHold != nullptr)
        m_released.push_back(std::move(m_shownHold));
    for (Retiring& retiring : m_retiring)
        m_released.push_back(std::move(retiring.hold));
    m_retiring.clear();
    m_pShown = nullptr;
}

bool CXRenderOutput::ShowFrame(const uint8_t* pData, int nStride)
{
    Locked lock(*this);
    if (m_pDisplay == nullptr || m_pFrame == nullptr)
        return false;
    ReadEventsLocked();
    WaitUntilUploadDoneLocked();
    XImage* pImage = m_pFrame->pImage;
    const size_t nRow = size_t(m_pFrame->nWidth) * 4;
    if (nStride == pImage->bytes_per_line) {
        std::memcpy(pImage->data, pData, size_t(nStride) * size_t(m_pFrame->nHeight));
    } else {
        for (int y = 0; y < m_pFrame->nHeight; ++y)
            std::memcpy(pImage->data + size_t(y) * size_t(pImage->bytes_per_line), pData + size_t(y) * size_t(nStride), nRow);
    }
    // The pixmap is drawn from now on; a shared frame shown before is read
    // by requests before this upload.
    RetireShownLocked(UploadOwnLocked(m_pFrame->nWidth, m_pFrame->nHeight));
    m_pShown = nullptr;
    m_bHasPicture = true;
    DrawLocked();
    // This frame shows whatever a redraw asked for would have shown.
    m_bRedrawDue = false;
    m_bDrawAtOnce = false;
    XFlush(m_pDisplay);
    return true;
}

int CXRenderOutput::ImageStride(int nWidth)
{
    std::lock_guard lock(s_mutex);
    return m_pDisplay != nullptr ? ImageStrideLocked(nWidth) : 0;
}

int CXRenderOutput::ImageStrideLocked(int nWidth)
{
    if (nWidth <= 0)
        return 0;
    XShmSegmentInfo info{};
    // Made on this side only, for its layout.
    XImage* pImage = XShmCreateImage(m_pDisplay, DefaultVisual(m_pDisplay, DefaultScreen(m_pDisplay)), 24, ZPixmap,
                                     nullptr, &info, unsigned(nWidth), 1);
    if (pImage == nullptr)
        return 0;
    const int nStride = pImage->bytes_per_line;
    XDestroyImage(pImage);
    return nStride;
}

CSharedFrame* CXRenderOutput::MakeSharedFrame(int nWidth, int nHeight)
{
    Locked lock(*this);
    if (m_pDisplay == nullptr || nWidth <= 0 || nHeight <= 0)
        return nullptr;
    const int nScreen = DefaultScreen(m_pDisplay);
    const int nStride = ImageStrideLocked(nWidth);
    if (nStride <= 0)
        return nullptr;
    XShmSegmentInfo info{};
    const size_t nBytes = size_t(nStride) * size_t(nHeight);
    if (!AttachSegment(m_pDisplay, info, nBytes, m_bShmPixmaps))
        return nullptr;
    auto pFrame = std::make_unique<CSharedFrame>();
    pFrame->m_pOwner = this;
    pFrame->m_nConnection = m_nConnection;
    pFrame->m_pData = reinterpret_cast<uint8_t*>(info.shmaddr);
    pFrame->m_nStride = nStride;
    pFrame->m_nBytes = nBytes;
    pFrame->m_nWidth = nWidth;
    pFrame->m_nHeight = nHeight;
    pFrame->m_nShmId = info.shmid;
    pFrame->m_uSegment = info.shmseg;
    ++m_nSegmentsMade;
    ++m_nSharedAlive;
    if (m_bShmPixmaps) {
        const int nErrorsBefore = ErrorsOn(m_pDisplay);
        pFrame->m_uPixmap = XShmCreatePixmap(m_pDisplay, RootWindow(m_pDisplay, nScreen), info.shmaddr, &info,
                                             unsigned(nWidth), unsigned(nHeight), 24);
        pFrame->m_uPicture = MakeFramePictureLocked(pFrame->m_uPixmap);
        XSync(m_pDisplay, False);
        if (ErrorsOn(m_pDisplay) != nErrorsBefore) {
            lock.Unlock();
            FreeSharedFrame(pFrame.release());
            return nullptr;
        }
    }
    return pFrame.release();
}

void CXRenderOutput::FreeSharedFrame(CSharedFrame* pFrame)
{
    if (pFrame == nullptr)
        return;
    {
        Locked lock(*this);
        if (m_pShown == pFrame) {
            // Its holder let go while it was shown: nothing to redraw from.
            m_pShown = nullptr;
            m_bHasPicture = false;
        }
        // A closed connection has taken its attachments and pixmaps with it.
        if (m_pDisplay != nullptr && pFrame->m_nConnection == m_nConnection) {
            if (pFrame->m_uPicture != 0)
                XRenderFreePicture(m_pDisplay, pFrame->m_uPicture);
            if (pFrame->m_uPixmap != 0)
                XFreePixmap(m_pDisplay, pFrame->m_uPixmap);
            XShmSegmentInfo info = SegmentInfo(pFrame->m_uSegment, pFrame->m_nShmId, pFrame->m_pData);
            XShmDetach(m_pDisplay, &info);
            XFlush(m_pDisplay);
        }
    }
    // Marked for removal when made: it goes once the server has detached too.
    shmdt(pFrame->m_pData);
    delete pFrame;
    --m_nSharedAlive;
}

bool CXRenderOutput::ShowSharedFrame(CSharedFrame* pFrame, Hold hold)
{
    Locked lock(*this);
    if (m_pDisplay == nullptr || m_pFrame == nullptr || pFrame == nullptr || pFrame->m_pOwner != this
        || pFrame->m_nConnection != m_nConnection || pFrame->m_nWidth != m_pFrame->nWidth
        || pFrame->m_nHeight != m_pFrame->nHeight)
        return false;
    ReadEventsLocked();
    if (pFrame->m_uPicture != 0) {
        // The composite reads the segment: the frame is held while it is shown.
        const bool bSame = m_pShown == pFrame;
        m_pShown = pFrame;
        m_bHasPicture = true;
        DrawLocked();
        if (bSame) {
            if (m_shownHold != nullptr)
                m_released.push_back(std::move(m_shownHold));
        } else if (m_shownHold != nullptr) {
            // The frame shown before is read only by requests before this one.
            RetireShownLocked(UploadOwnLocked(1, 1));
        }
        m_shownHold = std::move(hold);
    } else {
        // Without shared pixmaps, an upload into the frame's pixmap straight
        // from the segment; the frame is done with when the upload is.
        XShmSegmentInfo info = SegmentInfo(pFrame->m_uSegment, pFrame->m_nShmId, pFrame->m_pData);
        XImage* pImage = XShmCreateImage(m_pDisplay, DefaultVisual(m_pDisplay, DefaultScreen(m_pDisplay)), 24, ZPixmap,
                                         info.shmaddr, &info, unsigned(pFrame->m_nWidth), unsigned(pFrame->m_nHeight));
        if (pImage == nullptr)
            return false;
        const unsigned long uSerial = NextRequest(m_pDisplay);
        XShmPutImage(m_pDisplay, m_pFrame->pixmap, m_pFrame->gc, pImage, 0, 0, 0, 0, unsigned(pFrame->m_nWidth),
                     unsigned(pFrame->m_nHeight), True);
        pImage->data = nullptr;  // the segment's
        XDestroyImage(pImage);
        RetireShownLocked(uSerial);
        m_retiring.push_back({uSerial, std::move(hold)});
        m_bHasPicture = true;
        DrawLocked();
    }
    m_bRedrawDue = false;
    m_bDrawAtOnce = false;
    ++m_nSharedShown;
    XFlush(m_pDisplay);
    return true;
}

int CXRenderOutput::SharedFramesHeld()
{
    std::lock_guard lock(s_mutex);
    return int(m_retiring.size()) + (m_shownHold != nullptr ? 1 : 0);
}

// Only sets a flag and wakes the event thread, without waiting for s_mutex. Requests that arrive
// before the thread gets to draw merge into one redraw.
void CXRenderOutput::RequestRedraw()
{
    m_bRedrawDue = true;
    WakeEventThread();
}

void CXRenderOutput::SetKeepAspect(bool bKeep)
{
    {
        std::lock_guard lock(s_mutex);
        if (m_bKeepAspect == bKeep)
            return;
        m_bKeepAspect = bKeep;
    }
    RequestRedraw();
}

void CXRenderOutput::WakeEventThread()
{
    // The eventfd adds up what is written, so several wake-ups end with a single read. A write
    // fails for a full counter only when a wake-up is waiting anyway.
    const uint64_t nOne = 1;
    if (m_nWakeFd >= 0)
        (void)!write(m_nWakeFd, &nOne, sizeof nOne);
}

void CXRenderOutput::EventLoop()
{
    const int nXFd = ConnectionNumber(m_pDisplay);
    while (!m_bStopping) {
        int nTimeoutMs = -1;
        {
            Locked lock(*this);
            ReadEventsLocked();
            if (IsLost(m_pDisplay))
                return;  // its socket would stay readable
            if (m_bRedrawDue) {
                const auto now = std::chrono::steady_clock::now();
                // Resizes can come several times a display frame: one scaled
                // draw a frame, a new picture's or this one, whichever is
                // first, shows them all. The window's first picture since it
                // became viewable is not kept waiting.
                if (m_bDrawAtOnce || now - m_lastDraw >= kDisplayFrame) {
                    m_bRedrawDue = false;
                    m_bDrawAtOnce = false;
                    DrawLocked();
                    XFlush(m_pDisplay);
                    ++m_nRedraws;
                } else {
                    nTimeoutMs = int(std::chrono::ceil<std::chrono::milliseconds>(kDisplayFrame - (now - m_lastDraw)).count());
                }
            }
        }
        pollfd fds[2] = {{nXFd, POLLIN, 0}, {m_nWakeFd, POLLIN, 0}};
        if (poll(fds, 2, nTimeoutMs) > 0 && (fds[1].revents & POLLIN) != 0) {
            uint64_t nCount = 0;
            (void)!read(m_nWakeFd, &nCount, sizeof nCount);
        }
    }
}

void CXRenderOutput::ReadEventsLocked()
{
    const bool bWasDue = m_bRedrawDue;
    // XPending also sends what is queued and reads what has arrived, without waiting.
    while (XPending(m_pDisplay) > 0) {
        XEvent event;
        XNextEvent(m_pDisplay, &event);
        if (event.type == m_nShmCompletion) {
            if (m_pFrame != nullptr && event.xany.serial >= m_pFrame->uUploadSerial)
                m_bUploadPending = false;
            // Requests are done in order: every one up to this is.
            const auto itDone = std::partition(m_retiring.begin(), m_retiring.end(), [&](const Retiring& retiring) {
                return retiring.uSerial > event.xany.serial;
            });
            for (auto it = itDone; it != m_retiring.end(); ++it)
                m_released.push_back(std::move(it->hold));
            m_retiring.erase(itDone, m_retiring.end());
            continue;
        }
        switch (event.type) {
        case ConfigureNotify:
            if (event.xconfigure.window == m_uWindow
                && (event.xconfigure.width != m_nWindowWidth || event.xconfigure.height != m_nWindowHeight)) {
                m_nWindowWidth = event.xconfigure.width;
                m_nWindowHeight = event.xconfigure.height;
                m_bRedrawDue = true;
            }
            break;
        case Expose:
            if (event.xexpose.window == m_uWindow && event.xexpose.count == 0) {
                m_bRedrawDue = true;
                m_bDrawAtOnce |= m_bAwaitingView;
                m_bAwaitingView = false;
            }
            break;
        case MapNotify:
            // Viewable now, unless a window manager's frame around it is
            // still unmapped; then its first expose follows.
            if (event.xmap.window == m_uWindow) {
                m_bRedrawDue = true;
                m_bDrawAtOnce = true;
            }
            break;
        case UnmapNotify:
            if (event.xunmap.window == m_uWindow)
                m_bAwaitingView = true;
            break;
        case DestroyNotify:
            if (event.xdestroywindow.window == m_uWindow)
                ReleaseWindowLocked(false);
            break;
        default:
            break;
        }
    }
    // Read here on another thread, the event thread would not see them come.
    if (m_bRedrawDue && !bWasDue)
        WakeEventThread();
}

void CXRenderOutput::WaitUntilUploadDoneLocked()
{
    if (!m_bUploadPending)
        return;
    ReadEventsLocked();
    if (m_bUploadPending) {
        // All requests before this one, the upload included, are done when it returns.
        XSync(m_pDisplay, False);
        m_bUploadPending = false;
        ReadEventsLocked();  // completions the round trip took in
    }
}

// Pass false only after a DestroyNotify, when requests naming the window or its picture would just
// raise errors. A window of our own is destroyed; a foreign one only stops sending us events.
void CXRenderOutput::ReleaseWindowLocked(bool bWindowAlive)
{
    if (m_uWindow == 0)
        return;
    // A destroyed window takes its picture with it.
    if (bWindowAlive) {
        if (m_uWindowPicture != 0)
            XRenderFreePicture(m_pDisplay, m_uWindowPicture);
        if (m_bOwnWindow)
            XDestroyWindow(m_pDisplay, m_uWindow);
        else
            XSelectInput(m_pDisplay, m_uWindow, NoEventMask);
    }
    m_uWindow = 0;
    m_uWindowPicture = 0;
    m_bOwnWindow = false;
    m_nWindowWidth = m_nWindowHeight = 0;
}

// Callers first wait for the upload in progress. The pixmap's content goes with it, so
// m_bHasPicture stays false until ShowFrame fills a new one, and DrawLocked paints nothing
// undefined.
void CXRenderOutput::ReleaseFrameLocked()
{
    if (m_pFrame == nullptr)
        return;
    XShmDetach(m_pDisplay, &m_pFrame->segment);
    XRenderFreePicture(m_pDisplay, m_pFrame->picture);
    XFreePixmap(m_pDisplay, m_pFrame->pixmap);
    XFreeGC(m_pDisplay, m_pFrame->gc);
    // Waits until the server has handled the detach, so our side is the last to let go and the
    // segment's memory is returned with shmdt.
    XSync(m_pDisplay, False);
    shmdt(m_pFrame->segment.shmaddr);
    m_pFrame->pImage->data = nullptr;  // the segment's, not Xlib's to free
    XDestroyImage(m_pFrame->pImage);
    delete m_pFrame;
    m_pFrame = nullptr;
    m_bHasPicture = false;
    m_bUploadPending = false;
}

void CXRenderOutput::DrawLocked()
{
    m_lastDraw = std::chrono::steady_clock::now();
    if (m_uWindowPicture == 0 || m_pFrame == nullptr || !m_bHasPicture || m_nWindowWidth <= 0 || m_nWindowHeight <= 0)
        return;
    const int nW = m_nWindowWidth, nH = m_nWindowHeight;
    int nX = 0, nY = 0, nDrawW = nW, nDrawH = nH;
    if (m_bKeepAspect) {
        // The largest rectangle of the picture's shape, centred; black around it.
        const double dShape = m_pFrame->nWidth * m_pFrame->dPixelAspect / m_pFrame->nHeight;
        if (double(nW) / nH > dShape)
            nDrawW = std::clamp(int(std::lround(nH * dShape)), 1, nW);
        else
            nDrawH = std::clamp(int(std::lround(nW / dShape)), 1, nH);
        nX = (nW - nDrawW) / 2;
        nY = (nH - nDrawH) / 2;
        const XRenderColor black{0, 0, 0, 0xffff};
        if (nX > 0) {
            XRenderFillRectangle(m_pDisplay, PictOpSrc, m_uWindowPicture, &black, 0, 0, unsigned(nX), unsigned(nH));
            XRenderFillRectangle(m_pDisplay, PictOpSrc, m_uWindowPicture, &black, nX + nDrawW, 0,
                                 unsigned(nW - nX - nDrawW), unsigned(nH));
        }
        if (nY > 0) {
            XRenderFillRectangle(m_pDisplay, PictOpSrc, m_uWindowPicture, &black, 0, 0, unsigned(nW), unsigned(nY));
            XRenderFillRectangle(m_pDisplay, PictOpSrc, m_uWindowPicture, &black, 0, nY + nDrawH, unsigned(nW),
                                 unsigned(nH - nY - nDrawH));
        }
    }
    // The transform takes window points to picture points.
    XTransform transform{};
    transform.matrix[0][0] = XDoubleToFixed(double(m_pFrame->nWidth) / nDrawW);
    transform.matrix[1][1] = XDoubleToFixed(double(m_pFrame->nHeight) / nDrawH);
    transform.matrix[2][2] = XDoubleToFixed(1.0);
    const Picture picture = m_pShown != nullptr ? m_pShown->m_uPicture : m_pFrame->picture;
    XRenderSetPictureTransform(m_pDisplay, picture, &transform);
    XRenderComposite(m_pDisplay, PictOpSrc, picture, None, m_uWindowPicture, 0, 0, 0, 0, nX, nY,
                     unsigned(nDrawW), unsigned(nDrawH));
}
