#!/usr/bin/env bash
# The output's timeline as an operator hears it, on a PulseAudio null sink at the program's default
# setting, beside paplay in the same run where one applies. Quiet, then under two busy loops per core:
# - onsets: how many of the starts of a 50 Hz sine that begins at phase 0 lose more than 1 ms, out of
#   silence and over a bed (the bed on the other channel); paplay starts each as a stream of its own;
# - stop, pause, Panic (until its fade begins), punch release, a cut to the next track: command to what
#   the monitor hears, over a bed; paplay's stream closed as the reference for a stop;
# - a sound stopped and started again 100 ms later: how often it is heard doubled;
# - out of silence (the output rested: nothing for 1.6 s) and over a quiet bed on the same bus: a second
#   button 30, 80 and 150 ms after a first (how long after the first it is heard; the first sound lasts
#   0.8 s, and once 0.25 s, so that its end is queued when the second comes), a stop and a punch release
#   that long after a start (how long the sound is heard); paplay's second stream and its stream closed
#   as the reference;
# - over a quiet bed, on the plain route and on two outputs: a second button 0.70, 0.80, 0.90 and 0.95 s into a
#   first one's 1 s sound (its end already mixed from 0.8 s on): how long after its command it is heard;
# - start/stop pairs 2 to 8 ms apart on one button out of silence (is anything heard; the loudest sample
#   against the source's peak) and floods of 20 presses 2 to 40 ms apart;
# - Panic at its default 500 ms fade over four sounds: how long the fade is heard, the largest fall in 10 ms;
# - the output meter in the mixer window against what is heard (the program sends no levels over OSC);
# - each change (start, stop, output volume, talkover) with the 3-band equaliser at 0 dB on the output,
#   with the output being recorded (started from the mixer's record button), and on a bus routed to two
#   outputs (mono, the sink's left and right), over a quiet bed on the same bus; the meter with the equaliser;
# - two outputs of one bus: how far apart their clicks are heard at start, after the route to one is
#   unticked and ticked again in the mixer, after one output's server stream is killed and it restarts
#   itself, after both woke from rest, and after one woke while the other played on;
# - the exit code of each program run (it is ended by SIGTERM).
# Long-buffer recordings (2 s) where starts and lengths are judged, stamped short-buffer ones where times
# from a command are. Own PulseAudio, Xvfb with openbox and home folder.
#   bench/timeline.sh [build dir] [starts] [changes] [buffer ms]   (defaults: build, 100, 40, the program's)
# QUENBAR_TIMELINE_TRIES: tries of each new measure (each gap, each route change; default 10);
# QUENBAR_TIMELINE_ONLY: a pattern of the measures to take (e.g. "panic|floods");
# QUENBAR_TIMELINE_QUIET_ONLY: no loaded run.
# Last lines: one per measure, "<who> <measure> (<load>): ...".
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
STARTS=${2:-100}
CHANGES=${3:-40}
BUFFER_MS=${4:-}
TRIES=${QUENBAR_TIMELINE_TRIES:-10}
source "$ROOT/bench/common.sh"
bench_scratch timeline
mkdir -p "$SCRATCH/home/Quenbar/audio" "$SCRATCH/home/.config"
SINK=timeline_null
bench_pulse "$SINK" "$SCRATCH/home"
# The server's command line, which can kill one playback stream (pactl cannot).
export TIMELINE_PULSE_CLI=$SCRATCH/run/pulse-cli
pactl load-module module-cli-protocol-unix "socket=$TIMELINE_PULSE_CLI" >/dev/null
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
sox -n -r 48000 -c 2 "$AUDIO/short-left.wav" synth 0.8 sine 1000 vol 0.4 remix 1 0
sox -n -r 48000 -c 2 "$AUDIO/short-right.wav" synth 0.8 sine 1000 vol 0.4 remix 0 1
# A first sound that ends within what the output has queued 80 ms after its start.
sox -n -r 48000 -c 2 "$AUDIO/brief-left.wav" synth 0.25 sine 1000 vol 0.4 remix 1 0
# A first sound of 1 s, below the level at which the second (both sides) is listened for on either route.
sox -n -r 48000 -c 2 "$AUDIO/tail-first.wav" synth 1.0 sine 1000 vol 0.08
sox -n -r 48000 -c 2 "$AUDIO/tail-second.wav" synth 0.5 sine 1000 vol 0.4
# A bed below every level the measures listen for, on both sides: the output never rests.
sox -n -r 48000 -c 1 "$AUDIO/quiet.wav" synth 1800 sine 220 vol 0.003
# The floods' source: 0.1 of full scale.
sox -n -r 48000 -c 2 "$AUDIO/flood.wav" synth 5 sine 1000 vol 0.1 remix 1 0
# Panic's four sounds: each 10 ms window holds whole periods of all four, so its level is steady.
for f in 200 300 400 500; do sox -n -r 48000 -c 2 "$AUDIO/panic$f.wav" synth 60 sine $f vol 0.1 remix 1 0; done
# Clicks of 2 ms at 0.8, 1.1 to 1.5 s apart, over the quiet bed; played in a loop to both outputs of a bus.
python3 - "$AUDIO/clicks.wav" <<'PY'
import array, math, random, sys, wave
rate, rnd = 48000, random.Random(3)
n = 60 * rate
data = array.array('h', (int(32767 * 0.003 * math.sin(2 * math.pi * 220 * i / rate)) for i in range(n)))
at = int(0.3 * rate)
while at < n - rate:
    for i in range(96):
        data[at + i] = int(32767 * 0.8 * math.sin(2 * math.pi * 2000 * i / rate) * math.sin(math.pi * i / 96))
    at += int((1.1 + 0.4 * rnd.random()) * rate)
