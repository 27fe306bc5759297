"""The library page's speed in headless Chromium against the real program
with a library of 100,000 records:

  - navigation: from the start of the page's navigation to the first page
    of rows shown (the page's "rows-shown" mark);
  - search: from the last key press of a search text typed into the field
    to the rows of that search shown.

Each is repeated (default 25 times); the median and the 90th percentile are
printed in milliseconds. Run it on a private session bus and a display:

    dbus-run-session -- xvfb-run -a /usr/bin/python3 bench/pages_bench.py [--records N] [--rounds N]

(TARNEL_BIN names the program, default build/tarnel.) Chromium is started as
in the browser tests: nothing leaves the machine.
"""
import argparse
import os
import random
import statistics
import struct
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "browser"))
os.environ.setdefault("TARNEL_SOURCE_DIR", ROOT)
os.environ.setdefault("TARNEL_BIN", os.path.join(ROOT, "build", "tarnel"))

from browser_harness import WEB_DIR, Chromium, add_records  # noqa: E402
from harness import TempHome, stop  # noqa: E402
from standin_control import SkypeStandIn  # noqa: E402
from web_api_client import WebApi  # noqa: E402

FIRST_NAMES = ("Alice", "Bruno", "Chen", "Dora", "Emil", "Fatima", "Goran", "Hana", "Ivo", "Jana", "Kofi", "Lena",
               "Marek", "Nina", "Omar", "Petra", "Quinn", "Rosa", "Sven", "Tara")
LAST_NAMES = ("Archer", "Berg", "Costa", "Dahl", "Engel", "Fox", "Gruber", "Haas", "Ito", "Jansen", "Kovac", "Lund",
              "Moretti", "Nagy", "Olsen", "Pires", "Quist", "Rossi", "Sato", "Toth")


def tiny_wav(path):
    """A WAV file of 0.1 s of silence (every record links to it)."""
    data = bytes(6400)
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, 2, 16000, 64000, 4, 16) + b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as f:
        f.write(header + data)


def library_rows(count, folder):
    rng = random.Random(7)
    for i in range(count):
        person = "%s %s" % (rng.choice(FIRST_NAMES), rng.choice(LAST_NAMES))
        stamp = "%02d %02d %s, Monday, %02d December 2009" % (rng.randint(1, 12), rng.randint(0, 59),
                                                              rng.choice(("AM", "PM")), rng.randint(1, 28))
        yield dict(name="%s %06d, %s" % (person, i, stamp), tags=person.lower().replace(" ", ", "), path=folder,
                   file_id="0", size=rng.randint(10000, 90000000), userhandle="bench.user", timestamp=stamp,
                   duration=rng.randint(5, 7200), uploaded=rng.randint(0, 1), ext="wav", type=rng.randint(0, 1),
                   notes="Notes of call %d" % i if i % 10 == 0 else "")


def summary(name, values):
    values = sorted(values)
    p90 = values[min(len(values) - 1, int(round(0.9 * (len(values) - 1))))]
    print("%-12s median %7.1f ms   p90 %7.1f ms   (n=%d)" % (name, statistics.median(values), p90, len(values)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--records", type=int, default=100000)
    parser.add_argument("--rounds", type=int, default=25)
    args = parser.parse_args()

    os.environ["TARNEL_WEB_DIR"] = WEB_DIR
    skype = SkypeStandIn([])
    skype.start()
    home = TempHome()
    program = browser = None
    try:
        home.initialise(record_file_format=1, logging_status=1)
        # Outside the recordings folder, which the program looks through
        # at start for recordings to repair.
        folder = os.path.join(home.path, "library")
        os.makedirs(folder)
        source = os.path.join(home.path, "silence.wav")
        tiny_wav(source)
        started = time.monotonic()
        add_records(home, source, library_rows(args.records, folder))
        print("library of %d records made in %.1f s" % (args.records, time.monotonic() - started))
        program = home.start()
        home.wait_for_log("Connected to Skype, attempts ")
        api = WebApi(home)
        base = "http://127.0.0.1:%d/local/records.php?v=1.3.0.0&p=%d#k=%s" % (api.port, api.port, api.key)
        browser = Chromium()
        driver = browser.driver

        navigation = []
        for _ in range(max(2, args.rounds + 1)):
            driver.get("about:blank")
            driver.get(base)
            shown = browser.wait(lambda: driver.execute_script(
                "const m = performance.getEntriesByName('rows-shown'); return m.length ? m[0].startTime : null"),
                60, "the rows")
            navigation.append(shown)
        summary("navigation", navigation[1:])  # the first one warms the caches

        rng = random.Random(11)
        search = []
        field = driver.find_element("id", "search")
        driver.execute_script("window.__lastKey = 0; arguments[0].addEventListener('keydown', "
                              "() => { window.__lastKey = performance.now(); });", field)
        for _ in range(args.rounds):
            text = "%s %s" % (rng.choice(FIRST_NAMES), rng.choice(LAST_NAMES)) if rng.random() < 0.5 \
                else "%06d" % rng.randint(0, args.records - 1)
            driver.execute_script("arguments[0].value = ''", field)
            field.send_keys(text)
            wanted = "search '%s'" % text.strip()

            def done():
                return driver.execute_script(
                    "if (!document.getElementById('description').textContent.includes(arguments[0])) return null;"
                    "const m = performance.getEntriesByName('rows-shown'); const t = m[m.length - 1].startTime;"
                    "return t > window.__lastKey ? t - window.__lastKey : null;", wanted)
            search.append(browser.wait(done, 60, "the search's rows"))
        summary("search", search)
    finally:
        if browser:
            browser.close()
            browser.remove()
        if program:
            stop(program)
        skype.stop()
        home.cleanup()


if __name__ == "__main__":
    main()
