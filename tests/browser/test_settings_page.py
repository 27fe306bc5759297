"""The settings page, the test-call page and the welcome page in a real
browser against the real program: a change reaches the settings row, the
association is refused and then accepted with only the password's digest
sent, the update check answers, Skype is asked for its test call, the
applications whose calls are recorded are kept as the user typed them."""
import hashlib
import re
import sqlite3
import unittest

from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from browser_harness import PagesTestCase, wait_for

EMAIL = "set.tester@example.com"
PASSWORD = "s3cret pass wörd"
# Stored before the program starts: shown as text, not as markup.
STORED_APPLICATION_NAMES = "zoom\n<i>Teams</i> & 'Co'"
# The most the program keeps of the names, in UTF-8 bytes.
APPLICATION_NAMES_BYTES = 4095


class SettingsPage(PagesTestCase, unittest.TestCase):
    SETTINGS = dict(record_apps=0, record_app_names=STORED_APPLICATION_NAMES, show_toolbar=0)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.service.add_account(EMAIL, PASSWORD)

    def settings_row(self):
        with sqlite3.connect(self.home.database_path) as db:
            db.row_factory = sqlite3.Row
            return dict(db.execute("SELECT * FROM settings WHERE id=0").fetchone())

    def open_settings(self, **params):
        self.open_page("config", **params)
        self.wait(lambda: self.find("#rd").get_attribute("textContent") not in ("", "…"), what="the settings")

    def tab(self, name):
        self.find("#tab-" + name).click()
        self.wait(lambda: self.find("#" + name).is_displayed(), what="the %s group" % name)

    def test_a_each_change_reaches_the_settings_row(self):
        self.open_settings()
        self.assertEqual(self.find("#rd").text, self.settings_row()["record_dir"])
        changes = (
            ("general", lambda: self.find("#ar").click(), "auto_record", 0),
            ("general", lambda: self.find("#st").click(), "show_toolbar", 1),
            ("update", lambda: self.find("#au").click(), "auto_update", 1),
            ("update", lambda: self.find("#ask").click(), "auto_install", 0),
            ("recording", lambda: self.find("#format-wav").click(), "record_file_format", 1),
            ("recording", lambda: (self.find("#format-mp3").click(),
                                   self.wait(lambda: self.find("#br").is_enabled(), what="MP3 choices"),
                                   Select(self.find("#br")).select_by_value("64")), "mp3_bitrate", 64),
            ("recording", lambda: Select(self.find("#mm")).select_by_value("1"), "mp3_mode", 1),
            ("advanced", lambda: (self.find("#rt").clear(), self.find("#rt").send_keys("7", Keys.TAB)),
             "rec_threshold", 7),
            ("advanced", lambda: Select(self.find("#tf")).select_by_value("3"), "time_format", 3),
        )
        for group, change, column, value in changes:
            with self.subTest(column=column):
                self.tab(group)
                change()
                wait_for(lambda: self.settings_row()[column] == value, what="%s = %r" % (column, value))
                self.wait_notice("Settings saved.")
        # The update's sub-options follow "Check for updates".
        self.tab("update")
        self.assertTrue(self.find("#ad").is_enabled())
        self.find("#au").click()
        self.wait(lambda: not self.find("#ad").is_enabled(), what="the sub-options greyed out")
        # Shown again as stored.
        self.open_settings(tab="advanced")
        self.assertTrue(self.find("#advanced").is_displayed())
        self.assertEqual(self.find("#rt").get_attribute("value"), "7")
        self.assertEqual(Select(self.find("#tf")).first_selected_option.get_attribute("value"), "3")
        self.tab("general")
        self.assertFalse(self.find("#ar").is_selected())

    def test_b_association_refused_then_accepted(self):
        self.open_settings(tab="association")
        associate = self.find("#associate")
        self.assertFalse(associate.is_enabled(), "nothing to send yet")
        requests_before = len(self.service.requests())

        self.find("#un").send_keys("not-an-address")
        self.find("#password").send_keys("x")
        associate.click()
        self.wait_notice("Invalid email address")
        self.assertEqual(len(self.service.requests()), requests_before, "nothing sent")

        self.find("#un").clear()
        self.find("#un").send_keys(EMAIL)
        self.find("#password").clear()
        self.find("#password").send_keys("wrong password", Keys.ENTER)
        self.wait_notice("The password is not correct.", timeout=60)
        self.assertEqual(self.find("#password").get_attribute("value"), "")
        self.assertEqual(self.find("#notice a").text, "More")
        self.assertEqual(self.settings_row()["associated_status"], 0)

        self.find("#password").send_keys(PASSWORD)
        self.find("#uc").click()
        associate.click()
        self.wait_notice("Welcome", timeout=60)
        row = self.settings_row()
        digest = hashlib.sha1(PASSWORD.encode("utf-8")).hexdigest()
        self.assertEqual((row["username"], row["password"], row["associated_status"], row["auto_upload"]),
                         (EMAIL, digest, 1, 1))
        self.wait(lambda: EMAIL in self.find("#association-state").text, what="the association shown")

        # Only digests travelled; the password itself is nowhere.
        sent = [p["value"] for r in self.service.requests()[requests_before:] for p in r["parts"] or ()
                if p["name"] == "p"]
        self.assertEqual(sent, [hashlib.sha1(b"wrong password").hexdigest(), digest])
        for place in ("\n".join(self.home.log_lines()), str(self.settings_row()),
                      self.js("return JSON.stringify(localStorage) + JSON.stringify(sessionStorage) + location.href")):
            self.assertNotIn(PASSWORD, place)

        self.find("#disassociate").click()
        wait_for(lambda: self.settings_row()["associated_status"] == 0, what="the association removed")

    def test_c_update_check_shows_the_programs_answer(self):
        self.open_settings(tab="update")
        self.find("#check-now").click()
        self.wait(lambda: self.find("#check-now").text == "Check now" and self.find("#update-result").text,
                  timeout=60, what="the update check")
        shown = self.find("#update-result").text
        answer = re.sub(r"<[^>]*>", "", self.api.call("/config", a="cu")["s"])
        self.assertTrue(shown.startswith(answer), "%r shows %r" % (answer, shown))
        self.assertEqual(self.find_all("#update-result b, #update-result font"), [])

    def test_d_the_test_page_asks_skype_for_its_test_call(self):
        self.open_page("demo")
        button = self.wait(lambda: [b for b in self.find_all("#test-call") if b.is_enabled()],
                           what="Skype connected")[0]
        button.click()
        self.wait_notice("Successfully called Skype Test Call Service")
        self.skype.wait_for_command("#QMX CALL echo123 ")

    def test_e_the_welcome_links_to_every_page_with_the_key(self):
        self.open_page("firstrun")
        self.wait(lambda: self.find("#folder").text == self.settings_row()["record_dir"], what="the folder")
        links = {a.get_attribute("href").split("/")[-1].split(".php")[0]: a.get_attribute("href")
                 for a in self.find_all("main a")}
        self.assertEqual(set(links), {"config", "demo", "records"})
        for address in links.values():
            self.assertTrue(address.endswith("#k=" + self.api.key), address)
            self.assertIn("p=%d" % self.api.port, address)


    def application_names_shown(self):
        return self.find("#an").get_attribute("value")

    def type_application_names(self, names):
        """Types names over the list and leaves the field (which saves it);
        the whole list selected and typed over, as clear() would save an
        empty list first."""
        field = self.find("#an")
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(names, Keys.TAB)

    def test_f_application_recording_is_stored_as_typed(self):
        self.open_settings(tab="recording")
        self.assertEqual(self.application_names_shown(), STORED_APPLICATION_NAMES)
        self.assertFalse(self.find("#ra").is_selected())
        self.assertFalse(self.find("#an").is_enabled(), "no list while other applications are not recorded")
        self.assertEqual(self.find_all("#recording i"), [], "the names shown as markup")

        self.find("#ra").click()
        self.assertTrue(self.find("#an").is_enabled())
        wait_for(lambda: self.settings_row()["record_apps"] == 1, what="record_apps on")
        self.assertEqual(self.settings_row()["record_app_names"], STORED_APPLICATION_NAMES)

        lists = (
            ("two names", "firefox\nZoom Workplace"),
            ("markup, quotes and what a query means",
             "</textarea><img src=x id=injected> \"Tom's\"\n50% + 50%20 & a=b\\n\nTéléphone ☎"),
            ("as long as the program keeps", "a" + "é" * ((APPLICATION_NAMES_BYTES - 1) // 2)),
        )
        for case, names in lists:
            with self.subTest(case):
                self.type_application_names(names)
                wait_for(lambda: self.settings_row()["record_app_names"] == names, what="the names stored")
                self.assertEqual(self.api.call("/config", a="l")["s"]["an"], names)
                self.open_settings(tab="recording")
                self.assertEqual(self.application_names_shown(), names)
                self.assertTrue(self.find("#ra").is_selected())
                self.assertEqual(self.find_all("#injected"), [])

        # One byte more than the program keeps: refused whole, not cut off.
        kept = self.settings_row()["record_app_names"]
        self.type_application_names("é" * ((APPLICATION_NAMES_BYTES + 1) // 2))
        self.wait_notice("too long")
        self.assertEqual(self.settings_row()["record_app_names"], kept)

        self.type_application_names(lists[0][1])
        wait_for(lambda: self.settings_row()["record_app_names"] == lists[0][1], what="the short list stored")
        self.find("#ra").click()
        self.assertFalse(self.find("#an").is_enabled())
        wait_for(lambda: self.settings_row()["record_apps"] == 0, what="record_apps off")
        self.assertEqual(self.settings_row()["record_app_names"], lists[0][1], "the names kept")
        self.open_settings(tab="recording")
        self.assertFalse(self.find("#ra").is_selected())
        self.assertFalse(self.find("#an").is_enabled())
        self.assertEqual(self.application_names_shown(), lists[0][1])


if __name__ == "__main__":
    unittest.main()