with wave.open(sys.argv[1], 'wb') as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate); w.writeframes(data.tobytes())
PY
SHOW=$SCRATCH/home/Quenbar/sample.eventset
cp "$BUILD/sampledata/sample.eventset" "$SHOW"
# Buttons (a 4 x 4 grid in a floating window at a known place): 1 onset, 2 bed, 3 tone, 4 tone in punch
# mode, 5 and 6 short tones left and right, 7 quiet bed, 8 the floods' source, 9 to 12 Panic's sounds,
# 13 clicks in a loop, 14 a brief tone on the left, 15 and 16 a first sound of 1 s and the second that comes in its
# last moments. List player 1 cuts between tracks on the left and on the right; list player 2
# plays one long tone (in the run with two outputs: the quiet bed, routed to the first output only).
cut_rows=""
for i in $(seq 0 $((4 * CHANGES + 7))); do
  file=tone; [ $((i % 2)) = 1 ] && file=right
  cut_rows+="('pplayer', $i, 'Cut', 'audio/$file.wav', '$file$i', 0, 0),"
done
button_rows=""
n=0
for spec in onset:0:0 bed:0:0 tone:0:0 tone:0:2 short-left:0:0 short-right:0:0 quiet:0:0 flood:0:0 \
  panic200:0:0 panic300:0:0 panic400:0:0 panic500:0:0 clicks:1:0 brief-left:0:0 tail-first:0:0 tail-second:0:0; do
  IFS=: read -r file loop mode <<<"$spec"
  button_rows+="('audio/$file.wav', '$file', 'T', $n, 'jplayer_1', 1, 0, 1, $loop, $mode),"
  n=$((n + 1))
done
sqlite3 "$SHOW" "BEGIN;
DELETE FROM jingles; DELETE FROM jinglegroups; DELETE FROM modules;
DELETE FROM variables WHERE module IS NOT NULL AND module <> 'app';
INSERT INTO modules (type, path, title) VALUES ('jplayer', '1', 'Buttons'), ('pplayer', '1', 'Cut'),
  ('pplayer', '2', 'Pause'), ('stopallsounds', '1', 'Panic'), ('talkover', '1', 'Talkover'), ('mixer', '1', 'Mixer');
INSERT INTO jinglegroups (groupname, cols, rows, type, customlayout) VALUES ('T', 4, 4, 'jplayer_1', 0),
  ('Cut', NULL, NULL, 'pplayer', 0), ('Long', NULL, NULL, 'pplayer', 0), ('Quiet', NULL, NULL, 'pplayer', 0);
