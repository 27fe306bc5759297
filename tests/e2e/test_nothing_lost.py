"""What a run could not finish is finished by the next start, with the real
program and the Skype stand-in: a recording whose row a full disk refused is
listed, a recording whose MP3 conversion an exit stopped becomes the MP3 it
was to be, and a recording a kill cut short is repaired and listed with its
call's partner; also with the recordings on a ramfs, a file system that keeps
no extended attributes on its files."""
import glob
import os
import signal
import sqlite3
import subprocess
import unittest
import wave

from harness import TempHome, program_with_skype, start_skype, stop, wait_for


def audio_seconds(path):
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()


def is_temporary(path):
    """A recording's name while it is made: digits only."""
    return os.path.basename(path)[:-4].isdigit()


def temporary_files(folder):
    return [f for f in glob.glob(os.path.join(folder, "*.wav")) if is_temporary(f)]


def named_files(folder):
    """The recordings under their final names (one listing: a temporary file
    renamed meanwhile is not taken for one)."""
    return [f for f in glob.glob(os.path.join(folder, "*.wav")) if not is_temporary(f)]


def fill(folder):
    """Writes a file into folder until its file system is full (unbuffered:
    a buffered file would raise again when it is closed, with what it still
    held for the full disk)."""
    with open(os.path.join(folder, "filler"), "wb", buffering=0) as f:
        try:
            while True:
                f.write(bytes(65536))
        except OSError:
            pass
    return os.path.join(folder, "filler")


def mount(test, kind, folder, options=None):
    """Mounts a file system of its own on folder until the test's end."""
    os.makedirs(folder, mode=0o700, exist_ok=True)
    subprocess.run(["mount", "-t", kind] + (["-o", options] if options else []) + [kind, folder],
                   check=True)
    test.addCleanup(subprocess.run, ["umount", "-l", folder])


def partner_of(home, record_id):
    """The contact row the library keeps for a record: (handle, name), or None."""
    with sqlite3.connect(home.database_path) as db:
        return db.execute("SELECT handle, name FROM record_partners WHERE record_id=?",
                          (record_id,)).fetchone()


@unittest.skipUnless(os.geteuid() == 0, "a small file system of its own needs root to be mounted "
                                        "(the test mounts a tmpfs for the data and recordings folders)")
class FullDisk(unittest.TestCase):
    """The recordings folder and the data folder share a small file system."""

    def setUp(self):
        self.home = TempHome()
        self.addCleanup(self.home.cleanup)
        self.disk = os.path.join(self.home.path, "disk")
        os.makedirs(self.disk)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m,mode=0700", "tmpfs", self.disk], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", self.disk])
        self.home.env["XDG_DATA_HOME"] = os.path.join(self.disk, "data")
        self.record_dir = os.path.join(self.disk, "My Tarnels")
        os.makedirs(self.record_dir, mode=0o700)
        self.skype = start_skype(self)
        self.home.initialise(logging_status=1, record_file_format=1, time_format=3, rec_threshold=1,
                             record_dir=self.record_dir)

    def start_program(self):
        program = self.home.start()
        self.addCleanup(stop, program)
        self.home.wait_for_log("Connected to Skype, attempts ")
        return program

    def test_a_recording_whose_row_the_full_disk_refused_is_listed_after_a_restart(self):
        program = self.start_program()
        call = self.skype.place_call(name="Ada Full", ring=0.2, mic={"tone": 440}, speaker={"tone": 1000})
        self.home.wait_for_log("recording started for call id %s" % call)
        temp = wait_for(lambda: (temporary_files(self.record_dir) or [None])[0], what="the temporary file")
        wait_for(lambda: os.path.getsize(temp) > 44 + 64000, what="1 s of audio")
        filler = fill(self.disk)
        # The encoder meets the full disk and ends the recording; the file is
        # named, but the database cannot take its row.
        named = wait_for(lambda: named_files(self.record_dir),
                         what="the named recording")
        self.skype.end_call(call)
        wait_for(lambda: not temporary_files(self.record_dir), what="the end of the recording")
        self.assertEqual(self.home.records(), [])
        seconds = audio_seconds(named[0])
        self.assertGreaterEqual(seconds, 1)

        os.remove(filler)
        self.assertEqual(self.home.run("exit").returncode, 0)
        self.assertEqual(program.wait(20), 0)
        self.start_program()
        rows = self.home.wait_for_records(1)
        self.assertEqual(len(rows), 1)
        row = rows[0]
        self.assertEqual(os.path.join(row["path"], row["name"] + ".wav"), named[0])
        self.assertTrue(row["name"].startswith("Ada Full, "), row["name"])
        self.assertEqual(row["duration"], int(seconds))
        self.assertNotEqual(row["userhandle"], "Not Available")
        self.home.wait_for_log("recovered the unfinished recording")


