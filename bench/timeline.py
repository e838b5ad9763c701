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
import ctypes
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


def osc_message(address, value=1.0):
    def pad(b):
        return b + b'\0' * (4 - len(b) % 4)
    return pad(address.encode()) + pad(b',f') + struct.pack('>f', value)


class Pointer:
    """The mouse through XTest, as an operator's hand: no process started per press, so that its time is known."""

    def __init__(self):
        self.x11 = ctypes.CDLL('libX11.so.6')
        self.xtst = ctypes.CDLL('libXtst.so.6')
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError('no display')
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.x11.XGetImage.restype = ctypes.c_void_p
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XGetPixel.restype = ctypes.c_ulong
        self.x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.x11.XDestroyImage.argtypes = [ctypes.c_void_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.root = self.x11.XDefaultRootWindow(self.display)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.x11.XSync(self.display, 0)

    def button(self, down):
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1 if down else 0, 0)
        self.x11.XFlush(self.display)

    def click(self, x, y):
        self.move(x, y)
        time.sleep(0.05)
        self.button(True)
        time.sleep(0.05)
        self.button(False)
        self.x11.XSync(self.display, 0)

    def pixels(self, x, y, height=12):
        """The screen's pixels from x, y down `height` rows (an image of the root window, 1 pixel wide)."""
        image = self.x11.XGetImage(self.display, self.root, x, y, 1, height, 0xffffffff, 2)  # ZPixmap
        if not image:
            return None
        values = tuple(self.x11.XGetPixel(image, 0, i) for i in range(height))
        self.x11.XDestroyImage(image)
        return values


class Commands:
    """Runs the commands of a measure: OSC messages, paplay streams, mouse actions, shell commands."""

    def __init__(self, sink):
        self.sink = sink
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.players = []
        self._pointer = None

    def pointer(self):
        if self._pointer is None:
            self._pointer = Pointer()
        return self._pointer

    def run(self, cmd):
        if '|' in cmd:
            for part in cmd.split('|'):
                self.run(part)
            return
        if cmd == '-':
            return
        if cmd.startswith('osc:'):
            _, port, address = cmd.split(':', 2)
            value = 1.0
            if '=' in address:
                address, value = address.split('=', 1)
            self.sock.sendto(osc_message(address, float(value)), ('127.0.0.1', int(port)))
        elif cmd.startswith('sleep:'):
            time.sleep(float(cmd[6:]))
        elif cmd.startswith('click:'):
            x, y = cmd[6:].split(',')
            self.pointer().click(int(x), int(y))
        elif cmd.startswith('press:'):
            x, y = cmd[6:].split(',')
            self.pointer().move(int(x), int(y))
            self.pointer().button(True)
        elif cmd == 'release':
            self.pointer().button(False)
        elif cmd == 'kill:newest-input':
            # The newest of the server's playback streams (the one opened last) dies as if the server dropped
            # it: pactl cannot, the server's command line (module-cli-protocol-unix at TIMELINE_PULSE_CLI) can.
            out = subprocess.run(['pactl', 'list', 'short', 'sink-inputs'], capture_output=True, text=True).stdout
            ids = [int(line.split()[0]) for line in out.splitlines() if line.strip()]
            if ids:
                cli = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                cli.connect(os.environ['TIMELINE_PULSE_CLI'])
                cli.sendall(b'kill-sink-input %d\nexit\n' % max(ids))
                cli.settimeout(2)
                try:
                    while cli.recv(4096):
                        pass
                except OSError:
                    pass
                cli.close()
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

    def left_between(self, t0, t1, channel=0):
        """(time, value) of the left (or the right: channel 1) channel's frames stamped between t0 and t1."""
        with self.lock:
            blocks = list(self.blocks)
        out = []
        for block in blocks:
            start, samples = block[0], block[1 + channel]
            end = start + len(samples) / RATE
            if end < t0 or start > t1:
                continue
            for i, v in enumerate(samples):
                t = start + i / RATE
                if t0 <= t <= t1:
                    out.append((t, v))
        return out

    def frames_between(self, t0, t1):
        """Left and right samples of the blocks that begin between t0 and t1, one after the other."""
        with self.lock:
            blocks = [b for b in self.blocks if t0 <= b[0] <= t1]
        left, right = array.array('f'), array.array('f')
        for _, l, r in blocks:
            left.extend(l)
            right.extend(r)
        return left, right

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


