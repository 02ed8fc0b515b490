#!/usr/bin/env python3
"""A relay on the loopback that counts what passes through it.

usage: counting_relay.py PORT UPSTREAM_PORT OUT

Every connection to 127.0.0.1:PORT is relayed to 127.0.0.1:UPSTREAM_PORT. OUT
holds, as one JSON object rewritten after each change, the bytes passed from
the upstream server to the clients ("bytes"), the request heads the clients
sent ("requests") and the connections they opened ("connections"). Bytes the
relay passed that a killed client never read count too.
"""
import json
import os
import socket
import sys
import threading

port, upstream_port, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
counts, lock = {"bytes": 0, "requests": 0, "connections": 0}, threading.Lock()


def save():
    with open(out + ".part", "w") as f:
        json.dump(counts, f)
    os.replace(out + ".part", out)


def pipe(src, dst, from_upstream):
    tail = b""
    try:
        while True:
            data = src.recv(1 << 20)
            if not data:
                break
            dst.sendall(data)
            with lock:
                if from_upstream:
                    counts["bytes"] += len(data)
                else:
                    seen = tail + data
                    counts["requests"] += seen.count(b"\r\n\r\n") - tail.count(b"\r\n\r\n")
                    tail = seen[-3:]
                save()
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(client):
    upstream = socket.create_connection(("127.0.0.1", upstream_port))
    with lock:
        counts["connections"] += 1
        save()
    threading.Thread(target=pipe, args=(client, upstream, False), daemon=True).start()
    threading.Thread(target=pipe, args=(upstream, client, True), daemon=True).start()


listener = socket.create_server(("127.0.0.1", port))
save()
while True:
    client, _ = listener.accept()
    serve(client)