class StoppedConversion(unittest.TestCase):
    def setUp(self):
        # The default format (MP3); logging on, names with hours and minutes.
        self.home, self.skype, self.program = self.enterContext(
            program_with_skype(logging_status=1, time_format=3, rec_threshold=1))

    def test_a_call_ended_by_sigterm_becomes_its_mp3_at_the_next_start(self):
        call = self.skype.place_call(name="Sam Term", ring=0.2, mic={"tone": 440}, speaker={"tone": 1000})
        self.home.wait_for_log("recording started for call id %s" % call)
        temp = wait_for(lambda: (temporary_files(self.home.record_dir) or [None])[0],
                        what="the temporary file")
        wait_for(lambda: os.path.getsize(temp) > 44 + 3 * 64000, what="3 s of audio")
        self.program.send_signal(signal.SIGTERM)
        self.assertEqual(self.program.wait(20), 0, self.home.log_tail())
        self.skype.end_call(call)
        rows = self.home.records()
        self.assertEqual(len(rows), 1)
        name = rows[0]["name"]
        self.assertTrue(name.startswith("Sam Term, "), name)
        # What a conversion killed at that moment would have left.
        partial = os.path.join(self.home.record_dir, ".%s.mp3.Kq2Zr8" % name)
        with open(partial, "wb") as f:
            f.write(b"\xff\xfb half an mp3")

        again = self.home.start()
        self.addCleanup(stop, again)

        def converted():
            rows = self.home.records()
            return rows if rows and rows[0]["ext"] == "mp3" else None
        row = wait_for(converted, what="the record to name the MP3")[0]
        mp3 = os.path.join(self.home.record_dir, name + ".mp3")
        with open(mp3, "rb") as f:
            self.assertIn(b"Encoded with Tarnel", f.read(4096))
        self.assertEqual(row["size"], os.path.getsize(mp3))
        wait_for(lambda: os.listdir(self.home.record_dir) == [name + ".mp3"],
                 what="the WAV and the partial file to go")
        self.home.wait_for_log("removed %s" % partial)


@unittest.skipUnless(os.geteuid() == 0, "a ramfs needs root to be mounted")
class StoppedConversionWithoutExtendedAttributes(StoppedConversion):
    """The same, with the recordings folder on a ramfs."""

    def setUp(self):
        super().setUp()
        mount(self, "ramfs", self.home.record_dir)


@unittest.skipUnless(os.geteuid() == 0, "file systems of their own need root to be mounted "
                                        "(a ramfs for the recordings, a small tmpfs for the data folder)")
class RecordingsWithoutExtendedAttributes(unittest.TestCase):
    """The recordings on a ramfs; the data folder on a small tmpfs that a
    test can fill."""

    def setUp(self):
        self.home = TempHome()
        self.addCleanup(self.home.cleanup)
        self.disk = os.path.join(self.home.path, "disk")
        mount(self, "tmpfs", self.disk, "size=4m,mode=0700")
        self.home.env["XDG_DATA_HOME"] = os.path.join(self.disk, "data")
        self.record_dir = os.path.join(self.home.path, "ramfs")
        mount(self, "ramfs", self.record_dir)
        self.skype = start_skype(self)
        self.home.initialise(logging_status=1, record_file_format=1, time_format=3, rec_threshold=1,
                             record_dir=self.record_dir)
        self.program = self.home.start()
        self.addCleanup(stop, self.program)
        self.home.wait_for_log("Connected to Skype, attempts ")

    def marks(self):
        try:
            return os.listdir(os.path.join(self.home.data_folder, "Recording marks"))
        except FileNotFoundError:
            return []

    def record(self, name):
        """A call with name as its partner, recorded for a second or more."""
        call = self.skype.place_call(name=name, ring=0.2, mic={"tone": 440}, speaker={"tone": 1000})
        self.home.wait_for_log("recording started for call id %s" % call)
        temp = wait_for(lambda: (temporary_files(self.record_dir) or [None])[0], what="the temporary file")
        wait_for(lambda: os.path.getsize(temp) > 44 + 64000, what="1 s of audio")
        wait_for(self.marks, what="the recording's mark")
        return call

    def restart(self):
        again = self.home.start()
        self.addCleanup(stop, again)
        return again

    def assert_listed_with_partner(self, row, name):
        self.assertTrue(row["name"].startswith(name + ", "), row["name"])
        self.assertEqual(row["userhandle"], "tarnel.tester")
        self.assertEqual(partner_of(self.home, row["id"]), (name.lower().replace(" ", "."), name))

    def test_a_recording_whose_row_failed_is_listed_at_the_next_start(self):
        call = self.record("Ada Ram")
        # The data folder fills up: the library cannot take the row, nor the
        # mark the facts of the call's end; the mark set at its start follows
        # the recording to its name.
        filler = fill(self.disk)
        self.skype.end_call(call)
        named = wait_for(lambda: named_files(self.record_dir),
                         what="the named recording")
        self.assertEqual(self.home.records(), [])
        seconds = audio_seconds(named[0])

        os.remove(filler)
        self.assertEqual(self.home.run("exit").returncode, 0)
        self.assertEqual(self.program.wait(20), 0)
        self.restart()
        row = self.home.wait_for_records(1)[0]
        self.assertEqual(os.path.join(row["path"], row["name"] + ".wav"), named[0])
        self.assertEqual(row["duration"], int(seconds))
        self.assert_listed_with_partner(row, "Ada Ram")
        wait_for(lambda: not self.marks(), what="the mark to go")

    def test_a_recording_a_kill_cut_short_is_repaired_with_its_partner(self):
        call = self.record("Kim Kill")
        self.program.send_signal(signal.SIGKILL)
        self.program.wait(20)
        self.skype.end_call(call)

        self.restart()
        row = self.home.wait_for_records(1)[0]
        self.assert_listed_with_partner(row, "Kim Kill")
        self.assertFalse(temporary_files(self.record_dir))
        self.assertTrue(os.path.exists(os.path.join(self.record_dir, row["name"] + ".wav")))
        self.home.wait_for_log("recovered the unfinished recording")


if __name__ == "__main__":
    unittest.main()
