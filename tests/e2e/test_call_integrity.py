"""A call's recording stays whole and in step whatever happens around it,
with the real program and the Skype stand-in: the program held up mid-call,
a participant who is never recorded joining, a rule changed during the call,
and a recordings folder whose drive has gone."""
import math
import os
import random
import signal
import shutil
import subprocess
import tempfile
import time
import unittest
import wave
from array import array

from harness import TOOLBAR_TITLE, find_windows, onsets, program_with_skype, read_channels, tone_energy, wait_for
from web_api_client import WebApi

RATE = 16000
# The largest offset between the two sides that counts as in step.
ALIGNED = RATE * 20 // 1000


def write_bursts(path, frequency, seconds, period=1.0, burst=0.06, amplitude=12000):
    """A 16 kHz mono WAV file of short tone bursts, one at the start of every period."""
    samples = array("h")
    for n in range(int(seconds * RATE)):
        t = n / RATE
        loud = (t % period) < burst
        samples.append(int(amplitude * math.sin(2 * math.pi * frequency * t)) if loud else 0)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(samples.tobytes())


def write_noise(path, seconds, amplitude):
    """A 16 kHz mono WAV file of faint noise no louder than amplitude."""
    noise = random.Random(5)
    samples = array("h", (noise.randint(-amplitude, amplitude) for _ in range(int(seconds * RATE))))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(samples.tobytes())


def lit_pixels(window):
    """How many pixels of the window are a lit meter segment's green."""
    shot = subprocess.run(["/usr/bin/import", "-window", window, "-depth", "8", "rgb:-"], capture_output=True).stdout
    return sum(1 for i in range(0, len(shot) - 2, 3) if shot[i:i + 3] == b"\x00\xff\x00")


