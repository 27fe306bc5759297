#!/usr/bin/python3
"""The online-service stand-in: association, add-record, uploads, the version check, the
installer download, crash reports and the front-end pages, on 127.0.0.1 only.

    /usr/bin/python3 peers/service/service_standin.py --port 8900 \
        --account tester@example.com:secret --web web

README.md beside this file describes the requests, the replies, the flags and the
control interface under /_control/.
"""

import argparse
import hashlib
import json
import mimetypes
import os
import re
import select
import signal
import socket
import struct
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from service_faults import KINDS, Faults, normalise           # noqa: E402
from service_multipart import FormError, is_form, parse_form  # noqa: E402
from service_store import Store                               # noqa: E402

# The client's own version: announcing it tells the client that it is current.
CLIENT_VERSION = "1.3.0.0"
MAX_BODY = 512 * 1024 * 1024
READ_PIECE = 64 * 1024
# A file name that may be offered or served: no separators, no leading dot, no "..".
SAFE_NAME = re.compile(r"^[A-Za-z0-9_][A-Za-z0-9._-]{0,254}$")
DECIMAL = re.compile(r"^-?[0-9]{1,18}$")
ADD_RECORD_PARTS = ("u", "p", "h", "n", "t", "du", "dt", "uh", "sz", "el", "m", "sc", "ty", "no")
# Characters XML 1.0 does not allow in text; they are left out of replies.
XML_ILLEGAL = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ud800-\udfff\ufffe\uffff]")


def password_digest(password):
    """The account password's digest as the client sends it: SHA-1 of the UTF-8 bytes,
    40 lower-case hex digits."""
    return hashlib.sha1(password.encode("utf-8")).hexdigest()


def xml_text(text):
    return escape(XML_ILLEGAL.sub("", text))


class Reply:
    def __init__(self, status, content_type, body, headers=()):
        self.status, self.content_type, self.body, self.headers = status, content_type, body, list(headers)


def vsr_reply(code, message, link=None, file_id=None, escape_slashes=False, status=200):
    """A VSR document: E (code), S (message), U (link, when there is one), I (file id,
    when there is one)."""
    elements = [("E", str(code)), ("S", message)]
    if link:
        elements.append(("U", link.replace("/", "\\/") if escape_slashes else link))
    if file_id is not None:
        elements.append(("I", file_id))
    text = ('<?xml version="1.0" encoding="UTF-8"?>\n<VSR>'
            + "".join("<%s>%s</%s>" % (name, xml_text(value), name) for name, value in elements)
            + "</VSR>\n")
    return Reply(status, "text/xml; charset=utf-8", text.encode("utf-8"))


def huge_reply(size):
    """A valid reply of size bytes (at least the document's frame): its message is long."""
    head = b'<?xml version="1.0" encoding="UTF-8"?>\n<VSR><E>0</E><S>'
    tail = b"</S></VSR>\n"
    return Reply(200, "text/xml; charset=utf-8", head + b"x" * max(0, size - len(head) - len(tail)) + tail)


def with_upload_address(reply, url):
    """The add-record reply with its upload address (U) replaced by url."""
    text = reply.body.decode("utf-8")
    start, end = text.find("<U>"), text.find("</U>")
    if start < 0 or end < 0:
        return reply
    return Reply(reply.status, reply.content_type,
                 (text[:start + 3] + xml_text(url) + text[end:]).encode("utf-8"), reply.headers)


def error_page(status, text):
    body = "<html><head><title>%d</title></head><body><h1>%d %s</h1></body></html>\n" % (
        status, status, xml_text(text))
    return Reply(status, "text/html; charset=utf-8", body.encode("utf-8"))


def now_text():
    now = time.time()
    return time.strftime("%H:%M:%S", time.localtime(now)) + ".%03d" % int(now % 1 * 1000)


class ClientGone(Exception):
    """The client closed the connection (or it timed out) before the request was read."""


