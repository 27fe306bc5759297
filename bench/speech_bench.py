"""The program's speech engine beside `pocketsphinx_continuous -infile` with
the same model, in one run.

(a) Words and processor time: the five read-speech clips of
pocketsphinx-testdata joined twice with 1 s of silence between them (one
mono WAV of about a minute), decoded by build/bench/speech_decode (the
engine, fed in blocks of 1000 samples) and by the command line, A B A B
...; then a stereo recording of the program's format with that minute on
the left and the clips in reverse order on the right, decoded by the engine
from the recording (both sides, one model load) and by the command line on
each side written out as a mono WAV (two runs, two model loads). The words
must be identical. Processor time is user + system of the child process
(model load included), the median of the rounds; the ratio is printed.

(b) Word error rate on the five clips against their reference
`transcription`, for both decoders, scored with sctk's `sclite`.

Usage (after a build of speech_decode):
  /usr/bin/python3 bench/speech_bench.py [--rounds 5]
"""
import argparse
import array
import os
import re
import statistics
import struct
import subprocess
import tempfile

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
MODEL = "/usr/share/pocketsphinx/model/en-us"
CLIPS = "/usr/share/pocketsphinx/test/data/librivox"
RATE = 16000
# Debian's sctk keeps its programs out of PATH (`sctk sclite` runs them).
SCLITE = "/usr/lib/sctk/bin/sclite"


def clip_ids():
    with open(os.path.join(CLIPS, "fileids")) as f:
        return [line.strip() for line in f if line.strip()]


def read_clip(name):
    with open(os.path.join(CLIPS, name + ".wav"), "rb") as f:
        return array.array("h", f.read()[44:])


def write_mono(path, samples):
    data = samples.tobytes()
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(data) + 36) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 1, RATE, 2 * RATE, 2, 16) + b"data" + struct.pack("<I", len(data)))
        f.write(data)


def write_recording(path, left, right):
    frames = max(len(left), len(right))
    left = left + array.array("h", [0] * (frames - len(left)))
    right = right + array.array("h", [0] * (frames - len(right)))
    both = array.array("h", [0] * (2 * frames))
    both[0::2] = left
    both[1::2] = right
    data = both.tobytes()
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(data) + 36) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 2, RATE, 4 * RATE, 4, 16) + b"data" + struct.pack("<I", len(data)))
        f.write(data)


def joined(names, silence_seconds=1.0):
    out = array.array("h")
    gap = array.array("h", [0] * int(silence_seconds * RATE))
    for name in names:
        out += gap + read_clip(name)
    return out + gap


