#!/usr/bin/env python3
"""Measures what a sound server's monitor hears.

  output_measure.py gaps FILE.raw
      FILE is 48 kHz stereo float32; prints the silent gaps (runs of at least 1 ms below 0.01) after the
      first sound: "gaps: N, silence: S s, longest: L s, seconds: T".
  output_measure.py latency MONITOR PORT ADDRESS COUNT [PAUSE]
      Sends the OSC message ADDRESS (float 1.0) to 127.0.0.1:PORT COUNT times, PAUSE seconds apart, and
      times each until the monitor's level rises: "osc to sound: n=.. p50=.. ms p95=.. ms max=.. ms".
  output_measure.py stalls SECONDS
      Sleeps 1 ms at a time for SECONDS (run it at real-time priority) and prints how often it woke more
      than 20 ms late: "stalls over 20 ms: N, longest: L ms". A stall that a real-time thread sees is
      one of the whole machine, which no buffer shorter than it can bridge.
"""
import array
import os
import socket
import struct
import subprocess
import sys
import time

RATE = 48000
THRESHOLD = 0.01
MIN_GAP = 48  # samples: 1 ms


def gaps(path):
    data = array.array('f')
    with open(path, 'rb') as f:
        data.frombytes(f.read())
    left = data[0::2]
    start = next((i for i, v in enumerate(left) if abs(v) >= THRESHOLD), None)
    if start is None:
        print('gaps: no sound at all')
        return
    count = 0
    silence = 0
    longest = 0
    run = 0
    for v in left[start:]:
        if abs(v) < THRESHOLD:
            run += 1
            continue
        if run >= MIN_GAP:
            count += 1
            silence += run
            longest = max(longest, run)
        run = 0
    # A run at the very end is the recording's end, not a gap, unless it is long.
    if run >= RATE:
        count += 1
        silence += run
        longest = max(longest, run)
    print(f'gaps: {count}, silence: {silence / RATE:.3f} s, longest: {longest / RATE:.3f} s, '
          f'seconds: {(len(left) - start) / RATE:.1f}')


def osc_message(address):
    def pad(b):
        return b + b'\0' * (4 - len(b) % 4)
    return pad(address.encode()) + pad(b',f') + struct.pack('>f', 1.0)


def latency(monitor, port, address, count, pause):
    rec = subprocess.Popen(['parec', '--device=' + monitor, '--raw', '--format=float32le', '--rate=%d' % RATE,
                            '--channels=1', '--latency-msec=5'], stdout=subprocess.PIPE)
    fd = rec.stdout.fileno()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    message = osc_message(address)
    results = []
    pending = b''

    def read_chunk():
        nonlocal pending
        chunk = os.read(fd, 4096)
        now = time.monotonic()
        pending += chunk
        usable = len(pending) - len(pending) % 4
        samples = array.array('f')
        samples.frombytes(pending[:usable])
        pending = pending[usable:]
        return now, samples

    try:
        # Let the recording settle and the output fall silent.
        end = time.monotonic() + 1.5
        while time.monotonic() < end:
            read_chunk()
        for _ in range(count):
            quiet_until = time.monotonic() + pause
            while time.monotonic() < quiet_until:
                read_chunk()
            sent = time.monotonic()
            sock.sendto(message, ('127.0.0.1', port))
            found = None
            while time.monotonic() - sent < 2.0 and found is None:
                now, samples = read_chunk()
                for i, v in enumerate(samples):
                    if abs(v) >= 0.05:
                        found = now - (len(samples) - i) / RATE
                        break
            if found is not None:
                results.append(max(0.0, found - sent) * 1000)
    finally:
        rec.terminate()
        rec.wait()
    if not results:
        print('osc to sound: no sound')
        return
    results.sort()

    def pct(p):
        return results[min(len(results) - 1, int(round(p / 100 * (len(results) - 1))))]
    print(f'osc to sound: n={len(results)} of {count} p50={pct(50):.1f} ms p95={pct(95):.1f} ms '
          f'max={results[-1]:.1f} ms')


def stalls(seconds):
    end = time.monotonic() + seconds
    count = 0
    longest = 0.0
    before = time.monotonic()
    while before < end:
        time.sleep(0.001)
        now = time.monotonic()
        late = (now - before) * 1000 - 1
        if late > 20:
            count += 1
            longest = max(longest, late)
        before = now
    print(f'stalls over 20 ms: {count}, longest: {longest:.1f} ms')


if __name__ == '__main__':
    if sys.argv[1] == 'gaps':
        gaps(sys.argv[2])
    elif sys.argv[1] == 'latency':
        latency(sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5]),
                float(sys.argv[6]) if len(sys.argv) > 6 else 1.0)
    elif sys.argv[1] == 'stalls':
        stalls(float(sys.argv[2]))
    else:
        sys.exit(__doc__)
