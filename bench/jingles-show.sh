#!/usr/bin/env bash
# A show with a button player of 20 groups x 25 buttons (short WAV and MP3 files): how long the program
# takes from its start until the button set is loaded, and its CPU cost at rest and with 8 buttons playing
# (looping, started over OSC). Own PulseAudio null sink and Xvfb, fresh home folder.
#   bench/jingles-show.sh [build dir] [seconds]     (defaults: build, 20)
# Last lines: "button set load: <s> s", "idle: <percent> % of a core", "8 playing: <percent> % of a core".
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
WINDOW=${2:-20}
source "$ROOT/bench/common.sh"
bench_scratch jingles
mkdir -p "$SCRATCH/home/Quenbar/audio" "$SCRATCH/home/.config"
bench_pulse jingles_null "$SCRATCH/home"
bench_display

# 500 buttons over 20 files of each kind.
AUDIO=$SCRATCH/home/Quenbar/audio
for i in $(seq 0 19); do
  sox -n -r 44100 -c 2 "$AUDIO/tone$i.wav" synth 3 sine $((300 + 20 * i)) vol 0.3
  sox -n -r 44100 -c 2 "$AUDIO/tone$i.mp3" synth 3 sine $((310 + 20 * i)) vol 0.3
done
SHOW=$SCRATCH/home/Quenbar/sample.eventset
cp "$BUILD/sampledata/sample.eventset" "$SHOW"
{
  echo "BEGIN; DELETE FROM jingles WHERE type LIKE 'jplayer%'; DELETE FROM jinglegroups WHERE type LIKE 'jplayer%';"
  for g in $(seq 1 20); do
    echo "INSERT INTO jinglegroups (groupname, cols, rows, type, customlayout) VALUES ('Group $g', 5, 0, 'jplayer_1', 0);"
    for b in $(seq 1 25); do
      ext=wav; [ $((b % 2)) -eq 0 ] && ext=mp3
      loop=0; [ "$g" -eq 1 ] && [ "$b" -le 8 ] && loop=1
      echo "INSERT INTO jingles (path, description, grouping, type, gain, fadeout, canbestopped, loop) VALUES" \
           "('audio/tone$(( (g + b) % 20 )).$ext', '', 'Group $g', 'jplayer_1', 1, 0, 1, $loop);"
    done
  done
  echo "COMMIT;"
} | sqlite3 "$SHOW"
PORT=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'lastset=\nosc_enable=1\nosc_port=%s\n[outputs/0]\ndriver=system\nuuid=systemdefault\ncaption=Main\nsamplerate=48000\n' \
  "$PORT" >"$SCRATCH/home/.config/Quenbar5.conf"

start=$(date +%s.%N)
HOME="$SCRATCH/home" "$PROGRAM" >"$SCRATCH/out.txt" 2>&1 &
APP=$!
PIDS+=($APP)
LOG="$SCRATCH/home/.local/share/Quenbar/Quenbar.log"
buttons() { local n; n=$(grep -c "jplayer::LoadSampleSet: control panel initialized" "$LOG" 2>/dev/null) || true; echo "${n:-0}"; }
for _ in $(seq 1200); do
  [ "$(buttons)" -ge 500 ] && break
  sleep 0.05
done
loaded=$(date +%s.%N)
[ "$(buttons)" -ge 500 ] || { echo "the buttons did not load" >&2; exit 1; }
bench_wait_scan "$LOG"
sleep 3

ticks() { awk '{print $14 + $15}' "/proc/$APP/stat"; }
HZ=$(getconf CLK_TCK)
measure() {
  local t0 s0 t1 s1
  t0=$(ticks); s0=$(date +%s.%N)
  if [ -n "${QUENBAR_JINGLES_PERF:-}" ]; then perf record -g -o "$QUENBAR_JINGLES_PERF.$1" -p "$APP" -- sleep "$WINDOW" >/dev/null 2>&1; else sleep "$WINDOW"; fi
  t1=$(ticks); s1=$(date +%s.%N)
  python3 -c "print(f'{100 * ($t1 - $t0) / $HZ / ($s1 - $s0):.2f}')"
}
idle=$(measure idle)
for b in $(seq 1 8); do oscsend 127.0.0.1 "$PORT" "/jplayer_1/trigger/1/$b" f 1.0; done
sleep 2
playing=$(measure playing)
python3 -c "print(f'button set load: {$loaded - $start:.2f} s (program start to the last button loaded)')"
echo "idle: $idle % of a core"
echo "8 playing: $playing % of a core"
