"""Recording from the desktop's sound server: the microphone and what the
user hears, started by hand or by another application opening the
microphone. The same cases run against a private PulseAudio server and a
private PipeWire server with its PulseAudio server and session manager
(each skipped, with the reason, where it is not installed).

The server has null outputs: "speakers" (the default output, what the user
hears), "speakers2" (another output), and "micfeed" / "micfeed2", whose
monitors are remapped into the sources "mic" (the default input) and
"mic2": a tone played into micfeed is the user's voice. The source "echo"
is the speakers' monitor as an input, so that one sound reaches both sides
at the same moment (for the alignment)."""
import math
import os
import shutil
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

# The tone played into each null output during the cases of devices that
# change; a source carries the tone of the output it remaps or monitors.
TONES = {"micfeed": VOICE, "micfeed2": 660, "speakers": HEARD, "speakers2": 1500,
         "headfeed": 880, "headset": 1300}
REMAPPED = {"mic": "micfeed", "mic2": "micfeed2", "echo": "speakers", "headset_mic": "headfeed"}
MONITOR = ".monitor"


def tone_of(device):
    """The tone a sink's monitor or a source carries (None: none known)."""
    if device.endswith(MONITOR):
        device = device[:-len(MONITOR)]
    return TONES.get(REMAPPED.get(device, device))


def profile(samples, step=0.5):
    """What a channel holds, for a failure's message: per step seconds the
    strongest of the tones, or "-" for none."""
    parts = []
    for start in range(0, len(samples), int(step * RATE)):
        window = samples[start:start + int(step * RATE)]
        energy, frequency = max((tone_energy(window, f), f) for f in set(TONES.values()))
        parts.append("%.1f:%s" % (start / RATE, frequency if energy > 0.5 else "-"))
    return " ".join(parts)


def tone_share(samples, frequency, block=0.25):
    """The share of a channel's blocks of block seconds that carry the tone
    (a player on a busy machine skips now and then: one long window would
    take the skip's phase jump for another sound)."""
    size = int(block * RATE)
    blocks = [samples[start:start + size] for start in range(0, len(samples) - size + 1, size)]
    return sum(1 for b in blocks if tone_energy(b, frequency) > 0.5) / max(len(blocks), 1)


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


class PulseAudioServer:
    """A private PulseAudio server in the home's runtime folder."""

    name = "PulseAudio"
    programs = ("pulseaudio", "pactl", "pacat", "parecord")
    # How far apart one sound may reach a sink's monitor and a source
    # remapped from it (the test of the two sides' alignment): PulseAudio's
    # remapped source shares the monitor's buffer.
    remap_latency_ms = 20
    modules = [("module-null-sink", "sink_name=speakers"),
               ("module-null-sink", "sink_name=speakers2"),
               ("module-null-sink", "sink_name=micfeed"),
               ("module-null-sink", "sink_name=micfeed2"),
               ("module-remap-source", "master=micfeed.monitor", "source_name=mic"),
               ("module-remap-source", "master=micfeed2.monitor", "source_name=mic2"),
               ("module-remap-source", "master=speakers.monitor", "source_name=echo")]

    def __init__(self, home):
        self.home = home
        self.env = dict(home.env)
        self.processes = []

    @classmethod
    def missing(cls):
        return [program for program in cls.programs if not shutil.which(program)]

    def start(self):
        self.launch()
        wait_for(lambda: self.pactl("info").returncode == 0, what="the sound server")
        for module in self.modules:
            self.load(*module)
        self.use_output("speakers")
        self.use_input("mic")

    def launch(self):
        self.spawn("pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                   "--disallow-exit=no", "--log-target=stderr", "-L", "module-native-protocol-unix")

    def spawn(self, *args):
        self.processes.append(subprocess.Popen(args, env=self.env, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))

    def load(self, module, *args):
        """Loads a module; its number, to unload it."""
        loaded = self.pactl("load-module", module, *args)
        if loaded.returncode != 0:
            raise AssertionError("%s %s: %s" % (module, args, loaded.stderr))
        return loaded.stdout.strip()

    def unload(self, number):
        self.pactl("unload-module", number)

    def use_input(self, source):
        self.pactl("set-default-source", source)
        wait_for(lambda: self.default("source") == source, what="the default input " + source)

    def use_output(self, sink):
        self.pactl("set-default-sink", sink)
        wait_for(lambda: self.default("sink") == sink, what="the default output " + sink)

    def carries_sound(self, device):
        """A short read of a sink's monitor, or of the monitor a source is
        remapped from, holds sound (reading a monitor is no application on
        the microphone, so it starts no recording)."""
        if not device.endswith(MONITOR):
            device = REMAPPED[device] + MONITOR
        reader = subprocess.Popen(["parec", "--raw", "--format=s16le", "--rate=%d" % RATE, "--channels=1",
                                   "--latency-msec=20", "-d", device],
                                  env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            data = reader.stdout.read(RATE // 2)
        finally:
            reader.kill()
            reader.wait()
            reader.stdout.close()
        samples = struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2])
        return max(map(abs, samples), default=0) > 2000

    def default(self, kind):
        return self.pactl("get-default-" + kind).stdout.strip()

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
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGKILL)
            process.wait()
        self.processes = []


