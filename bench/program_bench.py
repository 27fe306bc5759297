"""CPU of the real program per recorded hour, beside the floor of two plain
socket copies, in one run.

The program runs as users run it: under a display (Xvfb) with its toolbar
shown, attached to the Skype stand-in, recording a call whose two streams
the stand-in sends at real time (320 bytes per side every 10 ms).

The first 15 s of the recording, with the notice that a recording started
sliding in, standing and fading out, are measured on their own: a cost
paid once per recording. Then, for --seconds, the steady recording is
measured while two feeder threads of this script send the same kind of
streams, at the same pace, to `socket_copy_floor`, which copies each into
a file with plain reads and writes: the floor, in the same run. The
program's CPU time is the sum over its threads of the time on a processor
(/proc/<pid>/task/*/schedstat, nanoseconds; the threads of a recording
live through the whole window), scaled to one hour; the floor's the same
way, over the same window. The program's main
(GUI) thread's wake-ups are its context switches
(/proc/<pid>/task/<pid>/status).

Usage (from the source folder, after a build):
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" \
      /usr/bin/python3 bench/program_bench.py [--seconds 60] [--program build/tarnel]
"""
import argparse
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
import harness  # noqa: E402
from harness import program_with_skype, wait_for  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
BLOCK = 320


def thread_cpu(pid):
    """Seconds on a processor of each live thread, by thread id: (name, seconds)."""
    threads = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                threads[tid] = (name, int(f.read().split()[0]) / 1e9)
        except FileNotFoundError:
            continue  # it ended just now
    return threads


def cpu_seconds(pid):
    return sum(seconds for _, seconds in thread_cpu(pid).values())


def main_thread_switches(pid):
    switches = 0
    with open("/proc/%d/task/%d/status" % (pid, pid)) as f:
        for line in f:
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                switches += int(line.split()[1])
    return switches


def feed(connection, seconds, start, lead):
    """One side at real time: block k due at start + lead + k * 10 ms."""
    block = bytes(range(256)) + bytes(BLOCK - 256)
    for k in range(int(seconds * 100)):
        delay = start + lead + k * 0.01 - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        connection.sendall(block)


def run_floor(floor_program, folder, seconds):
    """Starts the floor and its feeders; returns the process and the threads."""
    floor = subprocess.Popen([floor_program, folder], stdout=subprocess.PIPE, text=True)
    mic_port, speaker_port = (int(p) for p in floor.stdout.readline().split())
    connections = [socket.create_connection(("127.0.0.1", port)) for port in (speaker_port, mic_port)]
    start = time.monotonic() + 0.2
    feeders = [threading.Thread(target=feed, args=(connections[0], seconds, start, 0.0)),
               threading.Thread(target=feed, args=(connections[1], seconds, start, 0.005))]
    for thread in feeders:
        thread.start()
    return floor, feeders, connections


NOTICE_SECONDS = 15


def measure(home, skype, program, floor_program, seconds):
    call = skype.place_call(name="Bench Call", ring=0.2, mic={"tone": 440}, speaker={"tone": 1000})
    home.wait_for_log("recording started for call id %s" % call)
    skype.wait_for_stream(call, "speaker")
    skype.wait_for_stream(call, "mic")
    notice_cpu = cpu_seconds(program.pid)
    notice_switches = main_thread_switches(program.pid)
    time.sleep(NOTICE_SECONDS)
    notice_cpu = cpu_seconds(program.pid) - notice_cpu
    notice_switches = main_thread_switches(program.pid) - notice_switches
    with tempfile.TemporaryDirectory() as folder:
        floor, feeders, connections = run_floor(floor_program, folder, seconds)
        floor_cpu = cpu_seconds(floor.pid)
        program_cpu = cpu_seconds(program.pid)
        switches = main_thread_switches(program.pid)
        threads_before = thread_cpu(program.pid)
        began = time.monotonic()
        for thread in feeders:
            thread.join()
        time.sleep(0.05)  # the last blocks copied
        elapsed = time.monotonic() - began
        program_cpu = cpu_seconds(program.pid) - program_cpu
        floor_cpu = cpu_seconds(floor.pid) - floor_cpu
        switches = main_thread_switches(program.pid) - switches
        threads = []
        for tid, (name, seconds_used) in thread_cpu(program.pid).items():
            used = seconds_used - threads_before.get(tid, (name, 0.0))[1]
            threads.append(("main" if int(tid) == program.pid else name, used))
        for connection in connections:
            connection.close()
        floor.wait(30)
    skype.end_call(call)
    home.wait_for_records(1)
    return program_cpu, floor_cpu, switches, elapsed, notice_cpu, notice_switches, threads


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(SOURCE_DIR, "build", "tarnel"))
    parser.add_argument("--floor", default=os.path.join(SOURCE_DIR, "build", "bench", "socket_copy_floor"))
    parser.add_argument("--seconds", type=float, default=60.0, help="recorded time measured")
    args = parser.parse_args()
    harness.TARNEL_BIN = os.path.abspath(args.program)

    with program_with_skype(logging_status=1, record_file_format=1, rec_threshold=1) as (home, skype, program):
        wait_for(lambda: harness.find_windows("--onlyvisible", "--name", "^%s$" % harness.TOOLBAR_TITLE),
                 what="the toolbar on screen")
        program_cpu, floor_cpu, switches, elapsed, notice_cpu, notice_switches, threads = measure(
            home, skype, program, args.floor, args.seconds)

    hour = 3600 / elapsed
    print("The first %d s of the recording (the start notice shown): %.2f s CPU, %.0f GUI wake-ups a second"
          % (NOTICE_SECONDS, notice_cpu, notice_switches / NOTICE_SECONDS))
    print("Then recording a real-time call for %.1f s, toolbar shown, scaled to one hour:" % elapsed)
    print("  program: %.1f s CPU per recorded hour" % (program_cpu * hour))
    print("  floor (two plain socket-to-file copies, same run): %.1f s CPU per hour" % (floor_cpu * hour))
    print("  ratio program / floor: %.2f" % (program_cpu / floor_cpu if floor_cpu else float("inf")))
    print("  GUI thread: %.1f wake-ups a second" % (switches / elapsed))
    print("  by thread (s CPU per recorded hour): " + ", ".join(
        "%s %.1f" % (name, used * hour) for name, used in sorted(threads, key=lambda t: -t[1]) if used > 0))


if __name__ == "__main__":
    main()
