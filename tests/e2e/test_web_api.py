"""The library through the local web API alone: a client that speaks only
HTTP finds a recorded call, downloads it, renames, tags, annotates, converts
and deletes it, as the browser front end does."""
import os
import unittest

from harness import program_with_skype, wait_for
from web_api_client import WebApi


class LibraryThroughTheWebApi(unittest.TestCase):
    def setUp(self):
        # Recordings stay WAV files until the client asks for an MP3.
        self.home, self.skype, self.program = self.enterContext(
            program_with_skype(logging_status=1, record_file_format=1, rec_threshold=1))
        self.api = WebApi(self.home)

    def test_a_recorded_call_is_found_fetched_changed_converted_and_deleted(self):
        info = self.api.call("/")
        self.assertEqual((info["n"], info["v"], info["sc"], info["rip"]), ("Tarnel", "1.3.0.0", 1, 0))
        self.assertIn("/local/records.php?v=1.3.0.0&p=%d#k=%s" % (self.api.port, self.api.key), info["lu"])

        call = self.skype.place_call(name="Wendy Web", ring=0.2, duration=4,
                                     mic={"tone": 440}, speaker={"tone": 1000})
        self.home.wait_for_log("recording started for call id %s" % call)
        self.assertEqual(self.api.call("/")["rip"], 1, "while the call is recorded")
        self.assertEqual(set(self.api.call("/stats")), {"du", "cl", "bs", "br", "bq", "be", "w"})
        self.home.wait_for_records(1)
        wait_for(lambda: self.api.call("/")["rip"] == 0, what="the recording to end")

        # Found through the info and list actions.
        self.assertEqual(self.api.records(a="i")["s"]["n"], "1")
        listed = self.api.records(a="l", nr=10, p=0, sort=0, s="wendy")
        self.assertEqual(listed["e"], 0)
        self.assertEqual(listed["s"]["m"], "results for search 'wendy'")
        [record] = listed["s"]["r"]
        row = self.home.records()[0]
        self.assertEqual((record["id"], record["n"], record["e"]), (str(row["id"]), row["name"], "wav"))

        # Downloaded byte for byte.
        path = os.path.join(row["path"], row["name"] + ".wav")
        status, headers, body = self.api.request("/download", {"id": record["id"]})
        self.assertEqual((status, headers["Content-Type"]), (200, "audio/wav"))
        with open(path, "rb") as f:
            self.assertEqual(body, f.read())

        # Renamed, tagged, annotated.
        self.assertEqual(self.api.records(a="rf", id=record["id"], n="Wendy's budget call")["e"], 0)
        self.assertTrue(os.path.exists(os.path.join(row["path"], "Wendy's budget call.wav")))
        self.assertEqual(self.api.records(a="et", id=record["id"], t="budget, q3 budget")["s"], "budget, q3")
        self.assertEqual(self.api.records(a="en", id=record["id"], no="Call back\non Monday")["e"], 0)
        [changed] = self.api.records(a="l", nr=10, id=record["id"])["s"]["r"]
        self.assertEqual((changed["n"], changed["t"], changed["no"]),
                         ("Wendy's budget call", "budget, q3", "Call back\non Monday"))

        # Converted to MP3 on request, its progress followed to the end.
        self.assertEqual(self.api.records(a="pf", id=record["id"])["e"], 1)
        wait_for(lambda: self.api.records(a="cp", n="Wendy's budget call")["e"] == 100,
                 what="the conversion's progress to reach 100")
        wait_for(lambda: self.api.records(a="pf", id=record["id"])["e"] == 0, what="the conversion to complete")
        self.assertEqual(self.home.records()[0]["ext"], "mp3")
        status, headers, body = self.api.request("/download", {"id": record["id"]},
                                                 {"Range": "bytes=0-2"})
        self.assertEqual((status, headers["Content-Type"], body[:3]), (206, "audio/mpeg", b"ID3"))

        # Deleted: the row and its files.
        self.assertEqual(self.api.records(a="df", id=record["id"])["e"], 0)
        self.assertEqual(self.home.records(), [])
        self.assertFalse(os.path.exists(os.path.join(row["path"], "Wendy's budget call.mp3")))
        self.assertFalse(os.path.exists(os.path.join(row["path"], "Wendy's budget call.wav")))
        self.assertEqual(self.api.records(a="l", nr=10)["s"]["r"], [])

        # Skype is asked for its test call.
        self.assertEqual(self.api.records(a="stc")["e"], 0)
        self.skype.wait_for_command("#QMX CALL echo123 ")

    def test_a_page_without_the_key_gets_nothing(self):
        self.api.key = "0" * 32
        with self.assertRaises(Exception):
            self.api.call("/")
        self.home.wait_for_log("invalid access key")
        self.assertFalse([l for l in self.home.log_lines() if WebApi(self.home).key in l])


if __name__ == "__main__":
    unittest.main()
