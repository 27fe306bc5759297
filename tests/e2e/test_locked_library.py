"""Another program holding the library database locked never delays or loses
a recording, with the real program and the Skype stand-in: the call is
recorded from its start, and its row is added once the library is free."""
import glob
import os
import sqlite3
import threading
import unittest
import wave

from harness import program_with_skype, wait_for
from web_api_client import WebApi

CALL_SECONDS = 5


def audio_seconds(path):
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()


class LockedLibrary(unittest.TestCase):
    def setUp(self):
        self.home, self.skype, self.program = self.enterContext(program_with_skype(
            "--user", "alice.smith", logging_status=1, record_file_format=1, rec_threshold=1))
        # A rule makes every call's decision look the contacts up, and the
        # partner's display name is noted on it.
        reply = WebApi(self.home).call("/config", a="rs", h="ada.lock", r="always", n="Ada Earlier")
        self.assertEqual(reply["e"], 0, reply)

    def lock_library(self):
        """Another process's exclusive transaction on the database file: the
        program can neither read nor write it until it ends."""
        holder = sqlite3.connect(self.home.database_path, timeout=0, isolation_level=None)
        self.addCleanup(holder.close)
        holder.execute("BEGIN EXCLUSIVE")
        return holder

    def list_records_meanwhile(self):
        """A request of the library window, which waits on the lock inside
        the program (holding its connection) until the lock goes."""
        api = WebApi(self.home)
        asking = threading.Thread(target=lambda: api.call("/records", timeout=120, a="l", nr=10), daemon=True)
        asking.start()
        self.addCleanup(asking.join, 120)

    def named_recordings(self):
        return [f for f in glob.glob(os.path.join(self.home.record_dir, "*.wav"))
                if not os.path.basename(f)[:-4].isdigit()]

    def test_a_call_during_a_locked_library_is_recorded_whole_and_listed_when_the_lock_goes(self):
        holder = self.lock_library()
        self.list_records_meanwhile()
        call = self.skype.place_call(name="Ada Lock", partner="ada.lock", ring=0.2, duration=CALL_SECONDS,
                                     mic={"tone": 440}, speaker={"tone": 1000})
        # The recording starts with the call, while the library is still locked.
        self.home.wait_for_log("recording started for call id %s" % call, timeout=8)
        wait_for(lambda: self.skype.calls()[call]["status"] == "FINISHED", timeout=30,
                 what="the end of call %s" % call)
        recording = wait_for(self.named_recordings, timeout=30, what="the named recording")[0]
        self.home.wait_for_log("is added once the library is free")
        self.assertEqual(holder.execute("SELECT count(*) FROM records").fetchone()[0], 0)
        self.assertEqual([line for line in self.home.log_lines() if "AddCallRecord failed" in line], [])

        holder.rollback()
        row, = self.home.wait_for_records(1)
        seconds = audio_seconds(recording)
        self.assertGreaterEqual(seconds, CALL_SECONDS - 1)
        self.assertEqual(row["duration"], int(seconds))
        self.assertEqual(os.path.join(row["path"], row["name"] + ".wav"), recording)
        self.assertTrue(row["name"].startswith("Ada Lock, "), row["name"])
        self.assertEqual(row["userhandle"], "alice.smith")

        def stored(query, *values):
            with sqlite3.connect(self.home.database_path) as db:
                return db.execute(query, values).fetchall()
        # What the call taught goes in with the row: its partner, and the
        # name the contact had in it.
        wait_for(lambda: stored("SELECT handle, name FROM record_partners WHERE record_id=?", row["id"])
                 == [("ada.lock", "Ada Lock")], what="the record's partner")
        wait_for(lambda: stored("SELECT name FROM contact_rules WHERE handle='ada.lock'") == [("Ada Lock",)],
                 what="the contact's name noted on its rule")


if __name__ == "__main__":
    unittest.main()
