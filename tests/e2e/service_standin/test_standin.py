#!/usr/bin/python3
"""Self-test of the online-service stand-in (peers/service), acting as the program's
service client does: multipart POSTs whose parts keep their order and their bytes, GETs,
and the XML replies read back.

Run:  /usr/bin/python3 tests/e2e/service_standin/test_standin.py   (non-zero on failure)

Each test talks to a real stand-in process over real loopback connections.
"""

import http.client
import os
import secrets
import shutil
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile
from urllib.parse import urlsplit

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "peers", "service"))

from service_control import ServiceStandIn, password_digest, wait_until  # noqa: E402

EMAIL = "tester@example.com"
PASSWORD = "pässwörd & co"
USER_AGENT = "Tarnel/1.3.0.0 Linux 6.1"
XML_HEAD = b'<?xml version="1.0" encoding="UTF-8"?>\n'
# An add-record request as the client sends it, with values holding "&", "=", non-ASCII
# text and empty values.
RECORD = [("n", "Jürgen Groß 2024-05-01 10_00"), ("t", "work&family=yes"), ("du", "61"),
          ("dt", "2024-05-01 10:00:00"), ("uh", "juergen.gross"), ("sz", None), ("el", ""),
          ("m", "Hi = hello & bye\r\nnext line"), ("sc", "0"), ("ty", "1"), ("no", "Notizen: €, ü, 日本")]


def record_parts(size, email=EMAIL, password=PASSWORD):
    """The parts of an add-record request for a file of size bytes, in the client's order."""
    return [("a", "ar"), ("u", email), ("p", password_digest(password)), ("h", "tarnel-box")] + [
        (name, str(size) if value is None else value) for name, value in RECORD]


def form_body(parts):
    """A multipart/form-data body as libcurl writes it, the parts in the order given: a
    value part is (name, value), a file part (name, file name, bytes, content type).
    Returns (content type, body)."""
    boundary = ("------------------------" + secrets.token_hex(8)).encode()
    body = bytearray()
    for part in parts:
        if len(part) == 2:
            name, value = part
            value = value if isinstance(value, bytes) else value.encode("utf-8")
            body += b'--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n' % (
                boundary, name.encode(), value)
        else:
            name, filename, data, content_type = part
            body += (b'--%s\r\nContent-Disposition: form-data; name="%s"; filename="%s"\r\n'
                     b'Content-Type: %s\r\n\r\n%s\r\n'
                     % (boundary, name.encode(), filename.encode("utf-8"), content_type.encode(), data))
    body += b"--%s--\r\n" % boundary
    return "multipart/form-data; boundary=" + boundary.decode(), bytes(body)


def request(url, method="GET", body=None, content_type=None, timeout=5.0):
    """One request on a new connection; returns (status, reply bytes)."""
    parts = urlsplit(url)
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=timeout)
    try:
        headers = {"User-Agent": USER_AGENT}
        if content_type:
            headers["Content-Type"] = content_type
        target = parts.path + ("?" + parts.query if parts.query or url.endswith("?") else "")
        connection.request(method, target, body=body, headers=headers)
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def post_form(url, parts, timeout=5.0):
    content_type, body = form_body(parts)
    return request(url, "POST", body, content_type, timeout)


def vsr(reply):
    """The VSR reply's elements as [(tag, text)], after checking the declaration and root."""
    assert reply.startswith(XML_HEAD), reply
    root = ElementTree.fromstring(reply)
    assert root.tag == "VSR", reply
    return [(child.tag, child.text or "") for child in root]


class ServiceTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="service-standin-test-")
        cls.files_dir = os.path.join(cls.folder, "files")
        cls.web_dir = os.path.join(cls.folder, "web")
        os.makedirs(cls.files_dir)
        os.makedirs(cls.web_dir)
        cls.service = ServiceStandIn(["--account", "%s:%s" % (EMAIL, PASSWORD)],
                                     files_dir=cls.files_dir, web_dir=cls.web_dir).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.close()
        shutil.rmtree(cls.folder)

    def setUp(self):
        self.service.reset()

    @property
    def ajax_url(self):
        return self.service.base_url + "/local_ajax.php?"

    def associate(self, email=EMAIL, password=PASSWORD):
        return post_form(self.ajax_url, [("a", "am"), ("u", email), ("p", password_digest(password)),
                                         ("h", "tarnel-box")])

    def add_record(self, size, email=EMAIL, password=PASSWORD):
        return post_form(self.ajax_url, record_parts(size, email, password))

    def announce(self, data):
        """Add-record for data; returns (upload fields as [name, value], upload URL, file id)."""
        status, reply = self.add_record(len(data))
        elements = dict(vsr(reply))
        self.assertEqual((status, elements["E"]), (200, "0"), reply)
        fields = [field.split("=", 1) for field in elements["S"].split(",")]
        return fields, elements["U"], elements["I"]

    def upload(self, ticket, data):
        fields, url, file_id = ticket
        return post_form(url, fields + [("file", file_id + ".mp3", data, "audio/mpeg")])


class AccountTest(ServiceTestCase):
    def test_known_accounts_are_answered_and_others_refused_with_a_message_and_a_link(self):
        for action, email, password, code in (
                ("am", EMAIL, PASSWORD, 0),
                ("am", "Tester@Example.COM", PASSWORD, 0),
                ("am", "nobody@example.com", PASSWORD, -1),
                ("am", EMAIL, PASSWORD + "x", -2),
                ("ar", "nobody@example.com", PASSWORD, -1),
                ("ar", EMAIL, "", -2)):
            with self.subTest(action=action, email=email, password=password):
                status, reply = (self.associate(email, password) if action == "am"
                                 else self.add_record(10, email, password))
                elements = vsr(reply)
                tags = [tag for tag, _ in elements]
                values = dict(elements)
                self.assertEqual(status, 200)
                self.assertEqual(int(values["E"]), code)
                self.assertTrue(values["S"])
                if code == 0:
                    self.assertEqual(tags, ["E", "S"])
                    self.assertIn(email, values["S"])
                else:
                    self.assertEqual(tags, ["E", "S", "U"])
                    self.assertTrue(values["U"].startswith(self.service.base_url + "/"), values["U"])
        self.assertEqual(self.service.tickets(), [])

    def test_accounts_added_through_the_control_interface_and_links_with_escaped_slashes(self):
        self.assertEqual(self.service.add_account("new@example.com", "n€w"), password_digest("n€w"))
        self.assertEqual(dict(vsr(self.associate("new@example.com", "n€w")[1]))["E"], "0")
        self.service.set_escape_slashes(True)
        elements = dict(vsr(self.associate("new@example.com", "old")[1]))
        self.assertEqual(elements["U"], self.service.base_url.replace("/", "\\/") + "\\/account\\/password")


