#!/usr/bin/env python3
"""Fixture HTTP server for the tests: an origin server (plain and TLS) and a
forward proxy that asks for Basic or NTLM authentication.

Listens on 127.0.0.1 only, on ephemeral ports. On start it prints one line
"LISTEN <name> <port>" per listener and then "READY". It is then driven by
JSON commands, one per line on standard input, each answered by "OK" (after
any output lines) or "ERR <text>". End of input stops the server. See
README.md for the commands and the request log format.
"""

import argparse
import base64
import gzip
import hashlib
import hmac
import json
import os
import select
import socket
import ssl
import struct
import sys
import threading
import time
import traceback
import urllib.parse
from email.utils import formatdate

REASONS = {
    100: "Continue", 200: "OK", 201: "Created", 204: "No Content", 206: "Partial Content",
    301: "Moved Permanently", 302: "Found", 304: "Not Modified", 400: "Bad Request",
    401: "Unauthorized", 403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed",
    407: "Proxy Authentication Required", 408: "Request Timeout", 416: "Range Not Satisfiable",
    429: "Too Many Requests", 500: "Internal Server Error", 502: "Bad Gateway",
    503: "Service Unavailable", 504: "Gateway Timeout",
}

MAX_HEAD = 64 * 1024
STOP = threading.Event()
# Pieces of bodies scripted with "pieces_on_release" that the test has let
# go ("count"), or all of them from now on ("all").
RELEASED = threading.Condition()
RELEASE = {"count": 0, "all": False}


class Dropped(Exception):
    """The connection is to be closed without a further word."""


def esc(data):
    """Percent-escapes bytes (or text) so that a log field is one token."""
    if isinstance(data, str):
        data = data.encode("latin-1", "replace")
    out = []
    for b in data:
        if 0x21 <= b <= 0x7E and b != 0x25:
            out.append(chr(b))
        else:
            out.append("%%%02X" % b)
    return "".join(out)


# ---------------------------------------------------------------- MD4 / NTLM

def _md4(data):
    try:
        return hashlib.new("md4", data).digest()
    except (ValueError, TypeError):
        pass
    # OpenSSL 3 hides MD4 in its legacy provider; a plain version will do here.
    def f(x, y, z): return (x & y) | (~x & z)
    def g(x, y, z): return (x & y) | (x & z) | (y & z)
    def h(x, y, z): return x ^ y ^ z
    def rol(v, s):
        v &= 0xFFFFFFFF
        return ((v << s) | (v >> (32 - s))) & 0xFFFFFFFF
    msg = bytearray(data)
    bitlen = (8 * len(data)) & 0xFFFFFFFFFFFFFFFF
    msg.append(0x80)
    while len(msg) % 64 != 56:
        msg.append(0)
    msg += struct.pack("<Q", bitlen)
    a, b, c, d = 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476
    for off in range(0, len(msg), 64):
        x = struct.unpack("<16I", msg[off:off + 64])
        aa, bb, cc, dd = a, b, c, d
        for i in range(16):
            s = (3, 7, 11, 19)[i % 4]
            if i % 4 == 0: a = rol(a + f(b, c, d) + x[i], s)
            elif i % 4 == 1: d = rol(d + f(a, b, c) + x[i], s)
            elif i % 4 == 2: c = rol(c + f(d, a, b) + x[i], s)
            else: b = rol(b + f(c, d, a) + x[i], s)
        for j, i in enumerate((0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15)):
            s = (3, 5, 9, 13)[j % 4]
            k = 0x5A827999
            if j % 4 == 0: a = rol(a + g(b, c, d) + x[i] + k, s)
            elif j % 4 == 1: d = rol(d + g(a, b, c) + x[i] + k, s)
            elif j % 4 == 2: c = rol(c + g(d, a, b) + x[i] + k, s)
            else: b = rol(b + g(c, d, a) + x[i] + k, s)
        for j, i in enumerate((0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15)):
            s = (3, 9, 11, 15)[j % 4]
            k = 0x6ED9EBA1
            if j % 4 == 0: a = rol(a + h(b, c, d) + x[i] + k, s)
            elif j % 4 == 1: d = rol(d + h(a, b, c) + x[i] + k, s)
            elif j % 4 == 2: c = rol(c + h(d, a, b) + x[i] + k, s)
            else: b = rol(b + h(c, d, a) + x[i] + k, s)
        a, b, c, d = [(v + w) & 0xFFFFFFFF for v, w in ((a, aa), (b, bb), (c, cc), (d, dd))]
    return struct.pack("<4I", a, b, c, d)


