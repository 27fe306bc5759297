"""The tray's Configuration item opens the configuration dialog in the real
program, and OK closes it."""
import unittest

from harness import (TempHome, choose_in_tray_menu, close_window, find_windows, start_skype,
                     start_tray, stop, wait_for)

TITLE = "^Tarnel Configuration$"


class ConfigurationDialog(unittest.TestCase):
    def setUp(self):
        self.home = TempHome()
        self.addCleanup(self.home.cleanup)
        start_skype(self)
        start_tray(self)
        self.home.initialise(logging_status=1)
        self.program = self.home.start()
        self.addCleanup(stop, self.program)
        self.home.wait_for_log("Connected to Skype, attempts ")

    def test_the_tray_opens_the_dialog(self):
        choose_in_tray_menu("Configuration")
        wait_for(lambda: len(find_windows("--name", TITLE)) == 1, what="the dialog")
        close_window("Tarnel Configuration")
        wait_for(lambda: not find_windows("--name", TITLE), what="the dialog closed")


if __name__ == "__main__":
    unittest.main()
