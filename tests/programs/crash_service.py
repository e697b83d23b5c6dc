#!/usr/bin/python3
# A stand-in of the vendor's desktop service on 127.0.0.1 for the crash-report run: every
# request goes as one JSON line (path, whether it carried an Authorization header, body)
# into LOG; ReportCrash is accepted, everything else answered "not found". The port it
# listens on goes into PORT_FILE once it listens.
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

log_path, port_file = sys.argv[1], sys.argv[2]


class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace")
        with open(log_path, "a", encoding="utf-8") as out:
            out.write(json.dumps({"path": self.path, "authorized": "Authorization" in self.headers, "body": body}) + "\n")
        if self.path.endswith("/ReportCrash"):
            self.answer(200, {"accepted": True})
        else:
            self.answer(404, {"code": "not_found", "message": "not here"})

    do_GET = do_POST

    def answer(self, status, value):
        data = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".part", "w") as f:
    f.write(str(server.server_address[1]))
import os

os.replace(port_file + ".part", port_file)
server.serve_forever()
