#!/usr/bin/env bash
# The cost of one playing button: the sample show with one button player page of a single looping
# button (a 3 s tone), started over OSC, on a PulseAudio null sink. Measures the program's CPU share and
# wake-ups at rest and while the button plays, the device thread's wake-ups, and paplay playing the
# same tone over the same window as the reference. Own PulseAudio, Xvfb and home folder.
#   bench/one-button.sh [build dir] [seconds]     (defaults: build, 30)
# QUENBAR_BUTTON_PERF=<file> records a perf profile of the playing window into that file.
# Last lines: "load: ...", "idle: <percent> % of a core, <n> wake-ups/s", "one button: <percent> % of a core,
# <n> wake-ups/s, device thread <n> wake-ups/s", "paplay: <percent> % of a core".
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
WINDOW=${2:-30}
source "$ROOT/bench/common.sh"
bench_scratch onebutton
mkdir -p "$SCRATCH/home/Quenbar/audio" "$SCRATCH/home/.config"
bench_pulse one_null "$SCRATCH/home"
bench_display

AUDIO=$SCRATCH/home/Quenbar/audio
sox -n -r 48000 -c 2 "$AUDIO/tone.wav" synth 3 sine 440 vol 0.3
SHOW=$SCRATCH/home/Quenbar/sample.eventset
cp "$BUILD/sampledata/sample.eventset" "$SHOW"
sqlite3 "$SHOW" "BEGIN; DELETE FROM jingles WHERE type LIKE 'jplayer%'; DELETE FROM jinglegroups WHERE type LIKE 'jplayer%';
INSERT INTO jinglegroups (groupname, cols, rows, type, customlayout) VALUES ('One', 1, 0, 'jplayer_1', 0);
INSERT INTO jingles (path, description, grouping, type, gain, fadeout, canbestopped, loop) VALUES
  ('audio/tone.wav', 'Tone', 'One', 'jplayer_1', 1, 0, 1, 1);
COMMIT;"
PORT=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'lastset=\nosc_enable=1\nosc_port=%s\n[outputs/0]\ndriver=system\nuuid=systemdefault\ncaption=Main\nsamplerate=48000\n' \
  "$PORT" >"$SCRATCH/home/.config/Quenbar5.conf"

HOME="$SCRATCH/home" "$PROGRAM" >"$SCRATCH/out.txt" 2>&1 &
APP=$!
PIDS+=($APP)
LOG="$SCRATCH/home/.local/share/Quenbar/Quenbar.log"
bench_wait_log "$LOG" "jplayer::LoadSampleSet: control panel initialized" 600 "the button did not load"
bench_wait_scan "$LOG"
sleep 5

HZ=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Context switches of every thread of a process, or of its real-time (device) threads only.
switches() { { cat /proc/"$1"/task/*/status 2>/dev/null || true; } | awk '/ctxt_switches/ {n += $2} END {print n}'; }
device_switches() {
  local n=0 tid
  for tid in $(ps -L -o tid=,cls= -p "$APP" | awk '$2 == "FF" || $2 == "RR" {print $1}'); do
    n=$((n + $(awk '/ctxt_switches/ {s += $2} END {print s}' "/proc/$APP/task/$tid/status" 2>/dev/null || echo 0)))
  done
  echo "$n"
}
# Per thread of the program: "<tid> <name> <context switches>".
thread_switches() {
  local tid
  for tid in $(ls "/proc/$APP/task"); do
    echo "$tid $(tr ' ' '_' <"/proc/$APP/task/$tid/comm" 2>/dev/null) $(awk '/ctxt_switches/ {s += $2} END {print s}' "/proc/$APP/task/$tid/status" 2>/dev/null)"
  done
}
# measure PID [perf file]: "<percent> <wake-ups/s> <device thread wake-ups/s>" over the window.
measure() {
  local t0 w0 d0 s0 t1 w1 d1 s1
  t0=$(ticks "$1"); w0=$(switches "$1"); d0=$(device_switches); s0=$(date +%s.%N)
  if [ -n "${2:-}" ]; then perf record ${QUENBAR_PERF_CALLGRAPH:--g} -o "$2" -p "$1" -- sleep "$WINDOW" >/dev/null 2>&1; else sleep "$WINDOW"; fi
  t1=$(ticks "$1"); w1=$(switches "$1"); d1=$(device_switches); s1=$(date +%s.%N)
  python3 -c "wall = $s1 - $s0; print(f'{100 * ($t1 - $t0) / $HZ / wall:.2f} {($w1 - $w0) / wall:.0f} {($d1 - $d0) / wall:.0f}')"
}
read -r idle idle_w _ <<<"$(measure "$APP")"
oscsend 127.0.0.1 "$PORT" /jplayer_1/trigger/1/1 f 1.0
sleep 2
before=$(thread_switches)
read -r one one_w one_d <<<"$(measure "$APP" "${QUENBAR_BUTTON_PERF:-}")"
by_thread=$(join <(sort <<<"$before") <(thread_switches | sort) |
  awk -v w="$WINDOW" '{n = ($5 - $3) / w; if (n >= 0.5) printf "%s %.0f/s\n", $2, n}' | sort -k2 -rn | paste -sd ';')
echo "program threads: $(ps -L -o cls=,rtprio=,comm= -p "$APP" | sort | uniq -c | tr -s ' ' | paste -sd ';')"
oscsend 127.0.0.1 "$PORT" /jplayer_1/trigger/1/1 f 1.0
sleep 1
# The reference: paplay playing the same tone, as long as the window, on the same sink.
sox -n -r 48000 -c 2 "$SCRATCH/reference.wav" synth $((WINDOW + 10)) sine 440 vol 0.3
paplay --device=one_null "$SCRATCH/reference.wav" &
PAPLAY=$!
PIDS+=($PAPLAY)
sleep 2
read -r ref _ _ <<<"$(measure "$PAPLAY")"
echo "load: $(uptime)"
echo "idle: $idle % of a core, $idle_w wake-ups/s"
echo "one button: $one % of a core, $one_w wake-ups/s, device thread $one_d wake-ups/s"
echo "paplay: $ref % of a core"
echo "wake-ups by thread while playing: $by_thread"
