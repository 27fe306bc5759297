"""Under the default settings a recorded call ends as an MP3 file."""
import glob
import os
import unittest

from harness import program_with_skype, wait_for


class Mp3ByDefault(unittest.TestCase):
    def setUp(self):
        # The default format (MP3); logging on, names with hours and minutes.
        self.home, self.skype, self.program = self.enterContext(
            program_with_skype(logging_status=1, time_format=9, rec_threshold=1))

    def test_a_call_becomes_an_mp3_and_its_wav_goes(self):
        call = self.skype.place_call(name="Uma Mp3", ring=0.2, duration=3,
                                     mic={"tone": 440}, speaker={"tone": 1000})
        self.home.wait_for_log("recording started for call id %s" % call)
        self.home.wait_for_records(1)

        def converted():
            rows = self.home.records()
            return rows if rows and rows[0]["ext"] == "mp3" else None
        row = wait_for(converted, what="the record to name the MP3")[0]
        self.assertRegex(row["name"], r"^Uma Mp3, \d\d\.\d\d( \(\d+\))?$")
        mp3 = os.path.join(row["path"], row["name"] + ".mp3")
        self.assertTrue(os.path.exists(mp3))
        with open(mp3, "rb") as f:
            self.assertIn(b"Encoded with Tarnel", f.read(4096))
        # The WAV goes once the MP3 is there (and no half-made file stays).
        wait_for(lambda: not glob.glob(os.path.join(self.home.record_dir, "*.wav")), what="the WAV to go")
        self.assertEqual(sorted(os.listdir(self.home.record_dir)), [row["name"] + ".mp3"])
        self.home.wait_for_log("queued for conversion")
        self.assertFalse([l for l in self.home.log_lines() if "saved as wav" in l or "conversion failed" in l])


if __name__ == "__main__":
    unittest.main()
