#!/usr/bin/env python3
"""A station on 127.0.0.1 that keeps each listener waiting until the test lets it go.

usage: slow_station.py DIR AUDIO_FILE
Writes the chosen port to DIR/port once it listens. Connection n (from 1) writes DIR/open-n, then waits
until DIR/release-n exists. The file's content picks the answer: "404" answers 404 Not Found, anything
else "200 OK" with AUDIO_FILE sent over and over at about 16 KB/s. DIR/closed-n is written once the
listener has gone.
"""
import os
import socket
import sys
import threading
import time

folder, audio_file = sys.argv[1], sys.argv[2]
with open(audio_file, "rb") as f:
    audio = f.read()


def touch(name, text=""):
    with open(os.path.join(folder, name), "w") as f:
        f.write(text)


def serve(conn, n):
    touch(f"open-{n}")
    release = os.path.join(folder, f"release-{n}")
    try:
        conn.settimeout(0.1)
        while not os.path.exists(release):
            try:
                if conn.recv(4096) == b"":
                    break  # the listener went while it waited
            except socket.timeout:
                pass
        else:
            with open(release) as f:
                answer = f.read().strip()
            conn.settimeout(5)
            if answer == "404":
                conn.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\ngone")
            else:
                conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n")
                while True:
                    for at in range(0, len(audio), 4096):
                        conn.sendall(audio[at:at + 4096])
                        time.sleep(0.25)
    except OSError:
        pass
    finally:
        conn.close()
        touch(f"closed-{n}")


server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(8)
touch("port.tmp", str(server.getsockname()[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
count = 0
while True:
    conn, _ = server.accept()
    count += 1
    threading.Thread(target=serve, args=(conn, count), daemon=True).start()