NTLM_SIG = b"NTLMSSP\x00"
FLAG_UNICODE = 0x00000001
FLAG_REQUEST_TARGET = 0x00000004
FLAG_NTLM = 0x00000200
FLAG_ALWAYS_SIGN = 0x00008000
FLAG_TARGET_DOMAIN = 0x00010000
FLAG_EXTENDED_SECURITY = 0x00080000  # clients answer it with NTLMv2, the only form accepted
FLAG_TARGET_INFO = 0x00800000


def ntlm_type(msg):
    if len(msg) < 12 or msg[:8] != NTLM_SIG:
        return 0
    return struct.unpack("<I", msg[8:12])[0]


def ntlm_challenge_message(challenge):
    target = "FIXTURE".encode("utf-16-le")
    info = (struct.pack("<HH", 2, len(target)) + target +
            struct.pack("<HH", 1, len("PROXY") * 2) + "PROXY".encode("utf-16-le") +
            struct.pack("<HH", 0, 0))
    flags = (FLAG_UNICODE | FLAG_REQUEST_TARGET | FLAG_NTLM | FLAG_ALWAYS_SIGN |
             FLAG_TARGET_DOMAIN | FLAG_EXTENDED_SECURITY | FLAG_TARGET_INFO)
    header_len = 48
    msg = NTLM_SIG + struct.pack("<I", 2)
    msg += struct.pack("<HHI", len(target), len(target), header_len)
    msg += struct.pack("<I", flags) + challenge + b"\x00" * 8
    msg += struct.pack("<HHI", len(info), len(info), header_len + len(target))
    return msg + target + info


def ntlm_check_authenticate(msg, challenge, want_user, want_password, want_domain):
    """Returns (user, domain, ok) for an NTLM authenticate message."""
    def field(off):
        ln, _, at = struct.unpack("<HHI", msg[off:off + 8])
        return msg[at:at + ln]
    if len(msg) < 64:
        return "", "", False
    flags = struct.unpack("<I", msg[60:64])[0]
    enc = "utf-16-le" if flags & FLAG_UNICODE else "latin-1"
    nt = field(20)
    domain = field(28).decode(enc, "replace")
    user = field(36).decode(enc, "replace")
    ok = user.lower() == want_user.lower()
    if want_domain and domain.lower() != want_domain.lower():
        ok = False
    if ok and len(nt) > 24:
        nthash = _md4(want_password.encode("utf-16-le"))
        v2hash = hmac.new(nthash, (user.upper() + domain).encode("utf-16-le"), "md5").digest()
        proof = hmac.new(v2hash, challenge + nt[16:], "md5").digest()
        ok = hmac.compare_digest(proof, nt[:16])
    else:
        ok = False  # NTLMv1 answers are not accepted
    return user, domain, ok


# ---------------------------------------------------------------- state

class State:
    def __init__(self, root):
        self.lock = threading.Lock()
        self.root = os.path.realpath(root)
        self.scripts = []
        self.etags = {}
        self.log = []
        self.next_conn = 1
        self.proxy_schemes = []
        self.proxy_user = ""
        self.proxy_password = ""
        self.proxy_domain = ""
        self.proxy_reject_next = 0
        self.ports = {}

    def conn_id(self):
        with self.lock:
            n = self.next_conn
            self.next_conn += 1
            return n

    def record(self, entry):
        with self.lock:
            entry["index"] = len(self.log)
            self.log.append(entry)

    def take_script(self, listener, method, target):
        path = target.split("?", 1)[0]
        with self.lock:
            for i, s in enumerate(self.scripts):
                if s.get("listener") and s["listener"] != listener:
                    continue
                if s.get("method") and s["method"] != method:
                    continue
                if s.get("path") and s["path"] not in (target, path):
                    continue
                times = int(s.get("times", 1))
                if times > 0:
                    if times == 1:
                        del self.scripts[i]
                    else:
                        s["times"] = times - 1
                return dict(s)
        return None


