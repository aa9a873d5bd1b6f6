#!/usr/bin/env python3
"""Opens COUNT keep-alive connections to 127.0.0.1:PORT, sends one GET on each and reads its
reply, so every connection is past its first request, then holds them all open.

Writes "held N" to --ready-file once all replies are in, then keeps the connections until
SIGTERM/SIGINT or --hold-seconds pass, and closes them. Everything is bounded in time."""

import argparse
import os
import selectors
import signal
import socket
import sys
import time


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--count", type=int, default=10000)
    p.add_argument("--path", default="/api/v1/Info")
    p.add_argument("--cookie", default="")
    p.add_argument("--batch", type=int, default=500)
    p.add_argument("--ready-file", required=True)
    p.add_argument("--hold-seconds", type=float, default=60.0)
    p.add_argument("--setup-seconds", type=float, default=60.0)
    return p.parse_args()


def request_bytes(args):
    lines = [f"GET {args.path} HTTP/1.1", "Host: 127.0.0.1"]
    if args.cookie:
        lines.append(f"Cookie: {args.cookie}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def reply_complete(data):
    """True once the head and the Content-Length body (0 when absent) have arrived."""
    head_end = data.find(b"\r\n\r\n")
    if head_end < 0:
        return False
    length = 0
    for line in data[:head_end].split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    return len(data) >= head_end + 4 + length


def open_batch(n, args, request, deadline):
    """Connects n sockets, sends the request on each and waits for every reply."""
    sel = selectors.DefaultSelector()
    socks = []
    pending = {}
    for _ in range(n):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        err = s.connect_ex(("127.0.0.1", args.port))
        if err not in (0, 115):  # 115: EINPROGRESS
            raise OSError(err, os.strerror(err))
        socks.append(s)
        pending[s] = [request, b""]
        sel.register(s, selectors.EVENT_WRITE)
    while pending:
        if time.monotonic() > deadline:
            raise TimeoutError(f"{len(pending)} replies still missing")
        for key, mask in sel.select(timeout=1.0):
            s = key.fileobj
            state = pending[s]
            if mask & selectors.EVENT_WRITE:
                sent = s.send(state[0])
                state[0] = state[0][sent:]
                if not state[0]:
                    sel.modify(s, selectors.EVENT_READ)
            elif mask & selectors.EVENT_READ:
                chunk = s.recv(65536)
                if not chunk:
                    raise ConnectionError("server closed a connection before replying")
                state[1] += chunk
                if reply_complete(state[1]):
                    status = state[1].split(b" ", 2)[1]
                    if status != b"200":
                        raise ConnectionError(f"unexpected status {status.decode()}")
                    sel.unregister(s)
                    del pending[s]
    sel.close()
    return socks


def main():
    args = parse_args()
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    request = request_bytes(args)
    deadline = time.monotonic() + args.setup_seconds
    held = []
    try:
        while len(held) < args.count and not stop:
            held += open_batch(min(args.batch, args.count - len(held)), args, request, deadline)
    except (OSError, TimeoutError, ConnectionError, ValueError) as e:
        print(f"hold_connections: {e} after {len(held)} connections", file=sys.stderr)
        for s in held:
            s.close()
        return 1
    with open(args.ready_file + ".tmp", "w") as f:
        f.write(f"held {len(held)}\n")
    os.replace(args.ready_file + ".tmp", args.ready_file)
    end = time.monotonic() + args.hold_seconds
    while not stop and time.monotonic() < end:
        time.sleep(0.05)
    for s in held:
        s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
