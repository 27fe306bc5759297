"""The update through the real program and the service stand-in: the first
check after start-up finds a newer version, downloads the installer with its
signed manifest, shows the install page and starts the installer on OK; an
installer that its manifest does not name, or whose signed version is not
newer, is deleted and never started; two checks leave one install page; with
the service down the check is tried again in an hour, and a download that
failed does not stop the next one.

The program under test is the twin that trusts the test-only signing key
(TARNEL_TEST_KEY_BIN), with its first check moved to a few seconds after
start-up."""
import os
import subprocess
import types
import unittest

import harness
from harness import TempHome, close_window, find_windows, start_skype, stop, wait_for
from service_control import ServiceStandIn
from web_api_client import WebApi

harness.TARNEL_BIN = os.environ.get("TARNEL_TEST_KEY_BIN", harness.TARNEL_BIN)

NEW_VERSION = "1.3.0.1"
INSTALL_PAGE = "Tarnel Install Update"


class UpdateCase(unittest.TestCase):
    """One program for the class, with the update settings on (download at
    once, install after asking) and the service stand-in."""

    @classmethod
    def start_program(cls, service):
        owner = types.SimpleNamespace(addCleanup=cls.addClassCleanup)
        cls.home = TempHome()
        cls.addClassCleanup(cls.home.cleanup)
        cls.home.env["TARNEL_SERVICE_URL"] = service.base_url
        cls.home.env["TARNEL_TEST_FIRST_UPDATE_CHECK_MS"] = "1500"
        start_skype(owner)
        cls.home.initialise(logging_status=1, auto_update=1, auto_download=1, auto_install=0)
        cls.program = cls.home.start()
        cls.addClassCleanup(stop, cls.program)
        cls.home.wait_for_log("Connected to Skype, attempts ")
        cls.api = WebApi(cls.home)

    @property
    def mark(self):
        return os.path.join(self.home.path, "installer-ran")

    def runs(self):
        """How often the installer has run."""
        try:
            with open(self.mark, encoding="utf-8") as f:
                return len(f.read().splitlines())
        except FileNotFoundError:
            return 0

    @property
    def installer(self):
        return os.path.join(self.home.env["XDG_CACHE_HOME"], "Tarnel", "update", "TarnelUpdate.exe")

    def log_count(self, text):
        return len([line for line in self.home.log_lines() if text in line])

    def wait_for_more(self, text, before, what=None):
        try:
            wait_for(lambda: self.log_count(text) > before, 30, what=what or "log line %r" % text)
        except AssertionError as failure:
            raise AssertionError("%s\n%s" % (failure, self.home.log_tail())) from None

    def check_for_updates(self):
        """The settings page's "check now" ("/config" action "cu")."""
        return self.api.call("/config", timeout=60, a="cu")


