#!/usr/bin/env bash
# Times our engine and ffmpeg on the same work in one run: N file players (44.1 kHz stereo, half WAV,
# half MP3) resampled to 96 kHz bus mixes of four players each, mixed and resampled to 48 kHz, discarded.
# Like with like: ffmpeg resamples with soxr at the precision of ours (20 bits, soxr's high quality),
# and its start-up (process, probing the inputs, building the graph) is taken out by timing a long and
# a short run of the same graph (the quickest of three each) and using the difference. Ours is timed in
# steady state.
# Prints the real-time factors of both (by wall time and by CPU time of all threads) and the ratio of
# their throughput per CPU second; the last line is that ratio at N=8.
#   bench/compare-ffmpeg.sh [build dir]     (default: build)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
BENCH=$BUILD/bench-bin/audio_engine_bench
export QUENBAR_BENCH_DIR=${QUENBAR_BENCH_DIR:-/tmp/quenbar-bench}
LONG_RUN=25  # seconds of audio
SHORT_RUN=1
RESAMPLE="resampler=soxr:precision=20"

if [ ! -x "$BENCH" ]; then
  cmake --build "$BUILD" --target audio_engine_bench -j4 >/dev/null
fi

# Our engine (this also writes the input files when they are missing).
ours_json=$(mktemp)
trap 'rm -f "$ours_json"' EXIT
"$BENCH" --benchmark_filter='BM_PlayersThroughBuses/(8|32)/' --benchmark_format=json \
  --benchmark_min_time=2 >"$ours_json" 2>/dev/null
ours_rtf() { # $1 players, $2 counter
  python3 -c "import json,sys
d=json.load(open('$ours_json'))
print([b['$2'] for b in d['benchmarks'] if b['name'].startswith('BM_PlayersThroughBuses/$1/')][0])"
}

# ffmpeg: the same graph as one filter graph, single process, output discarded.
# ffmpeg_run N SECONDS: prints the wall and CPU seconds of one run.
ffmpeg_run() {
  local n=$1 seconds=$2 inputs=() graph="" buses="" b=0 i
  for ((i = 0; i < n; i++)); do
    local k=$((i % 4)) ext=wav
    [ $((k % 2)) -eq 1 ] && ext=mp3
    inputs+=(-i "$QUENBAR_BENCH_DIR/input$k.$ext")
    graph+="[$i:a]atrim=duration=$seconds,aresample=96000:$RESAMPLE,volume=0.5[p$i];"
  done
  for ((start = 0; start < n; start += 4)); do
    local count=$((n - start < 4 ? n - start : 4)) pads=""
    for ((i = start; i < start + count; i++)); do pads+="[p$i]"; done
    if [ "$count" -gt 1 ]; then
      graph+="${pads}amix=inputs=$count:normalize=0[b$b];"
    else
      graph+="${pads}anull[b$b];"
    fi
    buses+="[b$b]"
    b=$((b + 1))
  done
  if [ "$b" -gt 1 ]; then
    graph+="${buses}amix=inputs=$b:normalize=0,aresample=48000:$RESAMPLE[out]"
  else
    graph+="${buses}aresample=48000:$RESAMPLE[out]"
  fi
  local t0 t1 cpu
  t0=$(date +%s.%N)
  cpu=$( { TIMEFORMAT='%3U %3S'; time ffmpeg -nostdin -loglevel error -threads 1 "${inputs[@]}" \
    -filter_complex "$graph" -map "[out]" -f null - 2>/dev/null; } 2>&1 | tail -n 1)
  t1=$(date +%s.%N)
  python3 -c "u, s = '$cpu'.split(); print($t1 - $t0, float(u) + float(s))"
}

# The quickest of three runs (wall and CPU seconds each): on a shared machine the others were held up.
ffmpeg_best() {
  local runs="" i
  for i in 1 2 3; do runs+="$(ffmpeg_run "$1" "$2");"; done
  python3 -c "runs = [tuple(map(float, r.split())) for r in '$runs'.split(';') if r]
print(min(r[0] for r in runs), min(r[1] for r in runs))"
}

# Real-time factors of ffmpeg's steady state: the long run less the short one.
ffmpeg_rtf() {
  local n=$1 long_wall long_cpu short_wall short_cpu
  read -r long_wall long_cpu <<<"$(ffmpeg_best "$n" $LONG_RUN)"
  read -r short_wall short_cpu <<<"$(ffmpeg_best "$n" $SHORT_RUN)"
  python3 -c "audio = $LONG_RUN - $SHORT_RUN
print(audio / max($long_wall - $short_wall, 1e-6), audio / max($long_cpu - $short_cpu, 1e-6))"
}

for n in 32 8; do
  ours_wall=$(ours_rtf $n realtime_factor)
  ours_cpu=$(ours_rtf $n cpu_realtime_factor)
  read -r theirs_wall theirs_cpu <<<"$(ffmpeg_rtf $n)"
  ratio=$(python3 -c "print(f'{$ours_cpu / $theirs_cpu:.2f}')")
  wall_ratio=$(python3 -c "print(f'{$ours_wall / $theirs_wall:.2f}')")
  printf 'N=%d: ours %.1fx real time (%.1fx per CPU second), ffmpeg %.1fx (%.1fx per CPU second), start-up taken out\n' \
    "$n" "$ours_wall" "$ours_cpu" "$theirs_wall" "$theirs_cpu"
  echo "N=$n: speed vs ffmpeg by wall time: $wall_ratio, per CPU second: $ratio"
  [ "$n" -eq 32 ] && echo "speed vs ffmpeg at N=32: $ratio"
done
echo "speed vs ffmpeg at N=8: $ratio"