def run(command):
    """The command's standard output lines and its processor seconds."""
    with tempfile.TemporaryFile() as output:
        child = subprocess.Popen(command, stdout=output, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        if status != 0:
            raise SystemExit("%s failed (%d)" % (command[0], status))
        output.seek(0)
        lines = [line.strip() for line in output.read().decode().splitlines() if line.strip()]
    return lines, usage.ru_utime + usage.ru_stime


def command_line(wav):
    return ["pocketsphinx_continuous", "-infile", wav, "-hmm", MODEL + "/en-us", "-lm", MODEL + "/en-us.lm.bin",
            "-dict", MODEL + "/cmudict-en-us.dict"]


def sclite_error_rate(folder, name, reference, hypotheses):
    ref = os.path.join(folder, "ref.trn")
    hyp = os.path.join(folder, name + ".trn")
    with open(ref, "w") as f:
        for utterance, words in reference:
            f.write("%s (%s)\n" % (words, utterance))
    with open(hyp, "w") as f:
        for utterance, words in hypotheses:
            f.write("%s (%s)\n" % (words, utterance))
    report = subprocess.run([SCLITE, "-r", ref, "trn", "-h", hyp, "trn", "-i", "rm", "-o", "sum", "stdout"],
                            check=True, capture_output=True, text=True).stdout
    for line in report.splitlines():
        if "Sum/Avg" in line:
            fields = [field for field in re.split(r"[|\s]+", line) if field]
            # Sum/Avg, sentences, words, correct, substitutions, deletions, insertions, error, sentence error
            return fields[2], fields[7], line.strip()
    raise SystemExit("no Sum/Avg line in sclite's report")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--program", default=os.path.join(SOURCE_DIR, "build", "bench", "speech_decode"))
    args = parser.parse_args()
    ids = clip_ids()
    with tempfile.TemporaryDirectory() as folder:
        minute = os.path.join(folder, "minute.wav")
        left = joined(ids + ids)
        write_mono(minute, left)
        right = joined(list(reversed(ids)) * 2, 1.5)
        recording = os.path.join(folder, "call.wav")
        write_recording(recording, left, right)
        frames = max(len(left), len(right))
        sides = []
        for side, samples in enumerate((left, right)):
            path = os.path.join(folder, "side%d.wav" % side)
            write_mono(path, samples + array.array("h", [0] * (frames - len(samples))))
            sides.append(path)

        # (a) the same words, and processor time
        times = {"engine": [], "cli": [], "engine2": [], "cli2": []}
        for _ in range(args.rounds):
            ours, seconds = run([args.program, MODEL, minute])
            times["engine"].append(seconds)
            theirs, seconds = run(command_line(minute))
            times["cli"].append(seconds)
            if ours != theirs:
                raise SystemExit("different words on the joined clips:\n%s\n---\n%s" % (ours, theirs))
            recording_lines, seconds = run([args.program, MODEL, "--recording", recording])
            times["engine2"].append(seconds)
            cli_seconds = 0
            for side, path in enumerate(sides):
                theirs, seconds = run(command_line(path))
                cli_seconds += seconds
                ours = [line.split(" ", 3)[3] for line in recording_lines if line.startswith("%d " % side)]
                if ours != theirs:
                    raise SystemExit("different words on side %d:\n%s\n---\n%s" % (side, ours, theirs))
            times["cli2"].append(cli_seconds)
        median = {key: statistics.median(value) for key, value in times.items()}
        print("(a) %.1f s mono WAV of the five clips twice; %d rounds; words identical" % (len(left) / RATE,
                                                                                          args.rounds))
        print("  engine:       median %.3f s processor (%.3f..%.3f)" % (median["engine"], min(times["engine"]),
                                                                         max(times["engine"])))
        print("  command line: median %.3f s processor (%.3f..%.3f)" % (median["cli"], min(times["cli"]),
                                                                         max(times["cli"])))
        print("  ratio of the medians: %.3f" % (median["engine"] / median["cli"]))
        print("  stereo recording (%.1f s a side), both sides; words identical per side:" % (frames / RATE))
        print("  engine (one load):          median %.3f s" % median["engine2"])
        print("  command line (two runs):    median %.3f s" % median["cli2"])
        print("  ratio of the medians: %.3f" % (median["engine2"] / median["cli2"]))

        # (b) word error rate against the reference
        reference = []
        with open(os.path.join(CLIPS, "transcription")) as f:
            for line in f:
                match = re.match(r"<s>\s*(.*?)\s*</s>\s*\((.*)\)", line.strip())
                if match:
                    reference.append((match.group(2), match.group(1)))
        engine_hyp, cli_hyp = [], []
        for name in ids:
            wav = os.path.join(CLIPS, name + ".wav")
            ours, _ = run([args.program, MODEL, wav])
            theirs, _ = run(command_line(wav))
            engine_hyp.append((name, " ".join(ours)))
            cli_hyp.append((name, " ".join(theirs)))
        words, engine_wer, engine_line = sclite_error_rate(folder, "engine", reference, engine_hyp)
        _, cli_wer, cli_line = sclite_error_rate(folder, "cli", reference, cli_hyp)
        print("(b) word error rate on the five clips (%s reference words), sclite:" % words)
        print("  engine:       %s %%   [%s]" % (engine_wer, engine_line))
        print("  command line: %s %%   [%s]" % (cli_wer, cli_line))


if __name__ == "__main__":
    main()
