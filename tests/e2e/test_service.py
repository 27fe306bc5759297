"""The online service through the real program, with the Skype stand-in and
the service stand-in: the machine associated from the browser front end,
recordings uploaded after a call and on request, and uploads that the
service refuses, breaks off or loses when it is killed."""
import os
import re
import socket
import sqlite3
import sys
import threading
import time
import unittest

from harness import program_with_skype, wait_for
from service_control import ServiceStandIn, password_digest
from web_api_client import WebApi

EMAIL = "tess.tester@example.com"
PASSWORD = "correct horse battery"
OTHER_EMAIL = "otto.other@example.com"
OTHER_PASSWORD = "staple & = 42"

# The add-record request's parts, in the order the program sends them.
ADD_RECORD_PARTS = ("a", "u", "p", "h", "n", "t", "du", "dt", "uh", "sz", "el", "m", "sc", "ty", "no")
HOST = socket.gethostname().split(".")[0].lower()
UPLOAD_FAILED = re.compile(r"^\d\d:\d\d:\d\d: Upload failed$")


def part_values(entry):
    """A logged request's value parts, in order, as (name, value)."""
    return [(part["name"], part.get("value")) for part in entry["parts"] or () if "filename" not in part]


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class OnlineService(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = ServiceStandIn()
        cls.service.start()
        cls.addClassCleanup(cls.service.close)
        cls.service.add_account(EMAIL, PASSWORD)
        cls.service.add_account(OTHER_EMAIL, OTHER_PASSWORD)
        # Logging on, the default format (MP3), calls of a second or more kept.
        cls.home, cls.skype, cls.program = cls.enterClassContext(program_with_skype(
            service_url=cls.service.base_url, logging_status=1, rec_threshold=1))
        cls.api = WebApi(cls.home)

    def setUp(self):
        self.addCleanup(self.check_log_keeps_the_digests)
        self.addCleanup(self.service.clear_faults)
        self.first_request = len(self.service.requests())
        self.failures_before = self.upload_failures()

    # ----- the program, as the front end drives it -----

    def associate(self, email, password, uc=1):
        """Associates through "/config" as the front end does: the password
        goes as its digest; uc None leaves the auto-upload flag out."""
        params = dict(a="sa", un=email, pw=password_digest(password))
        if uc is not None:
            params["uc"] = uc
        return self.api.call("/config", **params)

    def set_format(self, record_file_format):
        """1: recordings stay WAV files; 2: they become MP3 files."""
        settings = self.api.call("/config", a="l")["s"]
        reply = self.api.call("/config", a="sr", rf=record_file_format,
                              mm=settings["mm"], sr=settings["sr"], br=settings["br"])
        self.assertEqual(reply["s"]["rf"], str(record_file_format))

    def account_row(self):
        with sqlite3.connect(self.home.database_path) as db:
            return db.execute("SELECT username, password, associated_status, auto_upload "
                              "FROM settings WHERE id=0").fetchone()

    def record_call(self, name, ext, duration=3):
        """A recorded call from name; its row once the file has ext."""
        call = self.skype.place_call(name=name, ring=0.2, duration=duration,
                                     mic={"tone": 440}, speaker={"tone": 1000})
        self.home.wait_for_log("recording started for call id %s" % call)

        def recorded():
            rows = [r for r in self.home.records() if r["name"].startswith(name + ", ")]
            return rows[0] if rows and rows[0]["ext"] == ext else None
        row = wait_for(recorded, timeout=40, what="the %s record of %s" % (ext, name))
        if ext == "mp3":
            wav = os.path.join(row["path"], row["name"] + ".wav")
            wait_for(lambda: not os.path.exists(wav), what="the WAV to go once the MP3 is made")
        return row

    def record(self, record_id):
        return next(r for r in self.home.records() if r["id"] == record_id)

    def wait_uploaded(self, record_id, timeout=40):
        try:
            return wait_for(lambda: self.record(record_id) if self.record(record_id)["uploaded"] else None,
                            timeout, what="record %d to be uploaded" % record_id)
        except AssertionError as failure:
            raise AssertionError("%s\n%s" % (failure, self.home.log_tail())) from None

    @staticmethod
    def file_of(row):
        return os.path.join(row["path"], "%s.%s" % (row["name"], row["ext"]))

    def upload_failures(self):
        return len([line for line in self.home.log_lines() if UPLOAD_FAILED.match(line)])

    def wait_upload_failures(self, count, timeout=30):
        try:
            wait_for(lambda: self.upload_failures() - self.failures_before >= count, timeout,
                     what="%d failed uploads" % count)
        except AssertionError as failure:
            raise AssertionError("%s\n%s" % (failure, self.home.log_tail())) from None

    def check_log_keeps_the_digests(self):
        log = "\n".join(self.home.log_lines())
        for password in (PASSWORD, OTHER_PASSWORD, "wrong password"):
            self.assertNotIn(password_digest(password), log)

    # ----- what the service received -----

    def requests(self, *kinds):
        """The requests of these kinds since the test began, oldest first."""
        return [entry for entry in self.service.requests()[self.first_request:] if entry["kind"] in kinds]

    def ticket(self, file_id):
        return next(t for t in self.service.tickets() if t["file_id"] == file_id)

    def ticket_of_key(self, key):
        return next(t for t in self.service.tickets() if dict(t["fields"])["key"] == key)

    def upload_of(self, file_id):
        """The accepted upload with that file id and its bytes."""
        uploads = [u for u in self.service.uploads() if u["file_id"] == file_id]
        self.assertEqual(len(uploads), 1, uploads)
        return uploads[0], self.service.upload_bytes(uploads[0]["seq"])

    def assert_add_record(self, entry, row, data, el="", m="", sc="0"):
        """The add-record request announces the record and its file's bytes."""
        self.assertEqual(part_values(entry), [
            ("a", "ar"), ("u", EMAIL), ("p", password_digest(PASSWORD)), ("h", HOST),
            ("n", row["name"]), ("t", row["tags"]), ("du", str(row["duration"])),
            ("dt", row["timestamp"]), ("uh", row["userhandle"]), ("sz", str(len(data))),
            ("el", el), ("m", m), ("sc", sc), ("ty", str(row["type"])), ("no", row["notes"])])

    # ----- the tests -----

    def test_association_from_the_front_end_stores_the_account_only_when_the_service_agrees(self):
        link = "<a href='%s%%s' target='_blank'>Click here</a> for more." % self.service.base_url
        welcome = "Welcome, %s! This computer (" + HOST + ") is now associated with your account."
        unchanged = None
        cases = (
            # e-mail, password, uc, reply e, reply message, the account stored after
            ("nobody@example.com", PASSWORD, 1, -1,
             "There is no account for nobody@example.com. " + link % "/signup", unchanged),
            (EMAIL, "wrong password", 1, -1, "The password is not correct. " + link % "/account/password", unchanged),
            (EMAIL, PASSWORD, 1, 0, welcome % EMAIL, (EMAIL, password_digest(PASSWORD), 1, 1)),
            # Without uc: associated with auto-upload off.
            (OTHER_EMAIL, OTHER_PASSWORD, None, 0, welcome % OTHER_EMAIL,
             (OTHER_EMAIL, password_digest(OTHER_PASSWORD), 1, 0)),
            # A refusal keeps the account stored before.
            (EMAIL, "wrong password", 1, -1, "The password is not correct. " + link % "/account/password", unchanged),
        )
        for email, password, uc, e, message, stored in cases:
            with self.subTest(email=email, password=password):
                before = self.account_row()
                seen = len(self.service.requests())
                reply = self.associate(email, password, uc)
                self.assertEqual(reply, {"e": e, "s": message})
                self.assertEqual(self.account_row(), stored or before)
                [request] = [r for r in self.service.requests()[seen:] if r["kind"] == "am"]
                self.assertEqual(part_values(request), [("a", "am"), ("u", email),
                                                        ("p", password_digest(password)), ("h", HOST)])
                # The settings the front end reads name the account but never its password.
                status, _, body = self.api.request("/config", {"a": "l", "cb": "f"})
                self.assertEqual(status, 200)
                self.assertNotIn(password_digest(password).encode(), body)
                settings = self.api.call("/config", a="l")["s"]
                username, _, associated, auto_upload = self.account_row()
                self.assertEqual((settings["un"], settings["pw"], settings["as"], settings["uc"]),
                                 (username, "", str(associated), str(auto_upload)))

    def test_a_recorded_call_reaches_the_service_as_its_mp3(self):
        self.assertEqual(self.associate(EMAIL, PASSWORD, uc=1)["e"], 0)
        # The service refuses the first announcement: it is made again, as
        # a failed upload is.
        self.service.refuse("ar", count=1)
        call = self.skype.place_call(name="Paula Post", ring=0.2, duration=3,
                                     mic={"tone": 440}, speaker={"tone": 1000})
        self.home.wait_for_log("recording started for call id %s" % call)
        # A note typed during the call goes with the record.
        self.assertEqual(self.api.records(a="an", ts="00:00:01", b="Ask about the budget"), {"e": 0})
        row = wait_for(lambda: next((r for r in self.home.records() if r["name"].startswith("Paula Post, ")), None),
                       timeout=30, what="the record")
        row = self.wait_uploaded(row["id"])

        self.assertEqual(row["ext"], "mp3")
        self.assertEqual(row["notes"], "00:00:01 : Ask about the budget\n")
        data = read_bytes(self.file_of(row))
        exchanges = self.requests("ar", "upload")
        self.assertEqual([(entry["kind"], entry["fault"] is None) for entry in exchanges],
                         [("ar", False), ("ar", True), ("upload", True)])
        refused, announced, upload = exchanges
        self.assert_add_record(announced, row, data)
        self.assertEqual(dict(self.ticket(row["file_id"])["record"])["n"], row["name"])
        accepted, received = self.upload_of(row["file_id"])
        self.assertEqual((accepted["filename"], accepted["content_type"]), (row["file_id"] + ".mp3", "audio/mpeg"))
        self.assertEqual(received, data)
        self.assertTrue(upload["complete"])
        # Only the MP3 stays in the folder: no WAV, no copy under the file id.
        kept = [name for name in os.listdir(self.home.record_dir)
                if name.startswith(row["name"]) or name.startswith(row["file_id"] + ".")]
        self.assertEqual(kept, [row["name"] + ".mp3"])
        self.home.wait_for_log("upload completed for file %s" % row["name"])
        # The upload waited for the recorder's conversion without asking for another.
        self.assertEqual([l for l in self.home.log_lines() if "already queued for conversion" in l], [])

    def test_a_wav_record_uploaded_on_request_is_converted_first(self):
        self.set_format(1)
        self.addCleanup(self.set_format, 2)
        self.assertEqual(self.associate(EMAIL, PASSWORD, uc=0)["e"], 0)
        row = self.record_call("Wanda Wav", "wav")
        wav = self.file_of(row)
        wav_data = read_bytes(wav)
        self.assertEqual(self.requests("ar", "upload"), [], "auto-upload is off")

        reply = self.api.records(a="uf", id=row["id"], el="boss@example.com",
                                 m="Budget & plans = agreed", sc=7)
        self.assertEqual(reply, {"e": 0, "s": "File successfully queued for upload."})
        row = self.wait_uploaded(row["id"])

        self.assertEqual(row["ext"], "mp3")
        data = read_bytes(self.file_of(row))
        self.assertEqual(data[:3], b"ID3")
        self.assertEqual(read_bytes(wav), wav_data, "the WAV stays as it was")
        exchanges = self.requests("ar", "upload")
        self.assertEqual([entry["kind"] for entry in exchanges], ["ar", "upload"])
        announced = exchanges[0]
        self.assert_add_record(announced, row, data, el="boss@example.com", m="Budget & plans = agreed", sc="7")
        accepted, received = self.upload_of(row["file_id"])
        self.assertEqual(accepted["filename"], row["file_id"] + ".mp3")
        self.assertEqual(received, data)

    def test_uploads_that_fail_are_tried_three_times_and_a_broken_one_is_sent_again_whole(self):
        self.assertEqual(self.associate(EMAIL, PASSWORD, uc=0)["e"], 0)
        dropped = self.record_call("Rita Refused", "mp3")
        retried = self.record_call("Carl Cut", "mp3")
        files = {row["name"]: read_bytes(self.file_of(row)) for row in (dropped, retried)}
        cut_at = len(files[retried["name"]]) // 2
        # Each fault takes the next upload, whichever record it carries.
        attempts = (
            (dropped, "refuse", dict(code=-9, message="Storage is full.")),
            (dropped, "error", dict(status=503)),
            (dropped, "close", dict(reset=True, after_body_bytes=cut_at)),
            # Three failures drop the first record; the second goes next.
            (retried, "close", dict(reset=True, after_body_bytes=cut_at)),
            (retried, None, None),
        )
        for _, action, parameters in attempts:
            if action:
                self.service.add_fault("upload", action, 1, **parameters)

        reply = self.api.records(a="uas", fl="%d,%d" % (dropped["id"], retried["id"]))
        self.assertEqual(reply, {"e": 0, "s": "2 records successfully queued for upload."})
        self.wait_uploaded(retried["id"])

        # What the service saw of each attempt: the record (unknown for a
        # request cut off part way, whose parts were never read), the fault, whole or not.
        seen = []
        for entry in self.requests("upload"):
            key = dict(part_values(entry)).get("key")
            seen.append((dict(self.ticket_of_key(key)["record"])["n"] if key else None,
                         entry["fault"], entry["complete"]))
        expected = []
        for row, action, parameters in attempts:
            whole = "after_body_bytes" not in (parameters or {})
            expected.append((row["name"] if whole else None, action, whole))
        self.assertEqual(seen, expected)
        self.assertEqual(self.upload_failures() - self.failures_before, 4)
        # The add-record request is not repeated for a retry.
        self.assertEqual([dict(part_values(e))["n"] for e in self.requests("ar")],
                         [dropped["name"], retried["name"]])

        after = self.record(dropped["id"])
        self.assertEqual((after["uploaded"], after["file_id"]), (0, "0"))
        done = self.record(retried["id"])
        accepted, received = self.upload_of(done["file_id"])
        self.assertEqual(received, files[retried["name"]])
        for row in (dropped, retried):
            self.assertEqual(read_bytes(self.file_of(row)), files[row["name"]], "the recording is untouched")

    def test_a_service_killed_in_the_middle_of_an_upload_takes_the_file_whole_when_back(self):
        self.assertEqual(self.associate(EMAIL, PASSWORD, uc=0)["e"], 0)
        row = self.record_call("Kira Killed", "mp3")
        data = read_bytes(self.file_of(row))
        self.service.stall("upload", after_body_bytes=len(data) // 2)
        self.assertEqual(self.api.records(a="uf", id=row["id"])["e"], 0)
        wait_for(lambda: [a for a in self.service.active() if a["kind"] == "upload" and a["state"] == "stalled"],
                 what="the upload to stall part way")
        port = self.service.port
        self.service.kill()
        self.addCleanup(lambda: self.service.process.poll() is None or self.service.start())

        # The attempt that was cut off fails; the next one waits a little,
        # long enough for the service to come back, and sends the file whole
        # under the ticket it was given.
        self.wait_upload_failures(1)
        self.service.start()
        self.assertEqual(self.service.port, port)
        row = self.wait_uploaded(row["id"])
        [ticket] = [t for t in self.service.tickets() if dict(t["record"])["n"] == row["name"]]
        self.assertEqual(row["file_id"], ticket["file_id"])
        accepted, received = self.upload_of(row["file_id"])
        self.assertEqual(received, data)
        self.assertEqual(read_bytes(self.file_of(row)), data)
        self.assertEqual(self.upload_failures() - self.failures_before, 1)

    # ----- a service that does not behave -----

    def test_an_upload_answered_with_a_redirect_fails_and_sends_nothing_elsewhere(self):
        self.assertEqual(self.associate(EMAIL, PASSWORD, uc=0)["e"], 0)
        row = self.record_call("Rhea Redirected", "mp3")
        # A 302 followed as a GET would send nothing and look like success;
        # a 307 or 308 would send the recording wherever it points.
        for status in (302, 307, 308):
            self.service.add_fault("upload", "redirect", 1, status=status)
        self.assertEqual(self.api.records(a="uf", id=row["id"])["e"], 0)
        self.wait_upload_failures(3)

        self.assertEqual([(e["kind"], e["fault"]) for e in self.requests("upload")], [("upload", "redirect")] * 3)
        self.assertEqual([e for e in self.service.requests()[self.first_request:] if e["path"] == "/elsewhere"], [])
        after = self.record(row["id"])
        self.assertEqual((after["uploaded"], after["file_id"]), (0, "0"))
        redirects = lambda: [l for l in self.home.log_lines() if "a redirect that is not followed" in l]
        wait_for(lambda: len(redirects()) == 3, what="three redirects logged")
        self.assertFalse([l for l in self.home.log_lines() if "upload completed for file " + row["name"] in l])

    def test_upload_addresses_of_other_schemes_are_never_used(self):
        self.assertEqual(self.associate(EMAIL, PASSWORD, uc=0)["e"], 0)
        rows = [self.record_call(name, "mp3") for name in ("Fiona File", "Gus Gopher")]
        # A local port that would take a raw line from a gopher address.
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        listener.setblocking(False)
        addresses = ("file:///etc/passwd", "gopher://127.0.0.1:%d/_SET%%20x%%20y" % listener.getsockname()[1])
        for address in addresses:
            self.service.add_fault("ar", "address", 1, url=address)
        reply = self.api.records(a="uas", fl="%d,%d" % (rows[0]["id"], rows[1]["id"]))
        self.assertEqual(reply["e"], 0)
        self.wait_upload_failures(6, timeout=60)

        for scheme in ("file", "gopher"):
            self.home.wait_for_log('address refused: scheme "%s" is not http or https' % scheme)
        log = "\n".join(self.home.log_lines())
        with open("/etc/passwd", encoding="utf-8") as passwd:
            self.assertNotIn(passwd.readline().strip(), log)
        with self.assertRaises(BlockingIOError):
            listener.accept()
        for row in rows:
            self.assertEqual(self.record(row["id"])["uploaded"], 0)
        self.assertEqual(self.requests("upload"), [])

    def test_a_huge_reply_is_refused_without_the_memory_it_would_take(self):
        resident_before = self.resident_bytes()
        self.service.add_fault("am", "huge", 1, bytes=50 * 1024 * 1024)
        reply = self.associate(EMAIL, PASSWORD)
        self.assertEqual(reply["e"], -1)
        grown = self.resident_bytes() - resident_before
        print("resident size after a 50 MB reply: %+.1f MB" % (grown / 1e6), file=sys.stderr)
        self.assertLess(grown, 100 * 1024 * 1024)
        self.home.wait_for_log("the reply is larger than 65536 bytes")
        self.assertLess(max(len(l) for l in self.home.log_lines()), 4096, "no reply is logged whole")
        # The program goes on as before.
        self.assertEqual(self.associate(EMAIL, PASSWORD)["e"], 0)

    def test_a_dripping_association_ends_at_its_deadline_and_keeps_no_other_request_waiting(self):
        # A byte a second: the answer would take minutes.
        self.service.add_fault("am", "trickle", 1, rate=1)
        result = {}

        def associate():
            began = time.monotonic()
            result["reply"] = self.api.call("/config", timeout=120, a="sa", un=EMAIL,
                                            pw=password_digest(PASSWORD), uc=1)
            result["seconds"] = time.monotonic() - began
        waiting = threading.Thread(target=associate)
        waiting.start()
        self.addCleanup(waiting.join)
        wait_for(lambda: self.requests("am"), what="the association request")

        # The library's list is answered while the association waits.
        latencies = []
        for _ in range(5):
            began = time.monotonic()
            self.assertEqual(self.api.records(a="l", nr=10)["e"], 0)
            latencies.append(time.monotonic() - began)
            self.assertTrue(waiting.is_alive(), "the association was still waiting")
        print("list while an association drips: %.1f ms at most" % (1000 * max(latencies)), file=sys.stderr)

        waiting.join(timeout=90)
        self.assertFalse(waiting.is_alive())
        self.assertEqual(result["reply"]["e"], -1)
        print("a dripping association answered after %.1f s" % result["seconds"], file=sys.stderr)
        # Its 30 s deadline, not the minutes the drip would take.
        self.assertLess(result["seconds"], 60)

    def resident_bytes(self):
        with open("/proc/%d/status" % self.program.pid, encoding="utf-8") as status:
            kib = next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
        return kib * 1024


if __name__ == "__main__":
    unittest.main()
