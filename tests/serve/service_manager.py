#!/usr/bin/env python3
"""Plays systemd's part for affiliate-serve: holds the listening socket and
hands it to each server it starts on descriptor 3 (LISTEN_FDS, LISTEN_PID),
reads the server's notifications from a datagram socket of its own
(NOTIFY_SOCKET), runs the unit's ExecReload= lines as systemd would, and
restarts the server under load, counting every request. Prints one line
per step for the shell test.

  service_manager.py UNIT CONFIG PATH SHA256 [--wrap WRAPPER...] -- SERVER [ARGS...]

UNIT is the service unit whose ExecReload= lines reload (its program and
configuration replaced by SERVER and CONFIG); PATH a download and SHA256
its digest. With --wrap, each server starts as WRAPPER SERVER ARGS (a
sandbox that ends in exec, so that the pid is the server's), and each
ExecReload= line runs in it too.

Steps: start, wait for READY=1; reload through ExecReload=; write a
configuration that --check refuses and reload again (the reload fails, no
signal is sent); SIGHUP with a product missing (the server's reload
fails); put the configuration back; then, with clients downloading PATH over new
connections all along, restart twice (SIGTERM, wait for the exit, start a
new server on the same socket); stop.
"""
import hashlib
import os
import shlex
import signal
import socket
import subprocess
import sys
import threading
import time

LOAD_CLIENTS = 6


def exec_reload_lines(unit):
    with open(unit) as file:
        return [line.split("=", 1)[1].strip() for line in file if line.startswith("ExecReload=")]


class Manager:
    def __init__(self, command, wrapper, log):
        self.command = command
        self.wrapper = wrapper
        self.log = log
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4096)
        self.port = self.listener.getsockname()[1]
        # An abstract socket: nothing on disk for a sandboxed server to reach.
        self.notify_name = f"\0affiliate-serve-test-{os.getpid()}-{time.monotonic_ns()}"
        self.notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.notify.bind(self.notify_name)
        self.process = None

    def start(self):
        listener = self.listener.fileno()
        argv = self.wrapper + self.command
        log = open(self.log, "ab")
        pid = os.fork()
        if pid == 0:
            try:
                # Out of the way first: either may be descriptor 3 already.
                held, logged = os.dup(listener), os.dup(log.fileno())
                os.dup2(logged, 2)
                os.dup2(held, 3)
                os.set_inheritable(3, True)
                os.closerange(4, 1024)
                env = dict(os.environ, LISTEN_FDS="1", LISTEN_PID=str(os.getpid()),
                           LISTEN_FDNAMES="http", NOTIFY_SOCKET="@" + self.notify_name[1:])
                os.execvpe(argv[0], argv, env)
            finally:
                os._exit(127)
        log.close()
        self.process = pid
        return pid

    def messages(self, until, timeout):
        """Datagrams until one holds `until`, each a dict of its lines."""
        deadline = time.monotonic() + timeout
        got = []
        while time.monotonic() < deadline:
            self.notify.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                data = self.notify.recv(4096).decode()
            except socket.timeout:
                break
            fields = dict(line.split("=", 1) for line in data.split("\n") if "=" in line)
            got.append(fields)
            if until in data:
                return got
        return got

    def stop(self):
        os.kill(self.process, signal.SIGTERM)
        _, status = os.waitpid(self.process, 0)
        return os.waitstatus_to_exitcode(status)


def say(*words):
    print(*words, flush=True)


class Load:
    """Clients that download over new connections until stopped."""

    def __init__(self, port, path, digest):
        self.port, self.path, self.digest = port, path, digest
        self.sent = self.complete = 0
        self.failures = []
        self.lock = threading.Lock()
        self.running = True
        self.threads = [threading.Thread(target=self.client) for _ in range(LOAD_CLIENTS)]
        for thread in self.threads:
            thread.start()

    def fetch(self):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=60)
        try:
            sock.sendall(f"GET {self.path} HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n".encode())
            data = b""
            while True:
                chunk = sock.recv(1 << 20)
                if not chunk:
                    break
                data += chunk
        finally:
            sock.close()
        head, _, body = data.partition(b"\r\n\r\n")
        if not head.startswith(b"HTTP/1.1 200 "):
            return f"status {head[:12]!r}"
        if hashlib.sha256(body).hexdigest() != self.digest:
            return f"{len(body)} bytes, not the download"
        return None

    def client(self):
        while self.running:
            with self.lock:
                self.sent += 1
            try:
                failure = self.fetch()
            except OSError as error:
                failure = str(error)
            with self.lock:
                if failure:
                    self.failures.append(failure)
                else:
                    self.complete += 1

    def finish(self):
        self.running = False
        for thread in self.threads:
            thread.join()


def main():
    unit, config, path, digest = sys.argv[1:5]
    rest = sys.argv[5:]
    split = rest.index("--")
    wrapper = rest[:split]
    if wrapper and wrapper[0] == "--wrap":
        wrapper = wrapper[1:]
    command = rest[split + 1:]
    manager = Manager(command, wrapper, os.environ.get("SERVER_LOG", "server.log"))
    say("port", manager.port)

    manager.start()
    ready = manager.messages("READY=1", 60)
    say("started", "READY=1" if ready and ready[-1].get("READY") == "1" else "no READY=1",
        "STATUS=" + (ready[-1].get("STATUS", "") if ready else ""))

    def reload(label):
        status = 0
        for line in exec_reload_lines(unit):
            words = [command[0] if word.endswith("/affiliate-serve") else
                     config if word.endswith(".conf") else
                     str(manager.process) if word == "$MAINPID" else word
                     for word in shlex.split(line)]
            # In the unit's sandbox too, as systemd runs it.
            status = subprocess.run(wrapper + words, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL).returncode
            if status != 0:
                break
        got = manager.messages("READY=1", 30 if status == 0 else 1)
        seen = " ".join(key + "=" + value for message in got for key, value in message.items()
                        if key in ("RELOADING", "READY", "STATUS"))
        say(label, "exit", status, seen or "no message")

    reload("reload")
    with open(config) as file:
        good = file.read()
    with open(config, "a") as file:
        file.write("colour = red\n")
    reload("reload-refused")
    # A signal without the check, to a product that is not there: the
    # server's own reload fails, and STATUS says so.
    with open(config, "w") as file:
        file.write(good + "[product gone]\npath = /nonexistent/setup.exe\n")
    os.kill(manager.process, signal.SIGHUP)
    got = manager.messages("READY=1", 30)
    say("reload-signal", " ".join(k + "=" + v for m in got for k, v in m.items()
                                  if k in ("RELOADING", "READY", "STATUS")) or "no message")
    with open(config, "w") as file:
        file.write(good)

    load = Load(manager.port, path, digest)
    time.sleep(1)
    for restart in (1, 2):
        started = time.monotonic()
        status = manager.stop()
        stopping = manager.messages("STOPPING=1", 0.5)
        # A new program that takes a moment to start: the clients' new
        # connections wait in the socket's backlog meanwhile.
        time.sleep(1)
        manager.start()
        ready = manager.messages("READY=1", 60)
        say("restart", restart, "exit", status,
            "STOPPING=1" if any(m.get("STOPPING") == "1" for m in stopping) else "no STOPPING=1",
            "READY=1" if ready and ready[-1].get("READY") == "1" else "no READY=1",
            f"after {time.monotonic() - started:.1f}s")
        time.sleep(1.5)
    load.finish()
    say("load", "sent", load.sent, "complete", load.complete, "failed", len(load.failures),
        *sorted(set(load.failures))[:3])
    say("stopped", "exit", manager.stop())


if __name__ == "__main__":
    main()
