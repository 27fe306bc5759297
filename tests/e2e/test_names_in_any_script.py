"""Partners whose names are not ASCII, recorded into a folder whose path is
not ASCII either (a localised documents folder): each call becomes an MP3
under the partner's name, is renamed, downloaded and uploaded, whatever
locale the program was started in."""
import os
import unittest

from harness import SkypeStandIn, TempHome, stop, wait_for
from service_control import ServiceStandIn, password_digest
from web_api_client import WebApi

EMAIL = "nora.names@example.com"
PASSWORD = "any script at all"

# The partner's display name, and the name the recording is renamed to.
NAMES = [
    ("José", "José, später"),
    ("José Müller 日本", "会議 mit José"),
    ("שרה כהן", "שיחה עם שרה"),
    ("Line\u2028Break", "Zeile\u2028Umbruch"),
]


class NamesInAnyScript(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = ServiceStandIn()
        cls.service.start()
        cls.addClassCleanup(cls.service.close)
        cls.service.add_account(EMAIL, PASSWORD)
        cls.skype = SkypeStandIn([])
        cls.skype.start()
        cls.addClassCleanup(cls.skype.stop)
        cls.home = TempHome()
        cls.addClassCleanup(cls.home.cleanup)
        cls.home.env["TARNEL_SERVICE_URL"] = cls.service.base_url
        # A start in the plain C locale: names must not depend on it.
        cls.home.env["LANG"] = "C"
        cls.home.env.pop("LC_ALL", None)
        cls.home.env.pop("LC_CTYPE", None)
        cls.folder = os.path.join(cls.home.path, "Документы", "Звонки")
        # The default format (MP3), calls of a second or more kept.
        cls.home.initialise(logging_status=1, rec_threshold=1, record_dir=cls.folder)
        cls.program = cls.home.start()
        cls.addClassCleanup(stop, cls.program)
        cls.home.wait_for_log("Connected to Skype, attempts ")
        cls.api = WebApi(cls.home)
        reply = cls.api.call("/config", a="sa", un=EMAIL, pw=password_digest(PASSWORD), uc=1)
        assert reply["e"] == 0, reply

    def test_calls_with_names_in_any_script_are_converted_renamed_downloaded_and_uploaded(self):
        for partner, new_name in NAMES:
            with self.subTest(partner=partner):
                count = len(self.home.records())
                call = self.skype.place_call(name=partner, ring=0.2, duration=2,
                                             mic={"tone": 440}, speaker={"tone": 1000})
                self.home.wait_for_log("recording started for call id %s" % call)
                self.home.wait_for_records(count + 1)

                def uploaded():
                    row = self.home.records()[count]
                    return row if row["ext"] == "mp3" and row["uploaded"] else None
                try:
                    row = wait_for(uploaded, timeout=40, what="the MP3 of %r to be uploaded" % partner)
                except AssertionError as failure:
                    raise AssertionError("%s\n%s" % (failure, self.home.log_tail())) from None
                self.assertEqual(row["path"], self.folder)
                mp3 = os.path.join(self.folder, row["name"] + ".mp3")
                self.assertTrue(os.path.exists(mp3), os.listdir(self.folder))
                with open(mp3, "rb") as f:
                    data = f.read()
                [upload] = [u for u in self.service.uploads() if u["file_id"] == row["file_id"]]
                self.assertEqual(self.service.upload_bytes(upload["seq"]), data)

                self.assertEqual(self.api.records(a="rf", id=row["id"], n=new_name)["e"], 0)
                renamed = os.path.join(self.folder, new_name + ".mp3")
                self.assertTrue(os.path.exists(renamed), os.listdir(self.folder))
                self.assertFalse(os.path.exists(mp3))
                [listed] = self.api.records(a="l", nr=10, id=row["id"])["s"]["r"]
                self.assertEqual(listed["n"], new_name)
                status, headers, body = self.api.request("/download", {"id": row["id"]})
                self.assertEqual((status, headers["Content-Type"], body), (200, "audio/mpeg", data))
        self.assertEqual([line for line in self.home.log_lines() if "conversion" in line and "fail" in line], [])
        # Nothing half-made or left over: one MP3 per call.
        self.assertEqual(sorted(os.listdir(self.folder)), sorted(new + ".mp3" for _, new in NAMES))


if __name__ == "__main__":
    unittest.main()
