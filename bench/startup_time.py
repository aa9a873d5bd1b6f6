#!/usr/bin/env python3
"""Measures the time from exec of the server to its first 200 on a gated GET.

Runs the given command RUNS times (each on a fresh free loopback port passed as LISTEN_PORT;
the rest of the environment, CONFIG_PATH and JWT_SECRET included, is inherited), polls
GET PATH with COOKIE until it answers 200, then stops the server with SIGINT.
Prints "BENCH startup_ms=<median> min_ms=<min> max_ms=<max> runs=<n>"."""

import argparse
import os
import signal
import socket
import statistics
import subprocess
import sys
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def try_get(port, request):
    """Returns the status code, or None while the server does not accept yet."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1.0) as s:
            s.sendall(request)
            data = b""
            while b"\r\n" not in data:
                chunk = s.recv(4096)
                if not chunk:
                    return None
                data += chunk
            return int(data.split(b" ", 2)[1])
    except (ConnectionRefusedError, ConnectionResetError, socket.timeout):
        return None


def one_run(cmd, path, cookie, limit_s):
    port = free_port()
    env = dict(os.environ, LISTEN_PORT=str(port))
    request = (f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: {cookie}\r\n"
               "Connection: close\r\n\r\n").encode()
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while time.perf_counter() - start < limit_s:
            status = try_get(port, request)
            if status == 200:
                return (time.perf_counter() - start) * 1000.0
            if status is not None:
                raise RuntimeError(f"gated GET answered {status}")
            if proc.poll() is not None:
                raise RuntimeError(f"server exited with {proc.returncode} before answering")
            time.sleep(0.0005)
        raise RuntimeError(f"no 200 within {limit_s} s")
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGINT)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--path", default="/api/v1/Info")
    p.add_argument("--cookie", required=True)
    p.add_argument("--limit-seconds", type=float, default=10.0)
    p.add_argument("cmd", nargs="+")
    args = p.parse_args()
    try:
        times = [one_run(args.cmd, args.path, args.cookie, args.limit_seconds)
                 for _ in range(max(1, min(args.runs, 50)))]
    except RuntimeError as e:
        print(f"startup_time: {e}", file=sys.stderr)
        return 1
    print(f"BENCH startup_ms={statistics.median(times):.1f} min_ms={min(times):.1f} "
          f"max_ms={max(times):.1f} runs={len(times)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
