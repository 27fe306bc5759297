#!/usr/bin/python3
"""Recording from the sound server, on a private PulseAudio or PipeWire
server (the tests' own set-up: null outputs, the microphone a remapped
monitor).

  cost       build/bench/sound_server_bench with a tone playing into each
             side for the whole run: the processor time per recorded hour of
             the recorder beside a minimal libpulse client.
  alignment  one long recording (30 minutes by default) of short bursts that
             reach both sides at the same moment (the input is the default
             output's monitor), then the offset between the sides' bursts in
             its first and in its last minute, and the file's length beside
             the wall time.

Usage: bench/sound_server_bench.py cost [--server pulseaudio|pipewire] [--seconds N] [--rounds N]
       bench/sound_server_bench.py alignment [--server pulseaudio|pipewire] [--minutes N]
PipeWire needs a session bus (run under dbus-run-session)."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import TempHome, onsets  # noqa: E402
from sound_servers import HEARD, RATE, VOICE, PipeWireServer, PulseAudioServer, tone_bytes  # noqa: E402

# The benchmark program (another build, or a copy, through the environment).
BENCH = os.environ.get("SOUND_SERVER_BENCH", os.path.join(ROOT, "build", "bench", "sound_server_bench"))
SERVERS = {"pulseaudio": PulseAudioServer, "pipewire": PipeWireServer}
# The alignment run's bursts: 60 ms of tone at the start of every second.
BURST_SECONDS = 0.06
WINDOW_SECONDS = 60
ALIGNED_MS = 20


def play_forever(server, sink, period):
    """Plays one period of samples into a sink over and over until the
    server goes (the player takes them as fast as it plays)."""
    player = subprocess.Popen(["pacat", "--playback", "--raw", "--format=s16le", "--rate=%d" % RATE,
                               "--channels=1", "--latency-msec=20", "-d", sink],
                              env=server.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)

    def feed():
        try:
            while True:
                player.stdin.write(period)
        except (BrokenPipeError, ValueError, OSError):
            pass

    threading.Thread(target=feed, daemon=True).start()
    server.processes.append(player)


def bench(server, *args):
    return subprocess.run([BENCH, *args], env=server.env, check=True)


def cost(server, options):
    play_forever(server, "speakers", tone_bytes(HEARD, 1))
    play_forever(server, "micfeed", tone_bytes(VOICE, 1))
    print("%s:" % server.name)
    sys.stdout.flush()
    bench(server, "--seconds", str(options.seconds), "--rounds", str(options.rounds))


def side_offsets(path, start_seconds):
    """The right side's burst onsets minus the left side's (in ms) over one
    window of the file, with the time of each (s into the file); every left
    burst must have its right one."""
    with wave.open(path, "rb") as w:
        w.setpos(int(start_seconds * RATE))
        frames = w.readframes(WINDOW_SECONDS * RATE)
    samples = memoryview(frames).cast("h")
    left, right = onsets(samples[0::2]), onsets(samples[1::2])
    offsets = []
    for at in left:
        nearest = min(right, key=lambda r: abs(r - at), default=None)
        if nearest is None or abs(nearest - at) > RATE // 2:
            raise SystemExit("a burst at %.2f s has no burst on the other side" % (start_seconds + at / RATE))
        offsets.append(((nearest - at) * 1000 / RATE, start_seconds + at / RATE))
    return offsets


def alignment(server, options):
    # One sound into both sides at once: the input is the output's monitor.
    server.use_input("speakers.monitor")
    burst = tone_bytes(HEARD, BURST_SECONDS, amplitude=12000)
    play_forever(server, "speakers", burst + bytes(2 * RATE - len(burst)))
    seconds = options.minutes * 60
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "long-call.wav")
        print("%s: recording %d minutes..." % (server.name, options.minutes))
        sys.stdout.flush()
        bench(server, "--keep", path, "--seconds", str(seconds))
        with wave.open(path, "rb") as w:
            length = w.getnframes() / RATE
        print("  the file lasts %.2f s" % length)
        for label, start in (("first", 1), ("last", length - WINDOW_SECONDS - 1)):
            timed = side_offsets(path, start)
            offsets = [offset for offset, _ in timed]
            print("  %s minute: %d bursts, offset right - left: median %.2f ms, min %.2f, max %.2f"
                  % (label, len(offsets), statistics.median(offsets), min(offsets), max(offsets)))
            late = ["%.1f s: %.0f ms" % (at, offset) for offset, at in timed if abs(offset) > ALIGNED_MS]
            if late:
                print("    beyond %d ms: %s" % (ALIGNED_MS, ", ".join(late)))
        if options.keep_file:
            shutil.copy(path, options.keep_file)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=("cost", "alignment"))
    parser.add_argument("--server", choices=sorted(SERVERS), default="pulseaudio")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--minutes", type=int, default=30)
    parser.add_argument("--keep-file", help="alignment: a copy of the recording goes here")
    options = parser.parse_args()
    home = TempHome()
    server = SERVERS[options.server](home)
    try:
        server.start()
        (cost if options.mode == "cost" else alignment)(server, options)
    finally:
        server.kill()
        home.cleanup()


if __name__ == "__main__":
    main()
