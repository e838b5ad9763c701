#!/usr/bin/env python3
"""Measures an output's timeline at a sound server's monitor, as an operator hears it.

The sound under test is on the left channel, a bed (if any) on the right. Times are taken from a monitor
recording with a short buffer (each block stamped when it arrives); whether starts are whole is judged on a
second recording with a long buffer, which a rewind of the server cannot cut.

  timeline.py onsets SINK COUNT CMD...
      Runs CMD COUNT times, after one start that is not counted (a trigger of a 0.2 s 50 Hz sine that begins at phase 0; "osc:PORT:ADDRESS" sends
      that OSC message, anything else is run as a command), with pauses of 0.25 to 1.6 s after each sound.
      Prints "onsets: n=.. of .., cut over 1 ms: .., worst: .. ms, start p50=.. p95=.. ms".
  timeline.py change SINK COUNT MODE START CHANGE
      COUNT times: START (a command as above, or "-" for none), 0.3 s of sound, then CHANGE, timed until
      the left channel is silent (MODE "silence") or begins to fall (MODE "fade"). Then 0.3 s of rest.
      Prints "n=.. p50=.. ms p95=.. ms max=.. ms".
  timeline.py punch SINK COUNT X Y
      COUNT presses of 100 ms of the mouse at X,Y (a punch-mode button): release to silence, and how long
      each press was heard. Prints "release: n=.. p50=.. p95=.. max=.. ms; heard: p50=.. min=.. max=.. ms".
  timeline.py restart SINK COUNT START STOP
      COUNT times: START, 0.4 s, STOP, 0.1 s, START: a restart heard doubled leaves no quiet between the
      stopped sound and the new one. Prints "restarts: n, heard doubled: k".
Commands given as "paplay:FILE" run paplay on SINK and are ended with "kill:paplay" (the stream closes);
"a|b" runs both.
"""
import array
import math
import os
import random
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

RATE = 48000
QUIET = 0.01


def osc_message(address):
    def pad(b):
        return b + b'\0' * (4 - len(b) % 4)
    return pad(address.encode()) + pad(b',f') + struct.pack('>f', 1.0)


class Commands:
    """Runs the commands of a measure: OSC messages, paplay streams, mouse actions, shell commands."""

    def __init__(self, sink):
        self.sink = sink
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.players = []

    def run(self, cmd):
        if '|' in cmd:
            for part in cmd.split('|'):
                self.run(part)
            return
        if cmd == '-':
            return
        if cmd.startswith('osc:'):
            _, port, address = cmd.split(':', 2)
            self.sock.sendto(osc_message(address), ('127.0.0.1', int(port)))
        elif cmd.startswith('paplay:'):
            self.players.append(subprocess.Popen(['paplay', '--device=' + self.sink, cmd[7:]]))
        elif cmd == 'wait:paplay':
            for p in self.players:
                p.wait(timeout=10)
            self.players = []
        elif cmd == 'kill:paplay':
            for p in self.players:
                p.send_signal(signal.SIGKILL)
            for p in self.players:
                p.wait()
            self.players = []
        else:
            subprocess.run(cmd, shell=True, check=False)

    def close(self):
        self.run('kill:paplay')


class Monitor:
    """A recording of the sink's monitor whose blocks are stamped as they arrive (short buffer)."""

    def __init__(self, sink, latency_ms=5, path=None):
        self.proc = subprocess.Popen(['parec', '--device=' + sink + '.monitor', '--raw', '--format=float32le',
                                      '--rate=%d' % RATE, '--channels=2', '--latency-msec=%d' % latency_ms],
                                     stdout=subprocess.PIPE)
        self.path = path
        self.out = open(path, 'wb') if path else None
        self.lock = threading.Lock()
        self.blocks = []  # (time of the first frame, left samples, right samples)
        self.frames = 0
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        fd = self.proc.stdout.fileno()
        pending = b''
        while True:
            chunk = os.read(fd, 8192)
            if not chunk:
                return
            now = time.monotonic()
            if self.out:
                self.out.write(chunk)
                continue
            pending += chunk
            usable = len(pending) - len(pending) % 8
            samples = array.array('f')
            samples.frombytes(pending[:usable])
            pending = pending[usable:]
            frames = len(samples) // 2
            with self.lock:
                self.blocks.append((now - frames / RATE, samples[0::2], samples[1::2]))
                self.frames += frames
                if len(self.blocks) > 20000:
                    self.blocks = self.blocks[-10000:]

    def frames_seen(self):
        with self.lock:
            return self.frames

    def left_between(self, t0, t1):
        """(time, value) of the left channel's frames stamped between t0 and t1."""
        with self.lock:
            blocks = list(self.blocks)
        out = []
        for start, left, _ in blocks:
            end = start + len(left) / RATE
            if end < t0 or start > t1:
                continue
            for i, v in enumerate(left):
                t = start + i / RATE
                if t0 <= t <= t1:
                    out.append((t, v))
        return out

    def wait_until(self, t):
        while True:
            with self.lock:
                last = self.blocks[-1][0] + len(self.blocks[-1][1]) / RATE if self.blocks else 0
            if last >= t:
                return
            time.sleep(0.005)

    def close(self):
        self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.thread.join(timeout=5)
        if self.out:
            self.out.close()


