"""The recording's processor time while a transcription runs beside it,
against a recording without one, in one run of the real program.

The program runs as users run it (under a display, its toolbar shown,
attached to the Skype stand-in) and records calls whose two streams the
stand-in sends at real time. A long recording of read speech (the clips of
Debian's pocketsphinx-testdata, looped, a different order on each side;
--transcribe-minutes long) is put into the library. First --rounds calls
are recorded with no transcription running; then its transcription is
asked for and, while it runs, --rounds more calls are recorded. For each
call the processor time of the program's threads over --seconds of steady
recording (/proc/<pid>/task/*/schedstat) is summed, leaving out the thread
named "transcription", and scaled to one recorded hour; the transcription
thread's own time over the same window is shown beside it. The ratio is
the median with a transcription against the median without.

Usage (from the source folder, after a build):
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" \\
      /usr/bin/python3 bench/transcription_beside_bench.py [--seconds 60] [--rounds 3]
"""
import argparse
import os
import sqlite3
import statistics
import struct
import sys
import time
import wave

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import program_with_skype, wait_for  # noqa: E402
from program_bench import thread_cpu  # noqa: E402
from web_api_client import WebApi  # noqa: E402

CLIPS = "/usr/share/pocketsphinx/test/data/librivox"
TRANSCRIBER = "transcription"
LEAD_SECONDS = 15  # the notice that a recording started comes and goes first


def clip_samples():
    clips = []
    for name in sorted(os.listdir(CLIPS)):
        if name.endswith(".wav"):
            with wave.open(os.path.join(CLIPS, name)) as w:
                clips.append(w.readframes(w.getnframes()) + bytes(16000 * 2))  # a second of silence after
    return clips


def write_long_recording(path, minutes):
    """A recording in the program's format: the clips looped on the left,
    in the reverse order on the right; its length in seconds."""
    clips = clip_samples()
    frames = 16000 * 60 * minutes
    sides = []
    for order in (clips, list(reversed(clips))):
        side = b"".join(order)
        sides.append((side * (frames * 2 // len(side) + 1))[:frames * 2])
    data = bytearray(frames * 4)
    for channel, side in enumerate(sides):
        data[2 * channel::4] = side[0::2]
        data[2 * channel + 1::4] = side[1::2]
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + frames * 4) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 2, 16000, 64000, 4, 16) + b"data" + struct.pack("<I", frames * 4))
        f.write(data)
    return frames // 16000


def add_record(home, path, duration):
    with sqlite3.connect(home.database_path) as db:
        folder, name = os.path.split(path)
        cursor = db.execute(
            "INSERT INTO records (name, tags, path, file_id, size, userhandle, timestamp, duration, uploaded, ext, "
            "type) VALUES (?, '', ?, '0', ?, 'bench', 'now', ?, 0, 'wav', 1)",
            (name[:-4], folder, os.path.getsize(path), duration))
        return cursor.lastrowid


def recording_cpu(home, skype, program, seconds):
    """(the recording's threads, the transcription thread) in seconds per
    recorded hour over seconds of steady recording."""
    count = len(home.records())
    call = skype.place_call(name="Bench Call", ring=0.2, mic={"tone": 440}, speaker={"tone": 1000})
    home.wait_for_log("recording started for call id %s" % call)
    skype.wait_for_stream(call, "speaker")
    skype.wait_for_stream(call, "mic")
    time.sleep(LEAD_SECONDS)
    before = thread_cpu(program.pid)
    began = time.monotonic()
    time.sleep(seconds)
    after = thread_cpu(program.pid)
    elapsed = time.monotonic() - began
    skype.end_call(call)
    home.wait_for_records(count + 1, timeout=60)
    recording = transcribing = 0.0
    for tid, (name, used) in after.items():
        used -= before.get(tid, (name, 0.0))[1]
        if name == TRANSCRIBER:
            transcribing += used
        else:
            recording += used
    hour = 3600 / elapsed
    return recording * hour, transcribing * hour


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(SOURCE_DIR, "build", "tarnel"))
    parser.add_argument("--seconds", type=float, default=60.0, help="recorded time measured per call")
    parser.add_argument("--rounds", type=int, default=3, help="calls with and without a transcription")
    parser.add_argument("--transcribe-minutes", type=int, default=15)
    args = parser.parse_args()
    harness.TARNEL_BIN = args.program
    with program_with_skype(logging_status=1, record_file_format=1, rec_threshold=1, transcribe=0) as (home, skype,
                                                                                                    program):
        os.makedirs(home.record_dir, exist_ok=True)
        long_path = os.path.join(home.record_dir, "Read speech.wav")
        record_id = add_record(home, long_path, write_long_recording(long_path, args.transcribe_minutes))
        api = WebApi(home)
        alone = [recording_cpu(home, skype, program, args.seconds) for _ in range(args.rounds)]
        api.records(a="tr", id=record_id)
        wait_for(lambda: api.records(a="ts", id=record_id)["st"] == "running", 60, what="the transcription")
        beside = []
        for _ in range(args.rounds):
            beside.append(recording_cpu(home, skype, program, args.seconds))
            if api.records(a="ts", id=record_id)["st"] != "running":
                print("warning: the transcription ended during the last call; use a longer --transcribe-minutes")
    for label, rounds in (("without a transcription", alone), ("with a transcription beside", beside)):
        print("%-28s recording %s s/h (median %.1f); transcription thread %s s/h" % (
            label, " ".join("%.1f" % r for r, _ in rounds), statistics.median(r for r, _ in rounds),
            " ".join("%.1f" % t for _, t in rounds)))
    ratio = statistics.median(r for r, _ in beside) / statistics.median(r for r, _ in alone)
    print("recording with a transcription beside / without: %.3fx" % ratio)


if __name__ == "__main__":
    main()
