#!/usr/bin/env bash
# Synchronised playback measured: three clients, each in a network namespace
# of its own with a virtual display of its own, a leader and two followers
# joined to it by veth pairs, playing the same generated clips. Each frame's
# timestamp and the shared clock's time at which the sink presented it are
# logged per client (player/FrameLog.h); bench_sync turns the logs into the
# skew table. Cases:
#   alone, still   the leader alone and with two followers, alternating
#                  BENCH_SYNC_PAIRS times (frames dropped, leader CPU)
#   rate           the Rate row driven at 120 Hz by the simulator
#   switch         the File row switching files every 2 s
#   jitter         still, with 5 +- 2 ms of delay on both links (vde_switch
#                  and wirefilter, as the kernel here has no netem)
# Each run lasts BENCH_SYNC_SECONDS (default 16) after a warm-up of
# BENCH_SYNC_WARMUP (default 4). BENCH_SYNC_CASES picks some of "pairs rate
# switch jitter" (default all). Settings of the bench, each adding N runs of
# the still case that alternate with the plain ones: BENCH_SYNC_NORT_PAIRS=N
# ("stillnort") runs the clients without CAP_SYS_NICE, so that their ask
# for the real-time class is refused as on a desktop without an rtprio
# limit; BENCH_SYNC_CHRT_PAIRS=N ("stillrr") runs every thread of the
# clients under "chrt -r 10". Needs root and iproute2; without them it says
# so and measures nothing.
# Usage: scripts/bench-sync.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: bench-sync.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
client=$build/app/veltrane-media
sim=$build/tools/tracksim/veltrane-tracksim
tool=$build/tools/bench_sync/bench_sync
seconds=${BENCH_SYNC_SECONDS:-16}
warmup=${BENCH_SYNC_WARMUP:-4}
pairs=${BENCH_SYNC_PAIRS:-3}
cases=${BENCH_SYNC_CASES:-pairs rate switch jitter}
chrt_pairs=${BENCH_SYNC_CHRT_PAIRS:-0}
nort_pairs=${BENCH_SYNC_NORT_PAIRS:-0}
sched=()
export BENCH_SYNC_WARMUP=$warmup

for f in "$client" "$sim" "$tool"; do
  [ -x "$f" ] || { echo "bench-sync: $f is not built" >&2; exit 1; }
done
if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null; then
  echo "bench-sync: needs root and iproute2 for network namespaces; skipped"
  exit 0
fi

tag=vs$$
ns_l=${tag}l
ns_w=${tag}w
work=$(mktemp -d /tmp/veltrane-bench-sync-XXXXXX)
pids=()
vde_pids=()
vde_groups=()

stop_clients() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$pid" 2>/dev/null || true
  done
  pids=()
}

