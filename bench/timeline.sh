#!/usr/bin/env bash
# The output's timeline as an operator hears it, on a PulseAudio null sink at the program's default
# setting, beside paplay in the same run. Quiet, then under two busy loops per core:
# - onsets: how many of the starts of a 50 Hz sine that begins at phase 0 lose more than 1 ms, out of
#   silence and over a bed (the bed on the other channel); paplay starts each as a stream of its own;
# - stop, pause, Panic (until its fade begins), punch release, a cut to the next track: command to what
#   the monitor hears, over a bed; paplay's stream closed as the reference for a stop;
# - a sound stopped and started again 100 ms later: how often it is heard doubled.
# Own PulseAudio, Xvfb with openbox and home folder.
#   bench/timeline.sh [build dir] [starts] [changes] [buffer ms]   (defaults: build, 100, 40, the program's)
# Last lines: one per measure, "<who> <measure> (<load>): ...".
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
STARTS=${2:-100}
CHANGES=${3:-40}
BUFFER_MS=${4:-}
source "$ROOT/bench/common.sh"
bench_scratch timeline
mkdir -p "$SCRATCH/home/Quenbar/audio" "$SCRATCH/home/.config"
SINK=timeline_null
bench_pulse "$SINK" "$SCRATCH/home"
bench_display 1280x1024
openbox >/dev/null 2>&1 &
PIDS+=($!)

AUDIO=$SCRATCH/home/Quenbar/audio
# Left: the sound under test; right: the bed.
sox -n -r 48000 -c 1 "$SCRATCH/zero.wav" trim 0 0.2
sox -n -r 48000 -c 1 "$SCRATCH/sine50.wav" synth 0.2 sine 50 vol 0.5
sox -M "$SCRATCH/sine50.wav" "$SCRATCH/zero.wav" "$AUDIO/onset.wav"
sox -n -r 48000 -c 2 "$AUDIO/bed.wav" synth 3600 sine 220 vol 0.2 remix 0 1
sox -n -r 48000 -c 2 "$AUDIO/tone.wav" synth 600 sine 1000 vol 0.4 remix 1 0
sox -n -r 48000 -c 2 "$AUDIO/right.wav" synth 600 sine 1000 vol 0.4 remix 0 1
SHOW=$SCRATCH/home/Quenbar/sample.eventset
cp "$BUILD/sampledata/sample.eventset" "$SHOW"
# Buttons: 1 onset, 2 bed, 3 tone, 4 tone in punch mode, in a floating window at a known place. List
# player 1 cuts between tracks on the left and on the right; list player 2 plays one long tone.
cut_rows=""
for i in $(seq 0 $((4 * CHANGES + 7))); do
  file=tone; [ $((i % 2)) = 1 ] && file=right
  cut_rows+="('pplayer', $i, 'Cut', 'audio/$file.wav', '$file$i', 0, 0),"
done
sqlite3 "$SHOW" "BEGIN;
DELETE FROM jingles; DELETE FROM jinglegroups; DELETE FROM modules;
DELETE FROM variables WHERE module IS NOT NULL AND module <> 'app';
INSERT INTO modules (type, path, title) VALUES ('jplayer', '1', 'Buttons'), ('pplayer', '1', 'Cut'),
  ('pplayer', '2', 'Pause'), ('stopallsounds', '1', 'Panic');
INSERT INTO jinglegroups (groupname, cols, rows, type, customlayout) VALUES ('T', 2, 2, 'jplayer_1', 0),
  ('Cut', NULL, NULL, 'pplayer', 0), ('Long', NULL, NULL, 'pplayer', 0);
INSERT INTO jingles (path, description, grouping, grouppos, type, gain, fadeout, canbestopped, loop, triggermode) VALUES
  ('audio/onset.wav', 'onset', 'T', 0, 'jplayer_1', 1, 0, 1, 0, 0), ('audio/bed.wav', 'bed', 'T', 1, 'jplayer_1', 1, 0, 1, 0, 0),
  ('audio/tone.wav', 'tone', 'T', 2, 'jplayer_1', 1, 0, 1, 0, 0), ('audio/tone.wav', 'punch', 'T', 3, 'jplayer_1', 1, 0, 1, 0, 2);
INSERT INTO jingles (type, grouppos, grouping, path, description, pointstart, pointend) VALUES
  ${cut_rows}
  ('pplayer', 0, 'Long', 'audio/tone.wav', 'long0', 0, 0), ('pplayer', 1, 'Long', 'audio/tone.wav', 'long1', 0, 0),
  ('pplayer', 2, 'Long', 'audio/tone.wav', 'long2', 0, 0);
INSERT INTO variables (module, name, value) VALUES ('pplayer_1', 'playlist', 'Cut'), ('pplayer_1', 'fadetime', '0'),
  ('pplayer_2', 'playlist', 'Long'), ('pplayer_2', 'fadetime', '0'), ('stopallsounds_1', 'fadetime', '1000');
