"""The program's MP3 conversion beside the `lame` command-line encoder with
the same settings, in one run.

A 10-minute 16 kHz stereo WAV (a tone per channel) is converted in turn by
build/bench/mp3_convert (the program's converter) and by
`lame -b 128 -q 3 --lowpass 10 --highpass 0.08 -p -c -m s --replaygain-fast`
with the same ID3v2 comment, several times each (A B A B ...); each run's
wall time is taken and the medians and their ratio are printed.

The `lame` command is for this benchmark only: apt-get install lame.
Usage (after a build): /usr/bin/python3 bench/mp3_bench.py [--runs 7] [--minutes 10]
"""
import argparse
import math
import os
import statistics
import struct
import subprocess
import tempfile
import time

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def write_recording(path, minutes):
    frames = int(minutes * 60 * 16000)
    with open(path, "wb") as f:
        data = frames * 4
        f.write(b"RIFF" + struct.pack("<I", data + 36) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 2, 16000, 64000, 4, 16) + b"data" + struct.pack("<I", data))
        block = bytearray()
        for i in range(16000):
            block += struct.pack("<hh", int(8000 * math.sin(2 * math.pi * 440 * i / 16000)),
                                 int(8000 * math.sin(2 * math.pi * 1000 * i / 16000)))
        for _ in range(frames // 16000):
            f.write(block)


def timed(command):
    started = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--program", default=os.path.join(SOURCE_DIR, "build", "bench", "mp3_convert"))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        wav = os.path.join(folder, "call.wav")
        write_recording(wav, args.minutes)
        ours = [args.program, wav, os.path.join(folder, "ours.mp3")]
        lame = ["lame", "--quiet", "-b", "128", "-q", "3", "--lowpass", "10", "--highpass", "0.08", "-p", "-c",
                "-m", "s", "--replaygain-fast", "--id3v2-only", "--tc", "Encoded with Tarnel", wav,
                os.path.join(folder, "lame.mp3")]
        timed(ours)
        timed(lame)  # warm-up: the WAV in the page cache
        times = {"ours": [], "lame": []}
        for _ in range(args.runs):
            times["ours"].append(timed(ours))
            times["lame"].append(timed(lame))
    ours_median = statistics.median(times["ours"])
    lame_median = statistics.median(times["lame"])
    print("%.0f-minute 16 kHz stereo WAV, %d runs each (wall seconds):" % (args.minutes, args.runs))
    print("  program's converter: median %.3f (%.3f..%.3f)" % (ours_median, min(times["ours"]), max(times["ours"])))
    print("  lame command line:   median %.3f (%.3f..%.3f)" % (lame_median, min(times["lame"]), max(times["lame"])))
    print("  ratio of the medians: %.3f" % (ours_median / lame_median))


if __name__ == "__main__":
    main()
