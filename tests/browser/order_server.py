#!/usr/bin/env python3
"""A stand-in for the reseller's order server, over HTTPS on loopback.

Logs every request it receives as one JSON line: the path, and for the order
form the item and the affiliate value decoded to bytes (hex). Answers the
order form with a page that asks for nothing more (not even a favicon).

Usage: order_server.py CERT KEY PORT_FILE LOG_FILE
"""
import http.server
import json
import ssl
import sys
import urllib.parse

ORDER_PATH = "/softsell/nph-softsell.cgi"
PAGE = b"<html><head><link rel='icon' href='data:,'></head><body>order form</body></html>"


def decode_query(query):
    """The query's values as bytes, split on '&' and '=' and percent-decoded."""
    values = {}
    for pair in query.split("&"):
        key, _, value = pair.partition("=")
        values[key] = urllib.parse.unquote_to_bytes(value)
    return values


class OrderHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path, _, query = self.path.partition("?")
        entry = {"path": path, "raw_query": query}
        if path == ORDER_PATH:
            values = decode_query(query)
            entry["keys"] = list(values)
            entry["item"] = values.get("item", b"").decode("latin-1")
            entry["affiliate_hex"] = values.get("affiliate", b"").hex()
        with open(self.server.log_file, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")
        self.send_response(200 if path == ORDER_PATH else 404)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def log_message(self, *args):
        pass


def main():
    cert, key, port_file, log_file = sys.argv[1:5]
    server = http.server.HTTPServer(("127.0.0.1", 0), OrderHandler)
    server.log_file = log_file
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file, "w", encoding="utf-8") as out:
        out.write(str(server.server_address[1]))
    server.serve_forever()


if __name__ == "__main__":
    main()