def stats(values):
    if not values:
        return 'n=0'
    v = sorted(values)

    def pct(p):
        return v[min(len(v) - 1, int(round(p / 100 * (len(v) - 1))))]
    return f'n={len(v)} p50={pct(50):.1f} ms p95={pct(95):.1f} ms max={v[-1]:.1f} ms'


def envelope(points, window=48):
    """(time, peak) over windows of `window` frames."""
    out = []
    for i in range(0, len(points) - window + 1, window):
        out.append((points[i][0], max(abs(v) for _, v in points[i:i + window])))
    return out


def silent_after(mon, sent, limit=1.0):
    """Milliseconds from `sent` until the left channel stays quiet for 20 ms, or None."""
    mon.wait_until(sent + limit + 0.05)
    first = None
    quiet_for = 0
    for t, peak in envelope(mon.left_between(sent, sent + limit + 0.05)):
        if peak >= QUIET:
            first = None
            quiet_for = 0
            continue
        if first is None:
            first = t
        quiet_for += 48
        if quiet_for >= RATE // 50:
            return max(0.0, first - sent) * 1000
    return None


def fade_begins(mon, sent, limit=1.0):
    """Milliseconds from `sent` until the left channel's level begins to fall: the fall from 0.9 to 0.5
    of the level before, extended back to where it left that level."""
    mon.wait_until(sent + limit + 0.05)
    before = [p for _, p in envelope(mon.left_between(sent - 0.1, sent))]
    if not before:
        return None
    level = sorted(before)[len(before) // 2]
    at90 = at50 = None
    for t, peak in envelope(mon.left_between(sent, sent + limit)):
        if at90 is None and peak < 0.9 * level:
            at90 = t
        if peak < 0.5 * level:
            at50 = t
            break
    if at90 is None or at50 is None:
        return None
    began = at90 - (at50 - at90) * 0.1 / 0.4
    return max(0.0, began - sent) * 1000


def sound_starts(mon, sent, limit=1.0):
    """Milliseconds from `sent` until the left channel sounds, or None; returns once it does."""
    while True:
        for t, v in mon.left_between(sent - 0.002, sent + limit):
            if abs(v) >= 0.05:
                return max(0.0, t - sent) * 1000
        if time.monotonic() > sent + limit + 0.1:
            return None
        time.sleep(0.01)


def onsets_in(path, freq=50.0, length=0.2):
    """Each start of the sine in a long-buffer recording: how many milliseconds of its start were lost."""
    data = array.array('f')
    with open(path, 'rb') as f:
        raw = f.read()
    data.frombytes(raw[:len(raw) - len(raw) % 8])
    left = data[0::2]
    losses = []
    quiet = RATE
    i = 0
    n = len(left)
    expected = int(round(length * RATE))
    while i < n:
        v = abs(left[i])
        if v < 0.002:
            quiet += 1
            i += 1
            continue
        if quiet < RATE // 33:
            quiet = 0
            i += 1
            continue
        # A start: the sound's level, its phase at the first frame heard, and its length.
        start = i
        peak = max((abs(x) for x in left[start:start + RATE // 50]), default=0)
        end = start
        run = 0
        j = start
        while j < n and run < RATE // 100:
            if abs(left[j]) >= 0.002:
                end = j
                run = 0
            else:
                run += 1
            j += 1
        if j >= n:
            break
        lost = 0.0
        if peak > 0.01:
            x0 = max(-1.0, min(1.0, left[start] / peak))
            rising = left[start + 1] > left[start]
            phase = math.asin(x0) if rising else math.pi - math.asin(x0)
            phase %= 2 * math.pi
            lost = max(lost, phase / (2 * math.pi * freq) * 1000)
        heard = end - start + 1
        lost = max(lost, (expected - heard) / RATE * 1000)
        losses.append(lost)
        quiet = 0
        i = j
    return losses


def cmd_onsets(sink, count, cmds):
    # Only the long-buffer recording runs: a recording with a short buffer beside it makes the server's
    # rewinds cut starts in both.
    path = '/tmp/timeline-onsets-%d.raw' % os.getpid()
    whole = Monitor(sink, 2000, path)
    run = Commands(sink)
    try:
        time.sleep(1.5)
        rnd = random.Random(7)
        # One more start than counted: the first after a monitor recording begins comes out cut even
        # for paplay (the server is still settling its latencies).
        for _ in range(count + 1):
            for c in cmds:
                run.run(c)
            run.run('wait:paplay')
            time.sleep(0.45 + rnd.random() * 1.35)
        time.sleep(3)
    finally:
        run.close()
        whole.close()
    losses = onsets_in(path)[1:]
    if os.environ.get('TIMELINE_KEEP'):
        print('kept', path, [round(x, 2) for x in losses], file=sys.stderr)
    else:
        os.unlink(path)
    cut = sum(1 for x in losses if x > 1.0)
    worst = max(losses) if losses else 0
    print(f'onsets: n={len(losses)} of {count}, cut over 1 ms: {cut}, worst: {worst:.1f} ms')


def cmd_change(sink, count, mode, start, change):
    mon = Monitor(sink)
    run = Commands(sink)
    results = []
    try:
        time.sleep(1.0)
        for _ in range(count):
            began = time.monotonic()
            run.run(start)
            # The change is made while the sound is heard.
            if sound_starts(mon, began, 3.0) is None:
                continue
            time.sleep(0.3)
            sent = time.monotonic()
            run.run(change)
            took = silent_after(mon, sent) if mode == 'silence' else fade_begins(mon, sent)
            if took is not None:
                results.append(took)
            if mode == 'fade':
                time.sleep(2.5)
            time.sleep(0.3)
    finally:
        run.close()
        mon.close()
    print(stats(results))


def cmd_punch(sink, count, x, y):
    mon = Monitor(sink)
    run = Commands(sink)
    released = []
    heard = []
    try:
        subprocess.run(['xdotool', 'mousemove', '--sync', str(x), str(y)], check=True)
        time.sleep(1.0)
        for _ in range(count):
            subprocess.run(['xdotool', 'mousedown', '1'], check=True)
            pressed = time.monotonic()
            time.sleep(0.1)
            subprocess.run(['xdotool', 'mouseup', '1'], check=True)
            release = time.monotonic()
            took = silent_after(mon, release)
            began = sound_starts(mon, pressed)
            if took is not None:
                released.append(took)
                if began is not None:
                    heard.append((release - pressed) * 1000 + took - began)
            time.sleep(0.3)
    finally:
        run.close()
        mon.close()
    h = sorted(heard)
    heard_text = f'p50={h[len(h) // 2]:.1f} min={h[0]:.1f} max={h[-1]:.1f} ms' if h else 'none'
    print(f'release: {stats(released)}; heard: {heard_text}')


def cmd_restart(sink, count, start, stop):
    mon = Monitor(sink)
    run = Commands(sink)
    doubled = 0
    done = 0
    try:
        time.sleep(1.0)
        for _ in range(count):
            run.run(start)
            time.sleep(0.4)
            stopped = time.monotonic()
            run.run(stop)
            time.sleep(0.1)
            run.run(start)
            mon.wait_until(stopped + 0.6)
            env = envelope(mon.left_between(stopped, stopped + 0.6))
            # Quiet for at least 5 ms between the stopped sound and the new one.
            run_quiet = 0
            gap = False
            sounded = False
            for _, peak in env:
                if peak < QUIET:
                    run_quiet += 48
                    if run_quiet >= 240:
                        gap = True
                else:
                    if gap:
                        sounded = True
                    run_quiet = 0
            done += 1
            if not (gap and sounded):
                doubled += 1
            time.sleep(0.4)
            run.run(stop)
            time.sleep(0.4)
    finally:
        run.close()
        mon.close()
    print(f'restarts: {done}, heard doubled: {doubled}')


if __name__ == '__main__':
    a = sys.argv
    if len(a) < 4:
        sys.exit(__doc__)
    if a[1] == 'onsets':
        cmd_onsets(a[2], int(a[3]), a[4:])
    elif a[1] == 'change':
        cmd_change(a[2], int(a[3]), a[4], a[5], a[6])
    elif a[1] == 'punch':
        cmd_punch(a[2], int(a[3]), int(a[4]), int(a[5]))
    elif a[1] == 'restart':
        cmd_restart(a[2], int(a[3]), a[4], a[5])
    else:
        sys.exit(__doc__)
