#pragma once
// The X connection that the X11Window.h functions share with Qt.

typedef struct _XDisplay Display;  // as Xlib declares it

// The display of the X windows; null elsewhere (the offscreen platform may
// hold an X connection of its own, but its windows are not X windows).
Display* X11Display();
