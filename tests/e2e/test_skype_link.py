"""The program attaches to Skype on the session bus and keeps the link."""
import unittest

import dbus

from harness import TempHome, close_window, start_skype, stop, wait_for

ATTACH_QUERIES = ["#QMX GET SKYPEVERSION ", "#QMX GET AUDIO_IN ", "#QMX GET AUDIO_OUT "]


class SkypeLink(unittest.TestCase):
    def setUp(self):
        self.home = TempHome()
        self.addCleanup(self.home.cleanup)

    def start_program(self):
        program = self.home.start()
        self.addCleanup(stop, program)
        return program

    def attached(self, *skype_args):
        skype = start_skype(self, *skype_args)
        self.home.initialise(logging_status=1)
        program = self.start_program()
        self.home.wait_for_log("Connected to Skype, attempts ")
        return skype, program

    def test_attach_asks_version_and_devices_with_exact_bytes(self):
        skype, program = self.attached("--skype-version", "8.1.0.188", "--audio-in", "USB Headset")
        for query in ATTACH_QUERIES:
            skype.wait_for_command(query)
        commands = skype.received_commands()
        self.assertEqual(commands[:2], ["NAME Tarnel", "PROTOCOL 8"])
        self.home.wait_for_log("AudioIn device: USB Headset")
        self.home.wait_for_log("skype version is is 8.1.0.188")
        self.assertIsNone(program.poll())

    def test_notify_from_another_sender_is_ignored(self):
        skype, _ = self.attached()
        client = skype.attached_client()
        bus = dbus.SessionBus(private=True)
        bus.set_exit_on_disconnect(False)
        self.addCleanup(bus.close)
        notify = bus.get_object(client, "/com/Skype/Client").get_dbus_method(
            "Notify", "com.Skype.API.Client")
        notify("CALL 77 STATUS RINGING")
        # The same notification from Skype is acted on: the partner is asked for.
        skype.send_notification("CALL 78 STATUS RINGING")
        skype.wait_for_command("#QMX GET CALL 78 PARTNER_DISPNAME")
        self.assertNotIn("#QMX GET CALL 77 PARTNER_DISPNAME", skype.received_commands())

    def test_skype_restart_is_noticed_and_attached_again(self):
        skype, program = self.attached()
        skype.stop()
        second = start_skype(self)
        wait_for(lambda: len([l for l in self.home.log_lines() if "Connected to Skype" in l]) >= 2,
                 timeout=30, what="the second attach")
        self.assertIn("NAME Tarnel", second.received_commands())
        self.assertIsNone(program.poll())


class SkypeLinkEnds(unittest.TestCase):
    """Paths that end the program after a page the user closes."""

    def setUp(self):
        self.home = TempHome()
        self.addCleanup(self.home.cleanup)
        # A first run without Skype's refusals makes the database, logging on.
        first = start_skype(self)
        self.home.initialise(logging_status=1)
        first.stop()

    def run_until_page_closed(self, title, *skype_args):
        start_skype(self, *skype_args)
        program = self.home.start()
        self.addCleanup(stop, program)
        try:
            close_window(title)
        except AssertionError as failure:
            raise AssertionError("%s (program %s)\n%s" % (
                failure, "running" if program.poll() is None else "ended with %d" % program.returncode,
                self.home.log_tail())) from None
        program.wait(30)
        return program

    def test_unsupported_version_shows_update_page_and_exits(self):
        program = self.run_until_page_closed("Update Skype", "--skype-version", "3.1.0.152")
        self.assertEqual(program.returncode, 0)
        self.home.wait_for_log("Skype version")
        self.home.wait_for_log("Exiting")

    def test_refusal_shows_access_denied_page_and_ends(self):
        self.run_until_page_closed("Skype Access Denied", "--refuse")
        self.home.wait_for_log("Skype attach failure")


if __name__ == "__main__":
    unittest.main()
