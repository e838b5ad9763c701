#!/usr/bin/env bash
# Output on a busy machine, side by side in one run.
# Gaps: a button plays a steady tone to a PulseAudio null sink while one, then two busy loops per core
# run at normal priority, and the sink's monitor is searched for silent gaps; paplay of the same tone
# under the same load, just before, is the reference.
# Trigger latency: OSC to the first loud sample of a short button, out of silence and over a quiet bed (a
# button playing a tone below the level the measure listens for), at rest and under each load; beside it
# a reference client that plays each click as a stream of its own on the same server (over a bed that
# paplay plays). Then the program again on a JACK server (dummy, 256 frames at 48 kHz), at rest and
# under one busy loop per core. Own PulseAudio, jackd, Xvfb and home folders.
#   bench/output-under-load.sh [build dir] [seconds] [buffer ms]   (defaults: build, 600, the program's)
# QUENBAR_LATENCY_TRIALS sets the triggers per measure (default 40).
# Last lines: "paplay (N loops/core): gaps ...", "quenbar (N loops/core): gaps ...", "machine (N loops/core):
# stalls ..." (of a real-time thread during the recording), then "<path> <case> (<load>): osc to sound: n=..
# p50=.. p95=.. max=.." for the paths "system output", "reference client" and "jack".
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
WINDOW=${2:-600}
BUFFER_MS=${3:-}
TRIALS=${QUENBAR_LATENCY_TRIALS:-40}
source "$ROOT/bench/common.sh"
for tool in jack_onset click_client; do
  [ -x "$BUILD/bench-bin/$tool" ] || cmake --build "$BUILD" --target "$tool" -j4 >/dev/null
done
bench_scratch load
mkdir -p "$SCRATCH/home/Quenbar/audio" "$SCRATCH/home/.config"
bench_pulse load_null "$SCRATCH/home"
bench_display

AUDIO=$SCRATCH/home/Quenbar/audio
sox -n -r 48000 -c 2 "$AUDIO/long.wav" synth $((WINDOW + 20)) sine 440 vol 0.5
sox -n -r 48000 -c 2 "$AUDIO/short.wav" synth 0.3 sine 880 vol 0.5
sox -n -r 48000 -c 2 "$AUDIO/bed.wav" synth $((4 * TRIALS + 40)) sine 220 vol 0.02
SHOW=$SCRATCH/home/Quenbar/sample.eventset
cp "$BUILD/sampledata/sample.eventset" "$SHOW"
sqlite3 "$SHOW" "BEGIN; DELETE FROM jingles WHERE type LIKE 'jplayer%'; DELETE FROM jinglegroups WHERE type LIKE 'jplayer%';
INSERT INTO jinglegroups (groupname, cols, rows, type, customlayout) VALUES ('Load', 2, 0, 'jplayer_1', 0);
INSERT INTO jingles (path, description, grouping, type, gain, fadeout, canbestopped, loop) VALUES
  ('audio/short.wav', '', 'Load', 'jplayer_1', 1, 0, 1, 0), ('audio/long.wav', '', 'Load', 'jplayer_1', 1, 0, 1, 0),
  ('audio/bed.wav', '', 'Load', 'jplayer_1', 1, 0, 1, 0);