class BodyError(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


class ControlError(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


class BodyReader:
    """Reads a request body (Content-Length or chunked) in pieces, so that a fault can
    stop after a number of bytes and the control interface can show the progress."""

    def __init__(self, handler, progress):
        self.rfile = handler.rfile
        self.progress = progress
        self.data = bytearray()
        self.done = False
        encoding = (handler.headers.get("Transfer-Encoding") or "").strip().lower()
        length = handler.headers.get("Content-Length")
        self.chunked = encoding == "chunked"
        self.remaining = 0
        if encoding and not self.chunked:
            raise BodyError(501, "unsupported Transfer-Encoding")
        if not self.chunked:
            if length is None:
                self.done = True
            elif not length.strip().isdigit():
                raise BodyError(400, "bad Content-Length")
            else:
                self.remaining = int(length)
                if self.remaining > MAX_BODY:
                    raise BodyError(413, "body too large")
                self.done = self.remaining == 0

    def _read_some(self, count):
        try:
            piece = self.rfile.read1(count)
        except OSError as error:  # a reset or the socket's time-out
            raise ClientGone(str(error))
        if not piece:
            raise ClientGone("connection closed after %d body bytes" % len(self.data))
        return piece

    def _read_line(self):
        try:
            line = self.rfile.readline(1024)
        except OSError as error:
            raise ClientGone(str(error))
        if not line.endswith(b"\n"):
            raise ClientGone("connection closed in a chunk header")
        return line

    def _next(self, want):
        """Reads up to want bytes of the body; sets done at its end."""
        if not self.chunked:
            piece = self._read_some(min(want, self.remaining, READ_PIECE))
            self.remaining -= len(piece)
            self.done = self.remaining == 0
            return piece
        if self.remaining == 0:
            size = self._read_line().split(b";", 1)[0].strip()
            try:
                self.remaining = int(size, 16)
            except ValueError:
                raise BodyError(400, "bad chunk size")
            if self.remaining == 0:
                while self._read_line() not in (b"\r\n", b"\n"):
                    pass
                self.done = True
                return b""
            if len(self.data) + self.remaining > MAX_BODY:
                raise BodyError(413, "body too large")
        piece = self._read_some(min(want, self.remaining, READ_PIECE))
        self.remaining -= len(piece)
        if self.remaining == 0:
            self._read_line()
        return piece

    def read(self, upto=None):
        """Reads until the body ends or holds at least upto bytes; returns what it holds."""
        while not self.done and (upto is None or len(self.data) < upto):
            want = READ_PIECE if upto is None else upto - len(self.data)
            self.data += self._next(want)
            self.progress(len(self.data))
        return bytes(self.data)


class Settings:
    FIELDS = {"version": str, "desc": str, "escape_slashes": bool}

    def __init__(self, version=CLIENT_VERSION, desc="", escape_slashes=False):
        self.lock = threading.Lock()
        self.initial = {"version": version, "desc": desc, "escape_slashes": escape_slashes}
        self.values = dict(self.initial)

    def get(self):
        with self.lock:
            return dict(self.values)

    def update(self, changes):
        if not isinstance(changes, dict):
            raise ControlError(400, "settings are a JSON object")
        for name, value in changes.items():
            if name not in self.FIELDS:
                raise ControlError(400, "unknown setting %r" % name)
            if not isinstance(value, self.FIELDS[name]):
                raise ControlError(400, "%s must be a %s" % (name, self.FIELDS[name].__name__))
        with self.lock:
            self.values.update(changes)
            return dict(self.values)

    def reset(self):
        with self.lock:
            self.values = dict(self.initial)


class StandInServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, store, settings, files_dir, web_dir, accounts, faults, quiet):
        self.store = store
        self.settings = settings
        self.files_dir = os.path.realpath(files_dir)
        self.web_dir = os.path.realpath(web_dir) if web_dir else None
        self.initial_accounts = list(accounts)
        self.initial_faults = list(faults)
        self.faults = Faults()
        self.quiet = quiet
        self.stopping = threading.Event()
        self.active = {}
        self.active_lock = threading.Lock()
        self._next_active = 0
        self.seed()
        super().__init__(("127.0.0.1", port), Handler)

    @property
    def base_url(self):
        return "http://127.0.0.1:%d" % self.server_address[1]

    def seed(self):
        """Accounts and faults from the command line."""
        for email, digest in self.initial_accounts:
            self.store.add_account(email, digest)
        for fault in self.initial_faults:
            self.faults.add(fault)

    def echo(self, text):
        if not self.quiet:
            sys.stderr.write("%s %s\n" % (now_text(), text))
            sys.stderr.flush()

    def stop(self):
        self.stopping.set()
        threading.Thread(target=self.shutdown, daemon=True).start()

    # ----- requests in progress -----

    def track(self, method, path, kind):
        with self.active_lock:
            self._next_active += 1
            key = self._next_active
            self.active[key] = {"id": key, "method": method, "path": path, "kind": kind,
                                "received": 0, "state": "reading", "started": time.time()}
            return key

    def update_active(self, key, **changes):
        with self.active_lock:
            if key in self.active:
                self.active[key].update(changes)

    def untrack(self, key):
        with self.active_lock:
            self.active.pop(key, None)

    def active_requests(self):
        with self.active_lock:
            return [dict(entry) for entry in self.active.values()]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TarnelServiceStandIn/1.0"
    sys_version = ""
    timeout = 60  # an idle or silent connection is dropped after this many seconds
    quit_after_reply = False

    def log_message(self, format, *args):
        self.server.echo("%s" % (format % args))

    def log_request(self, code="-", size="-"):
        pass  # every request is echoed once, by handle_service_request

    def do_GET(self):
        path = urlsplit(self.path).path
        if path == "/_control" or path.startswith("/_control/"):
            self.handle_control()
        else:
            self.handle_service_request()

    do_POST = do_PUT = do_DELETE = do_HEAD = do_GET

    # ----- the service -----

    def kind_from_head(self, path, query):
        """The request's kind as far as the request line tells it; "ajax-post" for a POST
        to /local_ajax.php, whose kind is its part "a"."""
        if path == "/local_ajax.php":
            if self.command == "POST":
                return "ajax-post"
            action = parse_qs(query, keep_blank_values=True).get("a", [""])[0]
            return action if action in ("am", "ar", "cv") else "ajax"
        return {"/upload": "upload", "/crashdump": "crashdump",
                "/download.php": "download"}.get(path, "page" if path.startswith("/local/") else "other")

    def handle_service_request(self):
        url = urlsplit(self.path)
        path, query = url.path, url.query
        kind = self.kind_from_head(path, query)
        entry = {"time": time.time(), "method": self.command, "path": path, "query": query,
                 "headers": [[name, value] for name, value in self.headers.items()],
                 "kind": "ajax" if kind == "ajax-post" else kind, "parts": None, "body_size": 0,
                 "complete": False, "fault": None}
        fault = self.server.faults.take(kind) if kind in KINDS else None
        if fault:
            entry["fault"] = fault["action"]
        key = self.server.track(self.command, path, entry["kind"])
        try:
            body, stalled = self.read_body(key, entry, fault)
            if body is not None:
                self.server.update_active(key, state="answering")
                self.answer(entry, kind, fault, stalled, query, body)
        finally:
            self.server.untrack(key)

    def read_body(self, key, entry, fault):
        """Reads the body, applying a fault that acts part way through it. Returns the
        body and whether the request has been stalled, or (None, False) when the request
        has been dealt with (logged and answered or dropped)."""
        stalled = False
        reader = None
        try:
            reader = BodyReader(self, lambda count: self.server.update_active(key, received=count))
            if fault and fault.get("after_body_bytes") is not None:
                entry["body_size"] = len(reader.read(fault["after_body_bytes"]))
                if fault["action"] == "close":
                    self.record(entry)
                    self.drop(fault["reset"])
                    return None, False
                self.server.update_active(key, state="stalled")
                if not self.stall(fault["seconds"]):
                    self.record(entry)
                    self.drop(False)
                    return None, False
                stalled = True
                self.server.update_active(key, state="reading")
            return reader.read(), stalled
        except ClientGone:
            entry["body_size"] = len(reader.data)
            self.record(entry)
            self.drop(False)
        except BodyError as error:
            self.close_connection = True
            entry["error"] = str(error)
            self.record(entry)
            self.send_reply(vsr_reply(-3, "Bad request: %s." % error, status=error.status))
        return None, False

    def answer(self, entry, kind, fault, stalled, query, body):
        entry.update(body_size=len(body), complete=True)
        parts, form_error = None, None
        if self.command == "POST" and is_form(self.headers.get("Content-Type")):
            try:
                parts = parse_form(self.headers.get("Content-Type"), body)
                entry["parts"] = [part.describe() for part in parts]
            except FormError as error:
                form_error = str(error)
                entry["error"] = form_error
        if kind == "ajax-post":
            action = next((part.text() for part in parts or () if part.name == "a"), "")
            kind = action if action in ("am", "ar", "cv") else "ajax"
            entry["kind"] = kind
            fault = self.server.faults.take(kind) if kind in KINDS else None
        entry["fault"] = fault["action"] if fault else None
        self.record(entry)

        rate = None
        if fault:
            action = fault["action"]
            if action == "close":
                return self.drop(fault["reset"])
            if action == "stall" and not stalled and not self.stall(fault["seconds"]):
                return self.drop(False)
            if action == "refuse":
                return self.send_reply(vsr_reply(
                    fault["code"], fault["message"], fault["link"] or self.server.base_url + "/help/service",
                    escape_slashes=self.server.settings.get()["escape_slashes"],
                    status=403 if kind in ("download", "page") else 200))
            if action == "error":
                return self.send_reply(error_page(fault["status"], "Service error"))
            if action == "trickle":
                rate = fault["rate"]
            if action == "redirect":
                location = fault["location"] or self.server.base_url + "/elsewhere"
                return self.send_reply(Reply(fault["status"], "text/plain", b"", [("Location", location)]))
            if action == "huge":
                return self.send_reply(huge_reply(fault["bytes"]))
        if form_error is not None:
            return self.send_reply(vsr_reply(-3, "Bad request: %s." % form_error, status=400))
        reply = self.route(kind, query, parts)
        if fault and fault["action"] == "address":
            reply = with_upload_address(reply, fault["url"])
        self.send_reply(reply, rate)

    def record(self, entry):
        seq = self.server.store.log_request(entry)
        self.server.echo("#%d %s %s%s %s%s%s" % (
            seq, entry["method"], entry["path"], "?" + entry["query"] if entry["query"] else "",
            entry["kind"], " fault=" + entry["fault"] if entry["fault"] else "",
            "" if entry["complete"] else " (incomplete)"))

    def route(self, kind, query, parts):
        if kind in ("am", "ar", "cv", "ajax"):
            if self.command == "POST":
                if parts is None:
                    return vsr_reply(-3, "Bad request: expected multipart/form-data.", status=400)
                params = {}
                for part in parts:
                    if not part.is_file:
                        params.setdefault(part.name, part.text())
            else:
                params = {name: values[0] for name, values in parse_qs(query, keep_blank_values=True).items()}
            if kind == "am":
                return self.association(params)
            if kind == "ar":
                return self.add_record(params, parts or [])
            if kind == "cv":
                return self.version_check()
            return vsr_reply(-3, "Unknown action.", status=400)
        if kind == "upload":
            return self.upload(parts)
        if kind == "crashdump":
            return self.crashdump(parts)
        if kind == "download":
            return self.download(query)
        if kind == "page":
            return self.page()
        return error_page(404, "Not Found")

    def vsr(self, code, message, link=None, file_id=None):
        return vsr_reply(code, message, link, file_id, self.server.settings.get()["escape_slashes"])

    def check_account(self, params):
        """None when u and p name an account, else the refusal."""
        problem = self.server.store.check_account(params["u"], params["p"])
        if problem == "unknown":
            return self.vsr(-1, "There is no account for %s." % params["u"], self.server.base_url + "/signup")
        if problem == "password":
            return self.vsr(-2, "The password is not correct.", self.server.base_url + "/account/password")
        return None

    def missing(self, params, names):
        absent = [name for name in names if name not in params]
        if absent:
            return self.vsr(-3, "The request lacks the parts %s." % ", ".join(absent),
                            self.server.base_url + "/help/client")
        return None

    def association(self, params):
        refusal = self.missing(params, ("u", "p", "h")) or self.check_account(params)
        if refusal:
            return refusal
        self.server.store.associate(params["u"], params["h"])
        return self.vsr(0, "Welcome, %s! This computer (%s) is now associated with your account."
                        % (params["u"], params["h"]))

    def add_record(self, params, parts):
        refusal = self.missing(params, ADD_RECORD_PARTS) or self.check_account(params)
        if refusal:
            return refusal
        for name in ("du", "sz", "sc", "ty"):
            if not DECIMAL.match(params[name]) or (name in ("du", "sz") and params[name].startswith("-")):
                return self.vsr(-3, "The part %s is not a valid number: %r." % (name, params[name]),
                                self.server.base_url + "/help/client")
        if not params["n"]:
            return self.vsr(-3, "The recording has no name.", self.server.base_url + "/help/client")
        record = [[part.name, part.text()] for part in parts if not part.is_file and part.name != "p"]
        ticket = self.server.store.new_ticket(params["u"], params["h"], record, int(params["sz"]))
        fields = ",".join("%s=%s" % (name, value) for name, value in ticket["fields"])
        return self.vsr(0, fields, self.server.base_url + "/upload", ticket["file_id"])

    def upload(self, parts):
        if parts is None:
            return vsr_reply(-3, "Bad request: an upload is a multipart/form-data POST.", status=400)
        files = [part for part in parts if part.is_file]
        if len(files) != 1 or files[0].name != "file" or parts[-1] is not files[0]:
            return self.vsr(-3, "An upload carries its form fields and then one file part named file.",
                            self.server.base_url + "/help/upload")
        upload = files[0]
        fields = [[part.name, part.text()] for part in parts[:-1]]
        key = dict(fields).get("key")
        ticket = self.server.store.ticket_for_key(key) if key else None
        if ticket is None:
            return self.vsr(-4, "The upload key is not valid.", self.server.base_url + "/help/upload")
        if sorted(fields) != sorted(ticket["fields"]):
            return self.vsr(-4, "The upload's form fields differ from those given for file %s." % ticket["file_id"],
                            self.server.base_url + "/help/upload")
        expected_name = ticket["file_id"] + ".mp3"
        if upload.filename != expected_name:
            return self.vsr(-6, "The file must be named %s." % expected_name, self.server.base_url + "/help/upload")
        if len(upload.data) != ticket["size"]:
            return self.vsr(-7, "The file has %d bytes where %d were announced." % (len(upload.data), ticket["size"]),
                            self.server.base_url + "/help/upload")
        stored = self.server.store.add_upload(ticket, fields, upload.filename, upload.content_type, upload.data)
        if stored is None:
            return self.vsr(-5, "File %s has already been uploaded." % ticket["file_id"],
                            self.server.base_url + "/records")
        return self.vsr(0, "The call record %s has been uploaded." % stored["name"])

    def version_check(self):
        settings = self.server.settings.get()
        text = ('<?xml version="1.0" encoding="UTF-8"?>\n<QMXINFO><VERSION>%s</VERSION><DESC>%s</DESC></QMXINFO>\n'
                % (xml_text(settings["version"]), xml_text(settings["desc"])))
        return Reply(200, "text/xml; charset=utf-8", text.encode("utf-8"))

    def crashdump(self, parts):
        dump = next((part for part in parts or () if part.name == "crashdump"), None)
        if dump is None:
            return vsr_reply(-3, "Bad request: a crash report carries a part named crashdump.", status=400)
        version = next((part.text() for part in parts if part.name == "v"), None)
        self.server.store.add_crashdump(version, dump.filename, dump.content_type, dump.data)
        return self.vsr(0, "Thank you. The crash report has been received.")

    def serve_file(self, folder, relative_parts):
        """The file at folder/relative_parts when every part is a safe name and the file
        is a regular file inside the folder (also after links are resolved), else None."""
        if folder is None or not relative_parts or not all(SAFE_NAME.match(p) for p in relative_parts):
            return None
        path = os.path.realpath(os.path.join(folder, *relative_parts))
        if os.path.commonpath([folder, path]) != folder or not os.path.isfile(path):
            return None
        with open(path, "rb") as stream:
            return stream.read()

    def download(self, query):
        names = parse_qs(query, keep_blank_values=True).get("f", [])
        data = self.serve_file(self.server.files_dir, names) if len(names) == 1 else None
        if data is None:
            return error_page(404, "Not Found")
        return Reply(200, "application/octet-stream", data,
                     [("Content-Disposition", 'attachment; filename="%s"' % names[0])])

    def page(self):
        relative = [unquote(part) for part in urlsplit(self.path).path[len("/local/"):].split("/")]
        if relative and relative[-1].endswith(".php"):
            relative[-1] = relative[-1][:-len(".php")] + ".html"
        data = self.serve_file(self.server.web_dir, relative)
        if data is None:
            return error_page(404, "Not Found")
        content_type = mimetypes.guess_type(relative[-1])[0] or "application/octet-stream"
        if content_type.startswith("text/") or content_type in ("application/javascript", "application/json"):
            content_type += "; charset=utf-8"
        return Reply(200, content_type, data)

    # ----- sending, stalling, dropping -----

    def send_reply(self, reply, rate=None):
        try:
            self.send_response(reply.status)
            self.send_header("Content-Type", reply.content_type)
            self.send_header("Content-Length", str(len(reply.body)))
            for name, value in reply.headers:
                self.send_header(name, value)
            if self.close_connection:
                self.send_header("Connection", "close")
            self.end_headers()
            if self.command == "HEAD":
                return
            if rate is None:
                self.wfile.write(reply.body)
                return
            self.wfile.flush()
            piece = max(1, rate // 10)
            for start in range(0, len(reply.body), piece):
                if self.server.stopping.is_set():
                    break
                self.wfile.write(reply.body[start:start + piece])
                time.sleep(len(reply.body[start:start + piece]) / rate)
        except OSError:
            self.close_connection = True

    def stall(self, seconds):
        """Waits seconds (None: until the stand-in stops). False when the client closed
        the connection or the stand-in stopped meanwhile."""
        deadline = None if seconds is None else time.monotonic() + seconds
        while not self.server.stopping.is_set():
            remaining = 0.05 if deadline is None else min(0.05, deadline - time.monotonic())
            if remaining <= 0:
                return True
            readable, _, _ = select.select([self.connection], [], [], remaining)
            if readable:
                try:
                    if not self.connection.recv(1, socket.MSG_PEEK):
                        return False
                except OSError:
                    return False
                time.sleep(remaining)  # more of the body, or a next request: keep waiting
        return False

    def drop(self, reset):
        """Ends the connection without an answer; with reset, with a TCP reset."""
        self.close_connection = True
        if reset:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()

    # ----- control -----

    def handle_control(self):
        self.close_connection = True
        try:
            body = BodyReader(self, lambda count: None).read()
            url = urlsplit(self.path)
            result = self.control(url.path[len("/_control/"):], url.query, body)
        except (ClientGone, BodyError) as error:
            return self.drop(False) if isinstance(error, ClientGone) else self.send_json(error.status, {"error": str(error)})
        except ControlError as error:
            return self.send_json(error.status, {"error": str(error)})
        if isinstance(result, bytes):
            return self.send_reply(Reply(200, "application/octet-stream", result))
        self.send_json(200, result)
        if self.quit_after_reply:
            self.server.stop()

    def send_json(self, status, value):
        self.send_reply(Reply(status, "application/json", json.dumps(value, ensure_ascii=True).encode("ascii")))

    def control(self, path, query, body):
        server, store, method = self.server, self.server.store, self.command

        def payload():
            try:
                return json.loads(body.decode("utf-8") or "null")
            except ValueError:
                raise ControlError(400, "the body is not JSON")

        def number(text):
            if not text.isdigit():
                raise ControlError(404, "no such entry")
            return int(text)

        route = (method, path.split("/", 1)[0])
        rest = path.split("/", 1)[1] if "/" in path else None
        if route == ("GET", "state"):
            return {"pid": os.getpid(), "port": server.server_address[1], "base_url": server.base_url,
                    "storage": store.folder, "files": server.files_dir, "web": server.web_dir,
                    "settings": server.settings.get(), "accounts": store.accounts(), "faults": server.faults.list()}
        if route == ("POST", "accounts"):
            account = payload()
            if not isinstance(account, dict) or not isinstance(account.get("email"), str) or not account["email"]:
                raise ControlError(400, "an account is {\"email\": ..., \"password\" or \"digest\": ...}")
            if isinstance(account.get("password"), str):
                digest = password_digest(account["password"])
            elif isinstance(account.get("digest"), str):
                digest = account["digest"]
            else:
                raise ControlError(400, "an account needs a password or a digest")
            store.add_account(account["email"], digest)
            return {"email": account["email"], "digest": digest}
        if route == ("GET", "accounts"):
            return store.accounts()
        if route == ("GET", "faults"):
            return server.faults.list()
        if route == ("POST", "faults"):
            try:
                return server.faults.add(payload())
            except ValueError as error:
                raise ControlError(400, str(error))
        if route == ("DELETE", "faults"):
            server.faults.clear()
            return []
        if route == ("GET", "settings"):
            return server.settings.get()
        if route == ("POST", "settings"):
            return server.settings.update(payload())
        if route == ("GET", "requests"):
            since = parse_qs(query).get("since", ["0"])[0]
            return store.request_log(number(since))
        if route == ("GET", "active"):
            return server.active_requests()
        if route == ("GET", "tickets"):
            return store.tickets()
        if route in (("GET", "uploads"), ("GET", "crashdumps")):
            if rest is None:
                return store.uploads() if route[1] == "uploads" else store.crashdumps()
            data = store.stored_bytes(route[1], number(rest))
            if data is None:
                raise ControlError(404, "no such entry")
            return data
        if route == ("PUT", "files"):
            if rest is None or not SAFE_NAME.match(rest):
                raise ControlError(400, "a file name without separators or leading dot")
            with open(os.path.join(server.files_dir, rest), "wb") as stream:
                stream.write(body)
            return {"name": rest, "size": len(body)}
        if route == ("POST", "reset"):
            server.faults.clear()
            server.settings.reset()
            store.reset()
            server.seed()
            return {}
        if route == ("POST", "quit"):
            self.quit_after_reply = True  # the answer leaves before the server stops
            return {}
        raise ControlError(404, "unknown control %s /_control/%s" % (method, path))


def parse_account(text):
    email, separator, password = text.partition(":")
    if not separator or not email:
        raise argparse.ArgumentTypeError("expected EMAIL:PASSWORD")
    return email, password_digest(password)


def parse_fault(text):
    try:
        return normalise(json.loads(text))
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error))


