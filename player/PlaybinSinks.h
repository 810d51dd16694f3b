#pragma once
// The sinks and the balance filter of the player's playbin. Each returns a
// full reference (null when nothing could be made).
//
// VELTRANE_VIDEOSINK and VELTRANE_AUDIOSINK may name a sink in gst-launch
// syntax; one that cannot open its device is passed over.
#include <gst/gst.h>

#include <functional>
#include <string>

// bOverlay: the widget has a native X window to draw into (an X sink then),
// else a clock-synchronised fakesink, so that playback still runs. GUI thread only.
GstElement* MakePlayerVideoSink(bool bOverlay);

// Where sound goes.
enum class AudioOutputKind {
    Environment,  // the sink VELTRANE_AUDIOSINK names
    SoundServer,  // the running sound server's
    Device,       // a sound device's own sink
    Silent,       // none: a sink that only keeps the clock
};
struct AudioOutput {
    std::string strDescription;  // in gst-launch syntax
    AudioOutputKind eKind = AudioOutputKind::Silent;
};
// What is told, once, when there is no output to play sound to.
inline constexpr const char kNoSoundOutputText[] = "No sound output was found; the player plays without sound.";

// The output for the next file: the environment's sink, else the running
// sound server's (PULSE_SERVER's local socket, else the one in
// XDG_RUNTIME_DIR), else the first sound device's sink that opens, else the
// silent one. The outputs are tried once, and again only when the
// environment's sink or the server's socket changes. Any thread.
AudioOutput CurrentAudioOutput();
// Called (on the thread that found it) with kNoSoundOutputText each time the
// player turns to the silent output; the event log has the same line.
void SetSilentOutputListener(std::function<void(const std::string&)> listener);
// A sink for CurrentAudioOutput(). Any thread.
GstElement* MakePlayerAudioSink();
// How many times the outputs were chosen anew in this process (tests).
int AudioOutputProbes();
// How many MakePlayerAudioSink has made in this process (tests, measurements).
int AudioSinksMade();

// "audioconvert ! audiopanorama method=simple" as one bin; *ppPanorama gets a
// reference to the panorama element.
GstElement* MakeBalanceFilter(GstElement** ppPanorama);
