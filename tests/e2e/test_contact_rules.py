"""Recording rules per contact: a contact set to never is not recorded, one
set to ask is offered, one set to always is recorded although automatic
recording is off, and the rules outlast a restart."""
import glob
import os
import unittest

from harness import popup_window, program_with_skype, stop, wait_for
from web_api_client import WebApi


class ContactRules(unittest.TestCase):
    def setUp(self):
        # Automatic recording off: only the rules record anything.
        self.home, self.skype, self.program = self.enterContext(program_with_skype(
            "--user", "alice.smith", logging_status=1, record_file_format=1, rec_threshold=1,
            auto_record=0))
        self.api = WebApi(self.home)
        for handle, rule, name in (("nina.never", "never", "Nina"), ("ava.always", "always", "Ava"),
                                   ("arne.ask", "ask", "Arne")):
            reply = self.api.call("/config", a="rs", h=handle, r=rule, n=name)
            self.assertEqual(reply["e"], 0, reply)

    def lines_with(self, text):
        return [line for line in self.home.log_lines() if text in line]

    def call_and_wait_for_its_end(self, name, partner):
        call = self.skype.place_call(name=name, partner=partner, ring=0.2, duration=3)
        wait_for(lambda: self.skype.calls()[call]["status"] == "FINISHED", timeout=30,
                 what="the end of call %s" % call)
        return call

    def fresh_api(self):
        try:
            api = WebApi(self.home)
            api.call("/")
            return api
        except (OSError, AssertionError):
            return None

    def files(self):
        return sorted(os.path.basename(f) for f in glob.glob(os.path.join(self.home.record_dir, "*")))

    def test_each_contact_is_treated_by_its_rule_also_after_a_restart(self):
        never = self.call_and_wait_for_its_end("Nina Never", "nina.never")
        self.home.wait_for_log("call id %s is not recorded" % never)
        asked = self.skype.place_call(name="Arne Ask", partner="arne.ask", ring=0.2, duration=3)
        self.home.wait_for_log("call id %s offered for recording" % asked)
        self.assertIsNotNone(wait_for(popup_window, what="the record prompt"))
        wait_for(lambda: self.skype.calls()[asked]["status"] == "FINISHED", timeout=30,
                 what="the end of call %s" % asked)
        always = self.call_and_wait_for_its_end("Ava Always", "ava.always")
        rows = self.home.wait_for_records(1)

        # Only Ava's call was recorded: one file, one row, and the row knows
        # its partner.
        self.assertEqual(len(rows), 1, rows)
        self.assertTrue(rows[0]["name"].startswith("Ava Always, "), rows[0])
        self.assertEqual(self.files(), [rows[0]["name"] + ".wav"])
        self.assertEqual(self.api.call("/records", a="rc", id=rows[0]["id"]),
                         {"e": 0, "h": "ava.always", "n": "Ava Always", "r": "always"})
        # Nina was neither hooked nor offered: one log line says why.
        self.assertEqual(len(self.lines_with("call id %s is not recorded" % never)), 1)
        self.assertEqual(self.lines_with("call id %s offered" % never), [])
        self.assertEqual([c for c in self.skype.received_commands()
                          if c.startswith("#QMX ALTER CALL %s " % never)], [])
        self.assertEqual(self.lines_with("call id %s offered" % always), [])
        self.assertEqual(self.lines_with("recording started for call id %s" % asked), [])

        # After a restart the rules are there and still applied.
        stop(self.program)
        self.program = self.home.start()
        self.addCleanup(stop, self.program)
        self.home.wait_for_log("Connected to Skype, attempts ")
        # A new run answers on a new port with a new key.
        self.api = wait_for(self.fresh_api, what="the new run's web API")
        listed = self.api.call("/config", a="rl")
        self.assertEqual(sorted((r["h"], r["r"], r["n"]) for r in listed["r"]),
                         [("arne.ask", "ask", "Arne Ask"), ("ava.always", "always", "Ava Always"),
                          ("nina.never", "never", "Nina Never")])
        again = self.call_and_wait_for_its_end("Nina Never", "nina.never")
        self.home.wait_for_log("call id %s is not recorded" % again)
        self.assertEqual(len(self.home.records()), 1)
        self.assertEqual(len(self.files()), 1)

    def test_rules_are_removed_and_bad_requests_change_nothing(self):
        for params in ({"h": "", "r": "never"}, {"h": "x\ny", "r": "never"}, {"h": "bob", "r": "sometimes"}):
            reply = self.api.call("/config", a="rs", **params)
            self.assertEqual(reply["e"], -1, (params, reply))
        self.assertEqual(self.api.call("/records", a="rc", id=999)["e"], -1)
        reply = self.api.call("/config", a="rd", h="nina.never")
        self.assertEqual(sorted(r["h"] for r in reply["r"]), ["arne.ask", "ava.always"])
        # Without her rule Nina follows automatic recording (off): offered.
        call = self.skype.place_call(name="Nina Never", partner="nina.never", ring=0.2, duration=3)
        self.home.wait_for_log("call id %s offered for recording" % call)


if __name__ == "__main__":
    unittest.main()
