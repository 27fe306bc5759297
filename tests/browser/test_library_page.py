"""The library page in a real browser against the real program: listing,
paging, searching, every filter, sorting, playing and seeking, renaming,
tags, notes, conversion, upload, deletion and the keyboard; a call
partner's name made of markup stays text."""
import hashlib
import os
import unittest

from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from browser_harness import By, PagesTestCase, add_records, record_call, wait_for

HOSTILE = "<img src=x onerror=alert(1)>"
EMAIL = "lib.tester@example.com"
PASSWORD = "library pass"
FILLERS = 22


def filler(i):
    """The columns of the i-th filler row: varied length, size, day, type
    and upload state, so that every filter and sort picks a known set."""
    return dict(name="Filler %02d" % i, tags="", file_id="0", size=i * 100000,
                userhandle="filler.partner" if i % 4 else "dora.diaz",
                timestamp="10 %02d AM, Monday, %d December 2009" % (i, 14 if i % 3 == 0 else 15),
                duration=i * 60, uploaded=1 if i % 5 == 0 else 0, ext="wav", type=i % 2, notes="")


class LibraryPage(PagesTestCase, unittest.TestCase):
    SETTINGS = dict(record_file_format=1)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.service.add_account(EMAIL, PASSWORD)
        # The Skype user who records: a name of markup for one call.
        alice = record_call(cls.home, cls.skype, cls.api, "Alice Archer", 3)
        record_call(cls.home, cls.skype, cls.api, "Bob Baker", 2, user=HOSTILE)
        record_call(cls.home, cls.skype, cls.api, "Carol Chen", 3)
        rows = [dict(filler(i), path=alice["path"]) for i in range(1, FILLERS + 1)]
        # One name far longer than any column, to see it ellipsized; one
        # made of markup (a file may be named so).
        rows[0]["name"] = "Filler 01 " + "with a very long name that goes on " * 5
        rows[7]["name"] = HOSTILE
        add_records(cls.home, os.path.join(alice["path"], alice["name"] + ".wav"), rows)

    @classmethod
    def row_named(cls, prefix):
        return next(r for r in cls.home.records() if r["name"].startswith(prefix))

    def setUp(self):
        super().setUp()
        self.addCleanup(self.check_no_alert)

    def check_no_alert(self):
        try:
            alert = self.driver.switch_to.alert
        except NoAlertPresentException:
            return
        text = alert.text
        alert.dismiss()
        self.fail("a script ran: an alert said %r" % text)

    # ----- helpers -----

    def open_library(self, **params):
        self.open_page("records", **params)
        self.wait(lambda: self.find_all("#rows tr.record") or self.find_all("#rows td.empty"), what="the rows")

    def shown_ids(self):
        return [int(i) for i in self.js(
            "return [...document.querySelectorAll('#rows tr.record')].map(r => r.dataset.id)")]

    def wait_ids(self, expected, what):
        expected = list(expected)
        try:
            self.wait(lambda: self.shown_ids() == expected, what=what)
        except Exception:
            self.assertEqual(self.shown_ids(), expected, what)

    def press(self, *keys):
        """Types keys into whatever has the focus, as a keyboard does."""
        ActionChains(self.driver).send_keys(*keys).perform()

    def choose(self, selector, value):
        Select(self.find(selector)).select_by_value(str(value))

    def ids_where(self, keep, newest_first=True):
        rows = sorted(self.home.records(), key=lambda r: r["id"], reverse=newest_first)
        return [r["id"] for r in rows if keep(r)]

    def open_details(self, record_id):
        row = self.find('#rows tr.record[data-id="%d"]' % record_id)
        if row.get_attribute("aria-expanded") != "true":
            row.click()
        return self.wait(lambda: self.find_all('#rows tr.details[data-id="%d"]' % record_id), what="the details")[0]

    # ----- listing -----

    def test_a_pages_sorts_searches_and_filters(self):
        self.open_library()
        everything = self.ids_where(lambda r: True)
        self.assertEqual(len(everything), FILLERS + 3)
        self.wait_ids(everything, "the newest 25 first")
        self.assertEqual(self.find("#count").text, str(FILLERS + 3))

        self.choose("#page-size", 10)
        self.wait_ids(everything[:10], "page 1 of 10")
        self.assertEqual(self.find("#page-label").text, "Page 1 of 3")
        self.find("#next").click()
        self.wait_ids(everything[10:20], "page 2")
        self.find("#next").click()
        self.wait_ids(everything[20:], "page 3")
        self.assertFalse(self.find("#next").is_enabled())
        self.find("#previous").click()
        self.wait_ids(everything[10:20], "back to page 2")

        self.choose("#page-size", 100)
        by_id = {r["id"]: r for r in self.home.records()}
        sorts = ((1, lambda r: r["id"]), (2, lambda r: r["duration"]), (3, lambda r: -r["duration"]),
                 (4, lambda r: r["size"]), (5, lambda r: -r["size"]))
        for sort, key in sorts:
            with self.subTest(sort=sort):
                self.choose("#sort", sort)
                # Records of equal length or size may come in any order.
                self.wait(lambda: [key(by_id[i]) for i in self.shown_ids()] == sorted(map(key, by_id.values())),
                          what="sort order %d" % sort)
        self.choose("#sort", 0)

        search = self.find("#search")
        search.send_keys("caro")
        self.wait_ids(self.ids_where(lambda r: "carol" in r["name"].lower()), "the search")
        self.assertEqual(self.find("#description").text, "Results for search 'caro'")
        search.send_keys(Keys.CONTROL, "a", Keys.BACKSPACE)
        self.wait_ids(everything, "the search cleared")

        filters = (
            ("du", dict(op=">", value="10", unit="m"), lambda r: r["duration"] > 600),
            ("sz", dict(op=">=", value="1", unit="m"), lambda r: r["size"] >= 1048576),
            ("up", dict(choice="1"), lambda r: r["uploaded"] == 1),
            ("up", dict(choice="0"), lambda r: r["uploaded"] == 0),
            ("dt", dict(value="14 december 2009"), lambda r: "14 december 2009" in r["timestamp"].lower()),
            ("rb", dict(value="dora"), lambda r: "dora" in r["userhandle"]),
            ("ty", dict(choice="0"), lambda r: r["type"] == 0),
        )
        for kind, fields, keep in filters:
            with self.subTest(kind=kind, fields=fields):
                self.choose("#filter-kind", kind)
                if "op" in fields:
                    self.choose("#filter-op", fields["op"])
                    self.choose("#filter-unit", fields["unit"])
                if "value" in fields:
                    self.find("#filter-value").clear()
                    self.find("#filter-value").send_keys(fields["value"])
                if "choice" in fields:
                    self.choose("#filter-choice", fields["choice"])
                self.find("#filter-apply").click()
                expected = self.ids_where(keep)
                self.assertTrue(0 < len(expected) < len(everything), "a filter that picks some")
                self.wait_ids(expected, "filter " + kind)
        self.find("#filter-clear").click()
        self.wait_ids(everything, "the filter cleared")

        # A chip of the users who recorded filters by that user.
        chip = next(c for c in self.find_all("#partners .chip") if c.text == "dora.diaz")
        chip.click()
        self.wait_ids(self.ids_where(lambda r: r["userhandle"] == "dora.diaz"), "the user's chip")
        self.find("#filter-clear").click()

    def test_b_names_made_of_markup_show_as_text(self):
        named = self.row_named(HOSTILE)
        recorded_by = next(r for r in self.home.records() if r["userhandle"] == HOSTILE)
        tags = self.api.records(a="et", id=recorded_by["id"], t=HOSTILE + "," + HOSTILE)["s"]
        self.open_library()
        self.choose("#page-size", 100)
        self.wait(lambda: named["id"] in self.shown_ids(), what="the rows")
        row = self.find('#rows tr.record[data-id="%d"]' % named["id"])
        self.assertEqual(row.find_element(By.CSS_SELECTOR, "td.name").text, HOSTILE)
        row = self.find('#rows tr.record[data-id="%d"]' % recorded_by["id"])
        cells = [c.text for c in row.find_elements(By.TAG_NAME, "td")]
        self.assertEqual((cells[2], cells[7]), (HOSTILE, tags))
        self.assertIn(HOSTILE, [c.text for c in self.find_all("#partners .chip")])
        details = self.open_details(named["id"])
        self.assertEqual(details.find_element(By.TAG_NAME, "h3").text, HOSTILE)
        # Searched for, it is the search's text too.
        self.find("#search").send_keys(HOSTILE)
        self.wait_ids([named["id"]], "the search for it")
        self.assertEqual(self.find("#description").text, "Results for search '%s'" % HOSTILE)
        self.assertEqual(self.find_all("#library img"), [], "no element made from the names")
        self.find("#search").send_keys(Keys.CONTROL, "a", Keys.BACKSPACE)

    def test_c_a_record_from_its_link_plays_and_seeks(self):
        record = self.row_named("Alice Archer")
        self.open_library(id=record["id"])
        self.wait_ids([record["id"]], "only the linked record")
        self.wait(lambda: self.find_all('#rows tr.details[data-id="%d"]' % record["id"]), what="its details open")
        audio = self.find("#rows tr.details audio")
        duration = self.wait(lambda: self.js("return arguments[0].duration", audio), what="the duration")
        self.assertGreater(duration, 2.5)
        self.js("arguments[0].play()", audio)
        self.wait(lambda: self.js("return arguments[0].currentTime", audio) > 0.2, what="playback to advance")
        self.js("arguments[0].pause(); window.__seeked = false;"
                "arguments[0].addEventListener('seeked', () => { window.__seeked = true; }, { once: true });"
                "arguments[0].currentTime = 2.0;", audio)
        self.wait(lambda: self.js("return window.__seeked"), what="the seek")
        self.assertAlmostEqual(self.js("return arguments[0].currentTime", audio), 2.0, delta=0.1)
        self.assertEqual(self.js("return arguments[0].error", audio), None)
        # The link back to everything.
        self.find("#show-all").click()
        self.wait(lambda: len(self.shown_ids()) > 1, what="all records")

    def test_d_rename_tags_and_notes(self):
        record = self.row_named("Alice Archer")
        self.open_library(id=record["id"])
        details = self.open_details(record["id"])
        name = details.find_element(By.CSS_SELECTOR, 'input[aria-label="New name"]')

        name.clear()
        name.send_keys("Alice: refused", Keys.ENTER)
        self.wait_notice("cannot hold")
        self.assertEqual(self.row_named("Alice")["name"], record["name"])

        name.clear()
        name.send_keys("Alice renamed", Keys.ENTER)
        self.wait_notice("Record successfully renamed.")
        self.assertEqual(self.row_named("Alice")["name"], "Alice renamed")
        self.assertTrue(os.path.exists(os.path.join(record["path"], "Alice renamed.wav")))
        self.assertEqual(self.find('#rows tr.record td.name').text, "Alice renamed")

        tags = details.find_element(By.CSS_SELECTOR, 'input[aria-label="Tags"]')
        self.assertEqual(tags.get_attribute("value"), record["tags"])
        tags.clear()
        tags.send_keys("work, work,urgent  call <b>x</b>", Keys.ENTER)
        self.wait(lambda: tags.get_attribute("value") == "work, urgent, call, <b>x</b>", what="the tags normalised")
        self.assertEqual(self.row_named("Alice")["tags"], "work, urgent, call, <b>x</b>")

        notes = details.find_element(By.CSS_SELECTOR, 'textarea[aria-label="Notes"]')
        notes.send_keys("Call back", Keys.ENTER, "on Monday 'late'")
        details.find_element(By.XPATH, ".//button[text()='Save notes']").click()
        self.wait_notice("Notes updated")
        self.assertEqual(self.row_named("Alice")["notes"], "Call back\non Monday 'late'")

        self.open_library(id=record["id"])
        details = self.open_details(record["id"])
        self.assertEqual(details.find_element(By.CSS_SELECTOR, 'textarea[aria-label="Notes"]').get_attribute("value"),
                         "Call back\non Monday 'late'")

    def test_e_conversion_progress_reaches_100(self):
        record = self.row_named("Carol Chen")
        self.open_library(id=record["id"])
        details = self.open_details(record["id"])
        self.js("window.__progress = [];"
                "new MutationObserver(() => window.__progress.push(arguments[0].getAttribute('aria-valuenow')))"
                ".observe(arguments[0], { attributes: true, attributeFilter: ['aria-valuenow'] });",
                details.find_element(By.CSS_SELECTOR, '[role="progressbar"]'))
        details.find_element(By.XPATH, ".//button[text()='Convert to MP3']").click()
        self.wait_notice("Converted to MP3.", timeout=60)
        progress = [int(p) for p in self.js("return window.__progress")]
        self.assertEqual(progress[-1], 100)
        self.assertEqual(progress, sorted(progress), "progress only grows")
        self.assertEqual(self.row_named("Carol Chen")["ext"], "mp3")
        self.wait(lambda: self.find('#rows tr.record .badge.format').text.lower() == "mp3", what="the MP3 shown")
        audio = self.find("#rows tr.details audio")
        self.wait(lambda: self.js("return arguments[0].duration", audio), what="the MP3's duration")

    def test_f_upload_needs_an_association_then_reaches_the_service(self):
        record = self.row_named("Filler 02")
        self.open_library(id=record["id"])
        details = self.open_details(record["id"])
        upload = details.find_element(By.XPATH, ".//button[text()='Upload']")
        upload.click()
        self.wait_notice("not associated")
        link = self.find("#notice a")
        self.assertIn("config.php", link.get_attribute("href"))
        self.assertIn("tab=association", link.get_attribute("href"))
        self.assertIn("#k=" + self.api.key, link.get_attribute("href"))
        self.assertEqual(self.service.tickets(), [])

        digest = hashlib.sha1(PASSWORD.encode()).hexdigest()
        self.assertEqual(self.api.call("/config", a="sa", un=EMAIL, pw=digest, uc=0)["e"], 0)
        details.find_element(By.CSS_SELECTOR, 'input[aria-label="E-mail addresses"]').send_keys("friend@example.com")
        details.find_element(By.CSS_SELECTOR, 'textarea[aria-label="Message"]').send_keys("Our call")
        upload.click()
        self.wait_notice("File successfully queued for upload.")
        wait_for(lambda: self.service.uploads(), 60, what="the upload at the service")
        [ticket] = self.service.tickets()
        parts = dict(ticket["record"])
        self.assertEqual((parts["n"], parts["el"], parts["m"]),
                         ("Filler 02", "friend@example.com", "Our call"))

        # Several at once, from their check boxes.
        self.open_library()
        self.choose("#page-size", 100)
        others = [self.row_named("Filler %02d" % i) for i in (9, 10)]
        for other in others:
            self.wait(lambda: self.find_all('#rows tr.record[data-id="%d"]' % other["id"]), what="the row")
            self.find('#rows tr.record[data-id="%d"] input[type=checkbox]' % other["id"]).click()
        self.find("#upload-selected").click()
        self.wait_notice("2 records successfully queued for upload.")
        wait_for(lambda: len(self.service.uploads()) == 3, 90, what="the two uploads at the service")
        self.assertEqual(sorted(dict(t["record"])["n"] for t in self.service.tickets()),
                         ["Filler 02", "Filler 09", "Filler 10"])

    def test_g_keyboard_opens_selects_and_asks_before_deleting(self):
        self.open_library()
        first = self.find("#rows tr.record")
        self.js("arguments[0].focus()", first)
        self.press(Keys.ENTER)
        self.wait(lambda: first.get_attribute("aria-expanded") == "true", what="Enter to open")
        self.press(Keys.SPACE)
        self.assertEqual(self.find("#selected-count").text, "1 selected")
        self.press(Keys.DELETE)
        self.wait(lambda: self.find_all("dialog[open]"), what="the question")
        self.assertEqual(self.js("return document.activeElement.textContent"), "Cancel")
        self.press(Keys.ESCAPE)
        self.wait(lambda: not self.find_all("dialog[open]"), what="the question closed")
        self.assertEqual(len(self.home.records()), FILLERS + 3, "nothing deleted")
        self.js("arguments[0].focus()", first)
        self.press(Keys.ARROW_DOWN)
        self.assertEqual(self.js("return document.activeElement.dataset.id"), str(self.shown_ids()[1]))
        self.assertNotEqual(self.js("return getComputedStyle(document.activeElement).outlineStyle"), "none",
                            "the focused row shows it")

    def test_h_layout_holds_at_common_sizes(self):
        try:
            for width, height in ((1024, 768), (1920, 1080)):
                self.browser.set_viewport(width, height)
                for page in ("records", "stats", "config", "demo", "firstrun"):
                    with self.subTest(page=page, size=(width, height)):
                        self.open_page(page)
                        self.wait(lambda: self.js("return document.querySelector('header nav') !== null"),
                                  what="the header")
                        overflow = self.js("return document.documentElement.scrollWidth - "
                                           "document.documentElement.clientWidth")
                        self.assertLessEqual(overflow, 0, "no sideways scrolling")
            self.open_library()
            self.choose("#page-size", 100)
            long_cell = self.wait(lambda: [c for c in self.find_all("#rows td.name") if c.text.startswith("Filler 01")],
                                  what="the long name")[0]
            self.assertEqual(self.js("return getComputedStyle(arguments[0]).textOverflow", long_cell), "ellipsis")
            self.assertLess(long_cell.size["width"], 700)
        finally:
            self.browser.set_viewport(1280, 800)

    def test_i_delete_one_then_many(self):
        self.open_library()
        self.choose("#page-size", 100)
        victim = self.row_named("Filler 03")
        self.wait(lambda: victim["id"] in self.shown_ids(), what="the rows")
        details = self.open_details(victim["id"])
        details.find_element(By.XPATH, ".//button[text()='Delete']").click()
        self.wait(lambda: self.find_all("dialog[open]"), what="the question")
        self.find("dialog[open] button.danger").click()
        self.wait_notice("Record successfully deleted.")
        self.assertNotIn(victim["id"], [r["id"] for r in self.home.records()])
        self.assertFalse(os.path.exists(os.path.join(victim["path"], victim["name"] + ".wav")))
        self.wait(lambda: victim["id"] not in self.shown_ids(), what="the row to go")

        many = [self.row_named("Filler %02d" % i) for i in (4, 6, 7)]
        for record in many:
            self.find('#rows tr.record[data-id="%d"] input[type=checkbox]' % record["id"]).click()
        self.assertEqual(self.find("#selected-count").text, "3 selected")
        self.find("#delete-selected").click()
        question = self.wait(lambda: self.find_all("dialog[open]"), what="the question")[0]
        self.assertIn("3 selected recordings", question.text)
        self.find("dialog[open] button.danger").click()
        self.wait_notice("3 records successfully deleted.")
        left = [r["id"] for r in self.home.records()]
        for record in many:
            self.assertNotIn(record["id"], left)
            self.assertFalse(os.path.exists(os.path.join(record["path"], record["name"] + ".wav")))
        self.wait(lambda: not set(r["id"] for r in many) & set(self.shown_ids()), what="the rows to go")
        self.assertEqual(self.find("#count").text, str(len(left)))


if __name__ == "__main__":
    unittest.main()