INSERT INTO jingles (path, description, grouping, grouppos, type, gain, fadeout, canbestopped, loop, triggermode) VALUES
  ${button_rows%,};
INSERT INTO jingles (type, grouppos, grouping, path, description, pointstart, pointend) VALUES
  ${cut_rows}
  ('pplayer', 0, 'Long', 'audio/tone.wav', 'long0', 0, 0), ('pplayer', 1, 'Long', 'audio/tone.wav', 'long1', 0, 0),
  ('pplayer', 2, 'Long', 'audio/tone.wav', 'long2', 0, 0), ('pplayer', 0, 'Quiet', 'audio/quiet.wav', 'quiet0', 0, 0);
INSERT INTO variables (module, name, value) VALUES ('pplayer_1', 'playlist', 'Cut'), ('pplayer_1', 'fadetime', '0'),
  ('pplayer_2', 'playlist', 'Long'), ('pplayer_2', 'fadetime', '0'), ('stopallsounds_1', 'fadetime', '500'),
  ('talkover_1', 'lowering', '80'), ('talkover_1', 'fadetime', '0');
DELETE FROM variables WHERE name='layout' AND module IS NULL;
INSERT INTO variables (name, value) VALUES ('layout', 'layout2|name=jplayer_1;caption=Buttons;state=2099197;dir=2;layer=0;row=0;pos=2;prop=100000;bestw=400;besth=400;minw=400;minh=400;maxw=-1;maxh=-1;floatx=860;floaty=560;floatw=400;floath=400|name=mixer_1;caption=Mixer;state=2099197;dir=2;layer=0;row=0;pos=3;prop=100000;bestw=800;besth=560;minw=800;minh=560;maxw=-1;maxh=-1;floatx=20;floaty=20;floatw=800;floath=560|');
COMMIT;"
PORT=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# $1: plain (one stereo output), effect (the 3-band equaliser at 0 dB on it) or two (two mono outputs, the
# sink's left and right, the buttons routed to both).
write_config() {
  {
    printf 'lastset=%s\nosc_enable=1\nosc_port=%s\n' "$SHOW" "$PORT"
    [ -n "$BUFFER_MS" ] && printf 'audio_buffer_ms=%s\n' "$BUFFER_MS"
    if [ "$1" = two ]; then
      printf '[outputs/0]\ndriver=system\nuuid=systemdefault\ncaption=Main\nsamplerate=48000\nchannelconfig=mono\nchannel1=0\n'
      printf '[outputs/1]\ndriver=system\nuuid=ALSA:pulse\ncaption=Monitors\nsamplerate=48000\nchannelconfig=mono\nchannel1=1\n'
      printf '[routes/jplayer_1/devices]\n0=0\n1=1\n'
    else
      printf '[outputs/0]\ndriver=system\nuuid=systemdefault\ncaption=Main\nsamplerate=48000\n'
      [ "$1" = effect ] && printf '[outputs/0/plugins/0]\ntype=BASS\nfile=eq3\n'
    fi
  } >"$SCRATCH/home/.config/Quenbar5.conf"
  local playlist=Long
  [ "$1" = two ] && playlist=Quiet
  sqlite3 "$SHOW" "UPDATE variables SET value='$playlist' WHERE module='pplayer_2' AND name='playlist';"
}

LOG="$SCRATCH/home/.local/share/Quenbar/Quenbar.log"
# Places on the screen (the mixer floats at 20, 20; the buttons' window at 860, 560): the punch button (4),
# the first output's left meter and record button with one stereo output, the buttons' route to the
# second output with two.
PUNCH_X=1213
PUNCH_Y=650
METER_X=806
METER_Y=545
RECORD_X=769
RECORD_Y=145
ROUTE2_X=196
ROUTE2_Y=141
# Screenshots go to this tree's build, also when another build (main's, for a comparison) is measured.
ARTIFACTS=$ROOT/build/test-artifacts
EXITS=()
start_program() {
  write_config "$1"
  RUN=$1
  bench_start_program "$LOG"
  bench_wait_scan "$LOG"
  mkdir -p "$ARTIFACTS"
  import -window root "$ARTIFACTS/bench-timeline-$1.png" 2>/dev/null || true
}
stop_program() {
  grep -h "underruns since" "$LOG" | tail -n 3 || true
  kill "$APP" 2>/dev/null || true
  local code=0
  wait "$APP" 2>/dev/null || code=$?
  EXITS+=("$RUN $code")
  [ "$code" = 0 ] || { echo "the program ended with $code after the run '$RUN'; its log ends:" >&2; tail -n 3 "$LOG" >&2; }
}

