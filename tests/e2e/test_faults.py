"""Recordings under faults, with the real program and the Skype stand-in:
the program killed mid-call, the recordings folder deleted mid-call, Skype
killed mid-call. Nothing recorded may be lost."""
import glob
import os
import shutil
import signal
import time
import unittest
import wave

from harness import (popup_window, program_with_skype, read_channels, start_skype, stop, tone,
                     wait_for, without_silent_blocks)

def audio_seconds(path):
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()


class FaultTest(unittest.TestCase):
    def setUp(self):
        self.home, self.skype, self.program = self.enterContext(program_with_skype(
            logging_status=1, record_file_format=1, time_format=3, rec_threshold=1))

    def start_program(self):
        program = self.home.start()
        self.addCleanup(stop, program)
        self.home.wait_for_log("Connected to Skype, attempts ")
        return program

    def record_call(self, name):
        call = self.skype.place_call(name=name, ring=0.2, mic={"tone": 440},
                                     speaker={"tone": 1000})
        self.home.wait_for_log("recording started for call id %s" % call)
        return call

    def temporary_file(self):
        files = [f for f in glob.glob(os.path.join(self.home.record_dir, "*.wav"))
                 if os.path.basename(f)[:-4].isdigit()]
        return files[0] if len(files) == 1 else None


class KilledProgram(FaultTest):
    def test_a_killed_recording_plays_up_to_the_kill_and_is_recovered_at_the_next_start(self):
        call = self.record_call("Kim Crash")
        temp = wait_for(self.temporary_file, what="the temporary file")
        # The header follows the audio every 2 s: wait until it says 4 s.
        wait_for(lambda: audio_seconds(temp) >= 4, what="4 s in the header")
        self.program.send_signal(signal.SIGKILL)
        self.program.wait(10)
        killed_at = os.path.getsize(temp)
        self.skype.end_call(call)

        # What the kill left plays (an outside reader), up to a few seconds
        # before the kill.
        left_behind = audio_seconds(temp)
        self.assertGreaterEqual(left_behind, 4)
        self.assertGreater(left_behind, (killed_at - 44) / 64000 - 3)

        self.start_program()
        self.home.wait_for_log("recovered the unfinished recording")
        rows = self.home.wait_for_records(1)
        self.assertEqual(len(rows), 1)
        row = rows[0]
        # Named after the partner, which the recorder kept with the file.
        self.assertTrue(row["name"].startswith("Kim Crash, "), row["name"])
        path = os.path.join(row["path"], row["name"] + ".wav")
        self.assertFalse(os.path.exists(temp))
        (channels, rate, width), left, right = read_channels(path)
        self.assertEqual((channels, rate, width), (2, 16000, 2))
        # All that reached the file before the kill, whole frames.
        self.assertEqual(len(left), (killed_at - 44) // 4)
        self.assertEqual(row["duration"], len(left) // 16000)
        # Sample for sample what Skype sent, as in a normal recording: the
        # microphone from its first sample, the speaker too once the blocks
        # of silence that stood in for it while it lagged are left out.
        self.assertEqual(list(left), tone(440, len(left)))
        speaker = without_silent_blocks(right)
        self.assertGreater(len(speaker), len(right) - 16000)
        self.assertEqual(speaker, tone(1000, len(speaker)))
        wait_for(popup_window, what="the notice of the recovered recording")


class VanishedFolder(FaultTest):
    def test_a_recording_whose_folder_is_deleted_mid_call_is_kept_and_listed(self):
        call = self.record_call("Lea Folder")
        temp = wait_for(self.temporary_file, what="the temporary file")
        wait_for(lambda: os.path.getsize(temp) > 44 + 2 * 64000, what="2 s of audio")
        shutil.rmtree(self.home.record_dir)
        time.sleep(1)
        self.skype.end_call(call)

        rows = self.home.wait_for_records(1)
        row = rows[0]
        rescued = os.path.join(self.home.data_folder, "Rescued recordings")
        self.assertEqual(row["path"], rescued)
        self.assertTrue(row["name"].startswith("Lea Folder, "), row["name"])
        path = os.path.join(rescued, row["name"] + ".wav")
        (_, _, _), left, _ = read_channels(path)
        self.assertGreaterEqual(len(left), 3 * 16000)
        # The speaker's last blocks follow the microphone's end, paired with
        # silence.
        microphone = without_silent_blocks(left)
        self.assertEqual(microphone, tone(440, len(microphone)))
        self.assertEqual(row["duration"], len(left) // 16000)
        self.home.wait_for_log("has gone with its folder")

        # The next call makes the folder again and records into it.
        self.skype.place_call(name="Max Next", ring=0.2, duration=2)
        rows = self.home.wait_for_records(2)
        self.assertEqual(rows[1]["path"], self.home.record_dir)


class KilledSkype(FaultTest):
    def test_a_recording_ends_when_skype_dies_and_the_next_call_is_recorded(self):
        self.record_call("Nia Link")
        temp = wait_for(self.temporary_file, what="the temporary file")
        wait_for(lambda: os.path.getsize(temp) > 44 + 3 * 64000, what="3 s of audio")
        self.skype.process.send_signal(signal.SIGKILL)
        killed = time.monotonic()
        self.skype.process.wait(10)

        rows = self.home.wait_for_records(1, timeout=10)
        self.assertLess(time.monotonic() - killed, 2.5, "the recording ended late")
        row = rows[0]
        path = os.path.join(row["path"], row["name"] + ".wav")
        seconds = audio_seconds(path)
        self.assertGreaterEqual(seconds, 3)
        self.assertEqual(row["duration"], int(seconds))
        self.home.wait_for_log("Skype left the session bus")

        # Skype comes back: the program attaches again and records.
        self.skype.stop()
        self.skype = start_skype(self)
        wait_for(lambda: len([l for l in self.home.log_lines()
                              if "Connected to Skype, attempts " in l]) == 2,
                 what="the second attachment")
        call = self.skype.place_call(name="Oli Back", ring=0.2, duration=2)
        self.home.wait_for_log("recording started for call id %s" % call)
        rows = self.home.wait_for_records(2)
        self.assertTrue(rows[1]["name"].startswith("Oli Back, "), rows[1]["name"])


if __name__ == "__main__":
    unittest.main()
