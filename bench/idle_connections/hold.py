"""Opens idle keep-alive connections to a loopback server and reports its resident growth.

    hold.py PORT PATH COUNT PID...

Each connection first fetches PATH once, so it waits as a kept-alive connection that has
served a request, as a browser's do. The resident set of the given processes (their whole
process trees) is read before and after, the connections all still open.
"""

import os
import socket
import sys


def tree(pid):
    """The process and its children, recursively."""
    found = [pid]
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            for child in f.read().split():
                found += tree(int(child))
    except OSError:
        pass
    return found


def resident_kib(pids):
    total = 0
    for root in pids:
        for pid in tree(root):
            try:
                with open(f"/proc/{pid}/smaps_rollup") as f:
                    for line in f:
                        if line.startswith("Rss:"):
                            total += int(line.split()[1])
            except OSError:
                pass
    return total


def fetch(sock, port, path):
    sock.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    data = b""
    while b"\r\n\r\n" not in data:
        part = sock.recv(65536)
        if not part:
            raise RuntimeError("connection closed before the reply")
        data += part
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        part = sock.recv(65536)
        if not part:
            raise RuntimeError("connection closed inside the body")
        body += part
    if not head.startswith(b"HTTP/1.1 200"):
        raise RuntimeError(head.split(b"\r\n")[0].decode())


def main():
    port, path, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    pids = [int(p) for p in sys.argv[4:]]
    # A few connections come and go first, so that what a first connection sets up once
    # is not counted.
    for _ in range(20):
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            fetch(s, port, path)
    before = resident_kib(pids)
    held = []
    try:
        for _ in range(count):
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            held.append(s)
            fetch(s, port, path)
        after = resident_kib(pids)
    finally:
        for s in held:
            s.close()
    print(f"{before} {after}")


if __name__ == "__main__":
    main()
