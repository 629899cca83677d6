#!/usr/bin/env python3
"""Idle and half-sent clients beside real ones: the load of bench/idle_clients.

    idle_load.py PORT TICKETS [--idle N] [--half N] [--clients N] [--seconds S]
                 [--header 'Name: value' ...]

Keeps N connections that sent half a request ("GET / HTTP/1.1\\r\\nHost: x\\r\\n"
and nothing more) and N keep-alive connections that were answered once and
then stay idle, each reopened (and its request sent again) as soon as the
server closes it; meanwhile CLIENTS clients send GET /api/ticket/N for
random N, one request after another on keep-alive connections (a new
connection when the server closes one). Prints one JSON line: the requests,
failures (no answer within 10 s, a broken connection, a status other than
200), the median, 99th percentile and largest latency in ms (reconnects
included), and how many idle and half-sent connections were open at the
end.
"""

import argparse
import asyncio
import json
import random
import time

HALF = b"GET / HTTP/1.1\r\nHost: x\r\n"


async def read_answer(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1])
    length = 0
    chunked = False
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        name = name.strip().lower()
        if name == b"content-length":
            length = int(value.strip())
        elif name == b"transfer-encoding" and value.strip().lower() == b"chunked":
            chunked = True
    if chunked:
        while True:
            size = int((await reader.readuntil(b"\r\n")).strip(), 16)
            await reader.readexactly(size + 2)
            if size == 0:
                break
    else:
        await reader.readexactly(length)
    closing = b"connection: close" in head.lower()
    return status, closing


class Idle:
    def __init__(self, port, headers):
        self.port = port
        self.headers = headers
        self.open = {"half": 0, "idle": 0}

    async def keep(self, kind, stop):
        while not stop.is_set():
            try:
                reader, writer = await asyncio.open_connection("127.0.0.1", self.port)
            except OSError:
                await asyncio.sleep(0.05)
                continue
            try:
                if kind == "half":
                    writer.write(HALF)
                else:
                    writer.write(request("/api/ticket/0001", self.headers))
                    await asyncio.wait_for(read_answer(reader), 10)
                self.open[kind] += 1
                try:
                    # Until the server closes it.
                    while not stop.is_set():
                        try:
                            data = await asyncio.wait_for(reader.read(65536), 1)
                        except asyncio.TimeoutError:
                            continue
                        if not data:
                            break
                finally:
                    self.open[kind] -= 1
            except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError, ValueError):
                pass
            finally:
                writer.close()


def request(path, headers):
    lines = [f"GET {path} HTTP/1.1", "Host: 127.0.0.1"] + headers
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


async def client(port, tickets, headers, stop, latencies, failures):
    reader = writer = None
    while not stop.is_set():
        path = "/api/ticket/%04d" % random.randint(1, tickets)
        start = time.perf_counter()
        try:
            if writer is None:
                reader, writer = await asyncio.wait_for(
                    asyncio.open_connection("127.0.0.1", port), 10)
            writer.write(request(path, headers))
            status, closing = await asyncio.wait_for(read_answer(reader), 10)
            latencies.append((time.perf_counter() - start) * 1000)
            if status != 200:
                failures.append(status)
            if closing:
                writer.close()
                writer = None
        except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError, ValueError) as e:
            failures.append(type(e).__name__)
            latencies.append((time.perf_counter() - start) * 1000)
            if writer is not None:
                writer.close()
            writer = None


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("tickets", type=int)
    parser.add_argument("--idle", type=int, default=500)
    parser.add_argument("--half", type=int, default=500)
    parser.add_argument("--clients", type=int, default=15)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--header", action="append", default=[])
    args = parser.parse_args()
    stop = asyncio.Event()
    idle = Idle(args.port, args.header)
    keepers = [asyncio.create_task(idle.keep("half", stop)) for _ in range(args.half)]
    keepers += [asyncio.create_task(idle.keep("idle", stop)) for _ in range(args.idle)]
    # Let the idle connections open before the clients start.
    for _ in range(100):
        if idle.open["half"] >= args.half and idle.open["idle"] >= args.idle:
            break
        await asyncio.sleep(0.1)
    opened = dict(idle.open)
    latencies, failures = [], []
    clients = [asyncio.create_task(client(args.port, args.tickets, args.header, stop, latencies,
                                          failures)) for _ in range(args.clients)]
    await asyncio.sleep(args.seconds)
    at_end = dict(idle.open)
    stop.set()
    await asyncio.gather(*clients, return_exceptions=True)
    for task in keepers:
        task.cancel()
    await asyncio.gather(*keepers, return_exceptions=True)
    latencies.sort()

    def pick(q):
        return round(latencies[min(len(latencies) - 1, int(q * len(latencies)))], 2) \
            if latencies else None

    print(json.dumps({"requests": len(latencies), "failed": len(failures),
                      "failures": sorted(set(map(str, failures)))[:5],
                      "median_ms": pick(0.5), "p99_ms": pick(0.99),
                      "max_ms": round(latencies[-1], 2) if latencies else None,
                      "half_open_at_start": opened["half"], "idle_open_at_start": opened["idle"],
                      "half_open_at_end": at_end["half"], "idle_open_at_end": at_end["idle"]}))


if __name__ == "__main__":
    asyncio.run(main())
