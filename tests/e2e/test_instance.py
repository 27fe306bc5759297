"""One instance per user: start, hand-over of "focus" and "exit", clean end."""
import os
import pwd
import socket
import stat
import subprocess
import threading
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

    def runtime_folder(self, mode=0o700):
        folder = os.path.dirname(self.home.instance_socket)
        os.makedirs(folder, exist_ok=True)
        os.chmod(folder, mode)
        return folder

    def lock_name(self):
        return "Tarnel-" + pwd.getpwuid(os.getuid()).pw_name

    def test_stale_lock_never_blocks_a_start(self):
        sleeper = subprocess.Popen(["sleep", "300"])
        self.addCleanup(sleeper.wait)
        self.addCleanup(sleeper.kill)
        cases = [("garbled", b"Tarnel was here\n"), ("empty", b""), ("NUL-filled", b"\0" * 64),
                 ("a live process that is not Tarnel", b"%d\0" % sleeper.pid)]
        for name, content in cases:
            with self.subTest(name):
                # Where the lock is kept and where older versions kept it.
                for folder in (self.runtime_folder(), self.home.path):
                    path = os.path.join(folder, self.lock_name())
                    with open(path, "wb") as f:
                        f.write(content)
                    os.chmod(path, 0o600)
                first = self.start_first()
                self.assertTrue([l for l in self.home.log_lines()
                                 if ": Warning: instance lock " in l and "replacing it" in l],
                                self.home.log_tail())
                self.assertEqual(self.home.run("exit").returncode, 0)
                self.assertEqual(first.wait(20), 0)

    def test_hand_over_that_fails_says_so_and_exits_non_zero(self):
        # This process holds the lock; something listens on the socket that
        # hangs up without taking the word.
        lock = os.path.join(self.runtime_folder(), self.lock_name())
        with open(lock, "w") as f:
            f.write("%d" % os.getpid())
        os.chmod(lock, 0o600)
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(self.home.instance_socket)
        listener.listen(8)
        self.addCleanup(listener.close)

        def hang_up():
            try:
                while True:
                    listener.accept()[0].close()
            except OSError:
                pass
        threading.Thread(target=hang_up, daemon=True).start()

        result = self.home.run("exit")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(b'did not take "exit"', result.stderr)

    def test_runtime_folder_open_to_others_is_made_private_and_hands_over(self):
        folder = self.runtime_folder(0o755)
        first = self.start_first()
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        self.assertEqual(self.home.run("exit").returncode, 0)
        self.assertEqual(first.wait(20), 0)

    def test_no_hand_over_channel_is_an_error_and_exit_cannot_claim_success(self):
        # Something else stands where the runtime folder would be: the
        # instance runs without a channel, and an exit request that cannot
        # reach it says so and fails.
        folder = os.path.dirname(self.home.instance_socket)
        elsewhere = os.path.join(self.home.path, "elsewhere")
        os.makedirs(elsewhere, mode=0o700)
        cases = [("a file", lambda: open(folder, "w").close()),
                 ("a link to a folder", lambda: os.symlink(elsewhere, folder))]
        for name, make in cases:
            with self.subTest(name):
                if os.path.lexists(folder):
                    os.remove(folder)
                if os.path.exists(self.home.log_path):
                    os.remove(self.home.log_path)
                make()
                first = self.home.start()
                self.addCleanup(stop, first)
                self.home.wait_for_log("Error: no hand-over channel for later starts: ")
                result = self.home.run("exit")
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(b"cannot be reached", result.stderr)
                self.assertIsNone(first.poll(), "the instance ended")
                stop(first)

    def test_restart_after_exit_starts_again(self):
        first = self.start_first()
        self.home.run("exit")
        self.assertEqual(first.wait(20), 0)
        again = self.start_first()
        self.home.run("exit")
        self.assertEqual(again.wait(20), 0)


if __name__ == "__main__":
    unittest.main()
