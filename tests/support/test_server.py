#!/usr/bin/env python3
"""The tests' own HTTP and HTTPS server: it serves a directory on 127.0.0.1
and misbehaves on request.

    test_server.py ROOT [--cert FILE --key FILE] [--log FILE] [--lifetime S]

It binds a free port, prints it on a line of its own once it listens, and
serves until its standard input closes (the test that started it is gone),
it is killed, or its lifetime (300 s unless told) runs out.

How a request misbehaves is said in the URL: a first path element holding
"=" is a list of switches separated by commas, and the rest is the file:

    /ranges=0,stall=4096:1.5/clip.mkv

ranges=0        Range is ignored: every answer is the whole file, 200
stall=K:S       S seconds of silence before byte K (in an answer from before it)
drop=K          the connection closes before byte K (in an answer from before it)
trickle=B       at most B bytes a second
status=N        the answer is status N (403, 404, 500, ...) without a body
redirect=N      N redirects (302) before the file is served
length=D        Content-Length is off by D bytes (+ or -)
missing=NAME    NAME (a file name, for a segment) answers 404
late=NAME:S     NAME is answered S seconds late
swap=A:B        in a playlist, the segments A and B trade places (0-based)
live=N          a playlist is live: N segments at first, one more each time
                it is asked for, then #EXT-X-ENDLIST after the last one
hold=N          with live: it stops growing at N segments and never ends
silent=1        the connection is accepted and never answered
setcookie=V     the answer sets the cookie V (name=value)

Switches stay in force for the files a playlist names, since their URLs
are relative to it. Each request is logged to the --log file as one JSON
line: the method, the path and the headers.
"""

import argparse
import http.server
import json
import os
import re
import socket
import socketserver
import ssl
import sys
import threading
import time

STATE_LOCK = threading.Lock()
LIVE_STEPS = {}  # playlist URL -> segments shown so far
LOG_LOCK = threading.Lock()


def parse_switches(text):
    out = {}
    for item in text.split(","):
        if "=" in item:
            key, value = item.split("=", 1)
            out[key] = value
    return out


def split_path(path):
    """The switches, the text of the switch element and the file part."""
    path = path.split("?", 1)[0]
    parts = [p for p in path.split("/") if p]
    if parts and "=" in parts[0]:
        return parse_switches(parts[0]), parts[0], "/".join(parts[1:])
    return {}, "", "/".join(parts)


def segment_lines(lines):
    """Indexes of (EXTINF line, URI line) pairs of a media playlist."""
    pairs = []
    pending = None
    for i, line in enumerate(lines):
        if line.startswith("#EXTINF"):
            pending = i
        elif line and not line.startswith("#") and pending is not None:
            pairs.append((pending, i))
            pending = None
    return pairs


def rewrite_playlist(body, switches, key):
    text = body.decode("utf-8")
    lines = text.splitlines()
    pairs = segment_lines(lines)
    if not pairs:
        return body
    if "swap" in switches:
        a, b = (int(v) for v in switches["swap"].split(":"))
        if a < len(pairs) and b < len(pairs):
            (ea, ua), (eb, ub) = pairs[a], pairs[b]
            lines[ea], lines[eb] = lines[eb], lines[ea]
            lines[ua], lines[ub] = lines[ub], lines[ua]
    if "live" in switches:
        first = int(switches["live"])
        with STATE_LOCK:
            shown = LIVE_STEPS.get(key, first - 1) + 1
            LIVE_STEPS[key] = shown
        shown = max(1, shown)
        hold = int(switches.get("hold", "0"))
        if hold > 0:
            shown = min(shown, hold)
        head = [l for l in lines[: pairs[0][0]] if not l.startswith("#EXT-X-PLAYLIST-TYPE")]
        out = list(head)
        for extinf, uri in pairs[:shown]:
            out.extend(lines[extinf : uri + 1])
        if shown >= len(pairs) and hold <= 0:
            out.append("#EXT-X-ENDLIST")
        lines = out
    return ("\n".join(lines) + "\n").encode("utf-8")


