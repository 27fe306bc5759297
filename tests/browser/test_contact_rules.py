"""The recording rule of a record's contact, set from the library page and
changed or deleted on the settings page, in a real browser against the real
program; a contact's name made of markup stays text."""
import unittest

from selenium.webdriver.support.ui import Select

from browser_harness import PagesTestCase, record_call

HOSTILE = "<img src=x onerror=alert(1)>"


class ContactRulesPages(PagesTestCase, unittest.TestCase):
    SETTINGS = dict(record_file_format=1)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The stand-in names the partner after the display name: dana.diaz.
        cls.dana = record_call(cls.home, cls.skype, cls.api, "Dana Diaz", 2)

    def rules(self):
        return {r["h"]: r["r"] for r in self.api.call("/config", a="rl")["r"]}

    def open_record(self, record):
        self.open_page("records", id=record["id"])
        self.wait(lambda: self.find_all('#rows tr.details[data-id="%d"]' % record["id"]), what="its details")

    def test_a_the_records_contact_gets_a_rule_from_the_library(self):
        self.open_record(self.dana)
        select = self.find("#rows tr.details select.contact-rule")
        self.wait(lambda: select.is_enabled(), what="the rule control")
        self.assertEqual(self.find("#rows tr.details .contact-name").text, "Dana Diaz (dana.diaz)")
        self.assertEqual(Select(select).first_selected_option.get_attribute("value"), "")

        Select(select).select_by_value("never")
        self.wait_notice("Calls with Dana Diaz: never record.")
        self.assertEqual(self.rules(), {"dana.diaz": "never"})
        # The page shows the stored rule when the record opens again.
        self.open_record(self.dana)
        select = self.find("#rows tr.details select.contact-rule")
        self.wait(lambda: select.is_enabled(), what="the rule control")
        self.assertEqual(Select(select).first_selected_option.get_attribute("value"), "never")
        # Back to automatic recording: the rule goes.
        Select(select).select_by_value("")
        self.wait_notice("Calls with Dana Diaz: as automatic recording says.")
        self.assertEqual(self.rules(), {})

    def test_b_the_settings_page_lists_changes_and_deletes_rules(self):
        self.api.call("/config", a="rs", h="dana.diaz", r="always", n="Dana Diaz")
        self.api.call("/config", a="rs", h="x.y", r="ask", n=HOSTILE)
        self.open_page("config", tab="contacts")
        self.wait(lambda: len(self.find_all("#contact-rules tr")) == 2, what="the two rules")
        hostile = self.find('#contact-rules tr[data-handle="x.y"] td')
        self.assertEqual(hostile.text, HOSTILE)
        self.assertEqual(self.find_all("#contact-rules img"), [])

        Select(self.find('#contact-rules tr[data-handle="dana.diaz"] select')).select_by_value("never")
        self.wait_notice("Rule for Dana Diaz changed.")
        self.assertEqual(self.rules(), {"dana.diaz": "never", "x.y": "ask"})
        for handle in ("dana.diaz", "x.y"):
            self.find('#contact-rules tr[data-handle="%s"] button' % handle).click()
            self.wait(lambda: not self.find_all('#contact-rules tr[data-handle="%s"]' % handle),
                      what="the rule of %s gone" % handle)
        self.assertEqual(self.rules(), {})
        self.wait(lambda: self.find("#no-contact-rules").is_displayed(), what="the empty list's line")


if __name__ == "__main__":
    unittest.main()
