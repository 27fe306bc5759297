"""The start of the program as a new user meets it: without Skype (with and
without a sound server), the first recordings folder chooser closed, and
the toolbar at the start.

Without Skype the program runs with the desktop's sound server as its call
source: a private PulseAudio server with the null outputs of
sound_servers.py ("speakers", what the user hears, and "micfeed", whose
monitor is the default input "mic": a tone played into micfeed is the
user's voice)."""
import os
import shutil
import sqlite3
import time
import unittest

from harness import (TempHome, answer, close_window, find_windows, read_channels, start_skype, stop,
                     tone_energy, wait_for)
from sound_servers import HEARD, RATE, VOICE, PulseAudioServer, tone_bytes
from web_api_client import WebApi

TOOLBAR = "^Tarnel Toolbar$"


def skype_page_shown():
    return find_windows("--onlyvisible", "--name", "^Install Skype$")


class FirstStartWithoutSkype(unittest.TestCase):
    """One first start, no Skype on the machine, a sound server answering."""

    @classmethod
    def setUpClass(cls):
        cls.home = TempHome()
        cls.server = PulseAudioServer(cls.home)
        cls.server.start()
        cls.started = time.monotonic()
        cls.program = cls.home.start()
        # A first start logs until it is up (logging is off by default).
        cls.home.wait_for_log("Skype was not found: recording calls from the sound server")
        wait_for(lambda: os.path.exists(os.path.join(cls.home.env["XDG_RUNTIME_DIR"], "Tarnel", "web-api"))
                 or cls.program.poll() is not None, what="the web API")
        cls.api = WebApi(cls.home)

    @classmethod
    def tearDownClass(cls):
        stop(cls.program)
        cls.server.kill()
        cls.home.cleanup()

    def test_the_start_stays_up_without_a_box_and_says_where_calls_come_from(self):
        wait_for(lambda: "firstrun.php" in "\n".join(self.home.frontend_messages), what="the welcome page")
        self.assertIsNone(self.program.poll(), self.home.log_tail(program=self.program))
        self.assertEqual(skype_page_shown(), [])
        self.assertEqual(len([l for l in self.home.log_lines() if "Skype was not found" in l]), 1)
        info = self.api.call("/")
        self.assertEqual((info["sc"], info["cs"], info["ns"]), (0, "sound server", 1))
        self.assertIn("Ready to record calls", info["st"])
        # The first start records other applications' calls; the welcome
        # page can turn it off.
        with sqlite3.connect(self.home.database_path) as db:
            self.assertEqual(db.execute("SELECT record_apps FROM settings").fetchone()[0], 1)
        self.assertEqual(str(self.api.call("/config", a="l")["s"]["ra"]), "1")

    def test_an_application_opening_the_microphone_is_recorded(self):
        # Kept as WAV, so that the file read below is not being converted.
        settings = self.api.call("/config", a="l")["s"]
        reply = self.api.call("/config", a="sr", rf=1, mm=settings["mm"], sr=settings["sr"], br=settings["br"])
        self.assertEqual(str(reply["e"]), "0", reply)
        count = len(self.home.records())
        voice = self.server.play("micfeed", tone_bytes(VOICE, 30))
        heard = self.server.play("speakers", tone_bytes(HEARD, 30))
        self.addCleanup(stop, voice)
        self.addCleanup(stop, heard)
        call = self.server.record("Meeting App")
        self.addCleanup(stop, call)
        wait_for(lambda: self.api.call("/")["rip"] == 1, what="the recording of Meeting App")
        opened = time.monotonic()
        time.sleep(7)  # longer than the shortest recording kept (5 s by default)
        stop(call)
        held = time.monotonic() - opened
        row = self.home.wait_for_records(count + 1)[count]
        self.assertTrue(row["name"].startswith("Meeting App call, "), row["name"])
        (channels, rate, _), left, right = read_channels(os.path.join(row["path"], row["name"] + ".wav"))
        self.assertEqual((channels, rate), (2, RATE))
        middle = slice(len(left) // 2 - RATE // 2, len(left) // 2 + RATE // 2)
        self.assertGreater(tone_energy(left[middle], VOICE), 0.8)
        self.assertGreater(tone_energy(right[middle], HEARD), 0.8)
        self.assertLess(tone_energy(left[middle], HEARD), 0.05)
        self.assertLess(tone_energy(right[middle], VOICE), 0.05)
        # The row's duration is the file's, which is the time the microphone was open.
        self.assertEqual(row["duration"], len(left) // RATE)
        self.assertLess(abs(len(left) / RATE - held), 1.5, (len(left) / RATE, held))
        listed = self.api.call("/records", a="l", nr=10)["s"]["r"]
        self.assertIn(row["name"], [r["n"] for r in listed])

    def test_zz_exit_ends_it(self):
        self.assertEqual(self.home.run("exit").returncode, 0)
        self.assertEqual(self.program.wait(20), 0, self.home.log_tail())


class StartWithoutAnySource(unittest.TestCase):
    def setUp(self):
        self.home = TempHome()
        self.addCleanup(self.home.cleanup)

    def test_the_install_page_ends_the_start_and_the_next_start_is_still_the_first(self):
        program = self.home.start()
        self.addCleanup(stop, program)
        close_window("Install Skype")
        self.assertNotEqual(program.wait(20), None)
        self.assertTrue([l for l in self.home.log_lines() if "Skype not found" in l], self.home.log_tail())
        # It made the database, yet the next start, with a sound server,
        # is a first start: the welcome page, other applications recorded.
        self.assertTrue(os.path.exists(self.home.database_path))
        server = PulseAudioServer(self.home)
        server.start()
        self.addCleanup(server.kill)
        again = self.home.start()
        self.addCleanup(stop, again)
        wait_for(lambda: "firstrun.php" in "\n".join(self.home.frontend_messages), what="the welcome page")
        with sqlite3.connect(self.home.database_path) as db:
            self.assertEqual(db.execute("SELECT record_apps FROM settings").fetchone()[0], 1)
        self.assertEqual(self.home.run("exit").returncode, 0)
        self.assertEqual(again.wait(20), 0, self.home.log_tail())


class StartUpWindows(unittest.TestCase):
    def setUp(self):
        self.home = TempHome()
        self.addCleanup(self.home.cleanup)
        start_skype(self)

    def test_the_toolbar_comes_up_at_the_start_only_when_it_is_to_be_shown(self):
        for shown in (0, 1):
            with self.subTest(show_toolbar=shown):
                self.home.initialise(show_toolbar=shown, logging_status=1)
                program = self.home.start()
                self.addCleanup(stop, program)
                self.home.wait_for_log("Connected to Skype")
                # Up and attached: the toolbar is there or not by now.
                wait_for(lambda: find_windows("--onlyvisible", "--name", TOOLBAR) or not shown,
                         what="the toolbar")
                time.sleep(1)
                self.assertEqual(bool(find_windows("--onlyvisible", "--name", TOOLBAR)), bool(shown))
                # Starting it again brings the toolbar either way.
                self.home.run()
                wait_for(lambda: find_windows("--onlyvisible", "--name", TOOLBAR), what="the toolbar")
                self.assertEqual(self.home.run("exit").returncode, 0)
                self.assertEqual(program.wait(20), 0, self.home.log_tail())

    def test_closing_the_first_folder_chooser_asks_whether_to_quit(self):
        # Without a documents folder the first start asks for a recordings folder.
        shutil.rmtree(os.path.join(self.home.path, "Documents"))
        for name, key in (("no: the chooser again", "Escape"), ("yes: the program ends", "alt+y")):
            with self.subTest(name):
                program = self.home.start()
                self.addCleanup(stop, program)
                answer("select a folder", "Escape")
                answer("^Tarnel$", key)
                if key == "Escape":
                    wait_for(lambda: find_windows("--onlyvisible", "--name", "select a folder"),
                             what="the chooser again")
                    self.assertEqual(self.home.run("exit").returncode, 0)
                    self.assertEqual(program.wait(20), 0, self.home.log_tail())
                    continue
                self.assertEqual(program.wait(20), 0, self.home.log_tail())
                self.assertEqual(find_windows("--name", "^Message$"), [])  # no fatal box
                self.home.wait_for_log("no recordings folder was chosen; quitting")
                self.assertFalse([l for l in self.home.log_lines() if "is not writeable" in l])


if __name__ == "__main__":
    unittest.main()
