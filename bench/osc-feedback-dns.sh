#!/usr/bin/env bash
# Memory of the program while its OSC feedback goes to a target given by a host name whose name server
# never answers. Runs in a network and mount namespace of its own (as root, or as a user through a user
# namespace): loopback only, /etc/resolv.conf replaced there by one naming a stand-in server on 127.0.0.1
# that swallows every query. Own PulseAudio null sink and Xvfb, fresh home folder; the sample show with
# a button player of BUTTONS buttons (without files), so that each feedback tick is large.
#   bench/osc-feedback-dns.sh [build dir] [buttons] [seconds]     (defaults: build, 1000, 120)
# Prints the resident memory every 10 s; last lines: "name queries: <n> in <s> s" (what reached the name
# server), "rss growth: <MB> MB in <s> s", then "ok" when the growth stays within 20 MB (exit 0), else
# "too much" (exit 1).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
BUTTONS=${2:-1000}
WINDOW=${3:-120}
LIMIT_KB=$((20 * 1024))

if [ -z "${QUENBAR_DNS_BENCH_INSIDE:-}" ]; then
  export QUENBAR_DNS_BENCH_INSIDE=1
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --mount --net --propagation private "$0" "$BUILD" "$BUTTONS" "$WINDOW"
  fi
  exec unshare --user --map-root-user --mount --net --propagation private "$0" "$BUILD" "$BUTTONS" "$WINDOW"
fi

source "$ROOT/bench/common.sh"
bench_scratch osc-dns
ip link set lo up
# The stand-in name server reads every query, counts it and never answers.
python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
open(sys.argv[1] + "/dns.ready", "w").close()
n = 0
while True:
    s.recvfrom(4096)
    n += 1
    with open(sys.argv[1] + "/dns.count", "w") as f:
        f.write(str(n))
' "$SCRATCH" &
PIDS+=($!)
for _ in $(seq 50); do [ -e "$SCRATCH/dns.ready" ] && break; sleep 0.1; done
echo "nameserver 127.0.0.1" >"$SCRATCH/resolv.conf"
mount --bind "$SCRATCH/resolv.conf" /etc/resolv.conf
# A sanity check: the name must not resolve (and must take its time not to).
if getent hosts feedback.never-answers.test >/dev/null 2>&1; then
  echo "the test name resolves" >&2
  exit 1
fi

mkdir -p "$SCRATCH/home/Quenbar" "$SCRATCH/home/.config"
bench_pulse dns_null "$SCRATCH/home"
bench_display

SHOW=$SCRATCH/home/Quenbar/sample.eventset
cp "$BUILD/sampledata/sample.eventset" "$SHOW"
{
  echo "BEGIN; DELETE FROM jingles WHERE type LIKE 'jplayer%'; DELETE FROM jinglegroups WHERE type LIKE 'jplayer%';"
  for g in $(seq 1 $(((BUTTONS + 24) / 25))); do
    echo "INSERT INTO jinglegroups (groupname, cols, rows, type, customlayout)" \
         "VALUES ('Group $g', 5, 0, 'jplayer_1', 0);"
  done
  echo "WITH RECURSIVE b(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM b WHERE i < $((BUTTONS - 1)))" \
       "INSERT INTO jingles (type, grouping, grouppos, description, gain)" \
       "SELECT 'jplayer_1', 'Group ' || (i / 25 + 1), i % 25, printf('Button %04d', i), 1 FROM b;"
  echo "COMMIT;"
} | sqlite3 "$SHOW"
printf 'lastset=\npath_vst=/nonexistent/vst\ncatalogue_address=http://127.0.0.1:9/\nosc_enable=1\nosc_port=%s\n' \
  "$((20000 + RANDOM % 20000))" >"$SCRATCH/home/.config/Quenbar5.conf"
printf '[osctargets/0]\nhost=feedback.never-answers.test\nport=8001\nactive=1\n' >>"$SCRATCH/home/.config/Quenbar5.conf"
printf '[outputs/0]\ndriver=system\nuuid=systemdefault\ncaption=Main\nsamplerate=48000\n' \
  >>"$SCRATCH/home/.config/Quenbar5.conf"

HOME="$SCRATCH/home" "$PROGRAM" >"$SCRATCH/out.txt" 2>&1 &
APP=$!
PIDS+=($APP)
LOG="$SCRATCH/home/.local/share/Quenbar/Quenbar.log"
bench_wait_log "$LOG" "OSC Server started" 3000 "the program did not start its OSC server"
loaded() { xdotool search --name '\| [^:]*\.eventset$' >/dev/null 2>&1; }
for _ in $(seq 1200); do loaded && break; sleep 0.1; done
loaded || { echo "the show did not finish loading" >&2; exit 1; }
sleep 5 # start-up work is not what is measured

rss() { awk '/^VmRSS:/ {print $2}' "/proc/$APP/status"; }
queries() { cat "$SCRATCH/dns.count" 2>/dev/null || echo 0; }
first=$(rss)
q0=$(queries)
most=$first
echo "load: $(uptime)"
echo "rss at start: $((first / 1024)) MB"
start=$(date +%s)
while [ $(($(date +%s) - start)) -lt "$WINDOW" ]; do
  sleep 10
  kill -0 "$APP" 2>/dev/null || { echo "the program ended" >&2; exit 1; }
  now=$(rss)
  [ "$now" -gt "$most" ] && most=$now
  echo "$(($(date +%s) - start)) s: $((now / 1024)) MB"
done
last=$(rss)
echo "load: $(uptime)"
echo "name queries: $(($(queries) - q0)) in $WINDOW s"
echo "rss growth: $(((last - first) / 1024)) MB in $WINDOW s (peak $(((most - first) / 1024)) MB above the start)"
if [ $((most - first)) -le "$LIMIT_KB" ]; then echo ok; else echo "too much"; exit 1; fi