class UploadTest(ServiceTestCase):
    DATA = b"ID3\x03\x00" + b"\r\n--\r\n\n\r-" * 50 + bytes(range(256)) * 8 + b"\r\n"

    def test_add_record_hands_out_fields_and_an_id_and_the_upload_is_stored_exactly(self):
        status, reply = self.add_record(len(self.DATA))
        elements = vsr(reply)
        self.assertEqual([tag for tag, _ in elements], ["E", "S", "U", "I"])
        values = dict(elements)
        self.assertEqual(values["E"], "0")
        self.assertRegex(values["S"], r"^key=[0-9a-f]{32},acl=private$")
        self.assertEqual(values["U"], self.service.base_url + "/upload")
        self.assertRegex(values["I"], r"^[0-9]+$")

        # The request log gives the parts back in order, exactly, with the headers.
        logged = self.service.requests()[-1]
        self.assertEqual((logged["method"], logged["path"], logged["query"], logged["kind"], logged["complete"]),
                         ("POST", "/local_ajax.php", "", "ar", True))
        self.assertEqual([(part["name"], part["value"]) for part in logged["parts"]], record_parts(len(self.DATA)))
        self.assertIn(["User-Agent", USER_AGENT], logged["headers"])

        fields = [field.split("=", 1) for field in values["S"].split(",")]
        status, reply = self.upload((fields, values["U"], values["I"]), self.DATA)
        self.assertEqual((status, [tag for tag, _ in vsr(reply)], dict(vsr(reply))["E"]), (200, ["E", "S"], "0"))
        uploads = self.service.uploads()
        self.assertEqual(len(uploads), 1)
        self.assertEqual((uploads[0]["file_id"], uploads[0]["fields"], uploads[0]["filename"],
                          uploads[0]["content_type"], uploads[0]["size"], uploads[0]["name"]),
                         (values["I"], fields, values["I"] + ".mp3", "audio/mpeg", len(self.DATA), RECORD[0][1]))
        self.assertEqual(self.service.upload_bytes(1), self.DATA)
        self.assertEqual(self.service.requests()[-1]["parts"][-1]["size"], len(self.DATA))

        # A ticket takes one upload.
        self.assertEqual(dict(vsr(self.upload((fields, values["U"], values["I"]), self.DATA)[1]))["E"], "-5")
        self.assertEqual(len(self.service.uploads()), 1)

    def test_an_upload_that_does_not_match_its_ticket_is_refused_and_not_stored(self):
        ticket = self.announce(self.DATA)
        fields, url, file_id = ticket
        cases = (
            ("another key", [["key", "0" * 32], fields[1]], file_id + ".mp3", self.DATA, -4),
            ("a field left out", fields[:1], file_id + ".mp3", self.DATA, -4),
            ("a field added", fields + [["x", "1"]], file_id + ".mp3", self.DATA, -4),
            ("a field changed", [fields[0], ["acl", "public"]], file_id + ".mp3", self.DATA, -4),
            ("another file name", fields, "recording.mp3", self.DATA, -6),
            ("another size", fields, file_id + ".mp3", self.DATA[:-1], -7))
        for what, sent_fields, filename, data, code in cases:
            with self.subTest(what):
                status, reply = post_form(url, sent_fields + [("file", filename, data, "audio/mpeg")])
                self.assertEqual((status, int(dict(vsr(reply))["E"])), (200, code))
        with self.subTest("the file part before the fields"):
            status, reply = post_form(url, [("file", file_id + ".mp3", self.DATA, "audio/mpeg")] + fields)
            self.assertEqual((status, dict(vsr(reply))["E"]), (200, "-3"))
        with self.subTest("a body without its closing boundary"):
            content_type, body = form_body(fields + [("file", file_id + ".mp3", self.DATA, "audio/mpeg")])
            status, reply = request(url, "POST", body[:-10], content_type)
            self.assertEqual((status, dict(vsr(reply))["E"]), (400, "-3"))
        self.assertEqual(self.service.uploads(), [])
        self.assertEqual(dict(vsr(self.upload(ticket, self.DATA)[1]))["E"], "0")

    def test_faults_take_the_next_requests_of_their_kind_and_then_let_them_through(self):
        link = "http://127.0.0.1:1/help?x=1&y=2"
        cases = (
            # kind, fault, count of failing requests, check of a failing reply
            ("upload", dict(action="refuse", count=2, code=-8, message="Dísk full <&>", link=link), 2,
             lambda status, reply: self.assertEqual((status, vsr(reply)),
                                                    (200, [("E", "-8"), ("S", "Dísk full <&>"), ("U", link)]))),
            ("upload", dict(action="error", count=1, status=503), 1,
             lambda status, reply: self.assertEqual((status, reply.startswith(XML_HEAD)), (503, False))),
            ("am", dict(action="refuse", count=None), 3,
             lambda status, reply: self.assertEqual(dict(vsr(reply))["E"], "-9")),
        )
        for kind, fault, failing, check in cases:
            with self.subTest(kind=kind, fault=fault):
                self.service.reset()
                ticket = self.announce(self.DATA)
                send = (lambda: self.upload(ticket, self.DATA)) if kind == "upload" else self.associate
                self.service.add_fault(kind, **fault)
                for _ in range(failing):
                    check(*send())
                if fault["count"] is None:
                    self.service.clear_faults()
                self.assertEqual(dict(vsr(send()[1]))["E"], "0")
                self.assertEqual(self.service.faults(), [])
                logged = [entry["fault"] for entry in self.service.requests() if entry["kind"] == kind]
                self.assertEqual(logged, [fault["action"]] * failing + [None])
                self.assertEqual(len(self.service.uploads()), 1 if kind == "upload" else 0)


