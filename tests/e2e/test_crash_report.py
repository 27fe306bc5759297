"""The crash report through the real program: a crash (made by the test-only
trigger) ends the program by its signal and leaves a report; the next start
asks, and sends it to the service stand-in only after OK, as a ZIP with the
context, the time stamp, the log and the database without the account;
declining sends nothing. The settings summary is in the log at start only
while logging is on."""
import io
import os
import re
import resource
import signal
import sqlite3
import subprocess
import tempfile
import time
import unittest
import zipfile

from harness import TARNEL_BIN, TempHome, answer, find_windows, stop, wait_for
from service_control import ServiceStandIn
from standin_control import SkypeStandIn

EMAIL = "tess.tester@example.com"
PASSWORD = "correct horse battery"
QUESTION = "^Internal Error$"
ARCHIVE_FILES = ["exception_context.txt", "timestamp.txt", "log.txt", "Tarnel.db"]
SUMMARY_KEYS = ["Platform", "Version", "AutoRecord", "DisableNotifications", "LoggingStatus",
                "AutoUpdate", "AutoDownload", "AutoInstall", "RecordDir", "RunAtStartup",
                "RecordFileFormat", "Channels", "MP3SamplingRate", "MP3BitRate", "AssociatedStatus",
                "AutoUpload", "RecThreshold", "TimestampFormat", "RecordApplications", "XULRunner"]