# ---------------------------------------------------------------- connection

class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def recv_more(self):
        data = self.sock.recv(65536)
        if not data:
            return False
        self.buf += data
        return True

    def read_head(self):
        while b"\r\n\r\n" not in self.buf:
            if len(self.buf) > MAX_HEAD:
                raise Dropped()
            if not self.recv_more():
                if self.buf:
                    raise Dropped()
                return None
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        return head

    def read_exact(self, n):
        while len(self.buf) < n:
            if not self.recv_more():
                raise Dropped()
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def read_line(self):
        while b"\r\n" not in self.buf:
            if not self.recv_more():
                raise Dropped()
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def send(self, data):
        self.sock.sendall(data)


def parse_head(head):
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) != 3:
        raise Dropped()
    headers = []
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers.append((name, value))
    return {"method": parts[0], "target": parts[1], "version": parts[2],
            "lines": lines[1:], "headers": headers}


def get_header(req_or_headers, name):
    headers = req_or_headers["headers"] if isinstance(req_or_headers, dict) else req_or_headers
    value = None
    for n, v in headers:
        if n.lower() == name.lower():
            value = v.strip()
    return value


def read_body(conn, req):
    te = get_header(req, "Transfer-Encoding")
    if te and "chunked" in te.lower():
        body = b""
        while True:
            size = int(conn.read_line().split(b";")[0].strip() or b"0", 16)
            if size == 0:
                while conn.read_line():
                    pass
                return body
            body += conn.read_exact(size)
            conn.read_line()
    length = get_header(req, "Content-Length")
    if length:
        try:
            n = int(length)
        except ValueError:
            raise Dropped()
        return conn.read_exact(n)
    return b""


def wants_close(req):
    c = (get_header(req, "Connection") or "").lower()
    return "close" in c or req["version"] == "HTTP/1.0"


def sleep_ms(ms):
    if ms and STOP.wait(ms / 1000.0):
        raise Dropped()


def wait_release():
    """Waits until the test lets the next piece go ("release")."""
    with RELEASED:
        while not (RELEASE["all"] or RELEASE["count"] > 0):
            if STOP.is_set():
                raise Dropped()
            RELEASED.wait(0.05)
        if not RELEASE["all"]:
            RELEASE["count"] -= 1