DELETE FROM variables WHERE name='layout' AND module IS NULL;
INSERT INTO variables (name, value) VALUES ('layout', 'layout2|name=jplayer_1;caption=Buttons;state=2099197;dir=2;layer=0;row=0;pos=2;prop=100000;bestw=400;besth=400;minw=400;minh=400;maxw=-1;maxh=-1;floatx=700;floaty=300;floatw=400;floath=400|');
COMMIT;"
PORT=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
{
  printf 'lastset=%s\nosc_enable=1\nosc_port=%s\n' "$SHOW" "$PORT"
  [ -n "$BUFFER_MS" ] && printf 'audio_buffer_ms=%s\n' "$BUFFER_MS"
  printf '[outputs/0]\ndriver=system\nuuid=systemdefault\ncaption=Main\nsamplerate=48000\n'
} >"$SCRATCH/home/.config/Quenbar5.conf"

LOG="$SCRATCH/home/.local/share/Quenbar/Quenbar.log"
start_program() {
  bench_start_program "$LOG"
  # The punch button: the lower right quarter of the floating button window (400 x 400 at 700, 300).
  PUNCH_X=1000
  PUNCH_Y=620
  mkdir -p "$BUILD/test-artifacts"
  import -window root "$BUILD/test-artifacts/bench-timeline.png" 2>/dev/null || true
}
stop_program() {
  grep -h "underruns since" "$LOG" | tail -n 3 || true
  bench_stop_program
}

T="python3 $ROOT/bench/timeline.py"
osc() { echo "osc:$PORT:$1"; }
BED=$(osc /jplayer_1/trigger/1/2)
RESULTS=()
busy_loops() { bench_busy_loops "$1" 3600; }
send() { python3 -c "import sys; sys.path.insert(0, '$ROOT/bench'); import timeline; c = timeline.Commands('$SINK'); c.run(sys.argv[1])" "$1"; }

# QUENBAR_TIMELINE_ONLY: a pattern of the measures to take (for a quick look at one).
wanted() { [[ "$1" =~ ${QUENBAR_TIMELINE_ONLY:-.} ]]; }
# paplay alone on the server: with another client's stream there, the server's rewinds for a new stream
# cut its starts at the monitor.
measure_all() {
  local load=$1
  wanted "paplay onsets from silence" && RESULTS+=("paplay onsets from silence ($load): $($T onsets "$SINK" "$STARTS" "paplay:$AUDIO/onset.wav")")
  paplay --device="$SINK" "$AUDIO/bed.wav" &
  local bed=$!
  sleep 1
  wanted "paplay onsets over a bed" && RESULTS+=("paplay onsets over a bed ($load): $($T onsets "$SINK" "$STARTS" "paplay:$AUDIO/onset.wav")")
  wanted "paplay stream closed over a bed" && RESULTS+=("paplay stream closed over a bed ($load): $($T change "$SINK" "$CHANGES" silence "paplay:$AUDIO/tone.wav" kill:paplay)")
  kill "$bed"
  wait "$bed" 2>/dev/null || true
  start_program

  wanted "quenbar onsets from silence" && RESULTS+=("quenbar onsets from silence ($load): $($T onsets "$SINK" "$STARTS" "$(osc /jplayer_1/trigger/1/1)")")
  send "$BED"
  sleep 1
  wanted "quenbar onsets over a bed" && RESULTS+=("quenbar onsets over a bed ($load): $($T onsets "$SINK" "$STARTS" "$(osc /jplayer_1/trigger/1/1)")")
  local tone
  tone=$(osc /jplayer_1/trigger/1/3)
  wanted "quenbar stop over a bed" && RESULTS+=("quenbar stop over a bed ($load): $($T change "$SINK" "$CHANGES" silence "$tone" "$tone")")
  wanted "quenbar restart within 100 ms" && RESULTS+=("quenbar restart within 100 ms ($load): $($T restart "$SINK" "$CHANGES" "$tone" "$tone")")
  send "$(osc /pplayer_2/next)"
  sleep 1
  send "$(osc /pplayer_2/pauseplay)"
  sleep 0.5
  wanted "quenbar pause over a bed" && RESULTS+=("quenbar pause over a bed ($load): $($T change "$SINK" "$CHANGES" silence "$(osc /pplayer_2/pauseplay)" "$(osc /pplayer_2/pauseplay)")")
  wanted "quenbar punch over a bed" && RESULTS+=("quenbar punch over a bed ($load): $($T punch "$SINK" "$CHANGES" "$PUNCH_X" "$PUNCH_Y")")
  wanted "quenbar cut to the next track over a bed" && RESULTS+=("quenbar cut to the next track over a bed ($load): $($T change "$SINK" "$CHANGES" silence "$(osc /pplayer_1/next)" "$(osc /pplayer_1/next)")")
  send "$(osc /pplayer_1/stop)"
  send "$BED"
  sleep 0.5
  wanted "quenbar panic, fade begins, over a bed" && RESULTS+=("quenbar panic, fade begins, over a bed ($load): $($T change "$SINK" "$CHANGES" fade "$BED|$tone" "$(osc /stopallsounds_1/stopall)")")
  stop_program
}

echo "load quiet: $(uptime)"
measure_all quiet
[ -n "${QUENBAR_TIMELINE_QUIET_ONLY:-}" ] && { printf '%s\n' "${RESULTS[@]}"; exit 0; }
busy_loops 2
echo "load with 2 busy loops per core: $(uptime)"
measure_all "2 loops/core"
bench_end_busy_loops
echo "load after: $(uptime)"
printf '%s\n' "${RESULTS[@]}"
