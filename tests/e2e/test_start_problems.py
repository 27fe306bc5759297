"""What the start-up meets: a damaged library database, no documents folder;
an exit request while it asks the user ends it cleanly."""
import glob
import os
import shutil
import sqlite3
import time
import unittest

from harness import TempHome, answer, bring_toolbar, find_windows, start_skype, stop, wait_for, xdotool

GARBLED = b"this is no database\n" * 200


class StartProblems(unittest.TestCase):
    def setUp(self):
        self.home = TempHome()
        self.addCleanup(self.home.cleanup)
        start_skype(self)

    def put_database(self, content):
        os.makedirs(self.home.data_folder, mode=0o700, exist_ok=True)
        with open(self.home.database_path, "wb") as f:
            f.write(content)

    def wait_running(self, program):
        wait_for(lambda: os.path.exists(self.home.instance_socket) or program.poll() is not None,
                 what="the instance socket")
        self.assertIsNone(program.poll(), self.home.log_tail(program=program))
        bring_toolbar(self.home, program)

    def exit_and_wait(self, program):
        self.assertEqual(self.home.run("exit").returncode, 0)
        self.assertEqual(program.wait(20), 0, self.home.log_tail())

    def test_empty_database_file_is_made_anew(self):
        self.put_database(b"")
        program = self.home.start()
        self.addCleanup(stop, program)
        self.wait_running(program)
        with sqlite3.connect(self.home.database_path) as db:
            self.assertEqual(db.execute("SELECT count(*) FROM settings").fetchone()[0], 1)
        self.exit_and_wait(program)

    def test_unreadable_database_is_moved_aside_only_when_the_user_agrees(self):
        # How the user answers the question; what the end of the program is.
        cases = [("yes", "alt+y"), ("no", "Escape"), ("exit request", None)]
        for name, key in cases:
            with self.subTest(name):
                shutil.rmtree(self.home.data_folder, ignore_errors=True)
                self.put_database(GARBLED)
                program = self.home.start()
                self.addCleanup(stop, program)
                reason = self.home.wait_for_log("Error: the library database %s cannot be opened: "
                                                % self.home.database_path)
                self.assertIn("not a database", reason[0])
                if key:
                    answer("^Tarnel$", key)
                else:
                    wait_for(lambda: find_windows("--name", "^Tarnel$"), what="the question")
                    self.assertEqual(self.home.run("exit").returncode, 0)
                moved = glob.glob(self.home.database_path + ".unreadable-*")
                if name == "yes":
                    self.wait_running(program)
                    moved = glob.glob(self.home.database_path + ".unreadable-*")
                    self.assertEqual(len(moved), 1, moved)
                    self.assertRegex(moved[0], r"\.unreadable-\d{8}-\d{6}$")
                    with open(moved[0], "rb") as f:
                        self.assertEqual(f.read(), GARBLED)
                    with sqlite3.connect(self.home.database_path) as db:
                        db.execute("SELECT count(*) FROM records").fetchone()
                    self.exit_and_wait(program)
                    continue
                status = program.wait(20)
                self.assertEqual(status == 0, name == "exit request", status)
                self.assertEqual(moved, [])
                with open(self.home.database_path, "rb") as f:
                    self.assertEqual(f.read(), GARBLED)

    def test_a_database_whose_settings_are_damaged_gets_the_same_offer(self):
        self.home.initialise()
        with sqlite3.connect(self.home.database_path) as db:
            root = db.execute("SELECT rootpage FROM sqlite_master WHERE name='settings'").fetchone()[0]
            page_size = db.execute("PRAGMA page_size").fetchone()[0]
        with open(self.home.database_path, "r+b") as f:
            f.seek((root - 1) * page_size)
            f.write(b"\xff" * page_size)
        program = self.home.start()
        self.addCleanup(stop, program)
        reason = self.home.wait_for_log("Error: the library database %s cannot be opened: "
                                        % self.home.database_path)
        self.assertIn("malformed", reason[0])
        answer("^Tarnel$", "alt+y")
        self.wait_running(program)
        self.assertEqual(len(glob.glob(self.home.database_path + ".unreadable-*")), 1)
        self.exit_and_wait(program)

    def test_a_database_whose_records_are_damaged_gets_the_offer_and_keeps_what_can_be_read(self):
        self.home.initialise(rec_threshold=7)
        with sqlite3.connect(self.home.database_path) as db:
            db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<300) "
                       "INSERT INTO records (name, tags, path, size, userhandle, timestamp, duration, ext) "
                       "SELECT 'Call '||i, 'work', '/rec', 1000+i, 'bob', 't'||i, i, 'mp3' FROM n")
        before = db.execute("SELECT * FROM records ORDER BY id").fetchall()
        leaves = [row[0] for row in db.execute(
            "SELECT pageno FROM dbstat WHERE name='records' AND pagetype='leaf' ORDER BY path")]
        page_size = db.execute("PRAGMA page_size").fetchone()[0]
        db.close()
        self.assertGreaterEqual(len(leaves), 3)
        with open(self.home.database_path, "r+b") as f:
            f.seek((leaves[len(leaves) // 2] - 1) * page_size)
            f.write(b"\xff" * page_size)

        program = self.home.start()
        self.addCleanup(stop, program)
        reason = self.home.wait_for_log("Error: the library database %s cannot be opened: "
                                        % self.home.database_path)
        self.assertIn("malformed in the table records", reason[0])
        answer("^Tarnel$", "alt+y")
        self.wait_running(program)
        self.home.wait_for_log("rows of records")
        db = sqlite3.connect(self.home.database_path)
        after = db.execute("SELECT * FROM records ORDER BY id").fetchall()
        threshold = db.execute("SELECT rec_threshold FROM settings WHERE id=0").fetchone()[0]
        db.close()
        # One page's rows are left behind; every other row is kept as it was.
        self.assertTrue(set(after) < set(before))
        self.assertGreater(len(after), len(before) - 100)
        self.assertEqual(threshold, 7)
        self.exit_and_wait(program)

    def test_exit_request_ends_the_first_start_folder_chooser(self):
        # Without a documents folder the first start asks for a recordings folder.
        shutil.rmtree(os.path.join(self.home.path, "Documents"))
        program = self.home.start()
        self.addCleanup(stop, program)
        wait_for(lambda: find_windows("--onlyvisible", "--name", "select a folder")
                 or program.poll() is not None, what="the folder chooser")
        self.assertIsNone(program.poll(), self.home.log_tail(program=program))
        self.assertEqual(self.home.run("exit").returncode, 0)
        self.assertEqual(program.wait(20), 0, self.home.log_tail())
        self.assertTrue([l for l in self.home.log_lines() if l.endswith(": Exiting")])


if __name__ == "__main__":
    unittest.main()
