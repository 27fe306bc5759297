"""Transcripts of recorded calls, made on the machine: read speech with
reference texts (Debian's pocketsphinx-testdata) played by the Skype
stand-in into a call, a different clip on each side. Each side's transcript
holds what the speech decoder's own command line hears in that side's audio
of the recording, the search finds the call by what was said, the
transcript outlives a restart and a kill during its making, and goes with
its record. One program and one stand-in for the file."""
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import time
import unittest
import wave

from harness import SkypeStandIn, TempHome, read_channels, stop, wait_for
from web_api_client import WebApi

CLIPS = "/usr/share/pocketsphinx/test/data/librivox"
MODEL = "/usr/share/pocketsphinx/model/en-us"
# "he was not an ill disposed young man" and "unless to be rather cold
# hearted and rather selfish is to be ill disposed".
MINE = os.path.join(CLIPS, "sense_and_sensibility_01_austen_64kb-0880.wav")
THEIRS = os.path.join(CLIPS, "sense_and_sensibility_01_austen_64kb-0890.wav")


def missing():
    needed = [MINE, THEIRS, os.path.join(MODEL, "en-us.lm.bin")]
    absent = [path for path in needed if not os.path.exists(path)]
    if not shutil.which("pocketsphinx_continuous"):
        absent.append("pocketsphinx_continuous")
    return absent