def percentile(v, p):
    """The p-th percentile of the sorted values v."""
    return v[min(len(v) - 1, int(round(p / 100 * (len(v) - 1))))]


def stats(values):
    if not values:
        return 'n=0'
    v = sorted(values)
    return f'n={len(v)} p50={percentile(v, 50):.1f} ms p95={percentile(v, 95):.1f} ms max={v[-1]:.1f} ms'


def envelope(points, window=48):
    """(time, peak) over windows of `window` frames."""
    out = []
    for i in range(0, len(points) - window + 1, window):
        out.append((points[i][0], max(abs(v) for _, v in points[i:i + window])))
    return out


def silent_after(mon, sent, limit=1.0, channel=0):
    """Milliseconds from `sent` until the left channel stays quiet for 20 ms, or None."""
    mon.wait_until(sent + limit + 0.05)
    first = None
    quiet_for = 0
    for t, peak in envelope(mon.left_between(sent, sent + limit + 0.05, channel)):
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


def sound_starts(mon, sent, limit=1.0, channel=0, level=0.05):
    """Milliseconds from `sent` until the left channel sounds (reaches `level`), or None; returns once it does."""
    while True:
        for t, v in mon.left_between(sent - 0.002, sent + limit, channel):
            if abs(v) >= level:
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


# ---- Measures of the second wave: out of silence, routes, outputs of one bus, Panic, floods, meters ----

def load_raw(path):
    """Left and right channels of a 48 kHz stereo float32 recording."""
    data = array.array('f')
    with open(path, 'rb') as f:
        raw = f.read()
    data.frombytes(raw[:len(raw) - len(raw) % 8])
    return data[0::2], data[1::2]


def first_sound(samples, start, end, level=0.05):
    """Index of the first frame in [start, end) at or above `level`, or None."""
    for i in range(max(0, start), min(end, len(samples))):
        if abs(samples[i]) >= level:
            return i
    return None


def sound_end(samples, start, quiet=480, level=0.01):
    """Index just past the last frame at or above `level` before `quiet` frames below it."""
    last = start
    i = start
    while i < len(samples) and i - last < quiet:
        if abs(samples[i]) >= level:
            last = i
        i += 1
    return last + 1


def spread(values):
    if not values:
        return 'n=0'
    v = sorted(values)
    return f'n={len(v)} p50={percentile(v, 50):.1f} p95={percentile(v, 95):.1f} min={v[0]:.1f} max={v[-1]:.1f} ms'


def until(t):
    """Waits until time.monotonic() reaches t, the last 2 ms spinning."""
    while time.monotonic() < t - 0.002:
        time.sleep(0.001)
    while time.monotonic() < t:
        pass


class LongRecording:
    """The monitor recorded with a 2 s buffer into a file. Its frames are exact within a sound, but not
    against the clock: a null sink renders ahead and rewinds, and its monitor's frames do not follow the
    wall clock over idle stretches; so a measure finds its sounds in the recording by their order."""

    def __init__(self, sink):
        self.path = '/tmp/timeline-%d-%d.raw' % (os.getpid(), int(time.monotonic() * 1000))
        self.monitor = Monitor(sink, 2000, self.path)

    def finish(self):
        time.sleep(3)  # what the long buffer still holds
        self.monitor.close()
        left, right = load_raw(self.path)
        if os.environ.get('TIMELINE_KEEP'):
            print('kept', self.path, file=sys.stderr)
        else:
            os.unlink(self.path)
        return left, right


def sounds(samples, level=0.05, apart=0.5):
    """Frame indices where a sound begins after at least `apart` seconds below `level`."""
    out = []
    quiet = int(apart * RATE)
    last = -quiet
    for i, v in enumerate(samples):
        if abs(v) >= level:
            if i - last >= quiet:
                out.append(i)
            last = i
    return out


