#!/usr/bin/env python3
"""The HTTP tests' recorder on 127.0.0.1 with canned replies, for the catalogue and cover tests.

usage: catalogue_server.py PORT_FILE LOG_FILE ROUTES_FILE [CERT KEY]
Records each request as http_recorder.py does. ROUTES_FILE (JSON, read at every request) is a list
of {"match": text in the request target, "status": int, "body": text, "body_file": path,
"type": content type, "delay_ms": int, "silent": bool, "no_length": bool, "endless": bool}; the
first route whose text occurs in the target answers, else 404. A silent route accepts and never
answers; an endless one repeats its body until the client hangs up.
"""
import json
import os
import ssl
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "remote"))
import http_recorder  # noqa: E402


class CannedReplies(http_recorder.Recorder):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        with http_recorder.Recorder.lock, open(sys.argv[2], "a", encoding="latin-1") as log:
            log.write(self.requestline + "\n")
            for name, value in self.headers.items():
                log.write(f"{name}: {value}\n")
            log.write("\n")
        with open(sys.argv[3], encoding="utf-8") as f:
            routes = json.load(f)
        route = next((r for r in routes if r["match"] in self.path), None)
        if route is None:
            route = {"status": 404, "body": "not found"}
        if route.get("silent"):
            time.sleep(60)
            return
        time.sleep(route.get("delay_ms", 0) / 1000.0)
        if "body_file" in route:
            with open(route["body_file"], "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode("utf-8")
        self.send_response(route.get("status", 200))
        self.send_header("Content-Type", route.get("type", "application/json"))
        if not route.get("no_length"):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        while route.get("endless"):
            try:
                self.wfile.write(body)
            except OSError:
                return


def main():
    server = http_recorder.http.server.ThreadingHTTPServer(("127.0.0.1", 0), CannedReplies)
    server.daemon_threads = True
    if len(sys.argv) > 5:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[4], sys.argv[5])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