def command_line_hears(samples):
    """The utterances pocketsphinx_continuous hears in 16 kHz mono samples,
    as (begin in seconds, words)."""
    with tempfile.NamedTemporaryFile(suffix=".wav") as file:
        with wave.open(file.name, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(16000)
            w.writeframes(b"".join(int(s).to_bytes(2, "little", signed=True) for s in samples))
        out = subprocess.run(["pocketsphinx_continuous", "-infile", file.name, "-time", "yes",
                              "-logfn", "/dev/null"], capture_output=True, text=True, timeout=120).stdout
    utterances = []
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[0] == "<s>":
            utterances.append([float(fields[1]), []])
        elif len(fields) == 4 and re.fullmatch(r"[0-9.]+", fields[1]) and utterances:
            word = re.sub(r"\(\d+\)$", "", fields[0])
            if not (word.startswith("<") or word.startswith("[") or word.startswith("++")):
                utterances[-1][1].append(word)
    return [(begin, words) for begin, words in utterances if words]


class Transcripts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        absent = missing()
        if absent:
            raise unittest.SkipTest("the speech model or its test data is not installed: " + ", ".join(absent))
        cls.skype = SkypeStandIn(["--user", "alice.smith"])
        cls.skype.start()
        cls.home = TempHome()
        cls.home.initialise(logging_status=1, record_file_format=1, rec_threshold=1)
        cls.start_program()

    @classmethod
    def tearDownClass(cls):
        stop(cls.program)
        cls.skype.stop()
        cls.home.cleanup()

    @classmethod
    def start_program(cls):
        """Starts the program (each run has its own web API key)."""
        seen = len([l for l in cls.home.log_lines() if "Connected to Skype, attempts " in l])
        cls.program = cls.home.start()
        wait_for(lambda: len([l for l in cls.home.log_lines() if "Connected to Skype, attempts " in l]) > seen,
                 what="the program attached to Skype")
        cls.api = WebApi(cls.home)

    def record_call(self, name, mic, speaker, duration):
        count = len(self.home.records())
        self.skype.place_call(name=name, ring=0.2, duration=duration, mic=mic, speaker=speaker)
        return self.home.wait_for_records(count + 1, timeout=60)[count]

    def transcript(self, record_id, states=("done",), timeout=120):
        def reached():
            reply = self.api.records(a="ts", id=record_id)
            return reply if reply["st"] in states else None
        return wait_for(reached, timeout, interval=0.05, what="transcript in state %s" % (states,))

    def search(self, text):
        reply = self.api.records(a="l", s=text, p=0, nr=20)
        return {int(r["id"]): r for r in reply["s"]["r"]}

    def test_each_side_holds_what_was_said_there_and_the_call_is_found_by_it(self):
        row = self.record_call("Bob Reader", {"wav": MINE}, {"wav": THEIRS}, duration=6.5)
        record_id = row["id"]
        reply = self.transcript(record_id)
        self.assertEqual((reply["p"], reply["m"], reply["pn"]), (100, 1, "Bob Reader"))
        lines = reply["r"]
        self.assertEqual([l["b"] for l in lines], sorted(l["b"] for l in lines), "in time order")

        _, left, right = read_channels(os.path.join(row["path"], row["name"] + ".wav"))
        heard = {"me": command_line_hears(left), "them": command_line_hears(right)}
        for side, other in (("me", "them"), ("them", "me")):
            with self.subTest(side):
                said = [l for l in lines if l["sd"] == side]
                words = " ".join(l["t"] for l in said).split()
                expected = [w for _, utterance in heard[side] for w in utterance]
                self.assertTrue(expected, "the command line hears speech on %s" % side)
                self.assertEqual(words, expected)
                only_other = {w for _, u in heard[other] for w in u} - set(expected)
                self.assertFalse(only_other & set(words), "words said only on the other side")
                # Its first line begins where that side's speech begins.
                self.assertAlmostEqual(said[0]["b"] / 1000, heard[side][0][0], delta=0.25)
                for line in said:
                    self.assertLess(line["b"], line["en"])
                    self.assertLessEqual(line["en"], row["duration"] * 1000 + 1000)

        # Found by a word said only by the other side, with its snippet;
        # not by a word never said.
        found = self.search("selfish")
        self.assertIn(record_id, found)
        self.assertIn("selfish", found[record_id]["sn"])
        self.assertNotIn(record_id, self.search("zebra"))

        # The captions file labels both speakers.
        status, headers, body = self.api.request("/transcript", {"id": record_id, "f": "vtt"})
        self.assertEqual(status, 200)
        self.assertTrue({k.lower(): v for k, v in headers.items()}["content-type"].startswith("text/vtt"))
        vtt = body.decode("utf-8")
        self.assertTrue(vtt.startswith("WEBVTT\n\n"), vtt)
        self.assertIn("<v Me>", vtt)
        self.assertIn("<v Bob Reader>", vtt)

        # Asked again and killed while it is made: the next start makes it
        # again, the same, and keeps it across the start after that.
        self.assertEqual(self.api.records(a="tr", id=record_id)["e"], 0)
        self.transcript(record_id, states=("running",), timeout=60)
        self.program.send_signal(signal.SIGKILL)
        self.program.wait(10)
        with sqlite3.connect(self.home.database_path) as db:
            state = db.execute("SELECT state FROM transcripts WHERE record_id=?", (record_id,)).fetchone()
        self.assertEqual(state, ("queued",))
        self.start_program()
        self.assertEqual(self.transcript(record_id)["r"], lines)
        stop(self.program)
        self.start_program()
        self.assertEqual(self.api.records(a="ts", id=record_id)["r"], lines)
        self.home.wait_for_log("transcript of %s stored" % os.path.join(row["path"], row["name"] + ".wav"))

        # Deleted: no segments, no words to find it by.
        self.assertEqual(self.api.records(a="df", id=record_id)["e"], 0)
        with sqlite3.connect(self.home.database_path) as db:
            left_over = db.execute("SELECT count(*) FROM transcript_segments WHERE record_id=?",
                                   (record_id,)).fetchone()[0]
        self.assertEqual(left_over, 0)
        self.assertNotIn(record_id, self.search("selfish"))

    def test_a_call_of_silence_is_done_without_lines_and_none_is_asked_while_the_setting_is_off(self):
        self.assertEqual(self.api.call("/config", a="str", tr=0)["s"]["tr"], "0")
        try:
            row = self.record_call("Quiet Quinn", {"silence": True}, {"silence": True}, duration=2.5)
            # The row and the request come in one transaction: none came.
            reply = self.api.records(a="ts", id=row["id"])
            self.assertEqual((reply["st"], reply["r"]), ("off", []))
            self.assertEqual(self.api.request("/transcript", {"id": row["id"], "f": "txt"})[0], 404)
        finally:
            self.assertEqual(self.api.call("/config", a="str", tr=1)["s"]["tr"], "1")
        self.assertEqual(self.api.records(a="ts", id=row["id"])["st"], "none")

        self.assertEqual(self.api.records(a="tr", id=row["id"])["e"], 0)
        reply = self.transcript(row["id"])
        self.assertEqual(reply["r"], [])
        status, _, body = self.api.request("/transcript", {"id": row["id"], "f": "txt"})
        self.assertEqual((status, body), (200, b""))


if __name__ == "__main__":
    unittest.main()
