# Sourced by the scripts that drive the real client and the simulator
# (benchmarks, measurements, screenshots): starting the simulator, a settings
# file's connection lines, the client's windows, and the cleanup.

# Starts $sim with these arguments as a coprocess; sets sim_pid, and
# sim_port to the port its first line names. Exits (with a message that
# starts with $lib_name) when it does not start.
start_sim() {
  local line
  coproc SIM { exec "$sim" "$@"; }
  sim_pid=$SIM_PID
  read -r -t 10 line <&"${SIM[0]}" || { echo "$lib_name: the simulator did not start" >&2; exit 1; }
  sim_port=${line##* }
}

# The lines of a settings file that connect at start to the simulator on PORT.
connect_settings() {
  echo "[Veltrane Media]"
  echo "SocketPort=$1"
  echo "ServerCount=1"
  echo "Server1=127.0.0.1"
  echo "AutoConnect=true"
}

# Sets main_window to the visible main window of the process PID and
# other_window to another visible window of it (empty where there is none).
find_windows() {
  local pid=$1 id
  main_window="" other_window=""
  for id in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    case $(xdotool getwindowname "$id" 2>/dev/null || true) in
      VeltraneMedia*) main_window=$id ;;
      *) other_window=$id ;;
    esac
  done
}

# View > Trackers from the keyboard in window ID: Alt+V opens the menu, R is
# the item's mnemonic.
open_monitor() {
  xdotool windowactivate --sync "$1"
  xdotool key alt+v
  sleep 0.5
  xdotool key r
}

# For trap EXIT: ends $client_pid and $sim_pid where set, and removes $work.
stop_programs() {
  [ -n "${client_pid:-}" ] && kill "$client_pid" 2>/dev/null || true
  [ -n "${sim_pid:-}" ] && kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  [ -z "${work:-}" ] || rm -rf "$work"
}
