"""The recording page in a real browser against the real program: the
state without a call, the figures and notes during a call, a foreign site
that loads the API as scripts, and the "not running" state once the
program has quit."""
import os
import re
import signal
import unittest

from browser_harness import HERE, PagesTestCase, StaticFolder, wait_for

NOTE_LINE = re.compile(r"^\d\d:\d\d:\d\d : (.*)$")


class RecordingPage(PagesTestCase, unittest.TestCase):
    def visible(self, element_id):
        return self.js("const e = document.getElementById(arguments[0]); return !!e && !e.hidden "
                       "&& e.offsetParent !== null", element_id)

    def end_call_quietly(self, call):
        try:
            self.skype.end_call(call)
        except Exception:  # it has ended already
            pass

    def test_a_without_a_call_it_says_so(self):
        for bui, navigation in (("1", True), ("0", False)):
            with self.subTest(bui=bui):
                self.open_page("stats", bui=bui)
                self.wait(lambda: self.visible("idle"), what="the idle state")
                self.assertFalse(self.visible("live"))
                self.assertEqual(self.find("#recording-state").text, "Not recording")
                self.assertEqual(bool(self.find_all("header nav")), navigation)

    def test_b_figures_and_notes_during_a_call(self):
        self.open_page("stats", bui=1)
        self.wait(lambda: self.visible("idle"), what="the idle state")
        # The call lasts until the notes are in.
        call = self.skype.place_call(name="Nora Notes", ring=0.2, mic={"tone": 440}, speaker={"tone": 1000})
        self.addCleanup(self.end_call_quietly, call)
        self.home.wait_for_log("recording started for call id %s" % call)
        self.wait(lambda: self.visible("live"), what="the call to show")
        first = self.find("#elapsed").text
        self.wait(lambda: self.find("#elapsed").text not in (first, "00:00:00"), what="the time to run")
        self.wait(lambda: self.find("#mic-rate").text.endswith("kB/s"), what="the microphone's stream")
        self.assertNotEqual(self.find("#mic-bar").get_attribute("aria-valuenow"), "0")
        self.assertRegex(self.find("#written").text, r"^\d")

        # Asked about once a second, never faster.
        start = self.js("return performance.now()")
        count = lambda: self.js("return performance.getEntriesByType('resource')"  # noqa: E731
                                ".filter(e => e.name.includes('/stats?') && e.startTime > arguments[0]).length", start)
        wait_for(lambda: count() >= 3, 10, what="three requests of the figures")
        span = (self.js("return performance.now()") - start) / 1000
        self.assertLessEqual(count(), span + 1)

        note = self.find("#note")
        for text in ("Budget agreed", "Send the 'draft' <today>"):
            note.send_keys(text + "\n")
            self.wait(lambda: text in [li.text.split(" ", 1)[-1].strip() for li in self.find_all("#notes li")]
                      or any(li.text.endswith(text) for li in self.find_all("#notes li")), what="the note listed")
        self.skype.end_call(call)
        self.wait(lambda: self.visible("idle"), timeout=30, what="the call to end")
        row = wait_for(lambda: [r for r in self.home.records() if r["name"].startswith("Nora Notes")], 30,
                       what="the record")[0]
        lines = row["notes"].splitlines()
        self.assertEqual([NOTE_LINE.match(line).group(1) for line in lines],
                         ["Budget agreed", "Send the 'draft' <today>"])
        shown = [li.find_element("css selector", "time").text for li in self.find_all("#notes li")]
        self.assertEqual(shown, [line.split(" : ")[0] for line in lines])

    def test_c_a_foreign_site_gets_nothing(self):
        foreign = StaticFolder(os.path.join(HERE, "foreign"))
        self.addCleanup(foreign.close)
        records_before = self.home.records()
        self.driver.get("%s/index.html?port=%d" % (foreign.origin, self.api.port))
        self.wait(lambda: self.js("return window.outcome && window.outcome.finished === window.outcome.started"),
                  what="every script to end")
        self.assertEqual(self.js("return window.outcome.replies"), [])
        self.assertEqual(self.home.records(), records_before)
        self.home.wait_for_log("invalid access key")

    def test_y_a_program_that_stops_answering_is_shown_and_retried(self):
        self.open_page("stats", bui=1)
        self.wait(lambda: self.visible("idle"), what="the idle state")
        # Stopped, the program accepts connections but answers nothing.
        os.kill(self.program.pid, signal.SIGSTOP)
        self.addCleanup(os.kill, self.program.pid, signal.SIGCONT)
        panel = self.wait(lambda: [p for p in self.find_all("#unavailable") if p.is_displayed()], timeout=40,
                          what="the not-running state")[0]
        self.assertIn("Tarnel is not running", panel.text)
        os.kill(self.program.pid, signal.SIGCONT)
        self.find("#unavailable button").click()
        self.wait(lambda: not self.find("#unavailable").is_displayed(), timeout=30, what="the page back")
        self.wait(lambda: self.visible("idle"), what="the state shown again")

    def test_z_when_the_program_quits_the_page_says_so(self):
        self.open_page("stats", bui=1)
        self.wait(lambda: self.visible("idle"), what="the idle state")
        self.assertEqual(self.home.run("exit").returncode, 0)
        self.program.wait(30)
        panel = self.wait(lambda: self.find_all("#unavailable"), timeout=30, what="the not-running state")[0]
        self.wait(lambda: panel.is_displayed(), what="the not-running state shown")
        self.assertIn("Tarnel is not running", panel.text)
        self.assertFalse(self.visible("idle"))
        retry = self.find("#unavailable button")
        self.assertEqual(retry.text, "Retry")
        retry.click()
        self.wait(lambda: self.find("#unavailable button").is_enabled(), what="the retry to fail")
        self.assertIn("Tarnel is not running", self.find("#unavailable").text)


if __name__ == "__main__":
    unittest.main()
