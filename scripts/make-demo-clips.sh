#!/usr/bin/env bash
# Generates the demo's clip set with GStreamer: a few seconds each, distinct
# patterns and colours, a tone of its own, WebM (VP8 + Vorbis).
# Usage: make-demo-clips.sh OUTDIR [SECONDS]
set -euo pipefail
out=${1:?usage: make-demo-clips.sh OUTDIR [SECONDS]}
seconds=${2:-6}
mkdir -p "$out"

fps=30
frames=$((seconds * fps))
audio_buffers=$(( (seconds * 44100 + 1023) / 1024 ))

clip() {  # name pattern extra-video-props freq label
  local file="$out/$1.webm"
  [ -s "$file" ] && return 0
  gst-launch-1.0 -q \
    webmmux name=mux ! filesink location="$file.part" \
    videotestsrc pattern="$2" $3 num-buffers=$frames \
      ! "video/x-raw,width=640,height=360,framerate=$fps/1" \
      ! textoverlay text="$5" font-desc="Sans Bold 36" valignment=center halignment=center \
      ! videoconvert ! vp8enc deadline=1 target-bitrate=800000 ! queue ! mux. \
    audiotestsrc wave=sine freq="$4" volume=0.25 num-buffers=$audio_buffers samplesperbuffer=1024 \
      ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! vorbisenc ! queue ! mux.
  mv "$file.part" "$file"
}

clip clip1-ball     ball      "foreground-color=0xffff8000 background-color=0xff102040" 330 "1"
clip clip2-pinwheel pinwheel  "foreground-color=0xff20c0ff background-color=0xff000000" 440 "2"
clip clip3-bars     smpte     ""                                                         550 "3"
clip clip4-zone     zone-plate "kx2=20 ky2=20 kt=1"                                      660 "4"
ls "$out"/*.webm
