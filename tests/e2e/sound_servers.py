"""Private sound servers for the tests of recording other applications:
PulseAudio, and PipeWire with its PulseAudio server and session manager,
each in a test home's runtime folder (never the user's), with the same null
outputs and inputs:

"speakers" (the default output, what the user hears), "speakers2" (another
output), and "micfeed" / "micfeed2", whose monitors are remapped into the
sources "mic" (the default input) and "mic2": a tone played into micfeed is
the user's voice. The source "echo" is the speakers' monitor as an input,
so that one sound reaches both sides at the same moment.

ProgramOnSoundServer is a test class's one set-up: a server of its
server_class, the Skype stand-in and the program recording other
applications."""
import math
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import unittest

from harness import SkypeStandIn, TempHome, stop, wait_for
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


def tone_bytes(frequency, seconds, amplitude=8000):
    count = int(RATE * seconds)
    return struct.pack("<%dh" % count, *(round(amplitude * math.sin(2 * math.pi * frequency * n / RATE))
                                         for n in range(count)))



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
        player reads as it plays); returns the player. The player stays on
        that sink: PipeWire's session manager otherwise moves a stream on
        the default output along with a new default, as a desktop's music
        player should go to a headset plugged in, which here would mix two
        outputs' tones."""
        with tempfile.TemporaryFile() as samples:
            samples.write(data)
            samples.seek(0)
            return subprocess.Popen(["pacat", "--playback", "--raw", "--format=s16le", "--rate=%d" % RATE,
                                     "--channels=1", "--latency-msec=20", "-d", sink,
                                     "--property=node.dont-reconnect=true"],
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


class ProgramOnSoundServer:
    """One server, one Skype stand-in and one program for a test class
    (skipped, with the reason, where the server is not installed)."""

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