T="python3 $ROOT/bench/timeline.py"
osc() { echo "osc:$PORT:$1"; }
button() { osc "/jplayer_1/trigger/1/$1"; }
BED=$(button 2)
TONE=$(button 3)
QUIET=$(button 7)
PANIC=$(osc /stopallsounds_1/stopall)
TALK=$(osc /talkover_1/toggle_talkover)
TAIL_GAPS=700,800,900,950
RESULTS=()
busy_loops() { bench_busy_loops "$1" 7200; }
send() { python3 -c "import sys; sys.path.insert(0, '$ROOT/bench'); import timeline; c = timeline.Commands('$SINK'); c.run(sys.argv[1])" "$1"; }

# QUENBAR_TIMELINE_ONLY: a pattern of the measures to take (for a quick look at one).
wanted() { [[ "$1" =~ ${QUENBAR_TIMELINE_ONLY:-.} ]]; }
# measure NAME LOAD ARGS...: runs timeline.py ARGS if NAME is wanted and keeps its line.
measure() {
  local name=$1 load=$2
  shift 2
  wanted "$name" || return 0
  RESULTS+=("$name ($load): $($T "$@")")
  # As it is taken, for a run that is cut short.
  echo "measured: ${RESULTS[-1]}" >&2
}
# any_wanted NAME...: whether one of the names (an argument may hold several, a line each) is wanted.
any_wanted() {
  local arg m
  for arg in "$@"; do
    while IFS= read -r m; do wanted "$m" && return 0; done <<<"$arg"
  done
  return 1
}
# The measures of route_changes on route $1, a line each.
route_names() { printf '%s\n' "quenbar start $1" "quenbar stop $1" "quenbar output volume $1" "quenbar talkover $1"; }

# Each change on one route, over the quiet bed on the same bus: $1 the route's name, $2 the channels the
# outputs play on, $3 the load.
route_changes() {
  local r=$1 ch=$2 load=$3
  measure "quenbar start $r" "$load" step "$SINK" "$TRIES" sound "$ch" - "$TONE" "$TONE"
  measure "quenbar stop $r" "$load" step "$SINK" "$TRIES" silence "$ch" "$TONE" "$TONE" -
  measure "quenbar output volume $r" "$load" step "$SINK" "$TRIES" fall L "$TONE" \
    "$(osc /mixer_1/volume_output/1=30)" "$(osc /mixer_1/volume_output/1=100)|$TONE"
  measure "quenbar talkover $r" "$load" step "$SINK" "$TRIES" fall "$ch" "$TONE" "$TALK" "$TALK|$TONE"
}