class CallIntegrity(unittest.TestCase):
    """One program and one Skype stand-in for the whole file; each test has
    a partner of its own and finds its recording by that name."""

    @classmethod
    def setUpClass(cls):
        cls.home, cls.skype, cls.program = cls.enterClassContext(program_with_skype(
            "--user", "alice.smith", logging_status=1, record_file_format=1, rec_threshold=1,
            time_format=3))
        cls.api = WebApi(cls.home)
        cls.audio = tempfile.mkdtemp(prefix="tarnel-bursts-")
        cls.addClassCleanup(shutil.rmtree, cls.audio, True)

    def record_of(self, name, timeout=40):
        """The recording with name's words among its tags (a conference is
        titled "Conference Call", and tagged with its people)."""
        words = set(name.lower().split())

        def listed():
            rows = [r for r in self.home.records() if words <= set(r["tags"].split(", "))]
            return rows[0] if rows else None
        return wait_for(listed, timeout=timeout, what="the recording of %s" % name)

    def set_rule(self, handle, rule, name):
        reply = self.api.call("/config", a="rs", h=handle, r=rule, n=name)
        self.assertEqual(reply["e"], 0, reply)

    def start_call(self, name, handle, duration, **sides):
        call = self.skype.place_call(name=name, partner=handle, ring=0.2, duration=duration,
                                     participants=[{"name": name, "handle": handle}], **sides)
        self.home.wait_for_log("recording started for call id %s" % call)
        return call

    def wait_for_end(self, call):
        wait_for(lambda: self.skype.calls()[call]["status"] == "FINISHED", timeout=40,
                 what="the end of call %s" % call)

    def test_a_stall_of_the_program_mid_call_leaves_the_sides_in_step(self):
        left = os.path.join(self.audio, "left.wav")
        right = os.path.join(self.audio, "right.wav")
        write_bursts(left, 440, 20)
        write_bursts(right, 1000, 20)
        call = self.start_call("Stella Stall", "stella.stall", 12, mic={"wav": left}, speaker={"wav": right})
        time.sleep(4)  # the stall comes 4 s into the call
        os.kill(self.program.pid, signal.SIGSTOP)
        try:
            time.sleep(2)
        finally:
            os.kill(self.program.pid, signal.SIGCONT)
        self.wait_for_end(call)
        row = self.record_of("Stella Stall")

        _, mic, speaker = read_channels(os.path.join(row["path"], row["name"] + ".wav"))
        seconds = len(mic) / RATE
        # As long as the call (12 s, less the moments of its start), not
        # the call and the stall.
        self.assertGreater(seconds, 10.5)
        self.assertLess(seconds, 12.5)
        mic_onsets, speaker_onsets = onsets(mic), onsets(speaker)
        self.assertGreaterEqual(len(mic_onsets), 10, mic_onsets)
        self.assertEqual(len(mic_onsets), len(speaker_onsets), (mic_onsets, speaker_onsets))
        for here, there in zip(mic_onsets, speaker_onsets):
            self.assertLessEqual(abs(here - there), ALIGNED, (mic_onsets, speaker_onsets))
        self.assertTrue(any("the audio thread was held up for " in line for line in self.home.log_lines()))

    def test_a_participant_never_recorded_ends_the_recording_and_what_came_before_is_kept(self):
        self.set_rule("nina.never", "never", "Nina Never")
        call = self.start_call("Paula Part", "paula.part", 20, mic={"tone": 440}, speaker={"tone": 1000})
        time.sleep(3)
        self.skype.add_participant(call, {"name": "Nina Never", "handle": "nina.never"})
        self.home.wait_for_log("nina.never joined and is never recorded")
        row = self.record_of("Paula Part")
        self.assertGreaterEqual(row["duration"], 2)
        self.assertLessEqual(row["duration"], 6)
        _, mic, speaker = read_channels(os.path.join(row["path"], row["name"] + ".wav"))
        middle = slice(len(mic) // 2 - 4000, len(mic) // 2 + 4000)
        self.assertGreater(tone_energy(mic[middle], 440), 0.8)
        self.assertGreater(tone_energy(speaker[middle], 1000), 0.8)
        # The rest of the call is not recorded again.
        self.skype.end_call(call)
        self.wait_for_end(call)
        self.assertTrue(row["name"].startswith("Paula Part, "), row)
        self.assertNotIn("nina", row["tags"])
        self.assertEqual(len([r for r in self.home.records() if "paula" in r["tags"]]), 1)

    def test_a_rule_changed_during_the_call_applies_from_the_next_call(self):
        call = self.start_call("Ray Rule", "ray.rule", 7)
        self.set_rule("carl.change", "never", "Carl Change")
        self.skype.add_participant(call, {"name": "Carl Change", "handle": "carl.change"})
        self.wait_for_end(call)
        row = self.record_of("Ray Rule")
        self.assertGreaterEqual(row["duration"], 5)
        self.assertFalse(any("carl.change joined and is never recorded" in line
                             for line in self.home.log_lines()))

    def test_the_meters_light_for_a_loud_side_and_stay_dark_for_faint_noise(self):
        faint = os.path.join(self.audio, "faint.wav")
        write_noise(faint, 20, 206)  # -44 dBFS
        for name, handle, speaker, lit in (("Quinn Quiet", "quinn.quiet", {"wav": faint}, False),
                                           ("Lou Loud", "lou.loud", {"tone": 1000, "amplitude": 9200}, True)):
            with self.subTest(name):
                call = self.start_call(name, handle, 5, mic={"wav": faint}, speaker=speaker)
                toolbar = wait_for(lambda: find_windows("--onlyvisible", "--name", "^%s$" % TOOLBAR_TITLE),
                                   what="the toolbar")[0]
                seen = 0
                deadline = time.monotonic() + 2.5
                while time.monotonic() < deadline and self.skype.calls()[call]["status"] == "INPROGRESS":
                    seen = max(seen, lit_pixels(toolbar))
                    time.sleep(0.1)
                self.assertEqual(seen > 0, lit, seen)
                self.wait_for_end(call)
                self.record_of(name)

    def test_a_recordings_folder_whose_drive_is_gone_records_into_the_rescue_folder(self):
        folder = self.home.record_dir
        aside = folder + ".aside"
        os.rename(folder, aside)
        with open(folder, "w"):
            pass  # a file where the folder was: it cannot be made again

        def restore():
            os.remove(folder)
            os.rename(aside, folder)
        self.addCleanup(restore)
        call = self.start_call("Rhea Rescue", "rhea.rescue", 4)
        self.wait_for_end(call)
        row = self.record_of("Rhea Rescue")
        rescue = os.path.join(self.home.data_folder, "Rescued recordings")
        self.assertEqual(row["path"], rescue)
        self.assertTrue(os.path.isfile(os.path.join(rescue, row["name"] + ".wav")))
        self.assertGreaterEqual(row["duration"], 2)


if __name__ == "__main__":
    unittest.main()