class ConnectionFaultTest(ServiceTestCase):
    def version_url(self):
        return self.service.base_url + "/local_ajax.php?a=cv&v=1.3.0.0"

    def test_a_stall_without_end_times_the_client_out_and_a_timed_stall_answers_late(self):
        self.service.stall("cv")
        started = time.monotonic()
        with self.assertRaises(TimeoutError):
            request(self.version_url(), timeout=0.4)
        self.assertLess(time.monotonic() - started, 2.0)
        self.assertEqual(self.service.requests()[-1]["fault"], "stall")

        self.service.stall("cv", seconds=0.3)
        started = time.monotonic()
        status, reply = request(self.version_url(), timeout=3.0)
        self.assertGreaterEqual(time.monotonic() - started, 0.3)
        self.assertEqual((status, ElementTree.fromstring(reply).tag), (200, "QMXINFO"))

    def test_closed_connections_and_a_trickled_answer(self):
        for reset, errors in ((False, (http.client.RemoteDisconnected,)),
                              (True, (ConnectionResetError, http.client.RemoteDisconnected))):
            with self.subTest(reset=reset):
                self.service.close_connections("am", reset=reset)
                with self.assertRaises(errors):
                    self.associate()
                self.assertEqual(dict(vsr(self.associate()[1]))["E"], "0")

        data = os.urandom(1000)
        self.service.offer_file("slow.bin", data)
        self.service.trickle("download", rate=2500)
        started = time.monotonic()
        status, body = request(self.service.base_url + "/download.php?f=slow.bin")
        self.assertGreaterEqual(time.monotonic() - started, 0.3)
        self.assertEqual((status, body), (200, data))