class Handler(http.server.BaseHTTPRequestHandler):
    root = "."
    log_path = None

    def log_message(self, *args):
        pass

    def log_request_line(self):
        if not self.log_path:
            return
        entry = {"method": self.command, "path": self.path, "headers": dict(self.headers.items())}
        with LOG_LOCK:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def do_HEAD(self):
        self.serve(head=True)

    def do_GET(self):
        self.serve(head=False)

    def serve(self, head):
        self.log_request_line()
        switches, switch_text, name = split_path(self.path)
        if switches.get("silent") == "1":
            time.sleep(3600)
            return
        base = os.path.basename(name)
        late = switches.get("late")
        if late:
            late_name, seconds = late.rsplit(":", 1)
            if late_name == base:
                time.sleep(float(seconds))
        if "status" in switches:
            self.send_response(int(switches["status"]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        hops = int(switches.get("redirect", "0"))
        if hops > 0:
            rest = dict(switches)
            rest["redirect"] = str(hops - 1)
            element = ",".join(f"{k}={v}" for k, v in rest.items())
            self.send_response(302)
            self.send_header("Location", f"/{element}/{name}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if switches.get("missing") == base:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        path = os.path.realpath(os.path.join(self.root, name))
        if not path.startswith(os.path.realpath(self.root) + os.sep) or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(path, "rb") as f:
            body = f.read()
        if name.endswith(".m3u8"):
            body = rewrite_playlist(body, switches, switch_text + "/" + name)
        self.send_body(body, switches, head, name)

    def send_body(self, body, switches, head, name):
        size = len(body)
        start, end = 0, size  # the bytes answered: [start, end)
        ranges = switches.get("ranges", "1") != "0"
        partial = False
        wanted = self.headers.get("Range")
        if ranges and wanted:
            m = re.match(r"bytes=(\d*)-(\d*)$", wanted.strip())
            if m and m.group(1):
                start = int(m.group(1))
                if m.group(2):
                    end = min(size, int(m.group(2)) + 1)
                if start >= size:
                    self.send_response(416)
                    self.send_header("Content-Range", f"bytes */{size}")
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                partial = True
        self.send_response(206 if partial else 200)
        if name.endswith(".m3u8"):
            self.send_header("Content-Type", "application/vnd.apple.mpegurl")
        else:
            self.send_header("Content-Type", "application/octet-stream")
        if ranges:
            self.send_header("Accept-Ranges", "bytes")
        if partial:
            self.send_header("Content-Range", f"bytes {start}-{end - 1}/{size}")
        length = end - start + int(switches.get("length", "0"))
        self.send_header("Content-Length", str(max(0, length)))
        if "setcookie" in switches:
            self.send_header("Set-Cookie", switches["setcookie"] + "; Path=/")
        self.end_headers()
        if head:
            return
        stall_at, stall_s = None, 0.0
        if "stall" in switches:
            k, s = switches["stall"].split(":")
            stall_at, stall_s = int(k), float(s)
        drop_at = int(switches["drop"]) if "drop" in switches else None
        # Only an answer that starts before the byte meets it: a read resumed
        # there goes through.
        if stall_at is not None and stall_at <= start:
            stall_at = None
        if drop_at is not None and drop_at <= start:
            drop_at = None
        rate = int(switches.get("trickle", "0"))
        pos = start
        stop = min(end, start + max(0, length))
        while pos < stop:
            chunk_end = min(stop, pos + 4096)
            if stall_at is not None and pos <= stall_at < chunk_end:
                chunk_end = stall_at
            if drop_at is not None and pos <= drop_at < chunk_end:
                chunk_end = drop_at
            if rate > 0:
                chunk_end = min(chunk_end, pos + max(1, rate // 10))
            if chunk_end > pos:
                try:
                    self.wfile.write(body[pos:chunk_end])
                    self.wfile.flush()
                except OSError:
                    return
                if rate > 0:
                    time.sleep((chunk_end - pos) / rate)
                pos = chunk_end
            if stall_at is not None and pos == stall_at:
                time.sleep(stall_s)
                stall_at = None
            if drop_at is not None and pos == drop_at:
                self.close_now()
                return

    def close_now(self):
        try:
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--log")
    ap.add_argument("--lifetime", type=float, default=300.0)
    args = ap.parse_args()
    Handler.root = args.root
    Handler.log_path = args.log
    server = Server(("127.0.0.1", 0), Handler)
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        # The handshake is made by the request's own thread, not by accept().
        server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print(server.server_address[1], flush=True)

    def stop_when_parent_goes():
        try:
            sys.stdin.read()
        except OSError:
            pass
        os._exit(0)

    threading.Thread(target=stop_when_parent_goes, daemon=True).start()
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
