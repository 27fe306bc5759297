"""Another application's call as a contact: its rule ("app:<name>") says
never (not recorded), ask (the record prompt, and a recording once it is
accepted) or always (recorded although not among the chosen
applications), and its recording is named after its window where the
desktop has one of the stream's process, else after the application, with
the application as the recording's partner. One program and one private
PulseAudio server (null outputs, as in sound_servers.py) for the file;
the "application" is parecord, the window a small X11 window of this test."""
import ctypes
import os
import subprocess
import time
import unittest

from harness import click_popup_text, popup_window, wait_for
from sound_servers import VOICE, ProgramOnSoundServer, PulseAudioServer, tone_bytes

XA_CARDINAL = 6
PROP_MODE_REPLACE = 0


class TestWindow:
    """A top-level X11 window that says it belongs to a process, with a
    title (Xlib through ctypes; the display is the test's DISPLAY)."""

    def __init__(self, process_id, title):
        x = self.x = ctypes.cdll.LoadLibrary("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                      ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        for name in ("XMapWindow", "XDestroyWindow"):
            getattr(x, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        for name in ("XSync",):
            getattr(x, name).argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = x.XOpenDisplay(None)
        if not self.display:
            raise AssertionError("no X display")
        self.window = x.XCreateSimpleWindow(self.display, x.XDefaultRootWindow(self.display), 0, 0, 200, 80, 0, 0, 0)
        pid = (ctypes.c_long * 1)(process_id)  # Xlib takes 32-bit items as longs
        x.XChangeProperty(self.display, self.window, x.XInternAtom(self.display, b"_NET_WM_PID", 0), XA_CARDINAL,
                          32, PROP_MODE_REPLACE, pid, 1)
        text = title.encode("utf-8")
        x.XChangeProperty(self.display, self.window, x.XInternAtom(self.display, b"_NET_WM_NAME", 0),
                          x.XInternAtom(self.display, b"UTF8_STRING", 0), 8, PROP_MODE_REPLACE, text, len(text))
        x.XMapWindow(self.display, self.window)
        x.XSync(self.display, 0)

    def close(self):
        self.x.XDestroyWindow(self.display, self.window)
        self.x.XSync(self.display, 0)
        self.x.XCloseDisplay(self.display)


class ApplicationRules(ProgramOnSoundServer, unittest.TestCase):
    server_class = PulseAudioServer

    def log_count(self, text):
        return len([line for line in self.home.log_lines() if text in line])

    def set_rule(self, application, rule):
        reply = self.api.call("/config", a="rs", h="app:" + application, r=rule, n=application)
        self.assertEqual(reply["e"], 0, reply)

    def choose_applications(self, names):
        self.assertEqual(self.api.call("/config", a="sap", ra=1, an=names)["s"]["an"], names)

    def open_microphone(self, application, process_id=None):
        """The application opens the microphone; a process id given is the
        one its stream says."""
        env = dict(self.server.env)
        args = ["parecord", "--raw", "--client-name=%s" % application]
        if process_id is not None:
            env["PULSE_PROP"] = "application.process.id=%d" % process_id
            args.append("--property=application.process.id=%d" % process_id)
        return subprocess.Popen(args + ["/dev/null"], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def call(self, application, until, process_id=None, seconds=3, then=None):
        """A call of the application: the microphone open with a voice on
        it until the log says until (counted from now) and seconds more."""
        seen = self.log_count(until)
        voice = self.server.play("micfeed", tone_bytes(VOICE, 30))
        listener = self.open_microphone(application, process_id)
        try:
            wait_for(lambda: self.log_count(until) > seen, 20, what="log line %r" % until)
            if then:
                then()
            time.sleep(seconds)
        finally:
            listener.terminate()
            listener.wait(10)
            voice.kill()
            voice.wait(10)

    def partner_of(self, row):
        return self.api.call("/records", a="rc", id=row["id"])

    def test_a_never_rule_is_not_recorded_even_when_the_application_is_chosen(self):
        self.set_rule("Never App", "never")
        self.choose_applications("never app")
        count = len(self.home.records())
        self.call("Never App", "Never App is never recorded", seconds=1)
        self.assertEqual(self.log_count("recording the call of Never App"), 0)
        self.assertEqual(len(self.home.records()), count)
        self.choose_applications("")

    def test_an_ask_rule_shows_the_prompt_and_records_once_it_is_accepted(self):
        self.set_rule("Asked App", "ask")
        count = len(self.home.records())
        started = self.log_count("recording the call of Asked App")

        def accept():
            self.assertIsNotNone(wait_for(popup_window, what="the record prompt"))
            self.assertEqual(self.log_count("recording the call of Asked App"), started)
            click_popup_text()
            wait_for(lambda: self.log_count("recording the call of Asked App") > started,
                     what="the recording of the accepted call")

        self.call("Asked App", "the call of Asked App is offered for recording", then=accept)
        row = self.home.wait_for_records(count + 1)[count]
        self.assertTrue(row["name"].startswith("Asked App call, "), row["name"])
        self.assertEqual(self.partner_of(row), {"e": 0, "h": "app:Asked App", "n": "Asked App", "r": "ask"})

    def test_a_recording_is_named_after_the_window_of_its_process(self):
        cases = [
            # chosen, application, rule, window title (None: no window), the name's start, partner's rule
            ("", "Meeting App", None, "Weekly sync\u202e - Meeting App", "Weekly sync - Meeting App, ", None),
            ("Phone", "Always App", "always", None, "Always App call, ", "always"),
        ]
        for chosen, application, rule, title, name, partner_rule in cases:
            with self.subTest(application=application):
                self.choose_applications(chosen)
                if rule:
                    self.set_rule(application, rule)
                count = len(self.home.records())
                window = TestWindow(os.getpid(), title) if title else None
                try:
                    self.call(application, "recording the call of %s" % application, process_id=os.getpid())
                finally:
                    if window:
                        window.close()
                row = self.home.wait_for_records(count + 1)[count]
                self.assertTrue(row["name"].startswith(name), row["name"])
                self.assertEqual(self.partner_of(row),
                                 {"e": 0, "h": "app:" + application, "n": application, "r": partner_rule or ""})
        self.choose_applications("")


if __name__ == "__main__":
    unittest.main()
