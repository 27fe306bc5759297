"""Commands whose components are not part of the program yet say so: a line
in the log and a notice, never silence."""
import types
import unittest

from harness import (TempHome, choose_in_tray_menu, popup_window, start_skype,
                     start_tray, stop, wait_for)


class NotAvailableYet(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = TempHome()
        # One program serves every case.
        owner = types.SimpleNamespace(addCleanup=cls.addClassCleanup)
        start_skype(owner)
        start_tray(owner)
        cls.home.initialise(logging_status=1)
        cls.program = cls.home.start()
        cls.addClassCleanup(stop, cls.program)
        cls.home.wait_for_log("Connected to Skype, attempts ")

    @classmethod
    def tearDownClass(cls):
        cls.home.cleanup()

    def test_each_command_logs_and_shows_a_notice(self):
        cases = [
            ("tray Configuration", lambda: choose_in_tray_menu("Configuration"),
             "The configuration dialog"),
        ]
        for name, choose, what in cases:
            with self.subTest(name):
                line = "%s is not available yet" % what
                before = len([l for l in self.home.log_lines() if line in l])
                wait_for(lambda: popup_window() is None, what="no notice on screen")
                choose()
                wait_for(lambda: len([l for l in self.home.log_lines() if line in l]) > before,
                         what="the log line %r" % line)
                wait_for(popup_window, what="the notice")


if __name__ == "__main__":
    unittest.main()