# paplay alone on the server: with another client's stream there, the server's rewinds for a new stream
# cut its starts at the monitor.
measure_all() {
  local load=$1
  measure "paplay onsets from silence" "$load" onsets "$SINK" "$STARTS" "paplay:$AUDIO/onset.wav"
  measure "paplay second start from silence" "$load" gaps "$SINK" "$TRIES" silence second 30,80,150 \
    "paplay:$AUDIO/short-left.wav" "paplay:$AUDIO/short-right.wav" wait:paplay
  measure "paplay stream closed after a start from silence" "$load" gaps "$SINK" "$TRIES" silence length 30,80,150 \
    "paplay:$AUDIO/tone.wav" kill:paplay -
  paplay --device="$SINK" "$AUDIO/bed.wav" &
  local bed=$!
  sleep 1
  measure "paplay onsets over a bed" "$load" onsets "$SINK" "$STARTS" "paplay:$AUDIO/onset.wav"
  measure "paplay stream closed over a bed" "$load" change "$SINK" "$CHANGES" silence "paplay:$AUDIO/tone.wav" kill:paplay
  kill "$bed"
  wait "$bed" 2>/dev/null || true

  start_program plain
  measure "quenbar onsets from silence" "$load" onsets "$SINK" "$STARTS" "$(button 1)"
  # Out of silence: the output rested before each try.
  measure "quenbar second start from silence" "$load" gaps "$SINK" "$TRIES" silence second 30,80,150 "$(button 5)" "$(button 6)" -
  measure "quenbar stop after a start from silence" "$load" gaps "$SINK" "$TRIES" silence length 30,80,150 "$TONE" "$TONE" -
  measure "quenbar punch release after a start from silence" "$load" gaps "$SINK" "$TRIES" silence length 30,80,150 \
    "press:$PUNCH_X,$PUNCH_Y" release -
  measure "quenbar start/stop pairs from silence" "$load" pairs "$SINK" $((2 * TRIES)) "$(button 8)" 0.1
  measure "quenbar start/stop floods" "$load" flood "$SINK" "$TRIES" "$(button 8)" "$PANIC" 0.1
  measure "quenbar meter from silence" "$load" meter "$SINK" "$TRIES" silence "$METER_X" "$METER_Y" "$TONE" "$TONE"
  if any_wanted "quenbar second start over a quiet bed" "quenbar second start over a quiet bed, the first ending in the queue" \
    "quenbar start in another's last moments on the plain route" "quenbar stop after a start over a quiet bed" \
    "quenbar punch release after a start over a quiet bed" "quenbar meter over a quiet bed" \
    "$(route_names "on the plain route")"; then
    send "$QUIET"
    sleep 1
    measure "quenbar second start over a quiet bed" "$load" gaps "$SINK" "$TRIES" bed second 30,80,150 "$(button 5)" "$(button 6)" -
    measure "quenbar second start over a quiet bed, the first ending in the queue" "$load" gaps "$SINK" "$TRIES" bed second \
      30,80,150 "$(button 14)" "$(button 6)" -
    measure "quenbar start in another's last moments on the plain route" "$load" gaps "$SINK" "$TRIES" bed trigger \
      "$TAIL_GAPS" "$(button 15)" "$(button 16)" -
    measure "quenbar stop after a start over a quiet bed" "$load" gaps "$SINK" "$TRIES" bed length 30,80,150 "$TONE" "$TONE" -
    measure "quenbar punch release after a start over a quiet bed" "$load" gaps "$SINK" "$TRIES" bed length 30,80,150 \
      "press:$PUNCH_X,$PUNCH_Y" release -
    measure "quenbar meter over a quiet bed" "$load" meter "$SINK" "$TRIES" bed "$METER_X" "$METER_Y" "$TONE" "$TONE"
    route_changes "on the plain route" L "$load"
    send "$QUIET"
    sleep 1
  fi

  send "$BED"
  sleep 1
  measure "quenbar onsets over a bed" "$load" onsets "$SINK" "$STARTS" "$(button 1)"
  measure "quenbar stop over a bed" "$load" change "$SINK" "$CHANGES" silence "$TONE" "$TONE"
  measure "quenbar restart within 100 ms" "$load" restart "$SINK" "$CHANGES" "$TONE" "$TONE"
  if any_wanted "quenbar pause over a bed"; then
    send "$(osc /pplayer_2/next)"
    sleep 1
    send "$(osc /pplayer_2/pauseplay)"
    sleep 0.5
    measure "quenbar pause over a bed" "$load" change "$SINK" "$CHANGES" silence "$(osc /pplayer_2/pauseplay)" "$(osc /pplayer_2/pauseplay)"
  fi
  measure "quenbar punch over a bed" "$load" punch "$SINK" "$CHANGES" "$PUNCH_X" "$PUNCH_Y"
  measure "quenbar cut to the next track over a bed" "$load" change "$SINK" "$CHANGES" silence "$(osc /pplayer_1/next)" "$(osc /pplayer_1/next)"
  send "$(osc /pplayer_1/stop)"
  send "$BED"
  sleep 0.5
  measure "quenbar panic, fade begins, over a bed" "$load" change "$SINK" "$CHANGES" fade "$BED|$TONE" "$PANIC"
  sleep 1
  measure "quenbar panic fade of 500 ms over four sounds" "$load" panic "$SINK" "$TRIES" \
    "$(button 9)|$(button 10)|$(button 11)|$(button 12)" "$PANIC"
  stop_program

  if any_wanted "$(route_names "with the equaliser on the output")" "quenbar meter with the equaliser on the output"; then
    start_program effect
    send "$QUIET"
    sleep 1
    route_changes "with the equaliser on the output" L "$load"
    measure "quenbar meter with the equaliser on the output" "$load" meter "$SINK" "$TRIES" bed "$METER_X" "$METER_Y" "$TONE" "$TONE"
    stop_program
  fi

  if any_wanted "$(route_names "while recorded")"; then
    start_program plain
    # The operator's way: the record button, then a file name in the dialog (once more if a busy machine
    # lost the keys).
    for _ in 1 2; do
      send "click:$RECORD_X,$RECORD_Y"
      for _ in $(seq 100); do xdotool search --name "Give filename" >/dev/null 2>&1 && break; sleep 0.1; done
      sleep 1
      import -window root "$ARTIFACTS/bench-timeline-record.png" 2>/dev/null || true
      xdotool type --delay 5 "$SCRATCH/recording.wav"
      sleep 0.5
      xdotool key Return
      for _ in $(seq 100); do [ -s "$SCRATCH/recording.wav" ] && break; sleep 0.1; done
      [ -s "$SCRATCH/recording.wav" ] && break
      xdotool key Escape
      sleep 1
    done
    [ -s "$SCRATCH/recording.wav" ] || echo "the recording did not start" >&2
    send "$QUIET"
    sleep 1
    route_changes "while recorded" L "$load"
    echo "recorded meanwhile: $(stat -c %s "$SCRATCH/recording.wav" 2>/dev/null || echo 0) bytes" >&2
    send "click:$RECORD_X,$RECORD_Y"
    stop_program
    rm -f "$SCRATCH/recording.wav"
  fi

  if any_wanted "$(route_names "on two outputs")" "quenbar two outputs at start" "quenbar two outputs after a route change" \
    "quenbar two outputs after a restart" "quenbar two outputs after a wake from rest" \
    "quenbar two outputs after one woke while the other played" "quenbar start in another's last moments on two outputs"; then
    start_program two
    # The clicks play from here on, whether or not their start is measured.
    if any_wanted "quenbar two outputs at start"; then
      measure "quenbar two outputs at start" "$load" offset "$SINK" 1 "$(button 13)" 2
    else
      send "$(button 13)"
    fi
    measure "quenbar two outputs after a route change" "$load" offset "$SINK" "$((TRIES * 6 / 10))" \
      "click:$ROUTE2_X,$ROUTE2_Y|sleep:0.6|click:$ROUTE2_X,$ROUTE2_Y" 1.5
    measure "quenbar two outputs after a restart" "$load" offset "$SINK" "$((TRIES * 3 / 10))" kill:newest-input 3
    measure "quenbar two outputs after a wake from rest" "$load" offset "$SINK" "$((TRIES / 2))" \
      "$(button 13)|sleep:2.5|$(button 13)" 1
    send "$(osc /pplayer_2/next)"
    measure "quenbar two outputs after one woke while the other played" "$load" offset "$SINK" "$((TRIES / 2))" \
      "$(button 13)|sleep:2.5|$(button 13)" 1
    send "$(osc /pplayer_2/stop)"
    send "$(button 13)"
    send "$QUIET"
    sleep 1
    measure "quenbar start in another's last moments on two outputs" "$load" gaps "$SINK" "$TRIES" bed trigger \
      "$TAIL_GAPS" "$(button 15)" "$(button 16)" -
    route_changes "on two outputs" LR "$load"
    stop_program
  fi
  RESULTS+=("quenbar exit codes ($load): ${EXITS[*]}")
  EXITS=()
}

echo "load quiet: $(uptime)"
measure_all quiet
[ -n "${QUENBAR_TIMELINE_QUIET_ONLY:-}" ] && { printf '%s\n' "${RESULTS[@]}"; exit 0; }
busy_loops 2
echo "load with 2 busy loops per core: $(uptime)"
measure_all "2 loops/core"
echo "load at the end of the loaded run: $(uptime)"
bench_end_busy_loops
printf '%s\n' "${RESULTS[@]}"
