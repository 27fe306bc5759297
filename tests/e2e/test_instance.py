"""One instance per user: start, hand-over of "focus" and "exit", clean end."""
import os
import stat
import unittest

from harness import LOG_LINE, TempHome, start_skype, stop, wait_for


class SingleInstance(unittest.TestCase):
    def setUp(self):
        self.home = TempHome()
        self.addCleanup(self.home.cleanup)
        start_skype(self)

    def start_first(self):
        first = self.home.start()
        self.addCleanup(stop, first)
        socket = self.home.instance_socket
        wait_for(lambda: os.path.exists(socket) or first.poll() is not None,
                 what="the instance socket")
        self.assertIsNone(first.poll(), first.stderr.read().decode() if first.poll() else "")
        return first

    def files_in_home(self):
        return sorted(os.path.join(d, f) for d, dirs, files in os.walk(self.home.path)
                      for f in files + dirs)

    def test_exit_while_none_runs_creates_nothing(self):
        before = self.files_in_home()
        result = self.home.run("exit")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.files_in_home(), before)
        self.assertEqual(result.stdout, b"")

    def test_first_start_creates_private_data_folder_and_log(self):
        first = self.start_first()
        wait_for(lambda: os.path.exists(self.home.log_path), what="log.txt")
        mode = stat.S_IMODE(os.stat(self.home.data_folder).st_mode)
        self.assertEqual(mode, 0o700)
        self.home.run("exit")
        self.assertEqual(first.wait(20), 0)
        # Logging is off in a new installation: the log was opened for the
        # early start-up and closed once the settings were loaded.
        self.assertNotIn("Exiting", "\n".join(self.home.log_lines()))

    def test_log_lines_are_formatted_with_logging_on(self):
        self.home.initialise(logging_status=1)
        first = self.start_first()
        self.home.run("exit")
        self.assertEqual(first.wait(20), 0)
        lines = self.home.log_lines()
        self.assertTrue(lines, "log is empty")
        for line in lines:
            self.assertRegex(line, LOG_LINE)
        self.assertRegex(lines[-1], r"^\d\d:\d\d:\d\d: Exiting$")

    def test_second_start_hands_over_and_ends(self):
        self.home.initialise(logging_status=1)
        first = self.start_first()
        for args in ((), ("focus",), ("Exit",), ("something-else",)):
            second = self.home.run(*args)
            self.assertEqual(second.returncode, 0)
            self.assertIsNone(first.poll(), "topic %r ended the first instance" % (args,))
        self.assertEqual([l for l in self.home.log_lines() if "Exiting" in l], [])
        self.home.run("exit")
        self.assertEqual(first.wait(20), 0)
        self.assertEqual(len([l for l in self.home.log_lines() if l.endswith(": Exiting")]), 1)

    def test_restart_after_exit_starts_again(self):
        first = self.start_first()
        self.home.run("exit")
        self.assertEqual(first.wait(20), 0)
        again = self.start_first()
        self.home.run("exit")
        self.assertEqual(again.wait(20), 0)


if __name__ == "__main__":
    unittest.main()