def send_response(conn, req, status, headers, body, opts=None):
    """Sends one response; returns True when the connection stays open."""
    opts = opts or {}
    close = bool(opts.get("close")) or wants_close(req)
    sleep_ms(opts.get("stall_ms", 0))
    drop = opts.get("drop")
    if drop == "before":
        raise Dropped()
    names = {n.lower() for n, _ in headers}
    headers = list(headers)
    chunked = bool(opts.get("chunked")) and req["method"] != "HEAD"
    if chunked:
        headers = [(n, v) for n, v in headers if n.lower() != "content-length"]
        headers.append(("Transfer-Encoding", "chunked"))
    elif "content-length" not in names and not opts.get("no_content_length"):
        headers.append(("Content-Length", str(len(body))))
    if opts.get("no_content_length") and "content-length" not in names:
        close = True
    if close and "connection" not in names:
        headers.append(("Connection", "close"))
    reason = opts.get("reason") or REASONS.get(status, "Status")
    head = "HTTP/1.1 %d %s\r\n" % (status, reason)
    head += "".join("%s: %s\r\n" % (n, v) for n, v in headers) + "\r\n"
    conn.send(head.encode("latin-1"))
    if drop == "after_headers":
        raise Dropped()
    sleep_ms(opts.get("stall_after_headers_ms", 0))
    if req["method"] == "HEAD":
        return not close
    if isinstance(drop, int) and not isinstance(drop, bool):
        body = body[:drop]
    chunk = int(opts.get("chunk_bytes", 0)) or len(body) or 1
    delay = opts.get("chunk_delay_ms", 0)
    on_release = bool(opts.get("pieces_on_release"))
    for off in range(0, len(body), chunk):
        if off and on_release:
            wait_release()
        elif off and delay:
            sleep_ms(delay)
        piece = body[off:off + chunk]
        conn.send(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
    if isinstance(drop, int) and not isinstance(drop, bool):
        raise Dropped()
    if chunked:
        conn.send(b"0\r\n\r\n")  # a proper end, however short the body was
    return not close


# ---------------------------------------------------------------- origin

def default_etag(path):
    st = os.stat(path)
    return '"%x-%x"' % (st.st_size, st.st_mtime_ns)


def resolve_file(state, target):
    # Escaped paths name the files they decode to, as on a real server.
    rel = urllib.parse.unquote(target.split("?", 1)[0]).lstrip("/")
    full = os.path.realpath(os.path.join(state.root, rel))
    if not full.startswith(state.root + os.sep) or not os.path.isfile(full):
        return None
    return full


def file_response(state, req, full, url_path, extra, opts=None):
    """The answer for a file: 200, or 206/416 as a single Range asks. An
    If-Range naming another ETag than the one the answer carries (a script's
    own ETag counts) gets the whole file. `opts` may ask for a misbehaving
    server: "ignore_range" answers every Range with the whole file and 200;
    "range_offset" answers a Range from that byte instead of the one asked
    (same length, the Content-Range saying so); "range_end_shift" moves the
    answer's last byte by that many bytes (never before its first nor past
    the file's end; the Content-Range saying so); "range_body_extra" sends
    that many bytes more (the file's next bytes, then zeros) or, negative,
    fewer than the Content-Range says."""
    opts = opts or {}
    with open(full, "rb") as f:
        data = f.read()
    size = len(data)
    with state.lock:
        etag = state.etags.get(url_path)
    etag = etag or default_etag(full)
    headers = [("Accept-Ranges", "bytes"),
               ("ETag", etag),
               ("Last-Modified", formatdate(os.stat(full).st_mtime, usegmt=True)),
               ("Content-Type", "application/octet-stream")]
    status = 200
    body = data
    rng = get_header(req, "Range")
    if_range = get_header(req, "If-Range")
    sent_etag = get_header(extra, "ETag") or etag
    if if_range is not None and if_range != sent_etag:
        rng = None  # the client's copy is of another version: the whole file
    if opts.get("ignore_range"):
        rng = None
    if rng and rng.startswith("bytes=") and "," not in rng:
        first, _, last = rng[6:].partition("-")
        try:
            if first == "":
                n = int(last)
                start, end = max(0, size - n), size - 1
            else:
                start = int(first)
                end = int(last) if last else size - 1
                end = min(end, size - 1)
            if start > end or start >= size:
                return 416, [("Content-Range", "bytes */%d" % size)], b""
            shift = opts.get("range_offset")
            if shift is not None and shift >= 0:
                end = min(size - 1, shift + (end - start))
                start = min(shift, end)
            end_shift = int(opts.get("range_end_shift", 0))
            if end_shift:
                end = max(start, min(size - 1, end + end_shift))
            status = 206
            body = data[start:end + 1]
            headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end, size)))
            extra = int(opts.get("range_body_extra", 0))
            if extra > 0:
                more = data[end + 1:end + 1 + extra]
                body += more + b"\0" * (extra - len(more))
            elif extra < 0:
                body = body[:max(0, len(body) + extra)]
        except ValueError:
            pass
    return status, headers, body


def apply_overrides(headers, extra):
    """Headers of a script replace the response's fields of the same name."""
    names = {n.lower() for n, _ in extra}
    return [(n, v) for n, v in headers if n.lower() not in names] + list(extra)


