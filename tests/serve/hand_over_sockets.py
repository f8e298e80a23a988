#!/usr/bin/env python3
"""Starts a program as a service manager would under socket activation: opens
listening sockets on free loopback ports, prints "ports P1 P2 ..." and
executes the program with them on descriptors 3 on, LISTEN_FDS and
LISTEN_FDNAMES set, and LISTEN_PID naming it (self) or another process
(other: this one's parent, as when the variables were meant for someone
else). The program keeps this process's pid.

  hand_over_sockets.py self|other NAMES -- PROGRAM [ARGS...]   (NAMES: http:metrics)
"""
import os
import socket
import sys


def main():
    whose, names = sys.argv[1], sys.argv[2]
    program = sys.argv[sys.argv.index("--") + 1:]
    count = len(names.split(":"))
    sockets = []
    for _ in range(count):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(64)
        sockets.append(listener)
    print("ports", *(s.getsockname()[1] for s in sockets), flush=True)
    # Out of the way first: any of them may sit on a descriptor it goes to.
    held = [os.dup(s.fileno()) for s in sockets]
    for number, descriptor in enumerate(held):
        os.dup2(descriptor, 3 + number)
        os.set_inheritable(3 + number, True)
    os.closerange(3 + count, 1024)
    pid = os.getpid() if whose == "self" else os.getppid()
    env = dict(os.environ, LISTEN_FDS=str(count), LISTEN_PID=str(pid), LISTEN_FDNAMES=names)
    os.execvpe(program[0], program, env)


main()
