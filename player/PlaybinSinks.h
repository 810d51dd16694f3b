#pragma once
// The sinks and the balance filter of the player's playbin. Each returns a
// full reference (null when nothing could be made).
//
// VELTRANE_VIDEOSINK and VELTRANE_AUDIOSINK may name a sink in gst-launch
// syntax; one that cannot open its device is passed over.
#include <gst/gst.h>

// bOverlay: the widget has a native X window to draw into (an X sink then),
// else a clock-synchronised fakesink, so that playback still runs.
GstElement* MakePlayerVideoSink(bool bOverlay);
// The running sound server's sink (PULSE_SERVER's local socket, else the
// one in XDG_RUNTIME_DIR), else the detected sound device, which falls back
// to a fakesink by itself.
GstElement* MakePlayerAudioSink();
// "audioconvert ! audiopanorama method=simple" as one bin; *ppPanorama gets a
// reference to the panorama element.
GstElement* MakeBalanceFilter(GstElement** ppPanorama);
