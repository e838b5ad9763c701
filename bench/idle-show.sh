#!/usr/bin/env bash
# CPU cost of the program at rest: the sample show loaded, nothing playing, one output on a sound
# server's null sink. Starts its own PulseAudio and Xvfb, runs the program on a fresh home folder
# (the first start opens the sample show), waits until the whole show has loaded (the main window shows)
# and the start-up's plug-in scan has ended, lets it settle, then measures the process's CPU time and
# wake-ups (all threads) over a window.
#   bench/idle-show.sh [build dir] [seconds]     (defaults: build, 30)
# Last lines: "wake-ups: <n> per second", "idle sample show: <percent> % of a core".
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
WINDOW=${2:-30}
source "$ROOT/bench/common.sh"
bench_scratch idle
bench_pulse idle_null "$SCRATCH/home"
bench_display

HOME="$SCRATCH/home" "$PROGRAM" >"$SCRATCH/out.txt" 2>&1 &
APP=$!
PIDS+=($APP)
LOG="$SCRATCH/home/.local/share/Quenbar/Quenbar.log"
bench_wait_log "$LOG" "Loaded playlist" 3000 "the sample show did not load" # the first start scans the VST folder
# The main window's title names the show (no longer "Loading: ...") once every module has loaded.
loaded() { xdotool search --name '\| [^:]*\.eventset$' >/dev/null 2>&1; }
for _ in $(seq 600); do loaded && break; sleep 0.1; done
loaded || { echo "the show did not finish loading" >&2; exit 1; }
bench_wait_scan "$LOG"
sleep 5 # start-up work (meters, first paint, outputs falling silent) is not the idle cost

echo "measuring pid $APP" >&2
ticks() { awk '{print $14 + $15}' "/proc/$APP/stat"; }
# Wake-ups: context switches of every thread of the program.
switches() { { cat /proc/"$APP"/task/*/status 2>/dev/null || true; } | awk '/ctxt_switches/ {n += $2} END {print n}'; }
HZ=$(getconf CLK_TCK)
t0=$(ticks)
w0=$(switches)
s0=$(date +%s.%N)
if [ -n "${QUENBAR_IDLE_PERF:-}" ]; then perf record -g -o "$QUENBAR_IDLE_PERF" -p "$APP" -- sleep "$WINDOW" >/dev/null 2>&1; else sleep "$WINDOW"; fi
t1=$(ticks)
w1=$(switches)
s1=$(date +%s.%N)
echo "load: $(uptime)"
python3 -c "cpu = ($t1 - $t0) / $HZ; wall = $s1 - $s0
print(f'{cpu:.2f} CPU s in {wall:.1f} s')
print(f'wake-ups: {($w1 - $w0) / wall:.0f} per second')
print(f'idle sample show: {100 * cpu / wall:.2f} % of a core')"
