#pragma once
// Looks at the screen through an X connection of its own: which process the
// X server is (for its CPU time), and when a picture of a known colour first
// shows in a window made after a mark. It reads the screen's pixels, not what
// a program believes it has drawn.
#include <set>
#include <string>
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
    // From now on WaitForPicture looks only at top-level windows made after
    // this call. Windows are told apart by the server's creation events, not
    // by id: a program started next may get the ids of one that has just
    // ended, whose windows the server had not yet taken down.
    void MarkWindows();
    // Waits until a window made since MarkWindows shows the colour over at
    // least dFraction of a strip across its middle, looking whenever the
    // screen's content or its windows change. Returns the monotonic time of
    // the screen read that saw it, or a negative value at dDeadline.
    double WaitForPicture(Rgb colour, double dFraction, double dDeadline);
    // What the last WaitForPicture saw of the windows made since the mark.
    const std::string& LastLook() const { return m_strLastLook; }

private:
    // Takes the queued events into the set of new windows; true when one may
    // have changed what the screen shows.
    bool TakeEvents();
    double StripFraction(unsigned long nWindow, Rgb colour);

    _XDisplay* m_pDisplay = nullptr;
    unsigned long m_damage = 0;  // on the root window; 0 without the extension
    int m_nDamageEvent = -1;     // the extension's first event code
    std::set<unsigned long> m_made;
    std::string m_strLastLook;
};
