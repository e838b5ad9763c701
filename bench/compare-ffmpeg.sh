#!/usr/bin/env bash
# Times our engine and ffmpeg on the same work in one run: N file players (44.1 kHz stereo, half WAV,
# half MP3) resampled to 96 kHz bus mixes of four players each, mixed and resampled to 48 kHz, discarded.
# Prints the real-time factor of both and their ratio; the last line is the ratio at N=8.
#   bench/compare-ffmpeg.sh [build dir]     (default: build)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
BENCH=$BUILD/bench-bin/audio_engine_bench
export QUENBAR_BENCH_DIR=${QUENBAR_BENCH_DIR:-/tmp/quenbar-bench}
SECONDS_OF_AUDIO=20

if [ ! -x "$BENCH" ]; then
  cmake --build "$BUILD" --target audio_engine_bench -j4 >/dev/null
fi

# Our engine (this also writes the input files when they are missing).
ours_json=$(mktemp)
trap 'rm -f "$ours_json"' EXIT
"$BENCH" --benchmark_filter='BM_PlayersThroughBuses/(8|32)/' --benchmark_format=json \
  --benchmark_min_time=2 >"$ours_json" 2>/dev/null
ours_rtf() {
  python3 -c "import json,sys
d=json.load(open('$ours_json'))
print([b['realtime_factor'] for b in d['benchmarks'] if b['name'].startswith('BM_PlayersThroughBuses/$1/')][0])"
}

# ffmpeg: the same graph as one filter graph, single process, output discarded.
ffmpeg_rtf() {
  local n=$1 inputs=() graph="" buses="" b=0 i
  for ((i = 0; i < n; i++)); do
    local k=$((i % 4)) ext=wav
    [ $((k % 2)) -eq 1 ] && ext=mp3
    inputs+=(-i "$QUENBAR_BENCH_DIR/input$k.$ext")
    graph+="[$i:a]atrim=duration=$SECONDS_OF_AUDIO,aresample=96000,volume=0.5[p$i];"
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
    graph+="${buses}amix=inputs=$b:normalize=0,aresample=48000[out]"
  else
    graph+="${buses}aresample=48000[out]"
  fi
  local t0 t1
  t0=$(date +%s.%N)
  ffmpeg -nostdin -loglevel error -threads 1 "${inputs[@]}" -filter_complex "$graph" -map "[out]" -f null - 
  t1=$(date +%s.%N)
  python3 -c "print($SECONDS_OF_AUDIO / ($t1 - $t0))"
}

for n in 32 8; do
  ours=$(ours_rtf $n)
  theirs=$(ffmpeg_rtf $n)
  ratio=$(python3 -c "print(f'{$ours / $theirs:.2f}')")
  printf 'N=%d: ours %.1fx real time, ffmpeg %.1fx real time\n' "$n" "$ours" "$theirs"
  [ "$n" -eq 32 ] && echo "speed vs ffmpeg at N=32: $ratio"
done
echo "speed vs ffmpeg at N=8: $ratio"