def main(argv=None):
    parser = argparse.ArgumentParser(description="Stand-in of Tarnel's online service, on 127.0.0.1.")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (0: a free one)")
    parser.add_argument("--port-file", help="write the port to this file once listening")
    parser.add_argument("--storage", help="folder for accounts, uploads, crash reports and the request "
                        "log; kept across runs (default: a new temporary folder)")
    parser.add_argument("--files", help="folder of files offered at /download.php?f=NAME "
                        "(default: STORAGE/offered)")
    parser.add_argument("--web", help="folder of the front-end pages served at /local/NAME.php")
    parser.add_argument("--account", action="append", default=[], type=parse_account,
                        metavar="EMAIL:PASSWORD", help="an account (repeatable)")
    parser.add_argument("--announce-version", default=CLIENT_VERSION, metavar="V",
                        help="version the version check announces (default %s: no update)" % CLIENT_VERSION)
    parser.add_argument("--version-desc", default="", metavar="URL", help="the version check's DESC")
    parser.add_argument("--escape-slashes", action="store_true", help='write "/" in links as "\\/"')
    parser.add_argument("--fault", action="append", default=[], type=parse_fault, metavar="JSON",
                        help='a fault, e.g. \'{"kind": "upload", "action": "refuse", "count": 2}\'')
    parser.add_argument("--quiet", action="store_true", help="do not echo requests to stderr")
    args = parser.parse_args(argv)

    storage = args.storage or tempfile.mkdtemp(prefix="service-standin-")
    store = Store(storage)
    files_dir = args.files or os.path.join(store.folder, "offered")
    os.makedirs(files_dir, exist_ok=True)
    settings = Settings(args.announce_version, args.version_desc, args.escape_slashes)
    try:
        server = StandInServer(args.port, store, settings, files_dir, args.web, args.account, args.fault, args.quiet)
    except OSError as error:
        sys.stderr.write("service stand-in: cannot listen on 127.0.0.1:%d: %s\n" % (args.port, error))
        return 2
    port = server.server_address[1]
    if args.port_file:
        temporary = args.port_file + ".tmp"
        with open(temporary, "w") as stream:
            stream.write("%d\n" % port)
        os.replace(temporary, args.port_file)
    print(server.base_url, flush=True)
    server.echo("listening on %s, storage %s" % (server.base_url, store.folder))
    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, lambda *_: server.stop())
    server.serve_forever(poll_interval=0.1)
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