def origin_request(state, listener, conn, req):
    script = state.take_script(listener, req["method"], req["target"])
    if script is None:
        full = resolve_file(state, req["target"])
        if full is None:
            return send_response(conn, req, 404, [("Content-Type", "text/plain")], b"not found\n")
        status, headers, body = file_response(state, req, full, req["target"].split("?", 1)[0], [])
        return send_response(conn, req, status, headers, body)

    extra = [tuple(h) for h in script.get("headers", [])]
    if "retry_after" in script:
        extra.append(("Retry-After", str(script["retry_after"])))
    if script.get("etag"):
        extra.append(("ETag", script["etag"]))
    if script.get("file"):
        full = resolve_file(state, "/" + script["file"].lstrip("/"))
        if full is None:
            return send_response(conn, req, 404, [], b"not found\n", script)
        status, headers, body = file_response(state, req, full, "/" + script["file"].lstrip("/"), extra, script)
        if int(script.get("status", 200)) != 200:
            status = int(script["status"])  # otherwise 200, 206 or 416 as the range says
        headers = apply_overrides(headers, extra)
    else:
        status = int(script.get("status", 200))
        body = bytes.fromhex(script.get("body_hex", ""))
        headers = extra
    if script.get("gzip"):
        body = gzip.compress(body)
        if not any(n.lower() == "content-encoding" for n, _ in headers):
            headers.append(("Content-Encoding", "gzip"))
    return send_response(conn, req, status, headers, body, script)


# ---------------------------------------------------------------- proxy

def proxy_challenges(state, ntlm_token=None):
    out = []
    for scheme in state.proxy_schemes:
        if scheme == "basic":
            out.append(("Proxy-Authenticate", 'Basic realm="fixture-proxy"'))
        elif scheme == "ntlm":
            out.append(("Proxy-Authenticate", "NTLM" + (" " + ntlm_token if ntlm_token else "")))
    return out


def proxy_check(state, req, cstate):
    """Returns (ok, auth description, challenge headers to send when refused)."""
    with state.lock:
        schemes = list(state.proxy_schemes)
        user, password, domain = state.proxy_user, state.proxy_password, state.proxy_domain
    if not schemes:
        return True, "", []
    if cstate.get("ntlm_ok"):
        return True, "ntlm-connection", []
    auth = get_header(req, "Proxy-Authorization")
    if not auth:
        return False, "", proxy_challenges(state)
    scheme, _, token = auth.partition(" ")
    scheme = scheme.lower()
    token = token.strip()
    if scheme == "basic" and "basic" in schemes:
        try:
            got_user, _, got_pw = base64.b64decode(token).decode("utf-8").partition(":")
        except Exception:
            got_user, got_pw = "", None
        ok = got_user == user and got_pw == password
        return final_check(state, ok, "basic user=%s %s" % (got_user, "ok" if ok else "bad"))
    if scheme == "ntlm" and "ntlm" in schemes:
        try:
            msg = base64.b64decode(token)
        except Exception:
            msg = b""
        kind = ntlm_type(msg)
        if kind == 1:
            cstate["ntlm_challenge"] = os.urandom(8)
            token = base64.b64encode(ntlm_challenge_message(cstate["ntlm_challenge"])).decode()
            return False, "ntlm-negotiate", [("Proxy-Authenticate", "NTLM " + token)]
        if kind == 3 and cstate.get("ntlm_challenge"):
            got_user, got_domain, ok = ntlm_check_authenticate(
                msg, cstate.pop("ntlm_challenge"), user, password, domain)
            ok, desc, ch = final_check(state, ok, "ntlm user=%s domain=%s %s" % (
                got_user, got_domain, "ok" if ok else "bad"))
            if ok:
                cstate["ntlm_ok"] = True
            return ok, desc, ch
        return False, "ntlm-unexpected", proxy_challenges(state)
    return False, "unsupported " + scheme, proxy_challenges(state)


