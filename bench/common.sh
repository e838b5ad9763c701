# Shared by the bench scripts: a scratch folder, the program, and the sound server and display they run on.
# Source it after setting ROOT; it sets BUILD (if unset), PROGRAM, SCRATCH and PIDS, and cleans up on exit.
BUILD=${BUILD:-$ROOT/build}
PROGRAM=$BUILD/bin/quenbar
[ -x "$PROGRAM" ] || cmake --build "$BUILD" --target quenbar -j4 >/dev/null

# bench_scratch NAME: a fresh scratch folder, removed on exit (kept and named when QUENBAR_BENCH_KEEP is set).
bench_scratch() {
  SCRATCH=$(mktemp -d "/tmp/quenbar-$1.XXXXXX")
  PIDS=()
  trap bench_cleanup EXIT
  mkdir -p "$SCRATCH/run" && chmod 700 "$SCRATCH/run"
  export XDG_RUNTIME_DIR="$SCRATCH/run"
}

bench_cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "${QUENBAR_BENCH_KEEP:-}" ]; then echo "kept: $SCRATCH" >&2; else rm -rf "$SCRATCH"; fi
}

# bench_pulse SINK [HOME]: an own PulseAudio with one null sink named SINK; exports PULSE_SERVER.
bench_pulse() {
  local home=${2:-$SCRATCH/pulsehome}
  mkdir -p "$home"
  HOME="$home" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    -L "module-null-sink sink_name=$1 rate=48000" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$SCRATCH/run/pulse-native" \
    -L module-always-sink >"$SCRATCH/pulse.log" 2>&1 &
  PIDS+=($!)
  export PULSE_SERVER="unix:$SCRATCH/run/pulse-native"
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "PulseAudio did not start" >&2
  return 1
}

# bench_display [WxH]: an own Xvfb; exports DISPLAY.
bench_display() {
  Xvfb -displayfd 3 -screen 0 "${1:-1280x1024}x24" -nolisten tcp -noreset 3>"$SCRATCH/display" >/dev/null 2>&1 &
  PIDS+=($!)
  for _ in $(seq 100); do [ -s "$SCRATCH/display" ] && break; sleep 0.05; done
  [ -s "$SCRATCH/display" ] || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(head -n1 "$SCRATCH/display")"
}

# bench_wait_log FILE PATTERN TENTHS WHAT: waits until FILE holds PATTERN, else says WHAT did not happen.
bench_wait_log() {
  for _ in $(seq "$3"); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "$4" >&2
  return 1
}

# bench_wait_scan LOG: waits until the start-up's plug-in scan has tested every plug-in (each test thread
# logs its creation and its end), so that what is measured next is not the scan.
bench_wait_scan() {
  local made ended
  for _ in $(seq 1800); do
    made=$(grep -c "Creating LoadVSTPluginThread" "$1" 2>/dev/null) || true
    ended=$(grep -c "Deleting LoadVSTPluginThread" "$1" 2>/dev/null) || true
    [ "${made:-0}" = "${ended:-0}" ] && return 0
    sleep 0.1
  done
  echo "the plug-in scan did not end" >&2
  return 1
}

# bench_start_program LOG: starts the program with the scratch home (APP: its pid) and waits until its
# buttons are loaded and it has settled.
bench_start_program() {
  rm -f "$1"
  HOME="$SCRATCH/home" "$PROGRAM" >>"$SCRATCH/out.txt" 2>&1 &
  APP=$!
  PIDS+=($APP)
  bench_wait_log "$1" "jplayer::LoadSampleSet: control panel initialized" 600 "the buttons did not load"
  sleep 3
}

bench_stop_program() {
  kill "$APP" 2>/dev/null || true
  wait "$APP" 2>/dev/null || true
}

# bench_busy_loops N SECONDS: N busy loops per core (BUSY: their pids), each ending after SECONDS at most.
BUSY=()
bench_busy_loops() {
  for _ in $(seq $(($1 * $(nproc)))); do
    timeout "$2" sh -c 'while :; do :; done' &
    BUSY+=($!)
    PIDS+=($!)
  done
  sleep 2
}

bench_end_busy_loops() {
  for pid in "${BUSY[@]}"; do kill "$pid" 2>/dev/null || true; done
  BUSY=()
  sleep 2
}
