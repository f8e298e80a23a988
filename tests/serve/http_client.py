#!/usr/bin/env python3
"""Raw HTTP/1.1 clients for what curl will not send: hostile requests, held
and aborted connections. Each command prints one line for the shell test.

  http_client.py PORT raw [--source ADDR]   send stdin's bytes; print "STATUS closed|open"
  http_client.py PORT hold SECONDS           send stdin's bytes, send nothing more; print
                                             "STATUS closed-after N" (STATUS - for none)
  http_client.py PORT idle SECONDS           one GET /healthz kept alive; print
                                             "closed-after N" once the server closes it
  http_client.py PORT limit COUNT ADDR OTHER hold COUNT connections from ADDR, then print
                                             the statuses one more connection from ADDR
                                             and one from OTHER get meanwhile
  http_client.py PORT abort COUNT PATH       COUNT downloads of PATH, each dropped after
                                             its first bytes; half with a reset
  http_client.py PORT fetch PATH OUT RATE    download PATH into OUT reading RATE bytes a
                                             second at most (a slow client); print
                                             "STATUS complete|incomplete"
  http_client.py PORT slow COUNT PATH SECONDS
                                             COUNT downloads of PATH ("{n}" in it: the
                                             download's number) that read nothing, held
                                             SECONDS
  http_client.py PORT trickle COUNT SECONDS  COUNT connections that send a byte a second;
                                             print "closed N after S" once the server has
                                             closed N of them, the last after S seconds,
                                             or when SECONDS are up
  http_client.py PORT refused COUNT          COUNT connections at once, held; print
                                             "answered N unanswered M" for the statuses
                                             they got (N) and the closes with none (M)
"""
import socket
import struct
import sys
import time


def connect(port, source=None):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if source:
        sock.bind((source, 0))
    sock.connect(("127.0.0.1", port))
    return sock


def read_response(sock, timeout):
    """The bytes the server sends until it closes, or until `timeout` of
    silence; and whether it closed."""
    sock.settimeout(timeout)
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return data, True
            data += chunk
    except socket.timeout:
        return data, False
    except ConnectionResetError:
        return data, True


def status_of(data):
    if not data.startswith(b"HTTP/1."):
        return "-"
    return data.split(b" ", 2)[1].decode()


def get(path):
    return f"GET {path} HTTP/1.1\r\nHost: test\r\n\r\n".encode()


def main():
    port = int(sys.argv[1])
    command = sys.argv[2]
    if command == "raw":
        source = sys.argv[4] if len(sys.argv) > 4 and sys.argv[3] == "--source" else None
        sock = connect(port, source)
        try:
            sock.sendall(sys.stdin.buffer.read())
        except (BrokenPipeError, ConnectionResetError):
            pass
        data, closed = read_response(sock, 1.5)
        print(status_of(data), "closed" if closed else "open")
    elif command == "hold":
        limit = float(sys.argv[3])
        sock = connect(port)
        sock.sendall(sys.stdin.buffer.read())
        start = time.monotonic()
        data, closed = read_response(sock, limit)
        print(status_of(data), f"closed-after {time.monotonic() - start:.1f}" if closed else "open")
    elif command == "idle":
        limit = float(sys.argv[3])
        sock = connect(port)
        sock.sendall(get("/healthz"))
        sock.settimeout(limit)
        data = sock.recv(65536)
        start = time.monotonic()
        rest, closed = read_response(sock, limit)
        elapsed = time.monotonic() - start
        print(status_of(data), f"closed-after {elapsed:.1f}" if closed and not rest else "open")
    elif command == "limit":
        count, source, other = int(sys.argv[3]), sys.argv[4], sys.argv[5]
        held = [connect(port, source) for _ in range(count)]
        time.sleep(0.3)
        statuses = []
        for address in (source, other):
            extra = connect(port, address)
            extra.sendall(get("/healthz"))
            data, _ = read_response(extra, 1.0)
            statuses.append(status_of(data))
            extra.close()
        print(*statuses)
        for sock in held:
            sock.close()
    elif command == "abort":
        count, path = int(sys.argv[3]), sys.argv[4]
        for i in range(count):
            sock = connect(port)
            sock.sendall(get(path))
            sock.recv(16384)
            if i % 2:
                # Closing with SO_LINGER 0 resets the connection.
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            sock.close()
        print("aborted", count)
    elif command == "fetch":
        path, out, rate = sys.argv[3], sys.argv[4], int(sys.argv[5])
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        sock.connect(("127.0.0.1", port))
        sock.sendall(get(path))
        data = b""
        while b"\r\n\r\n" not in data:
            data += sock.recv(4096)
        head, body = data.split(b"\r\n\r\n", 1)
        length = next(int(line.split(b":")[1]) for line in head.split(b"\r\n")
                      if line.lower().startswith(b"content-length:"))
        # A twentieth of the rate every twentieth of a second, through a
        # small receive buffer: the server meets a slow reader.
        chunk = max(1, rate // 20)
        tick = time.monotonic()
        with open(out, "wb") as file:
            file.write(body)
            file.flush()
            received = len(body)
            ended = False
            while received < length and not ended:
                tick += 0.05
                time.sleep(max(0.0, tick - time.monotonic()))
                budget = min(chunk, length - received)
                while budget > 0:
                    try:
                        piece = sock.recv(budget)
                    except ConnectionResetError:
                        piece = b""
                    if not piece:
                        ended = True
                        break
                    file.write(piece)
                    received += len(piece)
                    budget -= len(piece)
        print(status_of(data), "complete" if received == length else "incomplete")
    elif command == "slow":
        count, path, seconds = int(sys.argv[3]), sys.argv[4], float(sys.argv[5])
        held = []
        for _ in range(count):
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.connect(("127.0.0.1", port))
            sock.sendall(get(path.replace("{n}", str(len(held)))))
            held.append(sock)
        print("holding", count, flush=True)
        time.sleep(seconds)
        for sock in held:
            sock.close()
    elif command == "trickle":
        count, seconds = int(sys.argv[3]), float(sys.argv[4])
        open_socks = [connect(port) for _ in range(count)]
        start = time.monotonic()
        closed_after = []
        for sock in open_socks:
            sock.setblocking(False)
        # The server's end of sending (an answer, then EOF) is no close:
        # only a byte it refuses (a reset) shows the connection is gone.
        while open_socks and time.monotonic() - start < seconds:
            time.sleep(1)
            for sock in list(open_socks):
                try:
                    try:
                        while sock.recv(65536):
                            pass
                    except BlockingIOError:
                        pass
                    sock.send(b"x")
                except OSError:
                    closed_after.append(time.monotonic() - start)
                    open_socks.remove(sock)
                    sock.close()
        last = max(closed_after, default=0)
        print("closed", len(closed_after), f"after {last:.0f}")
    elif command == "refused":
        count = int(sys.argv[3])
        held = [connect(port) for _ in range(count)]
        time.sleep(1)
        answered = unanswered = 0
        for sock in held:
            sock.setblocking(False)
            try:
                if sock.recv(65536):
                    answered += 1
                else:
                    unanswered += 1
            except BlockingIOError:
                pass
            except ConnectionResetError:
                unanswered += 1
        print("answered", answered, "unanswered", unanswered)
        for sock in held:
            sock.close()
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    main()
