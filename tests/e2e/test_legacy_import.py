"""A library kept by an earlier version ("index.xml" in the data folder)
through the real program: imported at start, listed and played through the
local web API; one that cannot be read stops the start with its error window
and is left as it was."""
import io
import os
import sqlite3
import unittest
import wave
from xml.sax.saxutils import escape

from harness import TempHome, find_windows, start_skype, stop, wait_for, xdotool
from web_api_client import WebApi

RECORDINGS = (
    # FILEID, name, extension, duration text, seconds, partner
    (11, "Anna Alt, 09 15 AM, Monday, 14 December 2009", "wav", "2 minutes, 5 seconds", 125, "anna.alt"),
    (12, "Bert Bach, 10 00 AM, Tuesday, 15 December 2009", "mp3", "300", 300, "bert.bach"),
    (13, "Cleo Clay, 11 30 AM, Friday, 18 December 2009", "wav", "1 hours, 0 minutes, 1 seconds", 3601, "cleo"),
)


def wav_bytes(seconds=0.2, rate=16000):
    buffer = io.BytesIO()
    with wave.open(buffer, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(range(256)) * int(seconds * rate * 4 / 256))
    return buffer.getvalue()


def index_of(folder):
    entries = "".join(
        "<FILE><FILEID>%d</FILEID><FILENAME>%s</FILENAME><FILEEXT>%s</FILEEXT><FILEPATH>%s</FILEPATH>"
        "<DURATION>%s</DURATION><USERHANDLE>%s</USERHANDLE></FILE>\n"
        % (number, escape(name), ext, escape(folder), duration, partner)
        for number, name, ext, duration, _, partner in RECORDINGS)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<QMXINDEX>\n<FILEIDMAP>\n%s</FILEIDMAP>\n'
            '<TAGMAP><TAG id="old">11,13</TAG></TAGMAP>\n</QMXINDEX>\n' % entries)


class LegacyLibrary(unittest.TestCase):
    def setUp(self):
        self.home = TempHome()
        self.addCleanup(self.home.cleanup)
        start_skype(self)
        self.home.initialise(logging_status=1)

    def test_an_old_library_is_imported_listed_and_played(self):
        os.makedirs(self.home.record_dir, exist_ok=True)
        contents = {}
        for number, name, ext, *_ in RECORDINGS:
            data = wav_bytes() if ext == "wav" else b"ID3\x03\x00" + bytes(range(200))
            with open(os.path.join(self.home.record_dir, "%s.%s" % (name, ext)), "wb") as f:
                f.write(data)
            contents[number] = data
        index = os.path.join(self.home.data_folder, "index.xml")
        with open(index, "w", encoding="utf-8") as f:
            f.write(index_of(self.home.record_dir))

        program = self.home.start()
        self.addCleanup(stop, program)
        self.home.wait_for_log("Connected to Skype, attempts ")
        api = WebApi(self.home)

        listed = api.records(a="l", nr=10)["s"]["r"]
        by_id = {int(record["id"]): record for record in listed}
        self.assertEqual(sorted(by_id), [11, 12, 13])
        for number, name, _, _, _, partner in RECORDINGS:
            self.assertEqual((by_id[number]["n"], by_id[number]["uh"]), (name, partner))
        rows = {row["id"]: row for row in self.home.records()}
        self.assertEqual({n: (rows[n]["duration"], rows[n]["tags"], rows[n]["ext"]) for n in rows},
                         {11: (125, "old", "wav"), 12: (300, "", "mp3"), 13: (3601, "old", "wav")})
        status, headers, body = api.request("/download", {"id": 11})
        self.assertEqual(status, 200)
        self.assertEqual(body, contents[11])
        self.assertFalse(os.path.exists(index))
        self.assertTrue(os.path.exists(os.path.join(self.home.data_folder, "index_old.xml")))
        self.home.wait_for_log("migraded index to db")

    def test_an_index_found_again_after_its_import_is_not_imported_twice(self):
        # A recording made since holds id 12: the old entry 12 gets a new id.
        os.makedirs(self.home.record_dir, exist_ok=True)
        for _, name, ext, *_ in RECORDINGS:
            with open(os.path.join(self.home.record_dir, "%s.%s" % (name, ext)), "wb") as f:
                f.write(wav_bytes())
        with sqlite3.connect(self.home.database_path) as db:
            db.execute("INSERT INTO records (id, name, tags, path, size, userhandle, timestamp, duration, ext) "
                       "VALUES (12, 'Newer', '', ?, 0, 'x', 'now', 9, 'wav')", (self.home.record_dir,))
        db.close()
        index = os.path.join(self.home.data_folder, "index.xml")
        with open(index, "w", encoding="utf-8") as f:
            f.write(index_of(self.home.record_dir))
        program = self.home.start()
        self.addCleanup(stop, program)
        self.home.wait_for_log("migraded index to db")
        imported = self.home.records()
        self.assertEqual(len(imported), 4)
        self.assertEqual(self.home.run("exit").returncode, 0)
        self.assertEqual(program.wait(20), 0, self.home.log_tail())

        # What a kill right after the import's commit leaves: the index not
        # yet renamed.
        os.replace(os.path.join(self.home.data_folder, "index_old.xml"), index)
        program = self.home.start()
        self.addCleanup(stop, program)
        self.home.wait_for_log("was imported before")
        self.assertEqual(self.home.records(), imported)
        self.assertFalse(os.path.exists(index))
        self.assertTrue(os.path.exists(os.path.join(self.home.data_folder, "index_old.xml")))
        self.assertEqual(self.home.run("exit").returncode, 0)
        self.assertEqual(program.wait(20), 0, self.home.log_tail())

    def test_an_unreadable_library_stops_the_start_with_its_error_window(self):
        index = os.path.join(self.home.data_folder, "index.xml")
        damaged = '<?xml version="1.0" encoding="UTF-8"?>\n<QMXINDEX><FILEIDMAP><FILE><FILEID>1'
        with open(index, "w", encoding="utf-8") as f:
            f.write(damaged)

        program = self.home.start()
        self.addCleanup(stop, program)
        window = wait_for(lambda: find_windows("--onlyvisible", "--name", "^Fatal Error$")
                          or program.poll() is not None, what="the error window")
        self.assertIsNone(program.poll(), self.home.log_tail(program=program))
        self.home.wait_for_log("could not load index file")
        xdotool("windowfocus", "--sync", window[0])
        xdotool("key", "Return")
        self.assertNotEqual(program.wait(20), 0)
        self.home.wait_for_log("could not initialize indexer")
        with open(index, encoding="utf-8") as f:
            self.assertEqual(f.read(), damaged)
        self.assertEqual(self.home.records(), [])


if __name__ == "__main__":
    unittest.main()