def no_core_dump():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class CrashReport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = ServiceStandIn()
        cls.service.start()
        cls.addClassCleanup(cls.service.close)
        cls.digest = cls.service.add_account(EMAIL, PASSWORD)
        cls.skype = SkypeStandIn([])
        cls.skype.start()
        cls.addClassCleanup(cls.skype.stop)
        cls.home = TempHome()
        cls.addClassCleanup(cls.home.cleanup)
        cls.home.env["TARNEL_SERVICE_URL"] = cls.service.base_url
        # An associated machine: the database holds the account's digest.
        cls.home.initialise(logging_status=1, username=EMAIL, password=cls.digest, associated_status=1)
        cls.report_folder = os.path.join(cls.home.data_folder, "Crash report")

    def start(self, crash=None):
        env = dict(self.home.env)
        if crash:
            env["TARNEL_TEST_CRASH"] = crash
        program = subprocess.Popen([TARNEL_BIN], env=env, preexec_fn=no_core_dump,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stop, program)
        return program

    def crash(self):
        """A run that crashes once it is up; its context file."""
        program = self.start("segv")
        self.assertEqual(program.wait(60), -signal.SIGSEGV, self.home.log_tail())
        context = os.path.join(self.report_folder, "exception_context.txt")
        self.assertTrue(os.path.exists(context))
        self.assertEqual(os.stat(self.report_folder).st_mode & 0o777, 0o700)
        with open(context, encoding="utf-8") as f:
            return f.read()

    def exit(self, program):
        self.assertEqual(self.home.run("exit").returncode, 0)
        self.assertEqual(program.wait(30), 0, self.home.log_tail())

    def report_files(self):
        return sorted(os.listdir(self.report_folder))

    def test_report_is_sent_after_consent(self):
        sent_before = len(self.service.crash_dumps())
        context = self.crash()
        self.assertTrue(context.startswith("Signal: 11 (SIGSEGV)\n"), context)
        crash_time = int(re.search(r"^Time: (\d+)$", context, re.M).group(1))
        with sqlite3.connect(self.home.database_path) as db:
            original = db.execute("SELECT username, password FROM settings").fetchone()
        self.assertEqual(original, (EMAIL, self.digest))

        program = self.start()
        answer(QUESTION, "Return")
        dumps = wait_for(lambda: self.service.crash_dumps()[sent_before:], 30, what="the crash report")
        self.assertEqual(len(dumps), 1)
        self.assertEqual(dumps[0]["version"], "1.3.0.0")
        self.assertEqual(dumps[0]["content_type"], "application/zip")
        archive = zipfile.ZipFile(io.BytesIO(self.service.crash_dump_bytes(dumps[0]["seq"])))
        self.assertEqual(archive.namelist(), ARCHIVE_FILES)
        self.assertEqual(archive.read("exception_context.txt").decode(), context)
        self.assertEqual(archive.read("timestamp.txt").decode(),
                         time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(crash_time)))
        # The log of the run that crashed, with its start's summary.
        log = archive.read("log.txt").decode()
        self.assertIn("crashing as the test asks (segv)", log)
        self.assertIn("LoggingStatus: ON", log)

        # The copy of the database: the library without the account, whose
        # digest is nowhere in its bytes; the program's own file keeps it.
        copy = archive.read("Tarnel.db")
        self.assertNotIn(self.digest.encode(), copy)
        self.assertNotIn(EMAIL.encode(), copy)
        with tempfile.NamedTemporaryFile(suffix=".db") as f:
            f.write(copy)
            f.flush()
            with sqlite3.connect(f.name) as db:
                self.assertEqual(db.execute("SELECT username, password, associated_status FROM settings")
                                 .fetchone(), ("", "", 1))
        with sqlite3.connect(self.home.database_path) as db:
            self.assertEqual(db.execute("SELECT username, password FROM settings").fetchone(), original)

        wait_for(lambda: not self.report_files(), what="the report to be removed")
        self.home.wait_for_log("the crash report was sent")
        self.exit(program)

    def start_and_decline(self):
        """A start that is asked about the report and declines it: the report goes."""
        program = self.start()
        answer(QUESTION, "Escape")
        self.home.wait_for_log("the crash report was not sent: the user declined")
        self.assertEqual(self.report_files(), [])
        self.exit(program)

    def test_declined_report_sends_nothing_and_is_removed(self):
        sent_before = len(self.service.crash_dumps())
        self.crash()
        self.start_and_decline()
        self.assertEqual(len(self.service.crash_dumps()), sent_before)
        self.assertFalse([r for r in self.service.requests() if r["kind"] == "crashdump"][sent_before:])

    def test_exit_while_asking_keeps_the_report_for_the_next_start(self):
        sent_before = len(self.service.crash_dumps())
        self.crash()
        program = self.start()
        # A loaded machine (the whole suite beside it) has taken over 20 s.
        wait_for(lambda: find_windows("--onlyvisible", "--name", QUESTION), timeout=60, what="the question")
        self.exit(program)
        self.assertEqual(self.report_files(), ["exception_context.txt", "report.zip", "timestamp.txt"])
        # Asked again; declined this time.
        self.start_and_decline()
        self.assertEqual(len(self.service.crash_dumps()), sent_before)

    def test_settings_summary_is_logged_once_per_start_while_logging_is_on(self):
        for logging in (1, 0):
            with self.subTest(logging_status=logging):
                with sqlite3.connect(self.home.database_path) as db:
                    db.execute("UPDATE settings SET logging_status=?", (logging,))
                if os.path.exists(self.home.log_path):
                    os.remove(self.home.log_path)
                program = self.start()
                # The toolbar shows once the start-up is through.
                wait_for(lambda: find_windows("--onlyvisible", "--name", "^Tarnel Toolbar$"),
                         what="the toolbar")
                self.exit(program)
                lines = [l.split(": ", 1)[1] for l in self.home.log_lines()]
                summary = [l.split(": ", 1)[0] for l in lines if l.split(": ", 1)[0] in SUMMARY_KEYS]
                if logging:
                    self.assertEqual(summary, SUMMARY_KEYS, self.home.log_tail())
                    self.assertIn("Version: 1.3.0.0", lines)
                    self.assertFalse([l for l in lines if self.digest in l])
                else:
                    self.assertEqual(summary, [])


if __name__ == "__main__":
    unittest.main()
