#!/usr/bin/env bash
# Big shows: how long the program takes to open and to close them. Own PulseAudio null sink and Xvfb, fresh
# home folder; the show is the one start-up opens.
#   bench/big-show.sh open <tracks> [cpu list]   one playlist of <tracks> 30-second MP3s (200 files, used in
#                                                turn), program start to the last playlist load line; with a
#                                                cpu list (taskset -c, e.g. 0,1) the program runs on those only
#   bench/big-show.sh buttons <pages>            a button player of <pages> pages of 1000 buttons (20 WAV and
#                                                20 MP3 files of 3 s, used in turn), program start to the last
#                                                button loaded
#   bench/big-show.sh close <tracks>             as "open", then SIGTERM: from the end of the save (the first
#                                                module taken down) until the program has ended
#   bench/big-show.sh wavbuttons <n>             a button player of <n> buttons of one 5-second WAV (pages of
#                                                1000): program start to the last button loaded (to the window
#                                                shown for 0), and the program's resident memory 2 s after that
# Environment: QUENBAR_BENCH_BUILD (default build); QUENBAR_BENCH_DIR (default /tmp/quenbar-bench) keeps the
# audio files between runs; QUENBAR_BENCH_KEEP=1 keeps the home folder (log included) and names it.
# Last line: "<what>: <seconds> s".
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${QUENBAR_BENCH_BUILD:-$ROOT/build}
MODE=${1:?open, buttons, wavbuttons or close}
COUNT=${2:?a number}
CPUS=${3:-}
source "$ROOT/bench/common.sh"
bench_scratch bigshow
mkdir -p "$SCRATCH/home/Quenbar" "$SCRATCH/home/.config"
bench_pulse bigshow_null "$SCRATCH/home"
bench_display

case $MODE in buttons | wavbuttons) KIND=$MODE ;; *) KIND=tracks ;; esac
AUDIO=${QUENBAR_BENCH_DIR:-/tmp/quenbar-bench}/big-show-$KIND
mkdir -p "$AUDIO"
ln -s "$AUDIO" "$SCRATCH/home/Quenbar/audio"
SHOW=$SCRATCH/home/Quenbar/sample.eventset
cp "$BUILD/sampledata/sample.eventset" "$SHOW"
if [ "$MODE" = wavbuttons ]; then
  [ -s "$AUDIO/tone.wav" ] || sox -n -r 44100 -c 2 "$AUDIO/tone.wav" synth 5 sine 440 vol 0.3
  TOTAL=$COUNT
  sqlite3 "$SHOW" "DELETE FROM jingles WHERE type LIKE 'jplayer%'; DELETE FROM jinglegroups WHERE type LIKE 'jplayer%';
    WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < ($COUNT + 999) / 1000)
    INSERT INTO jinglegroups (groupname, cols, rows, type, customlayout) SELECT 'Group ' || i, 5, 0, 'jplayer_1', 0 FROM g
    WHERE $COUNT > 0;
    WITH RECURSIVE b(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM b WHERE i < $COUNT - 1)
    INSERT INTO jingles (path, description, grouping, grouppos, type, gain, fadeout, canbestopped)
    SELECT 'audio/tone.wav', '', 'Group ' || (i / 1000 + 1), i % 1000, 'jplayer_1', 1, 0, 1 FROM b WHERE $COUNT > 0;"
elif [ "$MODE" = buttons ]; then
  for i in $(seq 0 19); do
    [ -s "$AUDIO/tone$i.mp3" ] && continue
    sox -n -r 44100 -c 2 "$AUDIO/tone$i.wav" synth 3 sine $((300 + 20 * i)) vol 0.3
    sox -n -r 44100 -c 2 "$AUDIO/tone$i.mp3" synth 3 sine $((310 + 20 * i)) vol 0.3
  done
  TOTAL=$((COUNT * 1000))
  sqlite3 "$SHOW" "DELETE FROM jingles WHERE type LIKE 'jplayer%'; DELETE FROM jinglegroups WHERE type LIKE 'jplayer%';
    WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < $COUNT)
    INSERT INTO jinglegroups (groupname, cols, rows, type, customlayout) SELECT 'Group ' || i, 5, 0, 'jplayer_1', 0 FROM g;
    WITH RECURSIVE b(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM b WHERE i < $TOTAL - 1)
    INSERT INTO jingles (path, description, grouping, grouppos, type, gain, fadeout, canbestopped)
    SELECT printf('audio/tone%d.%s', i % 20, CASE WHEN i % 2 THEN 'mp3' ELSE 'wav' END), '',
           'Group ' || (i / 1000 + 1), i % 1000, 'jplayer_1', 1, 0, 1 FROM b;"
