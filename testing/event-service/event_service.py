#!/usr/bin/env python3
"""Local event service for the tests: the fixture server (fixture_server.py,
imported from its folder) whose origin also takes telemetry events.

Every request is logged as the fixture server logs it. A POST to
/hsmessaging/rest (any query) is answered with an acknowledgement naming the
posted event's eventGuid, or as the next queued answer says. Commands beyond
the fixture server's, one JSON object per line:

  {"cmd": "answer", "kind": K, "delay_ms": N}   queues the answer to the next
      event POST; K is "ack" (the right acknowledgement), "upper" (the GUID in
      upper case), "other" (another GUID), "no_ack" (a 200 reply without an
      acknowledgement), "drop" (the connection closed without a reply) or
      "silent" (no reply until the client goes away or the server stops)
      or "oversized" (the right acknowledgement followed by 4 MiB of
      blanks, far more than any acknowledgement holds); delay_ms waits
      before answering.
  {"cmd": "clear_answers"}
"""

import os
import select
import sys
import threading
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixture-server"))
import fixture_server as fs  # noqa: E402

EVENT_PATH = "/hsmessaging/rest"
KINDS = ("ack", "upper", "other", "no_ack", "drop", "silent", "oversized")
OVERSIZED_PADDING = 4 * 1024 * 1024
ANSWERS = []
ANSWERS_LOCK = threading.Lock()

_read_body = fs.read_body
_origin_request = fs.origin_request
_command = fs.command


def read_body(conn, req):
    body = _read_body(conn, req)
    req["body"] = body
    return body


def posted_guid(body):
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        return ""
    node = root.find("./HostedServicesEvent/eventGuid")
    return (node.text or "") if node is not None else ""


def ack_body(guid):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<EventListAck><EventAck eventGuid="%s" status="OK"/></EventListAck>\n' % guid).encode("utf-8")


def wait_for_close(conn):
    """Holds the connection without a word until the peer closes it."""
    while not fs.STOP.is_set():
        readable, _, _ = select.select([conn.sock], [], [], 0.2)
        if readable:
            try:
                if not conn.sock.recv(65536):
                    break
            except OSError:
                break
    raise fs.Dropped()


def origin_request(state, listener, conn, req):
    if req["method"] != "POST" or req["target"].split("?", 1)[0] != EVENT_PATH:
        return _origin_request(state, listener, conn, req)
    with ANSWERS_LOCK:
        answer = ANSWERS.pop(0) if ANSWERS else {"kind": "ack"}
    fs.sleep_ms(int(answer.get("delay_ms", 0)))
    kind = answer["kind"]
    if kind == "drop":
        raise fs.Dropped()
    if kind == "silent":
        wait_for_close(conn)
    guid = posted_guid(req.get("body", b""))
    if kind == "upper":
        guid = guid.upper()
    elif kind == "other":
        guid = "00000000-0000-4000-8000-000000000000"
    body = b"<ok/>\n" if kind == "no_ack" else ack_body(guid)
    if kind == "oversized":
        body += b" " * OVERSIZED_PADDING
    return fs.send_response(conn, req, 200, [("Content-Type", "text/xml; charset=utf-8")], body)


def command(state, cmd):
    op = cmd.get("cmd")
    if op == "answer":
        kind = cmd.get("kind", "ack")
        if kind not in KINDS:
            raise ValueError("unknown answer %r" % kind)
        with ANSWERS_LOCK:
            ANSWERS.append({"kind": kind, "delay_ms": int(cmd.get("delay_ms", 0))})
    elif op == "clear_answers":
        with ANSWERS_LOCK:
            ANSWERS.clear()
    else:
        _command(state, cmd)


fs.read_body = read_body
fs.origin_request = origin_request
fs.command = command

if __name__ == "__main__":
    fs.main()
