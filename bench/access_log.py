#!/usr/bin/env python3
"""Writes access.log: affiliate-serve's request lines, MIB mebibytes of them.

A month of a busy server: 2,000 IDs of two products, 5,000 clients (six
for each ID); whole downloads, resumes and segments (206s), cut ones,
HEAD, 304 and 404.
Usage: access_log.py MIB
"""
import random, sys
random.seed(7)
limit = int(sys.argv[1]) << 20
size = 48 * 1024 * 1024 + 7
agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36"
kinds = [(200, None, size, True)] * 4 + [
    (206, "0-%d" % (size // 2 - 1), size // 2, True),
    (206, "%d-%d" % (size // 2, size - 1), size - size // 2, True),
    (200, None, 1234567, False),
    (304, None, 0, True),
    (404, None, 10, True),
]
written = 0
with open("access.log", "w") as out:
    second = 0
    while written < limit:
        lines = []
        for _ in range(2000):
            second += 1
            day, rest = divmod(second // 4, 86400)
            time = "2026-12-%02dT%02d:%02d:%02d.%03dZ" % (1 + day % 30, rest // 3600, rest // 60 % 60, rest % 60, second % 1000)
            product = "setup" if second % 5 else "tools"
            number = random.randrange(2000)
            ident = "R-%d" % number
            # An affiliate's customers: a few addresses each, on any port.
            customer = (number * 7 + random.randrange(6)) % 5000
            client = "198.51.%d.%d:%d" % (customer // 250, customer % 250, 1024 + second % 60000)
            status, byte_range, sent, complete = random.choice(kinds)
            method = "HEAD" if second % 97 == 0 else "GET"
            fields = ['"time":"%s"' % time, '"log_format":2', '"client":"%s"' % client,
                      '"method":"%s"' % method, '"target":"/download/%s/%s"' % (product, ident),
                      '"product":"%s"' % product, '"id":"%s"' % ident, '"status":%d' % status]
            if byte_range:
                fields.append('"range":"%s"' % byte_range)
            if status != 404:
                fields.append('"size":%d' % size)
            fields.append('"bytes":%d' % (0 if method == "HEAD" else sent))
            fields.append('"duration_ms":%.3f' % random.uniform(1, 9000))
            if not complete:
                fields.append('"complete":false')
            fields.append('"user_agent":"%s"' % agent)
            lines.append("{" + ",".join(fields) + "}\n")
        text = "".join(lines)
        out.write(text)
        written += len(text)
