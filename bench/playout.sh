#!/usr/bin/env bash
# What playout costs: a list player with Auto-DJ playing 8 MP3s with 2 s crossfades to a PulseAudio null
# sink, against liquidsoap playing the same files with the same crossfades to the same sink in the same
# run; then one looping button alone. Measures after the start-up's plug-in scan. Own PulseAudio and Xvfb,
# fresh home folder. Needs sox (with MP3), sqlite3 and oscsend; liquidsoap is measured when it is
# installed (the Debian package, for this bench only: apt-get install liquidsoap).
#   bench/playout.sh [build dir] [seconds]     (defaults: build, 60)
# Last lines: "list player: <s> CPU s per minute of audio", "liquidsoap: <s> CPU s per minute of audio",
# "ratio: <x>", "one looping button: <percent> % of a core".
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
WINDOW=${2:-60}
source "$ROOT/bench/common.sh"
bench_scratch playout
mkdir -p "$SCRATCH/home/Quenbar/audio" "$SCRATCH/home/.config"
bench_pulse playout_null "$SCRATCH/home"
bench_display

# 8 MP3s of 20 s (44.1 kHz stereo, resampled to the sink's 48 kHz by both players).
AUDIO=$SCRATCH/home/Quenbar/audio
for i in $(seq 0 7); do
  sox -n -r 44100 -c 2 -C 192 "$AUDIO/track$i.mp3" synth 20 sine $((220 + 55 * i)) sine $((330 + 55 * i)) vol 0.3
  echo "$AUDIO/track$i.mp3" >>"$SCRATCH/list.m3u"
done

SHOW=$SCRATCH/home/Quenbar/sample.eventset
cp "$BUILD/sampledata/sample.eventset" "$SHOW"
{
  echo "BEGIN; DELETE FROM jingles; DELETE FROM jinglegroups;"
  echo "DELETE FROM variables WHERE module IN ('pplayer_1', 'jplayer_1');"
  echo "INSERT INTO jinglegroups (type, groupname, onEnd) VALUES ('pplayer', 'Playout', 0);"
  for i in $(seq 0 7); do
    echo "INSERT INTO jingles (path, grouping, grouppos, type, pointstart, pointend, description, tempo) VALUES" \
         "('audio/track$i.mp3', 'Playout', $i, 'pplayer', 0, 0, 'track $i', 0);"
  done
  echo "INSERT INTO variables (module, name, value) VALUES ('pplayer_1', 'autodj', '1');"
  echo "INSERT INTO variables (module, name, value) VALUES ('pplayer_1', 'fadetime', '2000');"
  echo "INSERT INTO variables (module, name, value) VALUES ('pplayer_1', 'playlist', 'Playout');"
  echo "INSERT INTO jinglegroups (groupname, cols, rows, type, customlayout) VALUES ('Buttons', 3, 0, 'jplayer_1', 0);"
  echo "INSERT INTO jingles (path, description, grouping, type, gain, fadeout, canbestopped, loop) VALUES" \
       "('audio/track0.mp3', 'loop', 'Buttons', 'jplayer_1', 1, 0, 1, 1);"
  echo "COMMIT;"
} | sqlite3 "$SHOW"
PORT=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'lastset=\nosc_enable=1\nosc_port=%s\n[outputs/0]\ndriver=system\nuuid=systemdefault\ncaption=Main\nsamplerate=48000\n' \
  "$PORT" >"$SCRATCH/home/.config/Quenbar5.conf"

HZ=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# CPU seconds and wall seconds of process $1 over the window; a perf profile when $QUENBAR_PLAYOUT_PERF is set.
measure() {
  local t0 s0 t1 s1
  t0=$(ticks "$1"); s0=$(date +%s.%N)
  if [ -n "${QUENBAR_PLAYOUT_PERF:-}" ]; then
    perf record -g -o "$QUENBAR_PLAYOUT_PERF.$2" -p "$1" -- sleep "$WINDOW" >/dev/null 2>&1
  else
    sleep "$WINDOW"
  fi
  t1=$(ticks "$1"); s1=$(date +%s.%N)
  python3 -c "print(($t1 - $t0) / $HZ, $s1 - $s0)"
}
per_minute() { python3 -c "cpu, wall = $1, $2; print(f'{cpu * 60 / wall:.2f}')"; }

HOME="$SCRATCH/home" "$PROGRAM" >"$SCRATCH/out.txt" 2>&1 &
APP=$!
PIDS+=($APP)
LOG="$SCRATCH/home/.local/share/Quenbar/Quenbar.log"
bench_wait_log "$LOG" "Loaded playlist" 600 "the show did not load"
bench_wait_scan "$LOG"
sleep 3
oscsend 127.0.0.1 "$PORT" /pplayer_1/next f 1.0
sleep 2
read -r qcpu qwall < <(measure "$APP" listplayer)
# Auto-DJ crossfades when the next track starts 2 s before the current one ends: 18 s apart, not 20.
starts=$(grep "Trying to start playing track" "$LOG" | python3 -c '
import sys, datetime
times = [datetime.datetime.strptime(line.split(": ")[0], "%I:%M:%S %p") for line in sys.stdin]
gaps = [(b - a).total_seconds() for a, b in zip(times, times[1:])]
print(f"{len(times)} tracks, {sum(gaps) / len(gaps):.1f} s apart" if gaps else f"{len(times)} tracks")')
oscsend 127.0.0.1 "$PORT" /pplayer_1/stop f 1.0
sleep 2
oscsend 127.0.0.1 "$PORT" /jplayer_1/trigger/1/1 f 1.0
sleep 2
read -r bcpu bwall < <(measure "$APP" button)
kill "$APP"
wait "$APP" 2>/dev/null || true

lcpu=""
if command -v liquidsoap >/dev/null; then
  cat >"$SCRATCH/playout.liq" <<EOF
settings.init.allow_root.set(true)
s = playlist(mode="normal", reload_mode="never", "$SCRATCH/list.m3u")
s = crossfade(duration=2., s)
output.pulseaudio(fallible=true, s)
EOF
  liquidsoap "$SCRATCH/playout.liq" >"$SCRATCH/liquidsoap.txt" 2>&1 &
  LIQ=$!
  PIDS+=($LIQ)
  sleep 5
  read -r lcpu lwall < <(measure "$LIQ" liquidsoap)
fi

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "list player: $(per_minute "$qcpu" "$qwall") CPU s per minute of audio ($starts; 20 s tracks)"
if [ -n "$lcpu" ]; then
  echo "liquidsoap: $(per_minute "$lcpu" "$lwall") CPU s per minute of audio"
  python3 -c "print(f'ratio: {($qcpu / $qwall) / max($lcpu / $lwall, 1e-9):.2f}')"
else
  echo "liquidsoap: not installed"
fi
python3 -c "print(f'one looping button: {100 * $bcpu / $bwall:.2f} % of a core')"
