#!/usr/bin/python3
"""A small Skype for the transport tests: owns com.Skype.API on the session bus
and answers Invoke(s) -> s on /com/Skype like the Desktop API does.

  --name-answer TEXT   answer to NAME (default "OK"); "hang" never answers
  --protocol-answer T  answer to PROTOCOL (default "PROTOCOL 8")
  --version TEXT       the SKYPEVERSION it reports (default 4.3.0.37)

Commands it understands (tag "#QMX" in front is repeated in the answer):
  NAME ...             the name answer; the caller becomes its client
  PROTOCOL n           the protocol answer
  PING                 "PONG"
  GET SKYPEVERSION / AUDIO_IN / AUDIO_OUT    the value
  NOTIFY text          answers "" and then calls the client's Notify(text)
  SILENT               answers ""
  FAIL                 answers with a D-Bus error
It runs until SIGTERM.
"""

import argparse
import signal

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SKYPE_NAME = "com.Skype.API"
CLIENT_PATH = "/com/Skype/Client"
CLIENT_INTERFACE = "com.Skype.API.Client"


class Failure(dbus.exceptions.DBusException):
    _dbus_error_name = "com.Skype.API.Error.Failed"


class Skype(dbus.service.Object):
    def __init__(self, bus, options):
        super().__init__(bus, "/com/Skype")
        self.bus = bus
        self.options = options
        self.client = None

    @dbus.service.method(SKYPE_NAME, in_signature="s", out_signature="s", sender_keyword="sender",
                         async_callbacks=("reply", "fail"))
    def Invoke(self, command, sender=None, reply=None, fail=None):
        command = str(command)
        tag, body = "", command
        if command.startswith("#"):
            tag, _, body = command.partition(" ")
        words = body.split()
        keyword = words[0] if words else ""

        def answer(text):
            reply(dbus.String((tag + " " + text) if tag and text else text))

        if keyword == "NAME":
            if self.options.name_answer == "hang":
                return
            if self.options.name_answer == "OK":
                self.client = str(sender)
            reply(self.options.name_answer)
        elif keyword == "PROTOCOL":
            reply(self.options.protocol_answer)
        elif keyword == "PING":
            answer("PONG")
        elif keyword == "GET" and len(words) == 2:
            values = {"SKYPEVERSION": self.options.version, "AUDIO_IN": "Built-in Audio Analog Stereo",
                      "AUDIO_OUT": "Built-in Audio Speakers"}
            answer("%s %s" % (words[1], values.get(words[1], "")))
        elif keyword == "NOTIFY":
            text = body.partition(" ")[2]
            reply("")
            GLib.idle_add(self.notify, text)
        elif keyword == "SILENT":
            reply("")
        elif keyword == "FAIL":
            fail(Failure("failed on request"))
        else:
            answer("ERROR 2 Unknown command")

    def notify(self, text):
        if self.client:
            self.bus.call_async(self.client, CLIENT_PATH, CLIENT_INTERFACE, "Notify", "s", [text],
                                lambda *reply: None, lambda error: None)
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--name-answer", default="OK")
    parser.add_argument("--protocol-answer", default="PROTOCOL 8")
    parser.add_argument("--version", default="4.3.0.37")
    options = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    skype = Skype(bus, options)
    name = dbus.service.BusName(SKYPE_NAME, bus)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()
    del name, skype


if __name__ == "__main__":
    main()