def final_check(state, ok, desc):
    with state.lock:
        if state.proxy_reject_next > 0:
            state.proxy_reject_next -= 1
            return False, desc + " rejected", proxy_challenges(state)
    return ok, desc, ([] if ok else proxy_challenges(state))


def local_target(host):
    return host in ("127.0.0.1", "localhost")


def proxy_request(state, conn, req, body, cstate, entry):
    ok, desc, challenge = proxy_check(state, req, cstate)
    entry["auth"] = desc
    state.record(entry)
    if not ok:
        return send_response(conn, req, 407, challenge + [("Content-Type", "text/plain")],
                             b"proxy authentication required\n")
    if req["method"] == "CONNECT":
        host, _, port = req["target"].rpartition(":")
        if not local_target(host):
            return send_response(conn, req, 403, [], b"", {"close": True})
        try:
            upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=30)
        except (OSError, ValueError):
            return send_response(conn, req, 502, [], b"", {"close": True})
        conn.send(b"HTTP/1.1 200 Connection established\r\n\r\n")
        tunnel(conn, upstream)
        return False
    target = req["target"]
    if not target.startswith("http://"):
        return send_response(conn, req, 400, [], b"absolute URI expected\n", {"close": True})
    hostport, _, path = target[7:].partition("/")
    host, _, port = hostport.partition(":")
    if not local_target(host):
        return send_response(conn, req, 403, [], b"", {"close": True})
    try:
        upstream = socket.create_connection(("127.0.0.1", int(port or 80)), timeout=60)
    except (OSError, ValueError):
        return send_response(conn, req, 502, [], b"", {"close": True})
    try:
        skip = ("proxy-authorization", "proxy-connection", "connection")
        lines = [l for l in req["lines"] if l.split(":", 1)[0].strip().lower() not in skip]
        head = "%s /%s %s\r\n" % (req["method"], path, req["version"])
        head += "".join(l + "\r\n" for l in lines) + "Connection: close\r\n\r\n"
        upstream.sendall(head.encode("latin-1") + body)
        up = Conn(upstream)
        rhead = up.read_head()
        if rhead is None:
            raise Dropped()
        rlines = rhead.decode("latin-1").split("\r\n")
        status = int(rlines[0].split(" ")[1])
        rheaders = [l.split(":", 1) for l in rlines[1:] if ":" in l]
        rheaders = [(n, v) for n, v in rheaders]
        length = get_header(rheaders, "Content-Length")
        no_body = req["method"] == "HEAD" or status in (204, 304) or 100 <= status < 200
        close = wants_close(req) or (length is None and not no_body)
        out = [l for l in rlines[1:] if l.split(":", 1)[0].strip().lower() != "connection"]
        if close:
            out.append("Connection: close")
        conn.send((rlines[0] + "\r\n" + "".join(l + "\r\n" for l in out) + "\r\n").encode("latin-1"))
        if no_body:
            return not close
        if length is not None:
            remaining = int(length)
            if up.buf:
                piece = up.buf[:remaining]
                conn.send(piece)
                remaining -= len(piece)
            while remaining > 0:
                data = upstream.recv(min(65536, remaining))
                if not data:
                    raise Dropped()
                conn.send(data)
                remaining -= len(data)
            return not close
        if up.buf:
            conn.send(up.buf)
        while True:
            data = upstream.recv(65536)
            if not data:
                return False
            conn.send(data)
    finally:
        upstream.close()


def tunnel(conn, upstream):
    a, b = conn.sock, upstream
    if conn.buf:
        b.sendall(conn.buf)
        conn.buf = b""
    try:
        while not STOP.is_set():
            readable, _, _ = select.select([a, b], [], [], 0.5)
            for s in readable:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)
    except OSError:
        pass
    finally:
        upstream.close()


# ---------------------------------------------------------------- listeners

