"""The program's end from every state: while a call is recorded (by the tray's
Exit, "tarnel exit" and SIGTERM), and while a modal window of the tray is
open."""
import glob
import os
import signal
import unittest

from harness import (TempHome, choose_in_tray_menu, find_windows, read_channels, start_skype,
                     start_tray, stop, wait_for)


class ExitWhileRecording(unittest.TestCase):
    def start(self):
        self.home = TempHome()
        self.addCleanup(self.home.cleanup)
        self.home.initialise(logging_status=1, record_file_format=1, rec_threshold=1)
        program = self.home.start()
        self.addCleanup(stop, program)
        self.home.wait_for_log("Connected to Skype, attempts ")
        return program

    def test_each_way_out_finishes_the_recording_once(self):
        skype = start_skype(self, "--user", "alice.smith")
        start_tray(self)
        ways = {
            "tray Exit": lambda program: choose_in_tray_menu("Exit"),
            "tarnel exit": lambda program: self.assertEqual(self.home.run("exit").returncode, 0),
            "SIGTERM": lambda program: program.send_signal(signal.SIGTERM),
        }
        for way, end in ways.items():
            with self.subTest(way):
                program = self.start()
                call = skype.place_call(name="Bob Smith", ring=0.2, duration=120,
                                        mic={"tone": 440}, speaker={"tone": 1000})
                self.home.wait_for_log("recording started for call id %s" % call)
                wait_for(lambda: os.path.getsize(max(glob.glob(os.path.join(
                    self.home.record_dir, "*.wav")), key=os.path.getmtime)) > 64000,
                    what="two seconds of sound")
                end(program)
                self.assertEqual(program.wait(30), 0, self.home.log_tail())
                # The stand-in serves every case: the next program must not find this call.
                skype.end_call(call)

                log = "\n".join(self.home.log_lines())
                self.assertNotIn("recording not in progress", log)
                # The machine has no sound card: the capture's lines say what was tried.
                self.assertNotRegex(log, "DirectSound|waveIn|CaptureBuf")
                self.assertEqual(log.count("recording stopped for call id %s" % call), 1, log)
                files = glob.glob(os.path.join(self.home.record_dir, "*.wav"))
                self.assertEqual(len(files), 1, files)
                self.assertTrue(os.path.basename(files[0]).startswith("Bob Smith, "), files)
                (channels, rate, width), left, _ = read_channels(files[0])
                self.assertEqual((channels, rate, width), (2, 16000, 2))
                # A complete header: it counts every sample the file holds.
                self.assertEqual(os.path.getsize(files[0]), 44 + 4 * len(left))
                rows = self.home.records()
                self.assertEqual(len(rows), 1)
                self.assertEqual(rows[0]["size"], os.path.getsize(files[0]))


class ExitWhileTheTrayShowsAWindow(unittest.TestCase):
    def test_exit_request_ends_the_about_box_and_the_program(self):
        self.home = TempHome()
        self.addCleanup(self.home.cleanup)
        start_skype(self)
        start_tray(self)
        self.home.initialise(logging_status=1)
        program = self.home.start()
        self.addCleanup(stop, program)
        self.home.wait_for_log("Connected to Skype, attempts ")
        choose_in_tray_menu("About")
        wait_for(lambda: find_windows("--onlyvisible", "--name", "^About$"), what="the about box")
        self.assertEqual(self.home.run("exit").returncode, 0)
        self.assertEqual(program.wait(20), 0, self.home.log_tail())


if __name__ == "__main__":
    unittest.main()