cleanup() {
  stop_clients
  local pid
  for pid in "${vde_groups[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for pid in "${vde_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for ns in "$ns_l" "${tag}f1" "${tag}f2" "$ns_w"; do ip netns del "$ns" 2>/dev/null || true; done
  [ -n "${KEEP_BENCH_SYNC:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

if ! ip netns add "$ns_l" 2>/dev/null; then
  echo "bench-sync: network namespaces are not available here; skipped"
  exit 0
fi

# The clips: 25 frames a second, a picture that changes every frame.
clip() {  # PATH PATTERN SECONDS
  gst-launch-1.0 -q videotestsrc num-buffers=$((25 * $3)) pattern="$2" ! video/x-raw,width=320,height=240,framerate=25/1 \
    ! x264enc speed-preset=ultrafast key-int-max=25 bframes=0 ! h264parse ! mp4mux ! filesink location="$1"
}
clip "$work/walk.mp4" ball 30
clip "$work/run.mp4" smpte 30
# The show's shared key: the followers join from other addresses than the
# leader's own, which a leader without a key refuses.
head -c 32 /dev/urandom | base64 >"$work/show.key"
chmod 600 "$work/show.key"

# One end of a veth pair into a namespace, with an address if given, up.
endpoint() {  # DEV NS [ADDRESS]
  ip link set "$1" netns "$2"
  [ -z "${3:-}" ] || ip -n "$2" addr add "$3" dev "$1"
  ip -n "$2" link set "$1" up
}

# Plain links: a veth pair from the leader to each follower.
links_plain() {
  local i
  ip -n "$ns_l" link set lo up
  for i in 1 2; do
    ip netns add "${tag}f$i"
    ip -n "${tag}f$i" link set lo up
    ip link add "${tag}a$i" type veth peer name "${tag}b$i"
    endpoint "${tag}a$i" "$ns_l" "10.77.$i.1/24"
    endpoint "${tag}b$i" "${tag}f$i" "10.77.$i.2/24"
  done
}

# Delayed links: each follower's veth and the leader's meet in a namespace of
# their own through two bridges, joined by a hub and a wirefilter that
# delays both directions.
links_delayed() {  # DELAY_MS JITTER_MS
  local i
  ip netns add "$ns_w"
  for i in 1 2; do
    ip -n "${tag}f$i" link del "${tag}b$i" 2>/dev/null || true
    ip -n "$ns_l" link del "${tag}a$i" 2>/dev/null || true
    ip link add "${tag}a$i" type veth peer name "${tag}la$i"
    ip link add "${tag}b$i" type veth peer name "${tag}fb$i"
    endpoint "${tag}a$i" "$ns_l" "10.77.$i.1/24"
    endpoint "${tag}b$i" "${tag}f$i" "10.77.$i.2/24"
    endpoint "${tag}la$i" "$ns_w"
    endpoint "${tag}fb$i" "$ns_w"
    ip -n "$ns_w" tuntap add "${tag}ta$i" mode tap
    ip -n "$ns_w" tuntap add "${tag}tb$i" mode tap
    ip -n "$ns_w" link add "${tag}xa$i" type bridge
    ip -n "$ns_w" link add "${tag}xb$i" type bridge
    ip -n "$ns_w" link set "${tag}fb$i" master "${tag}xa$i"
    ip -n "$ns_w" link set "${tag}ta$i" master "${tag}xa$i"
    ip -n "$ns_w" link set "${tag}la$i" master "${tag}xb$i"
    ip -n "$ns_w" link set "${tag}tb$i" master "${tag}xb$i"
    for dev in ta tb xa xb; do ip -n "$ns_w" link set "${tag}$dev$i" up; done
    # Static neighbours: a delayed ARP exchange is no part of the measurement.
    ip -n "$ns_l" neigh replace "10.77.$i.2" lladdr "$(ip -n "${tag}f$i" -o link show "${tag}b$i" | sed -n 's/.*link\/ether \([^ ]*\).*/\1/p')" dev "${tag}a$i"
    ip -n "${tag}f$i" neigh replace "10.77.$i.1" lladdr "$(ip -n "$ns_l" -o link show "${tag}a$i" | sed -n 's/.*link\/ether \([^ ]*\).*/\1/p')" dev "${tag}b$i"
    mkdir -p "$work/vde$i"
    ip netns exec "$ns_w" vde_switch --daemon --hub --tap "${tag}ta$i" --sock "$work/vde$i/sw" \
      --pidfile "$work/vde$i/sw.pid" </dev/null >"$work/vde$i/switch.log" 2>&1
    # A group of its own (the pipe's sleep with it), ended as one.
    ip netns exec "$ns_w" setsid sh -c "sleep infinity | exec wirefilter -v $work/vde$i/sw:tap://${tag}tb$i -d $1+$2" \
      </dev/null >"$work/vde$i/wirefilter.log" 2>&1 &
    vde_groups+=("$!")
    for _ in $(seq 50); do [ -f "$work/vde$i/sw.pid" ] && break; sleep 0.1; done
    vde_pids+=("$(cat "$work/vde$i/sw.pid")")
  done
}

settings() {  # FILE ROLE MODE [LEADER] [SIMPORT]
  {
    echo "[Veltrane Media]"
    echo "SyncRole=$2"
    echo "SyncKeyFile=$work/show.key"
    if [ "$2" = leader ]; then echo "SyncPort=5020"; else echo "SyncLeader=$4:5020"; fi
    echo "AutoPlay=true"
    if [ -n "${5:-}" ]; then echo "AutoConnect=true"; echo "Server1=127.0.0.1"; echo "SocketPort=$5";
    else echo "AutoConnect=false"; fi
    echo "FileCount=2"
    echo "File1=$work/walk.mp4"
    echo "File2=$work/run.mp4"
    case "$3" in
      rate) echo "Rate=1,1,1,0,0,1.000000,0.250000" ;;     # 0.75 to 1.25, 120 times a second
      switch) echo "File=1,1,1,0,0,1.000000,1.000000" ;;   # file 2 while X >= 0: 2 s each way
    esac
  } >"$1"
}

start_client() {  # DIR NAME NS INI
  "${sched[@]}" ip netns exec "$3" env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM=xcb \
    VELTRANE_VIDEOSINK="fakesink sync=true name=veltrane-frames" VELTRANE_AUDIOSINK="fakesink sync=true" \
    VELTRANE_FRAME_LOG="$1/$2.frames" \
    setsid bash "$here/with-session.sh" "$client" "$4" >"$1/$2.log" 2>&1 </dev/null &
  pids+=("$!")
}

client_pid() {  # NS LOG
  local p
  for _ in $(seq 100); do
    for p in $(ip netns pids "$1"); do
      if [ "$(cat "/proc/$p/comm" 2>/dev/null)" = veltrane-media ]; then echo "$p"; return 0; fi
    done
    sleep 0.1
  done
  echo "bench-sync: the client in $1 is not running; its output:" >&2
  tail -20 "$2" >&2
  return 1
}

# CPU time of all the client's threads in nanoseconds (the scheduler's own
# count: the ticks of /proc/PID/stat, 10 ms each, are too coarse for a
# client that uses 2 % of a core).
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f\n", s }'; }

run_case() {  # NAME FOLLOWERS MODE
  local dir=$work/runs/$1 simport=""
  mkdir -p "$dir"
  if [ "$3" != still ]; then
    ip netns exec "$ns_l" "$sim" --port 0 --rate 120 --trackers 1 --pattern circle -q >"$dir/sim.out" 2>&1 &
    pids+=("$!")
    for _ in $(seq 50); do simport=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$dir/sim.out" | head -1); [ -n "$simport" ] && break; sleep 0.1; done
  fi
  settings "$dir/leader.ini" leader "$3" "" "$simport"
  start_client "$dir" leader "$ns_l" "$dir/leader.ini"
  sleep 2
  local i
  for ((i = 1; i <= $2; i++)); do
    settings "$dir/follower$i.ini" follower "$3" "10.77.$i.1"
    start_client "$dir" "follower$i" "${tag}f$i" "$dir/follower$i.ini"
  done
  sleep "$warmup"
  local pid t0 t1 w0 w1
  pid=$(client_pid "$ns_l" "$dir/leader.log")
  t0=$(cpu_ns "$pid"); w0=$(date +%s.%N)
  sleep "$seconds"
  t1=$(cpu_ns "$pid"); w1=$(date +%s.%N)
  awk -v t0="$t0" -v t1="$t1" -v w0="$w0" -v w1="$w1" \
    'BEGIN { printf "%.6f %.3f\n", (t1 - t0) / 1e9, w1 - w0 }' >"$dir/cpu"
  stop_clients
  echo "bench-sync: $1 done ($(wc -l <"$dir/leader.frames") leader frames)"
}

wanted() { case " $cases " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

links_plain
echo "bench-sync: load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
if wanted pairs; then
  for ((n = 1; n <= pairs; n++)); do
    run_case "alone-$n" 0 still
    run_case "still-$n" 2 still
    if ((n <= nort_pairs)); then
      sched=(setpriv --bounding-set -sys_nice --inh-caps -sys_nice)
      run_case "stillnort-$n" 2 still
      sched=()
    fi
    if ((n <= chrt_pairs)); then
      sched=(chrt -r 10)
      run_case "stillrr-$n" 2 still
      sched=()
    fi
  done
fi
wanted rate && run_case rate-1 2 rate
wanted switch && run_case switch-1 2 switch
if wanted jitter; then
  if command -v vde_switch >/dev/null && command -v wirefilter >/dev/null; then
    links_delayed 5 2
    echo "bench-sync: round trip leader to follower 1 with the delay: $(ip netns exec "$ns_l" ping -c 5 -q 10.77.1.2 | tail -1)"
    run_case jitter-1 2 still
  else
    echo "bench-sync: vde_switch and wirefilter (Debian's vde2) are missing; no jitter case"
  fi
fi
echo "bench-sync: load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
"$tool" "$work/runs"