def serve_connection(state, name, sock, tls):
    cid = state.conn_id()
    try:
        if tls is not None:
            sock.settimeout(10)
            sock = tls.wrap_socket(sock, server_side=True)
        sock.settimeout(120)
        conn = Conn(sock)
        cstate = {}
        while not STOP.is_set():
            head = conn.read_head()
            if head is None:
                return
            req = parse_head(head)
            body = b"" if req["method"] == "CONNECT" else read_body(conn, req)
            entry = {"listener": name, "conn": cid, "method": req["method"],
                     "target": req["target"], "version": req["version"],
                     "lines": req["lines"], "body": body, "auth": ""}
            if name == "proxy":
                keep = proxy_request(state, conn, req, body, cstate, entry)
            else:
                state.record(entry)
                keep = origin_request(state, name, conn, req)
            if not keep:
                return
    except (Dropped, OSError, ssl.SSLError, ValueError):
        pass
    except Exception:
        traceback.print_exc(file=sys.stderr)
    finally:
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        sock.close()


def start_listener(state, name, tls):
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(128)
    state.ports[name] = srv.getsockname()[1]

    def loop():
        while not STOP.is_set():
            try:
                sock, _ = srv.accept()
            except OSError:
                return
            threading.Thread(target=serve_connection, args=(state, name, sock, tls),
                             daemon=True).start()
    threading.Thread(target=loop, daemon=True).start()


# ---------------------------------------------------------------- control

def emit(line):
    sys.stdout.write(line + "\n")


def command(state, cmd):
    op = cmd.get("cmd")
    if op == "ping":
        return
    if op == "script":
        with state.lock:
            state.scripts.append(dict(cmd["reply"]))
    elif op == "clear_scripts":
        with state.lock:
            state.scripts.clear()
    elif op == "set_etag":
        with state.lock:
            if cmd.get("etag"):
                state.etags[cmd["path"]] = cmd["etag"]
            else:
                state.etags.pop(cmd["path"], None)
    elif op == "proxy_auth":
        with state.lock:
            state.proxy_schemes = [s.lower() for s in cmd.get("schemes", [])]
            state.proxy_user = cmd.get("user", "")
            state.proxy_password = cmd.get("password", "")
            state.proxy_domain = cmd.get("domain", "")
    elif op == "proxy_reject_next":
        with state.lock:
            state.proxy_reject_next = int(cmd.get("count", 0))
    elif op == "log":
        with state.lock:
            entries = list(state.log)
        for e in entries:
            emit("REQ %d %s %d %s %s %s %s" % (e["index"], e["listener"], e["conn"],
                                              esc(e["method"]), esc(e["target"]),
                                              esc(e["version"]), esc(e["auth"]) or "-"))
            for line in e["lines"]:
                emit("H " + esc(line))
            emit("B " + (esc(e["body"]) or "-"))
            emit("E")
    elif op == "clear_log":
        with state.lock:
            state.log.clear()
    elif op == "release":
        with RELEASED:
            if cmd.get("all"):
                RELEASE["all"] = True
            else:
                RELEASE["count"] += int(cmd.get("count", 1))
            RELEASED.notify_all()
            emit("PENDING %d" % RELEASE["count"])
    else:
        raise ValueError("unknown command %r" % op)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--root", required=True, help="folder of the files served")
    ap.add_argument("--cert", help="TLS certificate chain (PEM); enables the https listener")
    ap.add_argument("--key", help="TLS private key (PEM)")
    ap.add_argument("--no-proxy", action="store_true", help="do not start the proxy listener")
    args = ap.parse_args()

    state = State(args.root)
    start_listener(state, "http", None)
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        start_listener(state, "https", ctx)
    if not args.no_proxy:
        start_listener(state, "proxy", None)
    for name, port in state.ports.items():
        emit("LISTEN %s %d" % (name, port))
    emit("READY")
    sys.stdout.flush()

    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            cmd = json.loads(line)
            if cmd.get("cmd") == "stop":
                emit("OK")
                sys.stdout.flush()
                break
            command(state, cmd)
            emit("OK")
        except Exception as e:  # a bad command must not stop the server
            emit("ERR " + esc(str(e)))
        sys.stdout.flush()
    STOP.set()
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
