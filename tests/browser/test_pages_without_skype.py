"""The pages of a first start on a machine without Skype, where the sound
server is the call source: the welcome page says so and switches the
recording of other applications; the recording page names the source."""
import contextlib
import os
import sqlite3
import unittest

from browser_harness import PagesTestCase, wait_for
from harness import TempHome, stop
from sound_servers import PulseAudioServer


@contextlib.contextmanager
def program_without_skype(service_url=None, **settings):
    """A first start, no Skype, a private sound server: (home, None, program)."""
    home = TempHome()
    if service_url:
        home.env["TARNEL_SERVICE_URL"] = service_url
    server = PulseAudioServer(home)
    program = None
    try:
        server.start()
        program = home.start()
        wait_for(lambda: os.path.exists(os.path.join(home.env["XDG_RUNTIME_DIR"], "Tarnel", "web-api"))
                 or program.poll() is not None, what="the web API")
        yield home, None, program
    finally:
        if program:
            stop(program)
        server.kill()
        home.cleanup()


class PagesWithoutSkype(PagesTestCase, unittest.TestCase):
    @classmethod
    def program_context(cls, service_url, **settings):
        return program_without_skype(service_url)

    def record_apps(self):
        with sqlite3.connect(self.home.database_path) as db:
            return db.execute("SELECT record_apps FROM settings").fetchone()[0]

    def test_the_welcome_page_says_skype_was_not_found_and_switches_other_applications(self):
        self.open_page("firstrun")
        self.wait(lambda: self.find("#without-skype").is_displayed(), what="the note without Skype")
        self.assertIn("Skype was not found", self.find("#without-skype").text)
        self.assertIn("sound server", self.find("#without-skype").text)
        box = self.find("#record-apps")
        self.assertTrue(box.is_selected())
        self.assertEqual(self.record_apps(), 1)
        box.click()
        wait_for(lambda: self.record_apps() == 0, what="record_apps off")
        box.click()
        wait_for(lambda: self.record_apps() == 1, what="record_apps on again")

    def test_the_recording_page_names_the_sound_server(self):
        self.open_page("stats", bui=1)
        self.wait(lambda: "Ready to record calls" in self.find("#skype-state").text, what="the state line")
        self.assertNotIn("Skype", self.find("#skype-state").text)
        names = {e.get_attribute("textContent") for e in self.find_all(".source-name")}
        self.assertEqual(names, {"the sound server"})


if __name__ == "__main__":
    unittest.main()
