"""Recordings the user starts, pauses and stops from the desktop, and the
names of two recordings that would share one."""
import glob
import math
import os
import struct
import threading
import time
import unittest

from harness import (TempHome, click_popup_text, click_toolbar, read_channels, start_skype, stop,
                     tone_energy, wait_for)

MIC_DEVICE = "tarnel_test_mic"
MIC_TONE = 600


class PipeMicrophone:
    """A sound card's microphone: an ALSA "file" device whose samples come
    from a named pipe the test writes a tone into.

    The device has no clock of its own (its slave is the null device): it
    hands out a whole period whenever the pipe gives it anything, and waits
    while the pipe is empty. So the test decides how much sound there is:
    either a fixed amount written at once (the device then waits for more
    until the pipe is closed), or a stream of 100 ms pieces that keeps a
    capture going at about real time."""

    def __init__(self, folder, frequency, amplitude=8000, rate=16000):
        self.pipe_path = os.path.join(folder, "mic.fifo")
        os.mkfifo(self.pipe_path, 0o600)
        # Read-write, so the device's open never waits for a writer and its
        # reads wait for data instead of ending.
        self._fd = os.open(self.pipe_path, os.O_RDWR | os.O_NONBLOCK)
        cycle = [round(amplitude * math.sin(2 * math.pi * frequency * n / rate))
                 for n in range(rate // 10)]  # 100 ms, a whole number of cycles
        self._piece = struct.pack("<%dh" % len(cycle), *cycle)
        self._stop = threading.Event()
        self._thread = None

    def alsa_config(self, name):
        return ("pcm.%s {\n  type file\n  slave.pcm { type null }\n  file \"/dev/null\"\n"
                "  infile \"%s\"\n  format \"raw\"\n}\n" % (name, self.pipe_path))

    def write(self, tenths):
        """Puts that many tenths of a second of the tone in the pipe (at most 2 s)."""
        os.write(self._fd, self._piece * tenths)

    def stream(self):
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def close(self):
        """Closes the pipe: the device reads its end."""
        self._stop.set()
        if self._thread:
            self._thread.join()
        if self._fd is not None:
            os.close(self._fd)
            self._fd = None

    def _run(self):
        while not self._stop.wait(0.1):
            try:
                os.write(self._fd, self._piece)
            except BlockingIOError:
                pass  # nobody reads: dropped, as a sound card drops it


class UserRecording(unittest.TestCase):
    def setUp(self):
        self.home = TempHome()
        self.addCleanup(self.home.cleanup)
        # The sound card's microphone plays 600 Hz; the default card is one
        # that does not exist. Skype names the microphone as its audio-in.
        self.microphone = PipeMicrophone(self.home.path, MIC_TONE)
        self.addCleanup(self.microphone.close)
        alsa_conf = os.path.join(self.home.path, "alsa.conf")
        with open(alsa_conf, "w") as f:
            f.write("pcm.default { type hw card 99 }\n" + self.microphone.alsa_config(MIC_DEVICE))
        self.home.env["ALSA_CONFIG_PATH"] = alsa_conf
        self.skype = start_skype(self, "--user", "alice.smith", "--audio-in", MIC_DEVICE)

    def launch(self, live_microphone=True, **settings):
        # A recording takes the microphone until Skype's ports are connected:
        # a live one keeps that capture going.
        if live_microphone:
            self.microphone.stream()
        self.home.initialise(**dict(dict(logging_status=1, record_file_format=1, rec_threshold=1),
                                    **settings))
        self.program = self.home.start()
        self.addCleanup(stop, self.program)
        self.home.wait_for_log("Connected to Skype, attempts ")

    def log_count(self, text):
        return len([l for l in self.home.log_lines() if text in l])

    def recordings(self):
        return sorted(glob.glob(os.path.join(self.home.record_dir, "*, *.wav")))

    def test_offered_call_is_recorded_only_when_the_user_asks(self):
        self.launch(auto_record=0)
        # The record prompt is the notice on screen; its text is the link.
        cases = [("the notice's link", click_popup_text),
                 ("the toolbar", lambda: click_toolbar("Start"))]
        for number, (how, start) in enumerate(cases, 1):
            with self.subTest(how):
                call = self.skype.place_call(name="Bob Smith", partner="bob.smith", ring=0.2,
                                             duration=6, mic={"tone": 440},
                                             speaker={"tone": 1000})
                self.home.wait_for_log("Display name for call id %s" % call)
                time.sleep(1.5)
                self.assertEqual(self.log_count("recording started for call id"), number - 1)
                self.assertEqual(len(self.recordings()), number - 1)

                start()
                wait_for(lambda: self.log_count("user initiated call recording start") == number,
                         what="the user's recording of call %s" % call)
                self.home.wait_for_log("recording started for call id %s" % call)
                row = self.home.wait_for_records(number)[-1]
                path = os.path.join(row["path"], row["name"] + ".wav")
                (channels, _, _), left, right = read_channels(path)
                self.assertEqual(channels, 2)
                middle = slice(len(left) // 3, len(left) // 3 + 8000)
                # Skype's microphone, not the sound card's, once the call's
                # ports took over.
                self.assertGreater(tone_energy(left[middle], 440), 0.8)
                self.assertLess(tone_energy(left[middle], MIC_TONE), 0.05)
                self.assertGreater(tone_energy(right[middle], 1000), 0.8)
                # Only the part after the user's click is in the file.
                self.assertLess(len(left) / 16000, 5.0)
                self.assertEqual(row["userhandle"], "alice.smith")

    def test_paused_seconds_are_left_out(self):
        self.launch()
        call = self.skype.place_call(name="Paula", ring=0.2, duration=6,
                                     mic={"tone": 440}, speaker={"tone": 1000})
        self.home.wait_for_log("recording started for call id %s" % call)
        time.sleep(1)
        click_toolbar("Pause")
        self.home.wait_for_log("encoding paused", timeout=5)
        time.sleep(2)
        click_toolbar("Start")
        self.home.wait_for_log("encoding resumed", timeout=5)

        row = self.home.wait_for_records(1)[0]
        _, left, right = read_channels(os.path.join(row["path"], row["name"] + ".wav"))
        # 6 s of call, at least 2 s of it paused (the clicks take a moment);
        # the duration is whole seconds.
        seconds = len(left) / 16000
        self.assertGreater(seconds, 3)
        self.assertLess(seconds, 4.5)
        self.assertAlmostEqual(row["duration"], seconds, delta=1)
        middle = slice(len(left) // 2, len(left) // 2 + 8000)
        self.assertGreater(tone_energy(right[middle], 1000), 0.8)

    def test_recording_without_a_call_takes_the_microphone(self):
        # The device takes its second of sound at once: kept however short.
        self.launch(live_microphone=False, rec_threshold=0)
        self.microphone.write(10)
        click_toolbar("Start")
        self.home.wait_for_log("(blocking reads)")
        # The second of sound is in the file once the device waits for more.
        wait_for(lambda: self.temporary_file_size() >= 44 + 64000, what="the microphone's second")
        click_toolbar("Stop")
        self.home.wait_for_log("sent stop recording cmd")
        self.microphone.close()  # the device's wait ends

        row = self.home.wait_for_records(1)[0]
        self.assertTrue(row["name"].startswith("Untitled, "), row["name"])
        (channels, rate, _), left, right = read_channels(os.path.join(row["path"], row["name"] + ".wav"))
        self.assertEqual((channels, rate), (2, 16000))
        start = next(i for i, sample in enumerate(left) if sample)
        self.assertGreater(tone_energy(left[start:start + 16000], MIC_TONE), 0.9)
        self.assertEqual(max(map(abs, right)), 0)
        self.assertEqual(self.log_count("Error:"), 0, self.home.log_lines())

    def temporary_file_size(self):
        # The recording's file until it is named: the start's epoch seconds.
        names = [n for n in os.listdir(self.home.record_dir) if n[:-4].isdigit()]
        return os.path.getsize(os.path.join(self.home.record_dir, names[0])) if names else 0

    def test_two_calls_with_one_partner_in_one_minute_get_numbered_names(self):
        self.launch(time_format=9)  # hours and minutes only
        # Both recordings end within the same minute.
        while time.localtime().tm_sec > 40:
            time.sleep(0.5)
        for count in (1, 2):
            call = self.skype.place_call(name="Nora", ring=0.2, duration=2)
            self.home.wait_for_log("recording started for call id %s" % call)
            self.home.wait_for_records(count)
        names = [os.path.basename(f) for f in self.recordings()]
        self.assertEqual(len(names), 2, names)
        first = min(names, key=len)
        self.assertRegex(first, r"^Nora, \d\d\.\d\d\.wav$")
        self.assertIn(first[:-4] + " (1).wav", names)


if __name__ == "__main__":
    unittest.main()