class PipeWireServer(PulseAudioServer):
    """A private PipeWire server with its session manager and its
    PulseAudio server, in the home's runtime folder (on the test's session
    bus); the same outputs and inputs, made through its PulseAudio server."""

    name = "PipeWire"
    # PipeWire's remapped source is a loopback that buffers a period or two
    # of its own (about 21 ms each) before the recorder sees it.
    remap_latency_ms = 60
    programs = ("pipewire", "wireplumber", "pipewire-pulse") + PulseAudioServer.programs[1:]

    def launch(self):
        runtime = self.env["XDG_RUNTIME_DIR"]
        # A server killed before leaves its sockets behind: a new one must
        # not be taken for up before it listens.
        for stale in ("pipewire-0", "pipewire-0.lock", "pipewire-0-manager", "pipewire-0-manager.lock",
                      os.path.join("pulse", "native"), os.path.join("pulse", "pid")):
            try:
                os.remove(os.path.join(runtime, stale))
            except FileNotFoundError:
                pass
        self.spawn("pipewire")
        wait_for(lambda: os.path.exists(os.path.join(runtime, "pipewire-0")), what="PipeWire")
        self.spawn("wireplumber")
        self.spawn("pipewire-pulse")
        # The session manager has made its default output (a stand-in
        # when there is no sound card): the devices can be set up.
        wait_for(lambda: "Default Sink: " in self.pactl("info").stdout
                 and self.default("sink") not in ("", "@DEFAULT_SINK@"), timeout=30,
                 what="PipeWire's session manager")


