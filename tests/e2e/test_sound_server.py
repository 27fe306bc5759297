"""Recording from the desktop's sound server: the microphone and what the
user hears, started by hand or by another application opening the
microphone, against a private PulseAudio server.

The server has two null outputs: "speakers" (the default output, what the
user hears) and "micfeed", whose monitor is remapped into the source "mic"
(the default input): a tone played into micfeed is the user's voice. The
source "echo" is the speakers' monitor as an input, so that one sound
reaches both sides at the same moment (for the alignment)."""
import math
import os
import signal
import struct
import subprocess
import tempfile
import time
import unittest

from harness import (SkypeStandIn, TempHome, click_toolbar, read_channels, stop, tone_energy,
                     wait_for)
from web_api_client import WebApi

RATE = 16000
VOICE = 440     # into micfeed: the local user
HEARD = 1000    # into speakers: the other party


def tone_bytes(frequency, seconds, amplitude=8000):
    count = int(RATE * seconds)
    return struct.pack("<%dh" % count, *(round(amplitude * math.sin(2 * math.pi * frequency * n / RATE))
                                         for n in range(count)))


def onset(samples, threshold=2000):
    return next((i for i, s in enumerate(samples) if abs(s) > threshold), None)


def first_second(samples):
    """The second of sound from where it starts (a played tone reaches the
    null outputs after their own start-up time, which differs between them)."""
    start = onset(samples)
    return samples[start:start + RATE] if start is not None else []


