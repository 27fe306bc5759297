"""The library's window: the real program starts its own runtime
(tarnel-browser) on a virtual display when the user chooses Browser, the
window loads the records page from the program's server, a second Browser
reuses it, its size and position reach the settings, and the program's exit
closes it."""
import os
import sqlite3
import subprocess
import types
import unittest

from harness import (TempHome, choose_in_tray_menu, click_toolbar, find_windows, start_skype,
                     start_tray, stop, wait_for, xdotool)

RUNTIME = os.path.join(os.path.dirname(os.environ.get("TARNEL_BIN", "")), "tarnel-browser")
WINDOW_TITLE = "^Tarnel Browser$"


def runtimes(home):
    """The pids of the runtimes started for this home's package."""
    ini = os.path.join(home.data_folder, "TarnelBrowser", "application.ini")
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                arguments = f.read().split(b"\0")
        except OSError:
            continue
        if ini.encode() in arguments and any(a.endswith(b"tarnel-browser") for a in arguments):
            found.append(int(pid))
    return found


class LibraryWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = TempHome()
        owner = types.SimpleNamespace(addCleanup=cls.addClassCleanup)
        start_skype(owner)
        start_tray(owner)
        # The first start (which opens the welcome page) is not what is
        # looked at here: the stand-in takes it. Then the real runtime.
        cls.home.initialise(logging_status=1)
        del cls.home.env["TARNEL_BROWSER"]
        # The engine's cache folder as an earlier version left it: open to all.
        cls.engine_cache = os.path.join(cls.home.env["XDG_CACHE_HOME"], "tarnel-browser")
        os.makedirs(cls.engine_cache, mode=0o755)
        os.chmod(cls.engine_cache, 0o755)
        cls.program = cls.home.start()
        cls.addClassCleanup(stop, cls.program)
        cls.home.wait_for_log("Connected to Skype, attempts ")

    @classmethod
    def tearDownClass(cls):
        for pid in runtimes(cls.home):
            os.kill(pid, 9)
        cls.home.cleanup()

    def settings(self):
        with sqlite3.connect(self.home.database_path) as db:
            return db.execute("SELECT browser_width, browser_height, browser_screenX, browser_screenY "
                              "FROM settings WHERE id=0").fetchone()

    def test_1_browser_opens_the_records_page_in_the_runtime(self):
        choose_in_tray_menu("Browser")
        # The page's own request for its first page of records arrives.
        self.home.wait_for_log("sent page 0 of records", timeout=60)
        self.assertEqual(len(runtimes(self.home)), 1)
        [window] = wait_for(lambda: find_windows("--onlyvisible", "--name", WINDOW_TITLE),
                            what="the runtime's window")
        self.__class__.window = window

    def test_1a_the_access_key_lands_in_no_file_other_users_can_read(self):
        # The engine caches the pages, whose addresses carry the access key.
        for folder in (self.engine_cache, os.path.join(self.home.env["XDG_DATA_HOME"], "tarnel-browser")):
            if not os.path.exists(folder):
                continue
            self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700, folder)
            for parent, folders, files in os.walk(folder):
                for name in folders + files:
                    path = os.path.join(parent, name)
                    self.assertEqual(os.lstat(path).st_mode & 0o077, 0, path)

    def test_2_a_second_browser_reuses_the_running_window(self):
        before = len(self.home.wait_for_log("sent page 0 of records"))
        click_toolbar("Browser")
        wait_for(lambda: len([l for l in self.home.log_lines() if "sent page 0 of records" in l]) > before,
                 timeout=30, what="the page loaded again")
        self.assertEqual(len(runtimes(self.home)), 1)
        self.assertEqual(len(find_windows("--onlyvisible", "--name", WINDOW_TITLE)), 1)

    def test_3_resizing_and_moving_the_window_reach_the_settings(self):
        xdotool("windowsize", "--sync", self.window, "900", "650")
        xdotool("windowmove", "--sync", self.window, "40", "30")
        wait_for(lambda: self.settings() == (900, 650, 40, 30), timeout=20,
                 what="the geometry in the settings row (now %r)" % (self.settings(),))

    def test_4_the_programs_exit_closes_the_window(self):
        [runtime] = runtimes(self.home)
        self.assertEqual(self.home.run("exit").returncode, 0)
        self.assertEqual(self.program.wait(30), 0)
        wait_for(lambda: not runtimes(self.home), timeout=20, what="the runtime to close")
        self.assertFalse(find_windows("--onlyvisible", "--name", WINDOW_TITLE))


class RuntimeWithoutADisplay(unittest.TestCase):
    def test_it_says_so_and_fails(self):
        home = TempHome()
        self.addCleanup(home.cleanup)
        package = os.path.join(home.data_folder, "TarnelBrowser")
        os.makedirs(os.path.join(package, "chrome", "content"))
        with open(os.path.join(package, "chrome", "content", "main.xul"), "w") as f:
            f.write("<window id='main' width='800' height='600' channel='/nowhere/browser' clientport='40002' />\n")
        env = dict(home.env)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        result = subprocess.run([RUNTIME, "-app", os.path.join(package, "application.ini")], env=env,
                                capture_output=True, text=True, timeout=30)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("tarnel-browser: no display", result.stderr)


if __name__ == "__main__":
    unittest.main()