class FilesTest(ServiceTestCase):
    def test_version_check_announces_the_running_version_unless_told_otherwise(self):
        url = self.service.base_url + "/local_ajax.php?a=cv&v=1.3.0.0"
        self.assertEqual(request(url), (200, XML_HEAD + b"<QMXINFO><VERSION>1.3.0.0</VERSION>"
                                         b"<DESC></DESC></QMXINFO>\n"))
        self.service.set_version("1.3.0.16", "http://127.0.0.1:1/notes?a=1&b=2")
        root = ElementTree.fromstring(request(url)[1])
        self.assertEqual([(child.tag, child.text) for child in root],
                         [("VERSION", "1.3.0.16"), ("DESC", "http://127.0.0.1:1/notes?a=1&b=2")])
        self.assertEqual([(entry["kind"], entry["query"]) for entry in self.service.requests()],
                         [("cv", "a=cv&v=1.3.0.0")] * 2)

    def test_files_are_served_from_their_own_folders_only(self):
        installer = os.urandom(5000)
        self.service.offer_file("TarnelUpdate.exe", installer)
        page = "<html><body>Aufnahmen: ü</body></html>".encode("utf-8")
        with open(os.path.join(self.web_dir, "records.html"), "wb") as stream:
            stream.write(page)
        with open(os.path.join(self.folder, "secret.txt"), "w") as stream:
            stream.write("not to be served")
        for folder in (self.files_dir, self.web_dir):
            link = os.path.join(folder, "link.html")
            if not os.path.lexists(link):
                os.symlink(os.path.join(self.folder, "secret.txt"), link)
        base = self.service.base_url
        for path, expected in (
                ("/download.php?f=TarnelUpdate.exe", installer),
                ("/local/records.php?v=1.3.0.0&p=4242", page),
                ("/download.php?f=missing.exe", None),
                ("/download.php?f=../secret.txt", None),
                ("/download.php?f=..%2Fsecret.txt", None),
                ("/download.php?f=link.html", None),
                ("/download.php?f=", None),
                ("/download.php", None),
                ("/download.php?f=TarnelUpdate.exe&f=TarnelUpdate.exe", None),
                ("/local/missing.php", None),
                ("/local/../secret.txt", None),
                ("/local/%2e%2e/secret.txt", None),
                ("/local/link.php", None),
                ("/elsewhere", None)):
            with self.subTest(path=path):
                status, body = request(base + path)
                if expected is None:
                    self.assertEqual(status, 404)
                else:
                    self.assertEqual((status, body), (200, expected))

    def test_a_crash_report_is_stored_under_a_name_of_its_own(self):
        handle, archive = tempfile.mkstemp(suffix=".zip")
        os.close(handle)
        self.addCleanup(os.unlink, archive)
        with zipfile.ZipFile(archive, "w") as report:
            report.writestr("timestamp.txt", "2024-05-01 10:00:00")
        with open(archive, "rb") as stream:
            data = stream.read()
        url = self.service.base_url + "/crashdump?"
        status, reply = post_form(url, [("v", "1.3.0.0")])
        self.assertEqual((status, dict(vsr(reply))["E"]), (400, "-3"))
        # The archive comes first and the version after it, as the client sends them; the
        # client's file name never names a file here.
        status, reply = post_form(url, [("crashdump", "../../evil.zip", data, "application/zip"),
                                        ("v", "1.3.0.0")])
        self.assertEqual((status, dict(vsr(reply))["E"]), (200, "0"))
        dumps = self.service.crash_dumps()
        self.assertEqual([(d["version"], d["filename"], d["content_type"], d["size"], d["stored"]) for d in dumps],
                         [("1.3.0.0", "../../evil.zip", "application/zip", len(data), "crashdumps/000001.zip")])
        self.assertEqual(self.service.crash_dump_bytes(1), data)
        self.assertFalse(os.path.exists(os.path.join(self.service.storage, "..", "evil.zip")))
        with zipfile.ZipFile(os.path.join(self.service.storage, dumps[0]["stored"])) as report:
            self.assertEqual(report.read("timestamp.txt"), b"2024-05-01 10:00:00")


class RestartTest(unittest.TestCase):
    def test_killed_in_the_middle_of_an_upload_and_started_again_it_keeps_its_storage(self):
        service = ServiceStandIn()
        self.addCleanup(service.close)
        service.start()
        service.add_account(EMAIL, PASSWORD)
        data = os.urandom(3 * 1024 * 1024)
        elements = dict(vsr(post_form(service.base_url + "/local_ajax.php?", record_parts(len(data)))[1]))
        ticket = [field.split("=", 1) for field in elements["S"].split(",")]
        upload = ticket + [("file", elements["I"] + ".mp3", data, "audio/mpeg")]

        service.stall("upload", after_body_bytes=256 * 1024)
        outcome = []
        client = threading.Thread(target=lambda: outcome.append(self._try_upload(elements["U"], upload)))
        client.start()
        wait_until(lambda: [a for a in service.active() if a["kind"] == "upload" and a["state"] == "stalled"],
                   what="the upload to stall part way")
        port = service.port
        service.kill()
        client.join(5.0)
        self.assertIsInstance(outcome[0], OSError)
        self.assertEqual(os.listdir(os.path.join(service.storage, "uploads")), [])

        service.start()
        self.assertEqual(service.port, port)
        self.assertEqual(dict(vsr(post_form(elements["U"], upload)[1]))["E"], "0")
        self.assertEqual([(u["file_id"], u["size"]) for u in service.uploads()], [(elements["I"], len(data))])
        self.assertEqual(service.upload_bytes(1), data)
        self.assertEqual([entry["kind"] for entry in service.requests()], ["ar", "upload"])
        self.assertEqual(service.accounts(), {EMAIL: password_digest(PASSWORD)})
        self.assertEqual(os.listdir(os.path.join(service.storage, "incoming")), [])

    @staticmethod
    def _try_upload(url, parts):
        try:
            return post_form(url, parts, timeout=10.0)
        except OSError as error:
            return error


if __name__ == "__main__":
    unittest.main(verbosity=2)