class NewerVersion(UpdateCase):
    @classmethod
    def setUpClass(cls):
        cls.service = ServiceStandIn()
        cls.service.start()
        cls.addClassCleanup(cls.service.close)
        cls.service.set_version(NEW_VERSION, cls.service.base_url + "/notes")
        cls.original = cls.service.offer_installer()
        cls.start_program(cls.service)

    def test_1_found_downloaded_and_installed_on_ok(self):
        self.home.wait_for_log("Server version is " + NEW_VERSION)
        self.home.wait_for_log("downloaded the update installer")
        self.assertEqual(self.runs(), 0, "not before the user agrees")
        close_window(INSTALL_PAGE, 30)  # OK
        wait_for(lambda: self.runs() == 1, 30, what="the installer's mark")
        self.assertEqual(self.log_count("started the update installer"), 1)
        self.assertEqual(os.stat(os.path.dirname(self.installer)).st_mode & 0o777, 0o700)
        self.assertEqual(self.log_count("Download thread is not null"), 0)

    def test_2_tampered_installer_is_deleted_and_never_started(self):
        not_named = "is not started and was deleted: the installer is not the one its manifest names"
        refused = self.log_count(not_named)
        runs = self.runs()
        tampered = self.original + b"touch \"$HOME/tampered\"\n"
        self.service.offer_installer(tampered, signed_data=self.original)
        reply = self.check_for_updates()
        self.assertEqual(reply["e"], "1")
        self.assertIn("A new version '%s' is available." % NEW_VERSION, reply["s"])
        self.wait_for_more(not_named, refused)
        self.assertFalse(os.path.exists(self.installer))
        self.assertFalse(find_windows("--name", "^%s$" % INSTALL_PAGE), "no install page")
        self.assertEqual(self.runs(), runs)
        self.assertFalse(os.path.exists(os.path.join(self.home.path, "tampered")))


    def test_2a_an_older_signed_installer_is_deleted_and_never_offered(self):
        # A service that announces a newer version but serves the installer
        # of an older one, properly signed.
        older = "is not started and was deleted: its version 1.2.9.9 is not newer than this one (1.3.0.0)"
        refused = self.log_count(older)
        runs = self.runs()
        self.service.offer_installer(self.original, version="1.2.9.9")
        self.assertEqual(self.check_for_updates()["e"], "1")
        self.wait_for_more(older, refused)
        self.assertFalse(os.path.exists(self.installer))
        self.assertFalse(find_windows("--name", "^%s$" % INSTALL_PAGE), "no install page")
        self.assertEqual(self.runs(), runs)

    def test_3_two_checks_leave_one_install_page_and_exit_ends_the_program(self):
        self.service.offer_installer(self.original)
        downloads = self.log_count("downloaded the update installer")
        self.assertEqual(self.check_for_updates()["e"], "1")
        wait_for(lambda: find_windows("--name", "^%s$" % INSTALL_PAGE), 30, what="the install page")
        # Checked again while the page is open: the installer waits, so
        # nothing is downloaded and no second page opens.
        self.assertEqual(self.check_for_updates()["e"], "1")
        self.home.wait_for_log("the installer of version %s is already downloaded" % NEW_VERSION)
        self.assertEqual(len(find_windows("--name", "^%s$" % INSTALL_PAGE)), 1)
        self.assertEqual(self.log_count("downloaded the update installer"), downloads + 1)
        # The exit closes the open page and ends the program.
        self.assertEqual(self.home.run("exit").returncode, 0)
        self.assertEqual(self.program.wait(30), 0)
        self.assertEqual(self.runs(), 1, "the page's close is no OK")


class ServiceDown(UpdateCase):
    @classmethod
    def setUpClass(cls):
        # Started once for its port, then stopped: the program finds nobody there.
        cls.service = ServiceStandIn()
        cls.service.start()
        cls.addClassCleanup(cls.service.close)
        cls.service.stop()
        cls.start_program(cls.service)

    def test_retried_hourly_and_a_failed_download_does_not_block_the_next(self):
        self.home.wait_for_log("CheckForUpdates failed, retrying in an hour")
        self.assertEqual(self.log_count("Server version is"), 0)
        reply = self.check_for_updates()
        self.assertEqual(reply["e"], "-2")
        self.assertIn("Could not connect to server", reply["s"])

        # The service is back; the first download of the installer breaks off.
        self.service.start()
        self.service.set_version(NEW_VERSION)
        self.service.offer_installer()
        self.service.close_connections("download", count=1)
        failed = self.log_count("GetFile failed")
        self.assertEqual(self.check_for_updates()["e"], "1")
        self.wait_for_more("GetFile failed", failed)
        self.assertFalse(os.path.exists(self.installer))

        # Asked again, it downloads again; Cancel keeps the installer for later.
        self.assertEqual(self.check_for_updates()["e"], "1")
        windows = wait_for(lambda: find_windows("--name", "^%s$" % INSTALL_PAGE), 30, what="the install page")
        for window in windows:
            subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "Escape"], check=False)
        wait_for(lambda: not find_windows("--name", "^%s$" % INSTALL_PAGE), 30, what="the page to close")
        self.assertTrue(os.path.exists(self.installer))
        self.assertEqual(self.runs(), 0)
        self.assertEqual(self.log_count("Download thread is not null"), 0)


if __name__ == "__main__":
    unittest.main()
