"""A Skype call becomes a named stereo recording in the library."""
import glob
import os
import time
import unittest

from harness import program_with_skype, read_channels, tone_energy, wait_for


class CallRecording(unittest.TestCase):
    def setUp(self):
        # Logging on, WAV files, names with hours and minutes only.
        self.home, self.skype, self.program = self.enterContext(program_with_skype(
            "--user", "alice.smith", logging_status=1, record_file_format=1, time_format=9))

    def recordings(self):
        return sorted(glob.glob(os.path.join(self.home.record_dir, "*.wav")))

    def test_incoming_call_is_recorded_left_microphone_right_speaker(self):
        call = self.skype.place_call(name="Bob Smith", partner="bob.smith", ring=0.3,
                                     duration=6, mic={"tone": 440}, speaker={"tone": 1000})
        self.home.wait_for_log("recording started for call id %s" % call)
        rows = self.home.wait_for_records(1)
        files = self.recordings()
        self.assertEqual(len(files), 1, files)
        name = os.path.basename(files[0])
        self.assertRegex(name, r"^Bob Smith, \d\d\.\d\d( \(\d+\))?\.wav$")

        (channels, rate, width), left, right = read_channels(files[0])
        self.assertEqual((channels, rate, width), (2, 16000, 2))
        seconds = len(left) / 16000
        self.assertGreater(seconds, 4.5)
        self.assertLess(seconds, 7.5)
        middle = slice(len(left) // 4, len(left) // 4 + 8000)
        self.assertGreater(tone_energy(left[middle], 440), 0.8)
        self.assertLess(tone_energy(left[middle], 1000), 0.05)
        self.assertGreater(tone_energy(right[middle], 1000), 0.8)
        self.assertLess(tone_energy(right[middle], 440), 0.05)

        self.assertEqual(len(rows), 1)
        row = rows[0]
        self.assertEqual(row["name"], name[:-4])
        self.assertEqual(row["path"], self.home.record_dir)
        self.assertEqual(row["ext"], "wav")
        self.assertEqual(row["file_id"], "0")
        self.assertEqual(row["size"], os.path.getsize(files[0]))
        self.assertEqual(row["userhandle"], "alice.smith")
        self.assertEqual(row["type"], 1)
        self.assertAlmostEqual(row["duration"], seconds, delta=1.5)
        self.assertRegex(row["timestamp"], r"^\d\d \d\d [AP]M, \w+day, \d\d \w+ \d{4}$")
        self.assertIn("bob", row["tags"])

    def test_call_shorter_than_threshold_leaves_nothing(self):
        call = self.skype.place_call(name="Carol", ring=0.2, duration=2)
        self.home.wait_for_log("call record discarded since duration")
        self.assertEqual(self.recordings(), [])
        self.assertEqual(self.home.records(), [])
        self.assertIsNotNone(call)

    def test_missed_call_records_nothing(self):
        self.skype.place_call(name="Dave", ring=0.5, outcome="MISSED")
        self.home.wait_for_log("Call failed with reason MISSED")
        self.assertEqual(self.recordings(), [])
        self.assertEqual(os.listdir(self.home.record_dir), [])


class CallKinds(unittest.TestCase):
    """Titles and files for held, conference and Skypecast calls."""

    def setUp(self):
        self.home, self.skype, self.program = self.enterContext(program_with_skype(
            logging_status=1, record_file_format=1, time_format=3, rec_threshold=1))

    def names(self, count):
        def recorded():
            files = sorted(os.path.basename(f) for f in
                           glob.glob(os.path.join(self.home.record_dir, "*, *.wav")))
            return files if len(files) >= count else None
        return wait_for(recorded, timeout=40, what="%d recordings" % count)

    def test_hold_and_resume_make_two_recordings(self):
        call = self.skype.place_call(name="Erin Held", ring=0.2)
        self.home.wait_for_log("recording started for call id %s" % call)
        time.sleep(2)
        self.skype.set_call_status(call, "ONHOLD")
        self.home.wait_for_log("recording stopped for call id %s" % call)
        self.skype.set_call_status(call, "INPROGRESS")
        wait_for(lambda: len([l for l in self.home.log_lines()
                              if "recording started for call id %s" % call in l]) == 2,
                 what="the second recording")
        time.sleep(2)
        self.skype.end_call(call)
        names = self.names(2)
        self.assertEqual(len(names), 2, names)
        for name in names:
            self.assertTrue(name.startswith("Erin Held, "), name)

    def test_conference_and_skypecast_titles(self):
        self.skype.place_call(ring=0.2, duration=2.5,
                              participants=["Frank One", "Gina Two", "Hal Three"])
        self.assertTrue(self.names(1)[0].startswith("Conference Call, "))

        # The cast's subject is reported once the call is under way.
        call = self.skype.place_call(name="Ivy Cast", ring=0.2, duration=3)
        self.home.wait_for_log("recording started for call id %s" % call)
        self.skype.send_notification("CALL %s SUBJECT Weekly+team+talk" % call)
        names = self.names(2)
        self.assertTrue(any(n.startswith("Skype Cast, ") for n in names), names)

        # The file gets its name just before its row is added.
        tags = [row["tags"] for row in self.home.wait_for_records(2)]
        self.assertIn("gina", tags[0])
        self.assertIn("weekly, team, talk", tags[1])


if __name__ == "__main__":
    unittest.main()