def cmd_gaps(sink, count, mode, kind, gaps, first, second, after):
    """Out of silence (MODE "silence": 1.6 s without sound before each try, so the output rests) or over a
    quiet bed ("bed"): FIRST, then SECOND GAP ms later, COUNT times for each gap. KIND "second": how long
    after FIRST's sound (left) SECOND's (right) is heard; "length": how long FIRST's sound (left) is heard
    when SECOND stops it; "trigger": how long after its command SECOND's louder sound (0.2 and up, on both
    sides: the later side counts) is heard. Also how long after FIRST its sound was heard."""
    gaps = [int(g) for g in gaps.split(',')]
    rest = 1.6 if mode == 'silence' else 0.7
    mon = Monitor(sink)
    run = Commands(sink)
    heard = {g: [] for g in gaps}
    firsts = []
    late = 0.0
    try:
        time.sleep(1.0)
        for _ in range(count):
            for gap in gaps:
                time.sleep(rest)
                t0 = time.monotonic()
                run.run(first)
                until(t0 + gap / 1000)
                t1 = time.monotonic()
                run.run(second)
                late = max(late, (t1 - t0) * 1000 - gap)
                a = sound_starts(mon, t0, 1.5)
                if kind == 'second':
                    b = sound_starts(mon, t0, 1.5, 1)
                    if a is not None and b is not None:
                        heard[gap].append(b - a)
                elif kind == 'trigger':
                    sides = [sound_starts(mon, t1, 1.5, c, 0.2) for c in (0, 1)]
                    if None not in sides:
                        heard[gap].append(max(sides))
                else:
                    gone = silent_after(mon, t1, 1.5)
                    if a is not None and gone is not None:
                        heard[gap].append((t1 - t0) * 1000 + gone - a)
                if a is not None:
                    firsts.append(a)
                mon.wait_until(t0 + 1.0)
                run.run(after)
    finally:
        run.close()
        mon.close()
    parts = []
    for g in gaps:
        target = 0 if kind == 'trigger' else g
        within = sum(1 for h in heard[g] if abs(h - target) <= 30)
        parts.append(f'{g} ms: {spread(heard[g])}, within 30 ms of the ' +
                     ('command' if kind == 'trigger' else 'gap') + f': {within}' +
                     (f', not heard: {count - len(heard[g])}' if len(heard[g]) < count else ''))
    first_text = f'first heard after {spread(firsts)}'
    print('; '.join(parts) + '; ' + first_text + (f' (sent up to {late:.0f} ms late)' if late > 5 else ''))


def rms_windows(points, window=480):
    """(time, rms) over windows of `window` frames (10 ms)."""
    out = []
    for i in range(0, len(points) - window + 1, window):
        out.append((points[i][0], math.sqrt(sum(v * v for _, v in points[i:i + window]) / window)))
    return out