else
  # Files of the length the issue names, encoded in parallel; later tracks reuse them.
  [ -s "$AUDIO/track199.mp3" ] || seq 0 199 | xargs -P 4 -I{} ffmpeg -v error -y -f lavfi -i "sine=f=200:d=30" \
    -ac 2 -ar 44100 -c:a libmp3lame -b:a 128k "$AUDIO/track{}.mp3"
  sqlite3 "$SHOW" "DELETE FROM jingles WHERE type='pplayer'; DELETE FROM jinglegroups WHERE type='pplayer';
    INSERT INTO jinglegroups (type, groupname, onEnd) VALUES ('pplayer', 'Big', -1);
    WITH RECURSIVE t(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM t WHERE i < $COUNT - 1)
    INSERT INTO jingles (type, grouping, grouppos, path, description, pointstart, pointend, tempo)
    SELECT 'pplayer', 'Big', i, printf('audio/track%d.mp3', i % 200), '', 0, 0, 0 FROM t;"
fi
printf 'lastset=\npath_vst=/nonexistent/vst\n[outputs/0]\ndriver=system\nuuid=systemdefault\ncaption=Main\nsamplerate=48000\n' \
  >"$SCRATCH/home/.config/Quenbar5.conf"
# The files come from the page cache, as on a machine that opened them before.
cat "$AUDIO"/* >/dev/null

LOG="$SCRATCH/home/.local/share/Quenbar/Quenbar.log"
has() { grep -q -F "$1" "$LOG" 2>/dev/null; }
RUN=("$PROGRAM")
[ -n "$CPUS" ] && RUN=(taskset -c "$CPUS" "$PROGRAM")
start=$(date +%s.%N)
HOME="$SCRATCH/home" "${RUN[@]}" >"$SCRATCH/out.txt" 2>&1 &
APP=$!
PIDS+=($APP)
if [ "$MODE" = wavbuttons ]; then
  buttons() { local n; n=$(grep -c "jplayer::LoadSampleSet: control panel initialized" "$LOG" 2>/dev/null) || true; echo "${n:-0}"; }
  shown() { xdotool search --onlyvisible --pid "$APP" --name "Quenbar \| " >/dev/null 2>&1; }
  for _ in $(seq 6000); do [ "$(buttons)" -ge "$TOTAL" ] && { [ "$TOTAL" -gt 0 ] || shown; } && break; sleep 0.05; done
  loaded=$(date +%s.%N)
  [ "$(buttons)" -ge "$TOTAL" ] || { echo "the buttons did not load" >&2; exit 1; }
  sleep 2
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$APP/status")
  python3 -c "print(f'{$COUNT} buttons of a 5 s WAV: load {$loaded - $start:.2f} s, resident {$rss / 1024:.0f} MB')"
  exit 0
fi
if [ "$MODE" = buttons ]; then
  buttons() { local n; n=$(grep -c "jplayer::LoadSampleSet: control panel initialized" "$LOG" 2>/dev/null) || true; echo "${n:-0}"; }
  for _ in $(seq 6000); do [ "$(buttons)" -ge "$TOTAL" ] && break; sleep 0.05; done
  loaded=$(date +%s.%N)
  [ "$(buttons)" -ge "$TOTAL" ] || { echo "the buttons did not load" >&2; exit 1; }
  python3 -c "print(f'{$COUNT} x 1000 buttons load: {$loaded - $start:.2f} s')"
  exit 0
fi
for _ in $(seq 6000); do has "Loaded playlist Big" && break; sleep 0.05; done
loaded=$(date +%s.%N)
has "Loaded playlist Big" || { echo "the playlist did not load" >&2; exit 1; }
if [ "$MODE" = open ]; then
  python3 -c "print(f'open {$COUNT} tracks${CPUS:+ on cpus $CPUS}: {$loaded - $start:.2f} s')"
  exit 0
fi
# Shown and settled, then closed as a termination signal closes it.
for _ in $(seq 1200); do
  xdotool search --onlyvisible --pid "$APP" --name "Quenbar \| " >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 2
kill -TERM "$APP"
for _ in $(seq 60000); do has "main::closeEventset: Detach and destroy module" && break; sleep 0.01; done
saved=$(date +%s.%N)
wait "$APP" || true
ended=$(date +%s.%N)
has "app::OnExit: at end of OnExit .. Bye!" || echo "the program did not end cleanly" >&2
python3 -c "print(f'close {$COUNT} tracks after the save: {$ended - $saved:.2f} s')"
