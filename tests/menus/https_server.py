#!/usr/bin/env python3
"""A file server over HTTPS on 127.0.0.1 for the update tests.

    https_server.py CERT KEY FOLDER

Serves FOLDER on a port the system picks and prints that port on a line of
its own once it listens. A request for NAME is answered with a 302 to the
text of NAME.redirect when that file exists ("{port}" in it stands for the
port). Runs until it is ended by a signal.
"""
import http.server
import os
import ssl
import sys

cert, key, root = sys.argv[1:4]


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)

    def log_message(self, *args):
        pass

    def do_GET(self):
        redirect = os.path.join(root, self.path.split("?")[0].lstrip("/")) + ".redirect"
        if os.path.isfile(redirect):
            with open(redirect) as f:
                target = f.read().strip().replace("{port}", str(port))
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()


httpd = http.server.HTTPServer(("127.0.0.1", 0), Handler)
port = httpd.server_address[1]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
print(port, flush=True)
httpd.serve_forever()