def cmd_panic(sink, count, start, panic):
    """COUNT times: START (four sounds on the left whose 10 ms windows all hold whole periods), 1.2 s, PANIC:
    from the command to where the left channel begins to fall and to -60 dB, and the largest fall from one
    10 ms window to the next, in per cent of the level before (a whole linear fade of 500 ms: 2 %)."""
    mon = Monitor(sink)
    run = Commands(sink)
    begins, silent, lengths, drops, cuts = [], [], [], [], []
    try:
        time.sleep(1.0)
        for _ in range(count):
            run.run(start)
            time.sleep(1.2)
            sent = time.monotonic()
            run.run(panic)
            mon.wait_until(sent + 1.6)
            before = [r for _, r in rms_windows(mon.left_between(sent - 0.4, sent))]
            after = rms_windows(mon.left_between(sent - 0.01, sent + 1.5))
            time.sleep(0.6)
            if not before or not after:
                continue
            level = sorted(before)[len(before) // 2]
            began = next((i for i, (_, r) in enumerate(after) if r < 0.97 * level), None)
            gone = next((i for i, (_, r) in enumerate(after) if r < 0.001 * level), None)
            if began is None or gone is None:
                continue
            begins.append((after[began][0] - sent) * 1000)
            silent.append((after[gone][0] - sent) * 1000)
            lengths.append((after[gone][0] - after[began][0]) * 1000)
            steps = [((after[i][1] - after[i + 1][1]) / level, after[i][1] / level)
                     for i in range(max(0, began - 1), gone)]
            drop, at = max(steps)
            drops.append(drop * 100)
            cuts.append(20 * math.log10(max(at, 1e-6)))
    finally:
        run.close()
        mon.close()
    if not drops:
        print('n=0')
        return
    worst = max(range(len(drops)), key=lambda i: drops[i])
    print(f'fade heard for {spread(lengths)}; begins {spread(begins)}; silent (-60 dB) {spread(silent)}; '
          f'largest fall in 10 ms: p50={sorted(drops)[len(drops) // 2]:.0f} % max={drops[worst]:.0f} % of the level '
          f'(there at {cuts[worst]:.1f} dB)')


def cmd_pairs(sink, count, cmd, peak):
    """COUNT times out of silence: CMD twice, 2 to 8 ms apart (a start and its stop, as a bouncing contact
    or a controller that sends twice): how many are heard at all, for how long, and the loudest sample
    against the source's own peak."""
    rnd = random.Random(11)
    rec = LongRecording(sink)
    run = Commands(sink)
    try:
        time.sleep(1.5)
        for _ in range(count):
            time.sleep(1.6)
            t0 = time.monotonic()
            run.run(cmd)
            until(t0 + 0.002 + rnd.random() * 0.006)
            run.run(cmd)
            time.sleep(1.0)
    finally:
        run.close()
        left, _ = rec.finish()
    heard = []
    for a in sounds(left, QUIET):
        heard.append((sound_end(left, a) - a) / RATE * 1000)
    loudest = max((abs(v) for v in left), default=0.0)
    print(f'pairs: {count}, heard: {len(heard)} ({spread(heard)}), loudest: {loudest / peak:.2f} of the '
          f'source\'s peak')


def cmd_flood(sink, count, cmd, cleanup, peak):
    """COUNT rounds out of silence: 20 x CMD, 2 to 40 ms apart; then CLEANUP. The loudest sample against the
    source's own peak, and how long the left channel is heard above that peak (longest run, all)."""
    rnd = random.Random(13)
    rec = LongRecording(sink)
    run = Commands(sink)
    try:
        time.sleep(1.5)
        for _ in range(count):
            time.sleep(1.6)
            for _ in range(20):
                run.run(cmd)
                time.sleep(0.002 + rnd.random() * 0.038)
            time.sleep(1.0)
            run.run(cleanup)
            time.sleep(1.0)
    finally:
        run.close()
        left, _ = rec.finish()
    windows = [max(abs(v) for v in left[i:i + 48]) for i in range(0, len(left) - 47, 48)]
    loudest = max(windows, default=0.0)
    over = [w > 1.05 * peak for w in windows]
    longest = run_len = 0
    for o in over:
        run_len = run_len + 1 if o else 0
        longest = max(longest, run_len)
    print(f'rounds: {count} of 20 commands, loudest: {loudest / peak:.2f} of the source\'s peak, heard above it: '
          f'{sum(over)} ms in all, longest {longest} ms')


def cmd_meter(sink, count, mode, x, y, start, stop):
    """COUNT times, out of silence (MODE "silence") or over a quiet bed ("bed"): START, and how long before
    (positive) or after the left channel sounds the screen's column of 12 pixels from X, Y down (the lower
    part of a meter) changes; 0.5 s later STOP, and how long before the left channel is quiet the column is
    as it was before START."""
    mon = Monitor(sink)
    run = Commands(sink)
    pointer = Pointer()
    rest = 1.6 if mode == 'silence' else 0.7
    leads, falls = [], []
    unseen = 0

    def changed(since, idle, want_idle, limit):
        while time.monotonic() < since + limit:
            if (pointer.pixels(x, y) == idle) == want_idle:
                return time.monotonic()
            time.sleep(0.001)
        return None
    try:
        time.sleep(1.0)
        for _ in range(count):
            time.sleep(rest)
            idle = pointer.pixels(x, y)
            t0 = time.monotonic()
            run.run(start)
            lit = changed(t0, idle, False, 3.0)
            heard = sound_starts(mon, t0)
            if lit is None or heard is None:
                unseen += 1
                run.run(stop)
                time.sleep(1.0)
                continue
            leads.append(heard - (lit - t0) * 1000)
            until(t0 + 0.5)
            t1 = time.monotonic()
            run.run(stop)
            fell = changed(t1, idle, True, 3.0)
            gone = silent_after(mon, t1, 1.5)
            if fell is not None and gone is not None:
                falls.append(gone - (fell - t1) * 1000)
    finally:
        run.close()
        mon.close()
    print(f'meter ahead of what is heard at a start: {spread(leads)}; at a stop: {spread(falls)}' +
          (f'; not seen: {unseen}' if unseen else '') + ' (the meter is drawn every 100 ms)')


def level_falls(mon, sent, limit=1.0, channel=0, share=0.8):
    """Milliseconds from `sent` until the channel's level is below `share` of the level before."""
    mon.wait_until(sent + limit + 0.05)
    before = [p for _, p in envelope(mon.left_between(sent - 0.1, sent, channel))]
    if not before:
        return None
    level = sorted(before)[len(before) // 2]
    for t, peak in envelope(mon.left_between(sent, sent + limit, channel)):
        if peak < share * level:
            return max(0.0, t - sent) * 1000
    return None


def cmd_step(sink, count, mode, channels, start, change, undo):
    """COUNT times: START ("-" for none) and, once it is heard, 0.3 s; then CHANGE, timed until each of
    CHANNELS ("L", "R", "LR") sounds (MODE "sound"), is quiet ("silence") or falls below 0.8 of its level
    ("fall"); the later channel counts. Then UNDO and 0.5 s."""
    chans = [0 if c == 'L' else 1 for c in channels]
    mon = Monitor(sink)
    run = Commands(sink)
    results = []
    try:
        time.sleep(1.0)
        for _ in range(count):
            began = time.monotonic()
            run.run(start)
            if start != '-' and sound_starts(mon, began, 3.0, chans[0]) is None:
                run.run(undo)
                time.sleep(0.5)
                continue
            time.sleep(0.3)
            sent = time.monotonic()
            run.run(change)
            took = []
            for c in chans:
                if mode == 'sound':
                    took.append(sound_starts(mon, sent, 1.0, c))
                elif mode == 'silence':
                    took.append(silent_after(mon, sent, 1.0, c))
                else:
                    took.append(level_falls(mon, sent, 1.0, c))
            if None not in took:
                results.append(max(took))
            mon.wait_until(sent + 0.3)
            run.run(undo)
            time.sleep(0.5)
    finally:
        run.close()
        mon.close()
    print(stats(results))


def clicks(samples, start, end, level=0.2):
    """Indices where clicks begin in [start, end), at least 0.3 s apart."""
    out = []
    i = max(0, start)
    end = min(end, len(samples))
    while i < end:
        if abs(samples[i]) >= level:
            out.append(i)
            i += int(0.3 * RATE)
        else:
            i += 1
    return out


def cmd_offset(sink, count, event, settle):
    """COUNT times: EVENT (commands), SETTLE seconds, then 3.5 s in which the clicks of one bus are found on
    the left (one output) and the right (the other): how far the right is behind the left (negative: ahead),
    the median of the clicks' offsets in each try, in frames of the same recording."""
    mon = Monitor(sink)
    run = Commands(sink)
    offsets = []
    lost = 0
    try:
        time.sleep(1.0)
        for _ in range(count):
            run.run(event)
            time.sleep(float(settle))
            t0 = time.monotonic()
            mon.wait_until(t0 + 3.5)
            left, right = mon.frames_between(t0, t0 + 3.5)
            ls, rs = clicks(left, 0, len(left)), clicks(right, 0, len(right))
            each = []
            for c in ls:
                near = min(rs, key=lambda r: abs(r - c), default=None)
                if near is not None and abs(near - c) < 0.6 * RATE:
                    each.append((near - c) / RATE * 1000)
            if each:
                offsets.append(sorted(each)[len(each) // 2])
            else:
                lost += 1
    finally:
        run.close()
        mon.close()
    inside = sum(1 for o in offsets if abs(o) <= 10)
    listed = ', '.join(f'{o:.0f}' for o in offsets)
    print(f'right after left by: {listed or "-"} ms; within 10 ms: {inside} of {len(offsets)}' +
          (f'; no clicks on both sides: {lost}' if lost else ''))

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
    elif a[1] == 'gaps':
        cmd_gaps(a[2], int(a[3]), a[4], a[5], a[6], a[7], a[8], a[9])
    elif a[1] == 'panic':
        cmd_panic(a[2], int(a[3]), a[4], a[5])
    elif a[1] == 'pairs':
        cmd_pairs(a[2], int(a[3]), a[4], float(a[5]))
    elif a[1] == 'flood':
        cmd_flood(a[2], int(a[3]), a[4], a[5], float(a[6]))
    elif a[1] == 'meter':
        cmd_meter(a[2], int(a[3]), a[4], int(a[5]), int(a[6]), a[7], a[8])
    elif a[1] == 'step':
        cmd_step(a[2], int(a[3]), a[4], a[5], a[6], a[7], a[8])
    elif a[1] == 'offset':
        cmd_offset(a[2], int(a[3]), a[4], a[5])
    else:
        sys.exit(__doc__)