class SoundServer:
    """A private PulseAudio server in the home's runtime folder."""

    def __init__(self, home):
        self.home = home
        self.env = dict(home.env)
        self.process = None

    def start(self):
        modules = ["module-native-protocol-unix",
                   "module-null-sink sink_name=speakers",
                   "module-null-sink sink_name=micfeed",
                   "module-remap-source master=micfeed.monitor source_name=mic",
                   "module-remap-source master=speakers.monitor source_name=echo"]
        args = ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                "--disallow-exit=no", "--log-target=stderr"]
        for module in modules:
            args += ["-L", module]
        self.process = subprocess.Popen(args, env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        wait_for(lambda: self.pactl("info").returncode == 0, what="the sound server")
        self.pactl("set-default-sink", "speakers")
        self.use_input("mic")

    def use_input(self, source):
        self.pactl("set-default-source", source)

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env, capture_output=True, text=True)

    def play(self, sink, data):
        """Plays raw 16 kHz mono samples into a sink (from a file: the
        player reads as it plays); returns the player."""
        with tempfile.TemporaryFile() as samples:
            samples.write(data)
            samples.seek(0)
            return subprocess.Popen(["pacat", "--playback", "--raw", "--format=s16le", "--rate=%d" % RATE,
                                     "--channels=1", "--latency-msec=20", "-d", sink],
                                    env=self.env, stdin=samples, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)

    def record(self, client_name):
        """Another application opening the microphone."""
        return subprocess.Popen(["parecord", "--raw", "--client-name=%s" % client_name, "/dev/null"],
                                env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()


class SoundServerRecording(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = TempHome()
        cls.server = SoundServer(cls.home)
        cls.server.start()
        cls.skype = SkypeStandIn(["--user", "alice.smith"])
        cls.skype.start()
        cls.home.initialise(logging_status=1, record_file_format=1, rec_threshold=1, auto_record=1,
                            record_apps=1)
        cls.program = cls.home.start()
        cls.home.wait_for_log("Connected to Skype, attempts ")
        cls.home.wait_for_log("watching the sound server")
        cls.api = WebApi(cls.home)

    @classmethod
    def tearDownClass(cls):
        stop(cls.program)
        cls.skype.stop()
        cls.server.kill()
        cls.home.cleanup()

    def tearDown(self):
        self.choose_applications("")

    def choose_applications(self, names):
        reply = self.api.call("/config", a="sap", ra=1, an=names)
        self.assertEqual(reply["s"]["an"], names)

    def new_record(self, count, timeout=30.0):
        return self.home.wait_for_records(count, timeout)[count - 1]

    def channels_of(self, row):
        (channels, rate, _), left, right = read_channels(os.path.join(row["path"], row["name"] + ".wav"))
        self.assertEqual((channels, rate), (2, RATE))
        return left, right

    def test_by_hand_both_sides_reach_their_channels_aligned(self):
        cases = [
            # source, what is played where, check
            ("mic", [("micfeed", VOICE), ("speakers", HEARD)], "channels"),
            ("echo", [("speakers", None)], "alignment"),
        ]
        for source, plays, check in cases:
            with self.subTest(check):
                self.server.use_input(source)
                count = len(self.home.records())
                click_toolbar("Start")
                self.home.wait_for_log("recording from the sound server (microphone and what you hear)")
                time.sleep(0.5)
                players = []
                for sink, frequency in plays:
                    if frequency:
                        players.append(self.server.play(sink, tone_bytes(frequency, 3)))
                    else:
                        # Silence, then a burst: its start on both sides.
                        players.append(self.server.play(sink, bytes(RATE) + tone_bytes(800, 0.5)))
                for player in players:
                    player.wait(20)
                time.sleep(0.5)
                click_toolbar("Stop")
                row = self.new_record(count + 1)
                left, right = self.channels_of(row)
                if check == "channels":
                    voice, heard = first_second(left), first_second(right)
                    self.assertGreater(tone_energy(voice, VOICE), 0.8)
                    self.assertGreater(tone_energy(heard, HEARD), 0.8)
                    self.assertLess(tone_energy(voice, HEARD), 0.05)
                    self.assertLess(tone_energy(heard, VOICE), 0.05)
                else:
                    start_left, start_right = onset(left), onset(right)
                    self.assertIsNotNone(start_left)
                    self.assertIsNotNone(start_right)
                    self.assertLessEqual(abs(start_left - start_right), RATE * 20 // 1000,
                                         (start_left, start_right))
        self.server.use_input("mic")

    def test_another_application_on_the_microphone_is_recorded_while_it_listens(self):
        cases = [
            # the chosen applications, the application, recorded?
            ("", "Meeting App", True),
            ("Phone\nmeeting app", "Meeting App", True),
            ("Phone", "Meeting App", False),
        ]
        for chosen, application, recorded in cases:
            with self.subTest(chosen=chosen, application=application):
                self.choose_applications(chosen)
                count = len(self.home.records())
                voice = self.server.play("micfeed", tone_bytes(VOICE, 30))
                listener = self.server.record(application)
                try:
                    if recorded:
                        self.home.wait_for_log("recording the call of %s" % application)
                        time.sleep(3)
                    else:
                        self.home.wait_for_log("%s is not among the applications" % application)
                finally:
                    listener.terminate()
                    listener.wait(10)
                    voice.kill()
                    voice.wait(10)
                if not recorded:
                    time.sleep(1)
                    self.assertEqual(len(self.home.records()), count)
                    continue
                row = self.new_record(count + 1)
                self.assertTrue(row["name"].startswith("%s call, " % application), row["name"])
                left, _ = self.channels_of(row)
                self.assertGreater(tone_energy(first_second(left), VOICE), 0.8)

    def test_a_skype_call_ends_an_application_recording_and_is_recorded_itself(self):
        count = len(self.home.records())
        listener = self.server.record("Meeting App")
        self.addCleanup(stop, listener)
        self.home.wait_for_log("recording the call of Meeting App")
        time.sleep(2.5)
        call = self.skype.place_call(name="Bob Smith", partner="bob.smith", ring=0.2, duration=3,
                                     mic={"tone": 600}, speaker={"tone": 1200})
        self.home.wait_for_log("a Skype call starts: the recording of Meeting App call ends")
        self.home.wait_for_log("recording started for call id %s" % call)
        rows = self.home.wait_for_records(count + 2)
        names = [r["name"] for r in rows[count:]]
        self.assertTrue(names[0].startswith("Meeting App call, "), names)
        self.assertTrue(names[1].startswith("Bob Smith, "), names)
        left, right = self.channels_of(rows[count + 1])
        middle = slice(len(left) // 2 - 4000, len(left) // 2 + 4000)
        self.assertGreater(tone_energy(left[middle], 600), 0.8)
        self.assertGreater(tone_energy(right[middle], 1200), 0.8)
        # The same application's stream, still open, does not start again.
        time.sleep(1)
        self.assertEqual(len(self.home.records()), count + 2)
        stop(listener)

    def test_the_sound_server_going_away_keeps_what_was_recorded(self):
        count = len(self.home.records())
        voice = self.server.play("micfeed", tone_bytes(VOICE, 30))
        listener = self.server.record("Meeting App")
        self.home.wait_for_log("recording the call of Meeting App")
        time.sleep(2)
        self.server.kill()
        stop(listener)
        stop(voice)
        self.home.wait_for_log("the sound server went away")
        row = self.new_record(count + 1)
        self.assertTrue(row["name"].startswith("Meeting App call, "), row["name"])
        left, _ = self.channels_of(row)
        self.assertGreaterEqual(len(left), RATE)
        self.assertEqual(row["duration"], len(left) // RATE)
        # The program goes on, and finds the server again when it is back.
        self.server.start()
        wait_for(lambda: len([l for l in self.home.log_lines() if "watching the sound server" in l]) >= 2,
                 timeout=20, what="the watch's second connection")
        self.assertIsNone(self.program.poll())


if __name__ == "__main__":
    unittest.main()
