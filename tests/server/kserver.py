#!/usr/bin/env python3
"""Loopback download server for system tests and the demo.

Serves files from --root to a client that talks to it as its HTTP proxy
(absolute-form request targets, or CONNECT and then TLS with --tls-cert) or
directly (origin form).  A JSON script can make chosen paths misbehave; see
README.md beside this file.
"""

import argparse
import email.utils
import http
import json
import os
import re
import signal
import socket
import socketserver
import ssl
import struct
import sys
import tempfile
import threading
import time
import urllib.parse

MAX_HEAD = 64 * 1024
CHUNK = 1 << 20
TLS_WRITE = 256 * 1024
NOT_FOUND = b"404 Not Found\n"


class Script:
    """Rules from the JSON script, reloaded whenever the file changes."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.stamp = None
        self.rules = {}
        self.used = {}

    def _refresh(self):
        try:
            st = os.stat(self.path)
            stamp = (st.st_mtime_ns, st.st_size, st.st_ino)
        except OSError:
            stamp = None
        if stamp == self.stamp:
            return
        rules = {}
        if stamp is not None:
            try:
                with open(self.path, "rb") as f:
                    rules = json.load(f).get("rules") or {}
            except (OSError, ValueError, AttributeError) as e:
                # Probably caught mid-write: keep the old rules and retry
                # on the next request.
                print(f"kserver: script {self.path}: {e}", file=sys.stderr)
                return
        self.stamp = stamp
        self.rules = rules
        self.used = {}

    def rule_for(self, path):
        if not self.path:
            return None
        with self.lock:
            self._refresh()
            rule = self.rules.get(path)
            depth = 0
            while isinstance(rule, dict) and "count" in rule:
                key = (path, depth)
                n = self.used.get(key, 0)
                if n < int(rule["count"]):
                    self.used[key] = n + 1
                    break
                rule = rule.get("then")
                depth += 1
            return rule if isinstance(rule, dict) else None


def target_path(target):
    """The raw path part of an origin- or absolute-form target, or None."""
    if target.startswith("/"):
        path = target
    elif "://" in target:
        rest = target.split("://", 1)[1]
        slash = rest.find("/")
        path = rest[slash:] if slash >= 0 else "/"
    else:
        return None
    for sep in "?#":
        path = path.split(sep, 1)[0]
    return path or "/"


def resolve(root, path):
    """File under root named by the raw path, or None if it must not be served."""
    raw = urllib.parse.unquote_to_bytes(path)
    if b"\0" in raw:
        return None
    parts = [p for p in raw.split(b"/") if p not in (b"", b".")]
    if b".." in parts:
        return None
    root_b = os.path.realpath(os.fsencode(root))
    full = os.path.realpath(os.path.join(root_b, *parts)) if parts else root_b
    # realpath also catches symlinks that lead out of the root.
    if full != root_b and not full.startswith(root_b.rstrip(b"/") + b"/"):
        return None
    return full if os.path.isfile(full) else None


class Body:
    """Reply body held either in memory or as an open file."""

    def __init__(self, data=None, file=None, size=None):
        self.data = data
        self.file = file
        self.size = len(data) if data is not None else size
        self.total = self.size
        self.offset = 0

    def skip(self, offset):
        """The same body from offset on, as a range reply sends it."""
        self.offset += offset
        self.size -= offset

    def send(self, sock, start, count):
        if count <= 0:
            return
        start += self.offset
        if isinstance(sock, ssl.SSLSocket):
            # sendfile on a TLS socket falls back to 8 KiB writes, each a
            # record of its own; large writes give records of 16 KiB, the
            # most TLS allows, as nginx sends them by default.
            while count > 0:
                n = min(count, TLS_WRITE)
                if self.file is not None:
                    self.file.seek(start)
                    piece = self.file.read(n)
                else:
                    piece = memoryview(self.data)[start:start + n]
                if not piece:
                    raise ValueError("the body's file is shorter than its size")
                sock.sendall(piece)
                start += len(piece)
                count -= len(piece)
        elif self.file is not None:
            # socket.sendfile goes through os.sendfile: no copies through
            # Python, which is what keeps multi-GiB bodies fast.
            sock.sendfile(self.file, offset=start, count=count)
        else:
            sock.sendall(memoryview(self.data)[start:start + count])

    def close(self):
        if self.file is not None:
            self.file.close()


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        try:
            sock.settimeout(60)
            head = self._read_head(sock)
            if head is None:
                return
            if head.split(b" ", 1)[0] == b"CONNECT":
                sock, head, tunnel = self._open_tunnel(sock, head)
                if head is None:
                    return
            else:
                tunnel = None
            # No timeout while replying: a throttled or paused client may
            # legitimately take a long time to drain the body.
            sock.settimeout(None)
            self._serve(sock, head, tunnel)
        except (BrokenPipeError, ConnectionResetError, TimeoutError, ssl.SSLError):
            pass
        except (OSError, ValueError, TypeError) as e:
            # Usually a bad rule in the script; say so instead of going quiet.
            print(f"kserver: {e!r}", file=sys.stderr, flush=True)

    @staticmethod
    def _read_head(sock):
        buf = b""
        while b"\r\n\r\n" not in buf and b"\n\n" not in buf:
            if len(buf) > MAX_HEAD:
                return None
            got = sock.recv(8192)
            if not got:
                return None
            buf += got
        return buf

    def _open_tunnel(self, sock, head):
        """Answers a CONNECT and speaks TLS in the tunnel: the socket, the
        head of the request inside it (None when there is none) and the
        authority the client asked for."""
        srv = self.server
        method, target, headers, lower = _parse_head(head)
        entry = {"time": time.time(), "method": method, "target": target, "path": None,
                 "host": lower.get("host"), "user_agent": lower.get("user-agent"),
                 "headers": headers}
        if srv.tls is None:
            srv.log_request(entry)
            self._simple(sock, method, 405, [("Allow", "GET, HEAD")])
            return sock, None, None
        sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        try:
            tls = srv.tls.wrap_socket(sock, server_side=True)
        except (ssl.SSLError, OSError) as e:
            # The client refused the certificate (or never spoke TLS).
            entry["tls_error"] = str(e)
            srv.log_request(entry)
            return sock, None, None
        # How long the handshake took, apart from what the client did after it.
        entry["tls_seconds"] = time.time() - entry["time"]
        srv.log_request(entry)
        return tls, self._read_head(tls), target

    def _serve(self, sock, head, tunnel=None):
        srv = self.server
        method, target, headers, lower = _parse_head(head)
        path = target_path(target) if target else None
        entry = {
            "time": time.time(),
            "method": method,
            "target": target,
            "path": path,
            "host": lower.get("host"),
            "user_agent": lower.get("user-agent"),
            "headers": headers,
        }
        if tunnel is not None:
            entry["tunnel"] = tunnel
        srv.log_request(entry)

        if path is None:
            return self._simple(sock, method, 400)
        if method not in ("GET", "HEAD"):
            return self._simple(sock, method, 405, [("Allow", "GET, HEAD")])

        rule = srv.script.rule_for(path) or {}
        if rule.get("reset"):
            # Linger 0 turns the close into a RST.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                            struct.pack("ii", 1, 0))
            sock.close()
            return
        if rule.get("delay"):
            srv.stopping.wait(float(rule["delay"]))

        body = self._rule_body(rule)
        validators = []
        if body is None:
            found = resolve(srv.root, path)
            if found is not None:
                f = open(found, "rb")
                st = os.fstat(f.fileno())
                body = Body(file=f, size=st.st_size)
                validators = [("ETag", '"%x-%x"' % (st.st_mtime_ns, st.st_size)),
                              ("Last-Modified",
                               email.utils.formatdate(st.st_mtime, usegmt=True))]
        if "etag" in rule:
            validators = [v for v in validators if v[0] != "ETag"]
            if rule["etag"] is not None:
                validators.insert(0, ("ETag", str(rule["etag"])))
        status = int(rule.get("status", 200 if body is not None else 404))
        if body is None:
            body = Body(b"" if status in (204, 304) else
                        NOT_FOUND if status == 404 else
                        f"{status} {_reason(status)}\n".encode())
        rule = dict(rule, validators=validators)
        if status == 200 and "status" not in rule and not rule.get("ignore_range"):
            status, body = _ranged(lower, validators, body, rule)
        try:
            self._reply(sock, method, status, rule, body)
        finally:
            body.close()

    def _rule_body(self, rule):
        if "body" in rule:
            return Body(str(rule["body"]).encode("utf-8"))
        if "body_hex" in rule:
            return Body(bytes.fromhex(rule["body_hex"]))
        if "body_file" in rule:
            name = rule["body_file"]
            base = os.path.dirname(os.path.abspath(self.server.script.path))
            f = open(os.path.join(base, name), "rb")
            return Body(file=f, size=os.fstat(f.fileno()).st_size)
        return None

    def _simple(self, sock, method, status, extra=()):
        body = f"{status} {_reason(status)}\n".encode()
        self._reply(sock, method, status, {"headers": dict(extra)}, Body(body))

    def _reply(self, sock, method, status, rule, body):
        chunked = bool(rule.get("chunked"))
        hdrs = []
        if not rule.get("no_content_length"):
            if "content_length" in rule:
                hdrs.append(("Content-Length", str(int(rule["content_length"]))))
            elif not chunked:
                hdrs.append(("Content-Length", str(body.size)))
        if chunked:
            hdrs.append(("Transfer-Encoding", "chunked"))
        hdrs.extend(rule.get("validators") or [])
        if rule.get("content_range"):
            hdrs.append(("Content-Range", rule["content_range"]))
        hdrs.append(("Connection", "close"))
        for name, value in (rule.get("headers") or {}).items():
            hdrs = [h for h in hdrs if h[0].lower() != name.lower()]
            hdrs.append((name, str(value)))
        for name, value in rule.get("extra_headers") or []:
            hdrs.append((name, str(value)))
        reason = rule.get("reason") or _reason(status)
        head = f"HTTP/1.1 {status} {reason}\r\n"
        head += "".join(f"{n}: {v}\r\n" for n, v in hdrs) + "\r\n"
        if rule.get("drip_head"):
            # A byte at a time, each well inside any receive time-out.
            for i in range(len(head)):
                if self.server.stopping.wait(float(rule["drip_head"])):
                    return
                sock.sendall(head[i].encode("latin-1"))
        else:
            sock.sendall(head.encode("latin-1"))
        if method == "HEAD":
            return

        size = body.size
        limit = size
        cut = False
        if "send_bytes" in rule and int(rule["send_bytes"]) < size:
            limit, cut = max(0, int(rule["send_bytes"])), True
        stall = None
        if "stall_after" in rule:
            stall = max(0, min(int(rule["stall_after"]), limit))
            limit = stall
        if rule.get("trickle"):
            self._trickle(sock, body, limit, float(rule["trickle"]))
        else:
            self._send_body(sock, body, limit, chunked, int(rule.get("rate") or 0))
        if stall is not None:
            self.server.stopping.wait(float(rule.get("stall_seconds", 600)))
            return
        if cut or self.server.stopping.is_set():
            return
        if chunked:
            sock.sendall(b"0\r\n\r\n")
        if rule.get("extra_bytes"):
            sock.sendall(b"X" * int(rule["extra_bytes"]))

    def _trickle(self, sock, body, limit, interval):
        """One byte, then a pause, for as long as the body lasts."""
        for pos in range(limit):
            if self.server.stopping.is_set():
                return
            body.send(sock, pos, 1)
            self.server.stopping.wait(interval)

    def _send_body(self, sock, body, limit, chunked, rate):
        if not chunked and not rate:
            body.send(sock, 0, limit)
            return
        step = max(1, rate // 20) if rate else CHUNK
        stopping = self.server.stopping
        started = time.monotonic()
        pos = 0
        while pos < limit and not stopping.is_set():
            size = min(step, body.size - pos)
            n = min(size, limit - pos)
            if chunked:
                # The whole chunk is announced even when the body is cut in it.
                sock.sendall(b"%x\r\n" % size)
            body.send(sock, pos, n)
            pos += n
            if chunked and n == size:
                sock.sendall(b"\r\n")
            if rate:
                ahead = pos / rate - (time.monotonic() - started)
                if ahead > 0:
                    stopping.wait(ahead)


def _parse_head(head):
    """Method, target, headers (repeats joined) and the same by lower-case name."""
    text = head.decode("latin-1")
    lines = text.replace("\r\n", "\n").split("\n\n", 1)[0].split("\n")
    words = lines[0].split()
    method, target = (words[0], words[1]) if len(words) >= 2 else ("", "")
    headers = {}
    lower = {}
    for line in lines[1:]:
        if ":" not in line:
            continue
        name, value = line.split(":", 1)
        name, value = name.strip(), value.strip()
        headers[name] = f"{headers[name]}, {value}" if name in headers else value
        lower[name.lower()] = headers[name]
    return method, target, headers, lower


def _ranged(lower, validators, body, rule):
    """Status and body for a request that may carry Range and If-Range: one
    byte range (N- or N-M) of a body that is still what If-Range names gives
    206, one past the end 416, anything else the whole body."""
    wanted = re.fullmatch(r"bytes=(\d+)-(\d*)", lower.get("range", "").strip())
    if not wanted:
        return 200, body
    if_range = lower.get("if-range")
    if if_range is not None and if_range not in [v for _, v in validators]:
        return 200, body
    first = int(wanted.group(1))
    total = body.size
    last = min(int(wanted.group(2)), total - 1) if wanted.group(2) else total - 1
    if first >= total or last < first:
        rule.setdefault("content_range", "bytes */%d" % total)
        body.close()
        return 416, Body(b"")
    rule.setdefault("content_range", "bytes %d-%d/%d" % (first, last, total))
    body.skip(first)
    body.size = last - first + 1
    return 206, body


def _reason(status):
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return "Unknown"


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, addr, root, script, log, tls=None):
        if ":" in addr[0]:
            self.address_family = socket.AF_INET6
        self.tls = tls
        self.root = root
        self.script = Script(script)
        self.log_path = log
        self.log_lock = threading.Lock()
        self.stopping = threading.Event()
        super().__init__(addr, Handler)

    def log_request(self, entry):
        if not self.log_path:
            return
        line = json.dumps(entry, ensure_ascii=False) + "\n"
        with self.log_lock, open(self.log_path, "a", encoding="utf-8") as f:
            f.write(line)
            f.flush()


def write_port_file(path, port):
    d = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".port.", dir=d)
    with os.fdopen(fd, "w") as f:
        f.write(f"{port}\n")
    os.replace(tmp, path)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", required=True)
    ap.add_argument("--bind", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--script")
    ap.add_argument("--log")
    ap.add_argument("--tls-cert", help="PEM chain presented inside CONNECT tunnels")
    ap.add_argument("--tls-key", help="its private key")
    args = ap.parse_args(argv)

    tls = None
    if args.tls_cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        # What an old client may offer too: a server for real clients decides
        # its own floor (see the README's HTTPS section).
        tls.minimum_version = ssl.TLSVersion.MINIMUM_SUPPORTED
        tls.load_cert_chain(args.tls_cert, args.tls_key)
    srv = Server((args.bind, args.port), args.root, args.script, args.log, tls)
    port = srv.server_address[1]
    stop = threading.Event()

    def on_signal(signum, frame):
        stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    threading.Thread(target=srv.serve_forever, args=(0.2,), daemon=True).start()
    if args.port_file:
        write_port_file(args.port_file, port)
    print(f"kserver: listening on {args.bind}:{port}", file=sys.stderr, flush=True)
    while not stop.wait(0.5):
        pass
    srv.stopping.set()
    srv.shutdown()
    srv.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
