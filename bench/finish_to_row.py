"""Time from a call's FINISHED notification to its recording's row in the library.

The real program records calls from the Skype stand-in on a private bus and
display. For each call the benchmark ends the call (the stand-in sends
"CALL <id> STATUS FINISHED" before the control call returns), then polls the
records table every millisecond until the new row is there. The figure
includes the D-Bus hops and the polling, so it is an upper bound of the
program's own work: stopping the streams, closing the WAV file, renaming it
and adding the row.

Usage (from the source folder, after a build):
  dbus-run-session -- xvfb-run -a /usr/bin/python3 bench/finish_to_row.py \
      [--program build/tarnel] [--calls 9] [--seconds 3]
"""
import argparse
import os
import sqlite3
import statistics
import sys
import time

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
import harness  # noqa: E402
from harness import program_with_skype  # noqa: E402


def row_count(db):
    return db.execute("SELECT count(*) FROM records").fetchone()[0]


def measure(skype, home, calls, seconds):
    latencies = []
    db = sqlite3.connect(home.database_path, timeout=5)
    try:
        for number in range(1, calls + 1):
            call = skype.place_call(name="Bench %d" % number, ring=0.2,
                                    mic={"tone": 440}, speaker={"tone": 1000})
            home.wait_for_log("recording started for call id %s" % call)
            time.sleep(seconds)
            started = time.monotonic()
            skype.end_call(call)
            while row_count(db) < number:
                time.sleep(0.001)
            latencies.append(time.monotonic() - started)
    finally:
        db.close()
    return latencies


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(SOURCE_DIR, "build", "tarnel"))
    parser.add_argument("--calls", type=int, default=9)
    parser.add_argument("--seconds", type=float, default=3.0, help="length of each call")
    args = parser.parse_args()
    harness.TARNEL_BIN = os.path.abspath(args.program)

    with program_with_skype(logging_status=1, record_file_format=1, rec_threshold=1) as (home, skype, _):
        latencies = measure(skype, home, args.calls, args.seconds)

    ms = sorted(1000 * t for t in latencies)
    print("FINISHED -> row in the library, %d calls of %.1f s (WAV):" % (len(ms), args.seconds))
    print("  median %.1f ms, min %.1f ms, max %.1f ms" % (statistics.median(ms), ms[0], ms[-1]))
    print("  all: " + ", ".join("%.1f" % t for t in ms))


if __name__ == "__main__":
    main()
