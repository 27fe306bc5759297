"""Calls that do not go the usual way, with the real program and the Skype
stand-in, one program for all of them: Skype connects only one audio port,
a second call outlives the recorded one, a call is held by either side, the
recordings folder turns read-only. Nothing recorded may be lost."""
import os
import shutil
import signal
import subprocess
import time
import unittest

from harness import (TARNEL_BIN, SkypeStandIn, TempHome, read_channels, stop, tone, tone_energy, wait_for,
                     without_silent_blocks)

def can_mount_privately():
    """The program can run in a mount namespace of its own (root with
    CAP_SYS_ADMIN), so a test can make its recordings folder read-only."""
    if shutil.which("unshare") is None or shutil.which("nsenter") is None:
        return False
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                           capture_output=True)
    return probe.returncode == 0


class CallTurns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.skype = SkypeStandIn([])
        cls.skype.start()
        cls.home = TempHome()
        cls.program = None
        try:
            cls.home.initialise(logging_status=1, record_file_format=1, time_format=3,
                                rec_threshold=1)
            cls.private_mounts = can_mount_privately()
            cls.start_program()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def start_program(cls):
        attached = len([line for line in cls.home.log_lines() if "Connected to Skype, attempts " in line])
        if cls.private_mounts:
            # The recordings folder mounted on itself, in the program's own
            # mount namespace: a test can remount it read-only.
            cls.program = subprocess.Popen(
                ["unshare", "-m", "--propagation", "private", "sh", "-c",
                 'mount --bind "$1" "$1" && exec "$2"', "sh", cls.home.record_dir, TARNEL_BIN],
                env=cls.home.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        else:
            cls.program = cls.home.start()
        wait_for(lambda: len([line for line in cls.home.log_lines()
                              if "Connected to Skype, attempts " in line]) > attached,
                 what="the program to attach to Skype")

    def remount_recordings_folder(self, mode):
        """Makes the program's recordings folder read-only ("ro") or
        writable again ("rw")."""
        subprocess.run(["nsenter", "-t", str(self.program.pid), "-m", "mount", "-o",
                        "remount,bind," + mode, self.home.record_dir], check=True)

    @classmethod
    def tearDownClass(cls):
        if cls.program:
            stop(cls.program)
        cls.skype.stop()
        cls.home.cleanup()

    def setUp(self):
        # Every case starts with nothing recording, and ends the calls it
        # left running (a failed case must not spoil the next ones).
        self.addCleanup(self.end_running_calls)
        wait_for(self.recording_ended, what="the previous recording to end")
        self.rows_before = len(self.home.records())
        self.log_before = len(self.home.log_lines())

    def end_running_calls(self):
        for call in self.skype_calls_running():
            self.skype.end_call(call["id"])
        wait_for(self.recording_ended, what="the last recording to end")

    def recording_ended(self):
        """No recording runs in the program started last."""
        lines = self.home.log_lines()
        starts = [i for i, line in enumerate(lines) if "local web API listening" in line]
        lines = lines[starts[-1]:] if starts else lines
        started = sum("recording started for call id" in line for line in lines)
        stopped = sum("recording stopped for call id" in line for line in lines)
        return started == stopped

    def skype_calls_running(self):
        return [c for c in self.skype.calls().values() if c["status"] not in
                ("FINISHED", "MISSED", "REFUSED", "BUSY", "CANCELLED", "FAILED")]

    def new_log_lines(self, text):
        return [line for line in self.home.log_lines()[self.log_before:] if text in line]

    def wait_for_new_log(self, text, count=1, timeout=20.0):
        try:
            return wait_for(lambda: len(self.new_log_lines(text)) >= count, timeout,
                            what="%d log lines %r" % (count, text))
        except AssertionError as failure:
            raise AssertionError("%s\n%s" % (failure, self.home.log_tail())) from None

    def new_rows(self, count, timeout=40.0):
        """The rows this case added, once there are count of them."""
        rows = self.home.wait_for_records(self.rows_before + count, timeout)
        return rows[self.rows_before:]

    @staticmethod
    def file_of(row):
        return os.path.join(row["path"], row["name"] + "." + row["ext"])

    def test_a_call_whose_microphone_port_never_connects_keeps_the_other_party(self):
        call = self.skype.place_call(name="Una Side", ring=0.2, duration=6,
                                     mic={"mode": "no_connect"}, speaker={"tone": 1000})
        self.wait_for_new_log("recording started for call id %s" % call)
        row, = self.new_rows(1)
        self.assertTrue(row["name"].startswith("Una Side, "), row["name"])
        (channels, rate, _), left, right = read_channels(self.file_of(row))
        self.assertEqual((channels, rate), (2, 16000))
        # What the speaker port brought, sample for sample from its first,
        # and silence where the microphone never came.
        self.assertGreater(len(right), 4 * 16000)
        self.assertEqual(list(right), tone(1000, len(right)))
        self.assertFalse(any(left))
        self.assertEqual(row["duration"], len(right) // 16000)
        self.assertEqual(len(self.new_log_lines(
            "Skype did not connect the microphone port within 2 s")), 1)
        self.assertEqual(self.new_log_lines("Recording could not be started"), [])
        self.assertEqual(self.new_log_lines("StartCapture failed"), [])

    def test_an_ordinary_call_logs_no_failed_capture(self):
        call = self.skype.place_call(name="Olga Plain", ring=0.2, duration=3)
        self.wait_for_new_log("recording started for call id %s" % call)
        row, = self.new_rows(1)
        _, left, _ = read_channels(self.file_of(row))
        microphone = without_silent_blocks(left)
        self.assertGreater(len(microphone), 16000)
        self.assertEqual(microphone, tone(440, len(microphone)))
        # The sound card is not even tried while Skype's ports come.
        self.assertEqual(self.new_log_lines("apture"), [])

    def test_a_second_call_that_outlives_the_first_gets_its_own_recording(self):
        first = self.skype.place_call(name="Ann First", ring=0.2, mic={"tone": 440},
                                      speaker={"tone": 1000})
        self.wait_for_new_log("recording started for call id %s" % first)
        time.sleep(2)
        second = self.skype.place_call(name="Ben Second", ring=0.2, mic={"tone": 600},
                                       speaker={"tone": 1400})
        self.wait_for_new_log("adding call id %s" % second)
        time.sleep(1)
        self.skype.end_call(first)
        self.wait_for_new_log("recording started for call id %s" % second)
        time.sleep(3)
        self.skype.end_call(second)

        rows = self.new_rows(2)
        self.assertTrue(rows[0]["name"].startswith("Ann First, "), rows[0]["name"])
        self.assertTrue(rows[1]["name"].startswith("Ben Second, "), rows[1]["name"])
        for row, (mine, theirs) in zip(rows, ((440, 1000), (600, 1400))):
            _, left, right = read_channels(self.file_of(row))
            self.assertGreater(len(left), 2 * 16000, row["name"])
            # Each file holds its own call's two sides, sample for sample.
            microphone = without_silent_blocks(left)
            self.assertGreater(len(microphone), len(left) - 16000, row["name"])
            self.assertEqual(microphone, tone(mine, len(microphone)), row["name"])
            speaker = without_silent_blocks(right)
            self.assertGreater(len(speaker), len(right) - 16000, row["name"])
            self.assertEqual(speaker, tone(theirs, len(speaker)), row["name"])

    def test_a_call_held_by_either_side_and_resumed_gives_a_recording_per_stretch(self):
        call = self.skype.place_call(name="Hana Hold", ring=0.2, mic={"tone": 440},
                                     speaker={"tone": 1000})
        for stretch, hold in enumerate(("LOCALHOLD", "REMOTEHOLD"), start=1):
            self.wait_for_new_log("recording started for call id %s" % call, stretch)
            time.sleep(2)
            self.skype.set_call_status(call, hold)
            self.wait_for_new_log("recording stopped for call id %s" % call, stretch)
            self.skype.set_call_status(call, "INPROGRESS")
        self.wait_for_new_log("recording started for call id %s" % call, 3)
        time.sleep(2)
        self.skype.end_call(call)

        rows = self.new_rows(3)
        self.assertEqual(len(rows), 3)
        for row in rows:
            self.assertTrue(row["name"].startswith("Hana Hold, "), row["name"])
            _, left, right = read_channels(self.file_of(row))
            # Each stretch is a new hook of the call: its streams start anew.
            microphone = without_silent_blocks(left)
            self.assertGreater(len(microphone), 16000, row["name"])
            self.assertEqual(microphone, tone(440, len(microphone)), row["name"])
            middle = slice(len(right) // 4, len(right) // 4 + 8000)
            self.assertGreater(tone_energy(right[middle], 1000), 0.8, row["name"])

    def test_a_read_only_recordings_folder_sends_the_call_to_the_rescue_folder(self):
        if not self.private_mounts:
            self.skipTest("no private mount namespace here to make the folder read-only")
        self.remount_recordings_folder("ro")
        try:
            call = self.skype.place_call(name="Rita Readonly", ring=0.2, duration=3)
            self.wait_for_new_log("recording started for call id %s" % call)
            row, = self.new_rows(1)
        finally:
            self.remount_recordings_folder("rw")
        rescued = os.path.join(self.home.data_folder, "Rescued recordings")
        self.assertEqual(row["path"], rescued)
        self.assertTrue(row["name"].startswith("Rita Readonly, "), row["name"])
        _, left, _ = read_channels(self.file_of(row))
        microphone = without_silent_blocks(left)
        self.assertGreater(len(microphone), 2 * 16000)
        self.assertEqual(microphone, tone(440, len(microphone)))
        self.assertEqual(row["duration"], len(left) // 16000)
        self.assertEqual(len(self.new_log_lines("cannot take the recording")), 1)
        self.assertEqual(self.new_log_lines("startCallRecording failed"), [])
        self.assertEqual([f for f in os.listdir(rescued) if f[:-4].isdigit()], [],
                         "no temporary file is left")

    def test_a_recording_killed_in_the_rescue_folder_is_recovered_at_the_next_start(self):
        if not self.private_mounts:
            self.skipTest("no private mount namespace here to make the folder read-only")
        self.remount_recordings_folder("ro")
        call = self.skype.place_call(name="Ruth Killed", ring=0.2)
        self.wait_for_new_log("recording started for call id %s" % call)
        rescued = os.path.join(self.home.data_folder, "Rescued recordings")

        def temporary_file():
            files = [f for f in os.listdir(rescued) if f[:-4].isdigit() and f.endswith(".wav")]
            return os.path.join(rescued, files[0]) if len(files) == 1 else None
        temp = wait_for(temporary_file, what="the temporary file in the rescue folder")
        # The header follows the audio every 2 s.
        wait_for(lambda: os.path.getsize(temp) > 44 + 3 * 64000, what="3 s of audio")
        self.program.send_signal(signal.SIGKILL)
        self.program.wait(10)
        stop(self.program)
        self.skype.end_call(call)

        type(self).start_program()
        self.wait_for_new_log("recovered the unfinished recording")
        row, = self.new_rows(1)
        self.assertEqual(row["path"], rescued)
        self.assertTrue(row["name"].startswith("Ruth Killed, "), row["name"])
        self.assertFalse(os.path.exists(temp))
        _, left, _ = read_channels(self.file_of(row))
        self.assertGreaterEqual(len(left), 2 * 16000)
        self.assertEqual(row["duration"], len(left) // 16000)
        self.assertEqual(list(left), tone(440, len(left)))


if __name__ == "__main__":
    unittest.main()