class SoundServerCases:
    """The cases, run once per server by the classes below (one program
    and one server per class)."""

    server_class = None

    @classmethod
    def setUpClass(cls):
        missing = cls.server_class.missing()
        if missing:
            raise unittest.SkipTest("%s is not installed (%s missing)" % (cls.server_class.name, ", ".join(missing)))
        cls.home = TempHome()
        cls.server = cls.server_class(cls.home)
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
        self.server.use_output("speakers")
        self.server.use_input("mic")

    def log_count(self, text):
        return len([line for line in self.home.log_lines() if text in line])

    def wait_for_new_log(self, text, seen, timeout=20.0):
        """Waits for a log line with text beyond the seen ones."""
        wait_for(lambda: self.log_count(text) > seen, timeout, what="log line %r" % text)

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
                players = []
                if check == "channels":
                    # The tones reach the devices before the recording starts
                    # (a null output's monitor takes its time to carry them).
                    players = [self.server.play(sink, tone_bytes(frequency, 30)) for sink, frequency in plays]
                    for device in (source, "speakers" + MONITOR):
                        wait_for(lambda: self.server.carries_sound(device), what="sound on " + device)
                seen = self.log_count("recording from the sound server (microphone and what you hear)")
                click_toolbar("Start")
                self.wait_for_new_log("recording from the sound server (microphone and what you hear)", seen)
                time.sleep(0.5)
                if check == "channels":
                    time.sleep(2)
                    for player in players:
                        stop(player)
                else:
                    # Silence, then a burst: its start on both sides.
                    player = self.server.play("speakers", bytes(RATE) + tone_bytes(800, 0.5))
                    player.wait(20)
                time.sleep(0.5)
                click_toolbar("Stop")
                row = self.new_record(count + 1)
                left, right = self.channels_of(row)
                if check == "channels":
                    voice, heard = first_second(left), first_second(right)
                    self.assertGreaterEqual(tone_share(voice, VOICE), 0.75, profile(left))
                    self.assertGreaterEqual(tone_share(heard, HEARD), 0.75, profile(right))
                    self.assertLess(tone_energy(voice, HEARD), 0.05)
                    self.assertLess(tone_energy(heard, VOICE), 0.05)
                else:
                    start_left, start_right = onset(left), onset(right)
                    self.assertIsNotNone(start_left)
                    self.assertIsNotNone(start_right)
                    self.assertLessEqual(abs(start_left - start_right),
                                         RATE * self.server.remap_latency_ms // 1000, (start_left, start_right))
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
                expected = ("recording the call of %s" if recorded else "%s is not among the applications") \
                    % application
                seen = self.log_count(expected)
                voice = self.server.play("micfeed", tone_bytes(VOICE, 30))
                listener = self.server.record(application)
                try:
                    self.wait_for_new_log(expected, seen)
                    if recorded:
                        time.sleep(3)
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
                self.assertGreaterEqual(tone_share(first_second(left), VOICE), 0.75, profile(left))

    def test_a_skype_call_ends_an_application_recording_and_is_recorded_itself(self):
        count = len(self.home.records())
        started = "recording the call of Meeting App"
        listener = self.server.record("Meeting App")
        self.addCleanup(stop, listener)
        self.home.wait_for_log(started)
        seen = self.log_count(started)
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
        # The application, still on the microphone when the Skype call has
        # ended, is recorded again at once.
        self.wait_for_new_log(started, seen, timeout=3)
        time.sleep(2)
        stop(listener)
        row = self.new_record(count + 3)
        self.assertTrue(row["name"].startswith("Meeting App call, "), row["name"])
        self.assertGreaterEqual(len(self.channels_of(row)[0]), int(1.5 * RATE))

    def test_the_recording_follows_devices_that_change_during_a_call(self):
        def headset(server):
            # A headset plugged in: its output and microphone are the defaults.
            modules = [server.load("module-null-sink", "sink_name=headfeed"),
                       server.load("module-null-sink", "sink_name=headset"),
                       server.load("module-remap-source", "master=headfeed.monitor", "source_name=headset_mic")]
            server.use_output("headset")
            server.use_input("headset_mic")
            players = [server.play(sink, tone_bytes(TONES[sink], 30)) for sink in ("headfeed", "headset")]

            def unplugged():
                for player in players:
                    stop(player)
                # The microphone, its feed, then the output in use.
                for module in (modules[2], modules[0], modules[1]):
                    server.unload(module)
            return unplugged

        cases = [
            # what changes, the set-up (returning the change, when it is not a new default)
            ("the default input", lambda server: lambda: server.use_input("mic2")),
            ("the default output", lambda server: lambda: server.use_output("speakers2")),
            ("the headset in use goes away", headset),
        ]
        started = "recording from the sound server (microphone and what you hear)"
        changed = "the sound server's default changed"
        for what, prepare in cases:
            with self.subTest(what):
                self.server.use_output("speakers")
                self.server.use_input("mic")
                players = [self.server.play(sink, tone_bytes(TONES[sink], 30))
                           for sink in ("micfeed", "micfeed2", "speakers", "speakers2")]
                change = prepare(self.server)
                before = [self.server.default("source"), self.server.default("sink") + MONITOR]
                # The null outputs' monitors take their time to carry a new
                # player's sound.
                for device in before:
                    wait_for(lambda: self.server.carries_sound(device), what="sound on " + device)
                count = len(self.home.records())
                seen, changes = self.log_count(started), self.log_count(changed)
                listener = self.server.record("Meeting App")
                try:
                    self.wait_for_new_log(started, seen)
                    start = time.monotonic()
                    time.sleep(2.5)
                    asked = time.monotonic() - start
                    change()
                    at = time.monotonic() - start  # the server has the new defaults
                    after = [self.server.default("source"), self.server.default("sink") + MONITOR]
                    time.sleep(2.5)
                finally:
                    stop(listener)
                    wall = time.monotonic() - start
                    for player in players:
                        stop(player)
                row = self.new_record(count + 1)
                left, right = self.channels_of(row)
                self.assertAlmostEqual(len(left) / RATE, wall, delta=0.5)
                # Each side's device before and after the change, within
                # 500 ms of it (and what the measured times may be late).
                windows = [("before", before, slice(int(0.5 * RATE), int((asked - 0.2) * RATE))),
                           ("after", after, slice(int((at + 0.7) * RATE), int((at + 2.2) * RATE)))]
                for when, devices, window in windows:
                    for side, device, samples in (("left", devices[0], left), ("right", devices[1], right)):
                        frequency = tone_of(device)
                        self.assertIsNotNone(frequency, "%s: no tone is played into %s" % (when, device))
                        self.assertGreaterEqual(tone_share(samples[window], frequency), 0.75,
                                           "%s the change at %.1f s, the %s side (%s): %s"
                                           % (when, at, side, device, profile(samples)))
                # One log line per side whose device changed, naming it.
                lines = [line for line in self.home.log_lines() if changed in line][changes:]
                named = sorted(line.split(" comes from ")[1].split(" instead of ")[0] for line in lines)
                self.assertEqual(named, sorted(device for device, was in zip(after, before) if device != was),
                                 lines)

    def test_the_sound_server_going_away_keeps_what_was_recorded(self):
        count = len(self.home.records())
        seen = self.log_count("recording the call of Meeting App")
        watching = self.log_count("watching the sound server")
        voice = self.server.play("micfeed", tone_bytes(VOICE, 30))
        listener = self.server.record("Meeting App")
        self.wait_for_new_log("recording the call of Meeting App", seen)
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
        self.wait_for_new_log("watching the sound server", watching)
        self.assertIsNone(self.program.poll())


class PulseAudioRecording(SoundServerCases, unittest.TestCase):
    server_class = PulseAudioServer


class PipeWireRecording(SoundServerCases, unittest.TestCase):
    server_class = PipeWireServer


if __name__ == "__main__":
    unittest.main()
