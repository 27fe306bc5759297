"""Photographs the front end's pages at 1280x800 in headless Chromium, the
real program behind them with the Skype and service stand-ins and a small
library. Called by scripts/screenshots.sh (on a private session bus and a
virtual display, which the program needs):

    /usr/bin/python3 scripts/page_screenshots.py <output folder> [test class or test ...]
"""
import os
import sys
import time
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "browser"))
os.environ.setdefault("TARNEL_SOURCE_DIR", ROOT)
os.environ.setdefault("TARNEL_BIN", os.path.join(ROOT, "build", "tarnel"))

from browser_harness import PagesTestCase, add_records, record_call, wait_for  # noqa: E402

OUT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "docs", "screenshots"))
PEOPLE = ("Daniel Diaz", "Erin Evans", "Frank Fischer", "Grace Green", "Hugo Hansen", "Ines Ito", "Jonas Jung",
          "Karin Klein", "Leo Lambert", "Mia Moreau", "Nils Novak", "Olga Orlova")
DAYS = ("Monday, 14 December 2026", "Tuesday, 15 December 2026", "Wednesday, 16 December 2026")


class Shots(PagesTestCase, unittest.TestCase):
    SETTINGS = dict(record_file_format=1)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        first = record_call(cls.home, cls.skype, cls.api, "Alice Archer", 3)
        record_call(cls.home, cls.skype, cls.api, "Bob Baker", 2)
        rows = []
        for i, person in enumerate(PEOPLE):
            stamp = "%02d %02d %s, %s" % (9 + i % 4, (i * 7) % 60, "AM" if i % 3 else "PM", DAYS[i % 3])
            rows.append(dict(name="%s, %s" % (person, stamp), tags=", ".join(person.lower().split()[:1]
                                                                              + (["project"] if i % 3 == 0 else [])),
                             path=first["path"], file_id="0", size=(i + 3) * 481000, userhandle="tarnel.tester",
                             timestamp=stamp, duration=60 * (i + 2) + i * 7, uploaded=1 if i % 4 == 0 else 0,
                             ext="mp3" if i % 2 else "wav", type=i % 2, notes=""))
        add_records(cls.home, os.path.join(first["path"], first["name"] + ".wav"), rows)
        record_call(cls.home, cls.skype, cls.api, "Carol Chen", 3)

    def shoot(self, name):
        time.sleep(0.3)  # let the last paint settle
        self.driver.save_screenshot(os.path.join(OUT, name))
        print("  " + os.path.join(OUT, name))

    def test_pages(self):
        os.makedirs(OUT, exist_ok=True)
        self.open_page("records")
        self.wait(lambda: len(self.find_all("#rows tr.record")) > 10, what="the rows")
        self.shoot("page-records.png")

        carol = next(r for r in self.home.records() if r["name"].startswith("Carol"))
        self.api.records(a="et", id=carol["id"], t="budget, q3")
        self.api.records(a="en", id=carol["id"], no="Call back on Monday about the budget.")
        self.open_page("records", id=carol["id"])
        self.wait(lambda: self.js("const a = document.querySelector('#rows audio'); return a && a.duration > 0"),
                  what="the player")
        self.shoot("page-record.png")

        self.open_page("config", tab="general")
        self.wait(lambda: self.find("#rd").text not in ("", "…"), what="the settings")
        self.shoot("page-config.png")

        self.open_page("demo")
        self.wait(lambda: self.find("#skype-state").text == "Connected to Skype", what="the state")
        self.shoot("page-demo.png")

        self.open_page("firstrun")
        self.wait(lambda: self.find("#folder").text not in ("", "…"), what="the welcome")
        self.shoot("page-firstrun.png")

        self.skype.place_call(name="Nora Notes", ring=0.2, duration=30, mic={"tone": 440}, speaker={"tone": 1000})
        self.open_page("stats", bui=1)
        self.wait(lambda: self.find("#elapsed").text >= "00:00:05", timeout=30, what="a few seconds of the call")
        self.find("#note").send_keys("Budget agreed for Q3\n")
        self.wait(lambda: self.find_all("#notes li"), what="the note")
        time.sleep(1.2)
        self.shoot("page-stats.png")
        wait_for(lambda: self.api.call("/")["rip"] == 0, 60, what="the call to end")


class ShotsWithoutSkype(PagesTestCase, unittest.TestCase):
    """The welcome page of a first start without Skype, the sound server the source."""

    @classmethod
    def program_context(cls, service_url, **settings):
        from test_pages_without_skype import program_without_skype
        return program_without_skype(service_url)

    def test_welcome(self):
        os.makedirs(OUT, exist_ok=True)
        self.open_page("firstrun")
        self.wait(lambda: self.find("#without-skype").is_displayed(), what="the note without Skype")
        self.shoot("page-firstrun-without-skype.png")

    shoot = Shots.shoot


if __name__ == "__main__":
    # After the folder: the classes or tests to run (all when none).
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=1)
