/*
 * Shows a small X window and moves it as position reports arrive over a loopback TCP connection.
 * RunMover sets up the window first, then connects, asks for reports and loops on both sockets,
 * with LastValue picking the coordinates out of each read. Nothing is carried from one read to the
 * next.
 */
#include "Mover.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The number after "key=" in the last whole report of text; false when none.
bool LastValue(const std::string& text, const char* pszKey, long* pnValue)
{
    // Bounding the search by the last ']' and the '[' before it skips an unfinished tail:
    // "[X=1,Y=2][X=3,Y=4][X=5" gives 3 for "X=".
    const size_t nEnd = text.rfind(']');
    if (nEnd == std::string::npos)
        return false;
    const size_t nStart = text.rfind('[', nEnd);
    const size_t nKey = text.find(pszKey, nStart == std::string::npos ? 0 : nStart);
    if (nKey == std::string::npos || nKey > nEnd)
        return false;
    *pnValue = std::strtol(text.c_str() + nKey + std::strlen(pszKey), nullptr, 10);
    return true;
}

}  // namespace

int RunMover(int nPort)
{
    Display* pDisplay = XOpenDisplay(nullptr);
    if (pDisplay == nullptr) {
        std::fprintf(stderr, "mover: no X display\n");
        return 1;
    }
    const Window window = XCreateSimpleWindow(pDisplay, DefaultRootWindow(pDisplay), 0, 0, 320, 240, 0, 0, 0);
    XSizeHints hints{};
    // With this gravity a window manager puts the frame's top-left corner, not the client area's,
    // at the requested position.
    hints.flags = PWinGravity | PPosition;
    hints.win_gravity = NorthWestGravity;
    XSetWMNormalHints(pDisplay, window, &hints);
    XStoreName(pDisplay, window, "mover");
    // Xlib takes format 32 property data as an array of long, whatever the size of long.
    const long nPid = getpid();
    XChangeProperty(pDisplay, window, XInternAtom(pDisplay, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&nPid), 1);
    XMapWindow(pDisplay, window);
    // The wait in poll sends nothing to the X server, so the requests are pushed out now.
    XFlush(pDisplay);

    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(nPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("mover: connect");
        return 1;
    }
    send(fd, "[RPT=On]", 8, MSG_NOSIGNAL);

    char buffer[4096];
    pollfd fds[2] = {{fd, POLLIN, 0}, {ConnectionNumber(pDisplay), POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0)
            break;
        // Emptying the X queue keeps its socket from staying readable, which would make poll
        // return at once each time.
        while (XPending(pDisplay) > 0) {
            XEvent event;
            XNextEvent(pDisplay, &event);
        }
        // A hang-up must reach recv too, since its result of 0 is what ends the loop.
        if (!(fds[0].revents & (POLLIN | POLLHUP)))
            continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        const std::string text(buffer, size_t(n));
        long x = 0, y = 0;
        if (LastValue(text, "X=", &x) && LastValue(text, "Y=", &y)) {
            XMoveWindow(pDisplay, window, int(x), int(y));
            XFlush(pDisplay);
        }
    }
    close(fd);
    XCloseDisplay(pDisplay);
    return 0;
}