COMMIT;"
free_port() { python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
PORT=$(free_port)
# $1: the output's lines of the store.
write_store() {
  {
    printf 'lastset=\nosc_enable=1\nosc_port=%s\n' "$PORT"
    [ -n "$BUFFER_MS" ] && printf 'audio_buffer_ms=%s\n' "$BUFFER_MS"
    printf '%b' "$1"
  } >"$SCRATCH/home/.config/Quenbar5.conf"
}
LOG="$SCRATCH/home/.local/share/Quenbar/Quenbar.log"
busy_loops() { bench_busy_loops "$1" $((3 * WINDOW + 40 * TRIALS)); }

MEASURE="python3 $ROOT/bench/output_measure.py"
CLICK_PORT=$(free_port)
"$BUILD/bench-bin/click_client" "$CLICK_PORT" &
PIDS+=($!)
RESULTS=()
# $1: the load's name. Both cases of the program (button 1, over button 3 as the bed) and of the reference
# client (over paplay's bed).
system_latency() {
  local out
  out=$($MEASURE latency load_null.monitor "$PORT" /jplayer_1/trigger/1/1 "$TRIALS")
  RESULTS+=("system output from silence ($1): $out")
  oscsend 127.0.0.1 "$PORT" /jplayer_1/trigger/1/3 f 1.0
  sleep 1
  out=$($MEASURE latency load_null.monitor "$PORT" /jplayer_1/trigger/1/1 "$TRIALS")
  RESULTS+=("system output over a bed ($1): $out")
  oscsend 127.0.0.1 "$PORT" /jplayer_1/trigger/1/3 f 1.0
  sleep 1
  out=$($MEASURE latency load_null.monitor "$CLICK_PORT" /click "$TRIALS")
  RESULTS+=("reference client from silence ($1): $out")
  paplay --device=load_null "$AUDIO/bed.wav" &
  local bed=$!
  PIDS+=($bed)
  sleep 1
  out=$($MEASURE latency load_null.monitor "$CLICK_PORT" /click "$TRIALS")
  RESULTS+=("reference client over a bed ($1): $out")
  kill "$bed" 2>/dev/null || true
  sleep 1
}

record() { timeout "$WINDOW" parec --device=load_null.monitor --raw --format=float32le --rate=48000 --channels=2 "$1" || true; }
# $1: busy loops per core.
gaps_under_load() {
  paplay --device=load_null "$AUDIO/long.wav" &
  local player=$!
  PIDS+=($player)
  sleep 1
  record "$SCRATCH/paplay.raw"
  kill "$player" 2>/dev/null || true
  sleep 1
  oscsend 127.0.0.1 "$PORT" /jplayer_1/trigger/1/2 f 1.0
  sleep 1
  # A real-time sleeper beside the recording: stalls of the machine itself (a virtual machine's host).
  { chrt -f 50 $MEASURE stalls $((WINDOW - 1)) || $MEASURE stalls $((WINDOW - 1)); } >"$SCRATCH/stalls.txt" 2>&1 &
  local stalls=$!
  PIDS+=($stalls)
  record "$SCRATCH/quenbar.raw"
  wait "$stalls" 2>/dev/null || true
  oscsend 127.0.0.1 "$PORT" /jplayer_1/trigger/1/2 f 1.0
  sleep 1
  RESULTS+=("paplay ($1 loops/core): $($MEASURE gaps "$SCRATCH/paplay.raw")")
  RESULTS+=("quenbar ($1 loops/core): $($MEASURE gaps "$SCRATCH/quenbar.raw")")
  RESULTS+=("machine ($1 loops/core): $(cat "$SCRATCH/stalls.txt")")
}

# The system output.
write_store '[outputs/0]\ndriver=system\nuuid=systemdefault\ncaption=Main\nsamplerate=48000\n'
bench_start_program "$LOG"
echo "load at rest: $(uptime)"
system_latency rest
for loops in 1 2; do
  busy_loops "$loops"
  echo "load with $loops busy loops per core: $(uptime)"
  # Scheduling of the program's threads (FF = real-time FIFO).
  echo "program threads: $(ps -L -o cls=,rtprio=,comm= -p "$APP" | sort | uniq -c | tr -s ' ' | paste -sd ';')"
  gaps_under_load "$loops"
  system_latency "$loops loops/core"
  bench_end_busy_loops
done
grep -h "underruns since" "$LOG" | tail -n 3 || true
bench_stop_program

# JACK: the program's only output on a dummy server.
export JACK_NO_AUDIO_RESERVATION=1
JACK_SERVER="quenbar-load-$$"
jackd -n "$JACK_SERVER" -d dummy -r 48000 -p 256 >"$SCRATCH/jack.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 50); do jack_lsp -s "$JACK_SERVER" >/dev/null 2>&1 && break; sleep 0.1; done
write_store "[outputs/0]\ndriver=asio\nuuid=jack:$JACK_SERVER\ncaption=Main\ndevicecaption=JACK\nchannelconfig=stereo\nchannel1=0\nchannel2=1\nsamplerate=48000\n"
JACK_DEFAULT_SERVER=$JACK_SERVER bench_start_program "$LOG"
jack_latency() {
  local onset="$BUILD/bench-bin/jack_onset $JACK_SERVER $PORT /jplayer_1/trigger/1/1 $TRIALS quenbar:playback_1"
  RESULTS+=("jack from silence ($1): $($onset)")
  oscsend 127.0.0.1 "$PORT" /jplayer_1/trigger/1/3 f 1.0
  sleep 1
  RESULTS+=("jack over a bed ($1): $($onset)")
  oscsend 127.0.0.1 "$PORT" /jplayer_1/trigger/1/3 f 1.0
  sleep 1
}
jack_latency rest
busy_loops 1
echo "load with 1 busy loop per core (jack): $(uptime)"
jack_latency "1 loop/core"
bench_end_busy_loops
bench_stop_program
echo "load after: $(uptime)"
printf '%s\n' "${RESULTS[@]}"
