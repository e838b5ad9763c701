#!/usr/bin/env bash
# The system output on a busy machine: a button plays a steady tone to a PulseAudio null sink while one
# busy loop per core runs at normal priority, and the sink's monitor is searched for silent gaps; paplay
# of the same tone under the same load, just before, is the reference. Then the OSC-to-sound latency of
# a short button, at rest and under the load, out of silence and over a quiet bed (a third button playing
# a tone below the level the measure listens for). Own PulseAudio, Xvfb and home folder.
#   bench/output-under-load.sh [build dir] [seconds] [buffer ms]   (defaults: build, 600, the program's)
# Last lines: "paplay: gaps ...", "quenbar: gaps ...", "machine: stalls ..." (of a real-time thread during the
# recording), "osc to sound (rest): ...", "osc to sound (load): ...", "osc to sound over a bed (rest): ...",
# "osc to sound over a bed (load): ...".
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
WINDOW=${2:-600}
BUFFER_MS=${3:-}
TRIALS=${QUENBAR_LATENCY_TRIALS:-40}
source "$ROOT/bench/common.sh"
bench_scratch load
mkdir -p "$SCRATCH/home/Quenbar/audio" "$SCRATCH/home/.config"
bench_pulse load_null "$SCRATCH/home"
bench_display

AUDIO=$SCRATCH/home/Quenbar/audio
sox -n -r 48000 -c 2 "$AUDIO/long.wav" synth $((WINDOW + 20)) sine 440 vol 0.5
sox -n -r 48000 -c 2 "$AUDIO/short.wav" synth 0.3 sine 880 vol 0.5
sox -n -r 48000 -c 2 "$AUDIO/bed.wav" synth $((2 * TRIALS + 20)) sine 220 vol 0.02
SHOW=$SCRATCH/home/Quenbar/sample.eventset
cp "$BUILD/sampledata/sample.eventset" "$SHOW"
sqlite3 "$SHOW" "BEGIN; DELETE FROM jingles WHERE type LIKE 'jplayer%'; DELETE FROM jinglegroups WHERE type LIKE 'jplayer%';
INSERT INTO jinglegroups (groupname, cols, rows, type, customlayout) VALUES ('Load', 2, 0, 'jplayer_1', 0);
INSERT INTO jingles (path, description, grouping, type, gain, fadeout, canbestopped, loop) VALUES
  ('audio/short.wav', '', 'Load', 'jplayer_1', 1, 0, 1, 0), ('audio/long.wav', '', 'Load', 'jplayer_1', 1, 0, 1, 0),
  ('audio/bed.wav', '', 'Load', 'jplayer_1', 1, 0, 1, 0);
COMMIT;"
PORT=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
{
  printf 'lastset=\nosc_enable=1\nosc_port=%s\n' "$PORT"
  [ -n "$BUFFER_MS" ] && printf 'audio_buffer_ms=%s\n' "$BUFFER_MS"
  printf '[outputs/0]\ndriver=system\nuuid=systemdefault\ncaption=Main\nsamplerate=48000\n'
} >"$SCRATCH/home/.config/Quenbar5.conf"

HOME="$SCRATCH/home" "$PROGRAM" >"$SCRATCH/out.txt" 2>&1 &
APP=$!
PIDS+=($APP)
LOG="$SCRATCH/home/.local/share/Quenbar/Quenbar.log"
bench_wait_log "$LOG" "jplayer::LoadSampleSet: control panel initialized" 600 "the buttons did not load"
sleep 3

MEASURE="python3 $ROOT/bench/output_measure.py"
# The short button over the quiet bed (button 3), which is started and stopped around the trials.
over_bed() {
  oscsend 127.0.0.1 "$PORT" /jplayer_1/trigger/1/3 f 1.0
  sleep 1
  $MEASURE latency load_null.monitor "$PORT" /jplayer_1/trigger/1/1 "$TRIALS"
  oscsend 127.0.0.1 "$PORT" /jplayer_1/trigger/1/3 f 1.0
  sleep 1
}
echo "load before: $(uptime)"
rest=$($MEASURE latency load_null.monitor "$PORT" /jplayer_1/trigger/1/1 "$TRIALS")
rest_bed=$(over_bed)

BUSY=()
for _ in $(seq "$(nproc)"); do
  timeout $((3 * WINDOW + 120)) sh -c 'while :; do :; done' &
  BUSY+=($!)
  PIDS+=($!)
done
sleep 2
echo "load with busy loops: $(uptime)"
# Scheduling of the program's threads (FF = real-time FIFO).
echo "program threads: $(ps -L -o cls=,rtprio=,comm= -p "$APP" | sort | uniq -c | tr -s ' ' | paste -sd ';')"

record() { timeout "$WINDOW" parec --device=load_null.monitor --raw --format=float32le --rate=48000 --channels=2 "$1" || true; }
paplay --device=load_null "$AUDIO/long.wav" &
PAPLAY=$!
PIDS+=($PAPLAY)
sleep 1
record "$SCRATCH/paplay.raw"
kill "$PAPLAY" 2>/dev/null || true
sleep 1
oscsend 127.0.0.1 "$PORT" /jplayer_1/trigger/1/2 f 1.0
sleep 1
# A real-time sleeper beside the recording: stalls of the machine itself (a virtual machine's host).
{ chrt -f 50 $MEASURE stalls $((WINDOW - 1)) || $MEASURE stalls $((WINDOW - 1)); } >"$SCRATCH/stalls.txt" 2>&1 &
PIDS+=($!)
record "$SCRATCH/quenbar.raw"
wait "${PIDS[-1]}" 2>/dev/null || true
oscsend 127.0.0.1 "$PORT" /jplayer_1/trigger/1/2 f 1.0
sleep 1
load=$($MEASURE latency load_null.monitor "$PORT" /jplayer_1/trigger/1/1 "$TRIALS")
load_bed=$(over_bed)
for pid in "${BUSY[@]}"; do kill "$pid" 2>/dev/null || true; done
echo "load after: $(uptime)"
grep -h "underruns since" "$LOG" | tail -n 3 || true
echo "paplay: $($MEASURE gaps "$SCRATCH/paplay.raw")"
echo "quenbar: $($MEASURE gaps "$SCRATCH/quenbar.raw")"
echo "machine: $(cat "$SCRATCH/stalls.txt")"
echo "$rest" | sed 's/^osc to sound/osc to sound (rest)/'
echo "$load" | sed 's/^osc to sound/osc to sound (load)/'
echo "$rest_bed" | sed 's/^osc to sound/osc to sound over a bed (rest)/'
echo "$load_bed" | sed 's/^osc to sound/osc to sound over a bed (load)/'
