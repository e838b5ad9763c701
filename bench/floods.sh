#!/usr/bin/env bash
# Memory and exit of the program under floods from outside: MIDI notes and OSC commands on a list
# player's "next", an endless catalogue reply and a huge cover. Starts its own PulseAudio, jackd
# (dummy) and Xvfb, runs the program on the sample show (its first list player on the playlist
# "Tones", triggered by note 60 on channel 1), and prints the resident memory before, at the peak of
# and after each flood; then ends the program by SIGTERM during a flood, RUNS times, and prints the
# exit code and time of each.
#   bench/floods.sh [build dir] [runs]     (defaults: build, 10)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
RUNS=${2:-10}
source "$ROOT/bench/common.sh"
bench_scratch floods
bench_pulse flood_null
export JACK_NO_AUDIO_RESERVATION=1
export JACK_DEFAULT_SERVER="quenbar-floods-$$"
jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$SCRATCH/jack.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
export QUENBAR_MIDI_API=jack
bench_display

# The catalogue stand-in: an endless search reply, and a small JPEG whose header says 16000 x 16000.
python3 - "$SCRATCH/catalogue.port" <<'EOF' &
import http.server, io, socketserver, struct, sys
jpeg = bytearray(b"\xff\xd8\xff\xc0\x00\x11\x08" + struct.pack(">HH", 16000, 16000) +
                 b"\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xff\xd9")
jpeg += b"\x00" * (1500 * 1024)
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    def log_message(self, *args): pass
    def do_GET(self):
        self.send_response(200)
        self.end_headers()
        if self.path == "/cover.jpg":
            self.wfile.write(bytes(jpeg))
            return
        if self.path.startswith("/cover/"):
            body = b'{"resultCount":1,"results":[{"kind":"song","artworkUrl100":"http://127.0.0.1:%d/cover.jpg"}]}'
            self.wfile.write(body % self.server.server_address[1])
            return
        try:
            while True:
                self.wfile.write(b'{"resultCount":1,"results":[' + b" " * 65536)
        except OSError:
            pass
server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
open(sys.argv[1], "w").write(str(server.server_address[1]))
server.serve_forever()
EOF
PIDS+=($!)
for _ in $(seq 50); do [ -s "$SCRATCH/catalogue.port" ] && break; sleep 0.1; done
CATALOGUE="http://127.0.0.1:$(cat "$SCRATCH/catalogue.port")"

OSC_PORT=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
HOMEDIR="$SCRATCH/home"
SHOW="$HOMEDIR/Quenbar/sample.eventset"
LOG="$HOMEDIR/.local/share/Quenbar/Quenbar.log"

# A fresh home with the sample show; `$1` is the catalogue address.
prepare() {
  rm -rf "$HOMEDIR"
  mkdir -p "$HOMEDIR/Quenbar" "$HOMEDIR/.config"
  cp -r "$BUILD/sampledata/." "$HOMEDIR/Quenbar/"
  # The list player gets a playlist, so that each "next" loads a track.
  sqlite3 "$SHOW" "INSERT INTO variables (module, name, value) VALUES ('pplayer_1', 'midi_trigger_next', 'note_on;1;60');
    INSERT INTO variables (module, name, value) VALUES ('pplayer_1', 'playlist', 'Tones');"
  printf 'path_vst=/nonexistent/vst\nlastset=%s\nosc_enable=1\nosc_port=%s\nmidi_status=1\ncatalogue_address=%s\n' \
    "$SHOW" "$OSC_PORT" "$1" >"$HOMEDIR/.config/Quenbar5.conf"
}

start() {
  HOME="$HOMEDIR" "$PROGRAM" >"$SCRATCH/out.txt" 2>&1 &
  APP=$!
  bench_wait_log "$LOG" "Loaded playlist" 600 "the sample show did not load"
  sleep 3
}

rss() { awk '/VmRSS/ {print int($2 / 1024)}' "/proc/$APP/status" 2>/dev/null || echo 0; }

# Samples the resident memory every 0.2 s while `$1` seconds pass; prints the peak.
peak_over() {
  local peak=0 now end=$((SECONDS + $1))
  while [ $SECONDS -lt "$end" ]; do
    now=$(rss)
    [ "$now" -gt "$peak" ] && peak=$now
    sleep 0.2
  done
  echo "$peak"
}

