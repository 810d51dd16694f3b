#pragma once
// Looks at the screen through an X connection of its own: which process the
// X server is (for its CPU time), and when a picture of a known colour first
// shows in a window that appeared after a mark. It reads the screen's pixels,
// not what a program believes it has drawn.
#include <set>
#include <sys/types.h>

struct _XDisplay;

struct Rgb {
    int r, g, b;
};

// Whether a pixel is within nTolerance of the colour in every channel.
bool NearColour(Rgb pixel, Rgb colour, int nTolerance);

class CScreenWatch {
public:
    CScreenWatch();
    ~CScreenWatch();
    CScreenWatch(const CScreenWatch&) = delete;
    CScreenWatch& operator=(const CScreenWatch&) = delete;

    bool Open() const { return m_pDisplay != nullptr; }
    // The X server's process, from the credentials of our connection's peer; -1 if unknown.
    pid_t ServerPid() const;
    // Remembers the top-level windows there are now; WaitForPicture ignores them.
    void MarkWindows();
    // Polls until a window made since MarkWindows shows the colour over at
    // least dFraction of a strip across its middle. Returns the monotonic time
    // of the screen read that saw it, or a negative value at dDeadline.
    double WaitForPicture(Rgb colour, double dFraction, double dDeadline);

private:
    double StripFraction(unsigned long nWindow, Rgb colour);

    _XDisplay* m_pDisplay = nullptr;
    std::set<unsigned long> m_marked;
};