osc_flood() { # seconds
  python3 - "$OSC_PORT" "$1" <<'EOF'
import socket, struct, sys, time
port, seconds = int(sys.argv[1]), float(sys.argv[2])
address = b"/pplayer_1/next"
address += b"\0" * (4 - len(address) % 4)
message = address + b",\0\0\0"
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
start = time.monotonic()
tick = 0
while time.monotonic() - start < seconds:
    for _ in range(100):
        s.sendto(message, ("127.0.0.1", port))
    tick += 1
    time.sleep(max(0.0, start + tick * 0.01 - time.monotonic()))
EOF
}

midi_flood_start() {
  jack_midiseq FloodSeq 16 0 60 8 >/dev/null 2>&1 &
  SEQ=$!
  for _ in $(seq 50); do jack_lsp | grep -q "FloodSeq:out" && break; sleep 0.1; done
  jack_connect FloodSeq:out "Quenbar virtual MIDI in:Quenbar virtual MIDI input"
}
midi_flood_stop() { kill "$SEQ" 2>/dev/null || true; wait "$SEQ" 2>/dev/null || true; }

stop_program() {
  kill -TERM "$APP" 2>/dev/null || true
  wait "$APP" 2>/dev/null || true
}

# Waits until the program is idle: no load in its log for 3 s.
settle() {
  local last now
  last=$(grep -c "try to load file in player" "$LOG" || true)
  for _ in $(seq 120); do
    sleep 3
    now=$(grep -c "try to load file in player" "$LOG" || true)
    [ "$now" = "$last" ] && break
    last=$now
  done
  sleep 5
}

report() { # name before peak after
  echo "$1: RSS before $2 MB, peak $3 MB, after $4 MB (after - before: $(($4 - $2)) MB)"
}

prepare "$CATALOGUE/endless"
start
before=$(rss); osc_flood 10 & FLOOD=$!; peak=$(peak_over 10); wait "$FLOOD"; settle; report "OSC flood 10000/s for 10 s" "$before" "$peak" "$(rss)"
before=$(rss); midi_flood_start; peak=$(peak_over 10); midi_flood_stop; settle; report "MIDI flood 3000/s for 10 s" "$before" "$peak" "$(rss)"
stop_program

prepare "$CATALOGUE/endless"
start
# One track start asks the catalogue; the stand-in answers endlessly.
before=$(rss)
python3 -c "
import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.sendto(b'/pplayer_1/pauseplay\0\0\0\0,\0\0\0', ('127.0.0.1', $OSC_PORT))"
peak=$(peak_over 15); report "endless catalogue reply" "$before" "$peak" "$(rss)"
stop_program

prepare "$CATALOGUE/cover"
start
before=$(rss)
python3 -c "
import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.sendto(b'/pplayer_1/pauseplay\0\0\0\0,\0\0\0', ('127.0.0.1', $OSC_PORT))"
peak=$(peak_over 15); report "huge cover" "$before" "$peak" "$(rss)"
grep -E "audio::(DownloadImage|UpdateMetaDataFromItunes): " "$LOG" | tail -n 2 || true
stop_program

# SIGTERM during a flood, RUNS times for each kind.
for kind in osc midi; do
  for run in $(seq "$RUNS"); do
    prepare "$CATALOGUE/endless"
    start
    if [ $kind = osc ]; then osc_flood 4 & FLOOD=$!; else midi_flood_start; fi
    sleep 2
    t0=$(date +%s.%N)
    kill -TERM "$APP"
    code=0
    wait "$APP" || code=$?
    t1=$(date +%s.%N)
    if [ $kind = osc ]; then wait "$FLOOD"; else midi_flood_stop; fi
    saved=$(sqlite3 "$SHOW" "SELECT count(*) FROM variables WHERE module='pplayer_1' AND name='fadetime';")
    bye=$(grep -c "Bye!" "$LOG" || true)
    python3 -c "print(f'SIGTERM during the $kind flood, run $run: exit code $code after {$t1 - $t0:.2f} s, show saved: $saved, Bye lines: $bye')"
  done
done
