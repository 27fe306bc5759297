#!/usr/bin/python3
"""Skype stand-in: owns com.Skype.API on the session bus and behaves like the Skype client
towards a recorder (Desktop API commands and notifications, simulated calls, call audio
streamed into the recorder's loopback ports).

Run by hand for a demo, e.g.
    /usr/bin/python3 peers/skype/skype_standin.py --call "Alice Smith" --duration 6 \\
        --mic-tone 440 --speaker-tone 1000
or driven by tests through the control object /StandIn (see README.md and
standin_control.py).
"""

import argparse
import json
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dbus                      # noqa: E402
import dbus.mainloop.glib        # noqa: E402
import dbus.service              # noqa: E402
from gi.repository import GLib   # noqa: E402

import skype_model               # noqa: E402
from standin_log import StandInLog  # noqa: E402

SKYPE_NAME = "com.Skype.API"
SKYPE_PATH = "/com/Skype"
SKYPE_INTERFACE = "com.Skype.API"
CLIENT_PATH = "/com/Skype/Client"
CLIENT_INTERFACE = "com.Skype.API.Client"
CONTROL_PATH = "/StandIn"
CONTROL_INTERFACE = "org.tarnel.SkypeStandIn"
CONTROL_ERROR = "org.tarnel.SkypeStandIn.Error"

GONE_ERRORS = ("org.freedesktop.DBus.Error.ServiceUnknown",
               "org.freedesktop.DBus.Error.NameHasNoOwner")

SCENARIO_ACTIONS = ("place_call", "set_status", "end_call", "add_participant", "notify",
                    "log_out", "log_in", "set_option", "quit")


class ControlError(dbus.exceptions.DBusException):
    _dbus_error_name = CONTROL_ERROR


class SkypeApi(dbus.service.Object):
    """/com/Skype, interface com.Skype.API: the Desktop API as Skype offers it."""

    def __init__(self, bus, model):
        super().__init__(bus, SKYPE_PATH)
        self.model = model

    @dbus.service.method(SKYPE_INTERFACE, in_signature="s", out_signature="s",
                         sender_keyword="sender", async_callbacks=("reply", "fail"))
    def Invoke(self, command, sender=None, reply=None, fail=None):
        def send(text):
            reply(dbus.String(text))
        try:
            self.model.handle_invoke(str(sender), str(command), send)
        except Exception as error:  # answer something rather than leave the caller hanging
            self.model.log.event("internal error on %r: %r" % (str(command), error))
            fail(dbus.exceptions.DBusException("internal error: %r" % (error,),
                                               name=CONTROL_ERROR))


class Control(dbus.service.Object):
    """/StandIn, interface org.tarnel.SkypeStandIn: how tests and scenarios drive the stand-in."""

    def __init__(self, bus, app):
        super().__init__(bus, CONTROL_PATH)
        self.app = app
        self.model = app.model

    def _guard(self, what, function, *args):
        self.model.log.event("control %s(%s)" % (what, ", ".join(repr(a) for a in args)))
        try:
            return function(*args)
        except (ValueError, TypeError, json.JSONDecodeError) as error:
            raise ControlError("%s: %s" % (what, error))

    def _json(self, text):
        try:
            return json.loads(text) if text.strip() else {}
        except json.JSONDecodeError as error:
            raise ValueError("not JSON: %s" % error)

    @dbus.service.method(CONTROL_INTERFACE, in_signature="s", out_signature="s")
    def PlaceCall(self, options_json):
        return self._guard("PlaceCall", lambda t: self.model.place_call(self._json(t)).id,
                           str(options_json))

    @dbus.service.method(CONTROL_INTERFACE, in_signature="ss", out_signature="")
    def SetCallStatus(self, call_id, status):
        self._guard("SetCallStatus", lambda i, s: self.model.set_status(self.model.find_call(i), s),
                    str(call_id), str(status))

    @dbus.service.method(CONTROL_INTERFACE, in_signature="s", out_signature="")
    def EndCall(self, call_id):
        self._guard("EndCall", lambda i: self.model.end_call(self.model.find_call(i)), str(call_id))

    @dbus.service.method(CONTROL_INTERFACE, in_signature="ss", out_signature="")
    def AddParticipant(self, call_id, participant_json):
        self._guard("AddParticipant",
                    lambda i, p: self.model.add_participant(self.model.find_call(i), self._json(p)),
                    str(call_id), str(participant_json))

    @dbus.service.method(CONTROL_INTERFACE, in_signature="s", out_signature="b")
    def SendNotification(self, text):
        return self._guard("SendNotification", self.model.notify, str(text))

    @dbus.service.method(CONTROL_INTERFACE, in_signature="", out_signature="")
    def LogOut(self):
        self._guard("LogOut", self.model.log_out)

    @dbus.service.method(CONTROL_INTERFACE, in_signature="", out_signature="")
    def LogIn(self):
        self._guard("LogIn", self.model.log_in)

    @dbus.service.method(CONTROL_INTERFACE, in_signature="ss", out_signature="")
    def SetOption(self, name, value_json):
        self._guard("SetOption", lambda n, v: self.model.set_option(n, self._json(v)),
                    str(name), str(value_json))

    @dbus.service.method(CONTROL_INTERFACE, in_signature="", out_signature="s")
    def GetOptions(self):
        return json.dumps(self.model.options)

    @dbus.service.method(CONTROL_INTERFACE, in_signature="", out_signature="as")
    def GetReceivedCommands(self):
        return dbus.Array(self.model.received, signature="s")

    @dbus.service.method(CONTROL_INTERFACE, in_signature="", out_signature="as")
    def GetSentNotifications(self):
        return dbus.Array(self.model.sent, signature="s")

    @dbus.service.method(CONTROL_INTERFACE, in_signature="", out_signature="s")
    def GetCalls(self):
        return json.dumps([call.describe() for call in self.model.calls.values()])

    @dbus.service.method(CONTROL_INTERFACE, in_signature="", out_signature="s")
    def GetAttachedClient(self):
        return self.model.client or ""

    @dbus.service.method(CONTROL_INTERFACE, in_signature="", out_signature="")
    def Quit(self):
        self.model.log.event("control Quit()")
        GLib.idle_add(self.app.quit)


class Scenario:
    """Timed steps, each {"at": seconds from the start, "do": action, ...}; see README.md."""

    def __init__(self, app, steps, quit_when_done):
        self.app = app
        self.steps = steps
        self.quit_when_done = quit_when_done
        self.labels = {}
        self.pending = len(steps)
        self.started = False

    @staticmethod
    def check(steps):
        if not isinstance(steps, list):
            raise ValueError("a scenario is a list of steps")
        for step in steps:
            if not isinstance(step, dict) or step.get("do") not in SCENARIO_ACTIONS:
                raise ValueError("step %r: \"do\" must be one of %s" % (step, ", ".join(SCENARIO_ACTIONS)))
            at = step.get("at", 0)
            if not isinstance(at, (int, float)) or isinstance(at, bool) or at < 0:
                raise ValueError("step %r: \"at\" must be a non-negative number" % (step,))

    def start(self):
        if self.started:
            return
        self.started = True
        self.app.model.log.event("scenario started (%d steps)" % len(self.steps))
        for step in self.steps:
            skype_model._later(step.get("at", 0), self._run, step)
        if not self.steps and self.quit_when_done:
            GLib.timeout_add(250, self._quit_when_idle)

    def _call(self, step):
        key = str(step.get("call"))
        return self.app.model.find_call(self.labels.get(key, key))

    def _run(self, step):
        model = self.app.model
        action = step["do"]
        try:
            if action == "place_call":
                call = model.place_call(step.get("options", {}))
                if step.get("label"):
                    self.labels[str(step["label"])] = call.id
            elif action == "set_status":
                model.set_status(self._call(step), step["status"])
            elif action == "end_call":
                model.end_call(self._call(step))
            elif action == "add_participant":
                model.add_participant(self._call(step), step["participant"])
            elif action == "notify":
                model.notify(step["text"])
            elif action == "log_out":
                model.log_out()
            elif action == "log_in":
                model.log_in()
            elif action == "set_option":
                model.set_option(step["name"], step["value"])
            elif action == "quit":
                self.app.quit()
        except (ValueError, KeyError, TypeError) as error:
            model.log.event("scenario step %r failed: %s" % (step, error))
        self.pending -= 1
        if self.pending == 0 and self.quit_when_done:
            GLib.timeout_add(250, self._quit_when_idle)

    def _quit_when_idle(self):
        if self.app.model.active_calls():
            return True
        self.app.model.log.event("scenario done, no call left: quitting")
        self.app.quit()
        return False


class StandIn:
    def __init__(self, args):
        self.log = StandInLog(args.log, echo=not args.quiet)
        self.loop = GLib.MainLoop()
        self.bus = dbus.SessionBus()
        self.model = skype_model.SkypeModel(self.log, self.deliver, args.options,
                                            first_call_id=args.first_call_id)
        self.scenario = None
        if args.steps is not None:
            self.scenario = Scenario(self, args.steps, args.quit_when_done)
            if args.start == "attach":
                self.model.attach_listeners.append(self.scenario.start)
        # The watch is in place before the name is taken, so no client can vanish unseen.
        self.bus.add_signal_receiver(self.on_name_owner_changed, signal_name="NameOwnerChanged",
                                     dbus_interface="org.freedesktop.DBus",
                                     bus_name="org.freedesktop.DBus", path="/org/freedesktop/DBus")
        self.api = SkypeApi(self.bus, self.model)
        self.control = Control(self.bus, self)
        self.name = dbus.service.BusName(SKYPE_NAME, self.bus, do_not_queue=True)
        self.log.event("owning %s as %s" % (SKYPE_NAME, self.bus.get_unique_name()))
        if self.scenario and args.start == "now":
            self.scenario.start()

    def deliver(self, destination, text):
        """Calls the client's Notify without waiting: the reply or the error arrives later on
        the main loop, so a slow or vanished client never stalls the stand-in."""
        def failed(error):
            name = error.get_dbus_name() if isinstance(error, dbus.exceptions.DBusException) else ""
            self.log.write("notify-failed", text, peer=destination, error=name or str(error))
            if name in GONE_ERRORS:
                self.model.client_gone(destination)
        try:
            self.bus.call_async(destination, CLIENT_PATH, CLIENT_INTERFACE, "Notify", "s", (text,),
                                lambda *unused: None, failed,
                                timeout=float(self.model.options["notify_timeout"]))
        except dbus.exceptions.DBusException as error:
            failed(error)

    def on_name_owner_changed(self, name, old_owner, new_owner):
        if not new_owner:
            self.model.client_gone(str(name))

    def run(self):
        for signum in (signal.SIGTERM, signal.SIGINT):
            GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signum, self.quit)
        self.loop.run()
        self.model.shutdown()
        self.log.event("stopped")
        self.log.close()

    def quit(self):
        self.loop.quit()
        return False


def parse_args(argv):
    parser = argparse.ArgumentParser(
        description="Skype stand-in: owns com.Skype.API on the session bus and simulates calls.")
    parser.add_argument("--log", metavar="FILE", help="append the JSON Lines log to FILE")
    parser.add_argument("--quiet", action="store_true", help="do not echo the log to stderr")
    parser.add_argument("--option", action="append", default=[], metavar="NAME=JSON",
                        help="set an option, value as JSON (e.g. refuse=true, ping='\"hang\"')")
    parser.add_argument("--skype-version", help="SKYPEVERSION reply (default 8.1.0.1)")
    parser.add_argument("--audio-in", help="AUDIO_IN reply (may be empty)")
    parser.add_argument("--audio-out", help="AUDIO_OUT reply (may be empty)")
    parser.add_argument("--user", help="current user handle")
    parser.add_argument("--refuse", action="store_true", help="answer NAME with ERROR 68")
    parser.add_argument("--offline", action="store_true", help="answer NAME with CONNSTATUS OFFLINE")
    parser.add_argument("--name-delay", type=float, metavar="S", help="answer NAME after S seconds")
    parser.add_argument("--mic-tone", type=float, metavar="HZ", help="microphone tone frequency")
    parser.add_argument("--speaker-tone", type=float, metavar="HZ", help="speaker tone frequency")
    parser.add_argument("--mic-wav", metavar="FILE", help="microphone from a 16 kHz mono 16-bit WAV")
    parser.add_argument("--speaker-wav", metavar="FILE", help="speaker from a 16 kHz mono 16-bit WAV")
    parser.add_argument("--amplitude", type=float, help="tone amplitude of both sides (default 8000)")
    parser.add_argument("--speed", type=float, help="stream audio this many times faster than real time")
    parser.add_argument("--first-call-id", type=int, default=101, help="id of the first call (101)")
    parser.add_argument("--scenario", metavar="FILE", help="JSON scenario of timed steps")
    parser.add_argument("--start", choices=("attach", "now"),
                        help="start the scenario when a client attaches (default) or at once")
    parser.add_argument("--quit-when-done", action="store_true",
                        help="quit once every scenario step has run and no call is active")
    demo = parser.add_argument_group("one demo call (a one-step scenario)")
    demo.add_argument("--call", metavar="NAME", help="display name of the partner of a demo call")
    demo.add_argument("--handle", help="partner's handle (default derived from the name)")
    demo.add_argument("--outgoing", action="store_true", help="the demo call is outgoing")
    demo.add_argument("--ring", type=float, metavar="S", help="seconds the demo call rings")
    demo.add_argument("--duration", type=float, metavar="S", help="seconds the demo call lasts")
    demo.add_argument("--call-delay", type=float, default=1.0, metavar="S",
                      help="seconds from the start (attach) to the demo call (default 1)")
    demo.add_argument("--participant", action="append", default=[], metavar="NAME",
                      help="a further conference participant (repeatable)")
    demo.add_argument("--subject", help="Skypecast subject of the demo call")
    demo.add_argument("--already-running", action="store_true",
                      help="the demo call is already in progress: only DURATION notifications")
    args = parser.parse_args(argv)

    options = {}
    try:
        for item in args.option:
            name, sep, value = item.partition("=")
            if not sep:
                raise ValueError("--option needs NAME=JSON, got %r" % item)
            try:
                options[name] = json.loads(value)
            except json.JSONDecodeError as error:
                raise ValueError("--option %s: the value is not JSON (%s); strings need quotes, "
                                 "e.g. ping='\"hang\"'" % (name, error))
        for name, value in (("skype_version", args.skype_version), ("audio_in", args.audio_in),
                            ("audio_out", args.audio_out), ("user_handle", args.user),
                            ("name_delay", args.name_delay)):
            if value is not None:
                options[name] = value
        if args.refuse:
            options["refuse"] = True
        if args.offline:
            options["offline"] = True
        for side, tone, wav in (("mic", args.mic_tone, args.mic_wav),
                                ("speaker", args.speaker_tone, args.speaker_wav)):
            if (tone, wav, args.amplitude, args.speed) == (None, None, None, None):
                continue
            config = dict(options.get(side, skype_model.OPTION_DEFAULTS[side]))
            if tone is not None:
                config.update(tone=tone)
                config.pop("wav", None)
            if wav is not None:
                config.update(wav=wav)
            if args.amplitude is not None:
                config.update(amplitude=args.amplitude)
            if args.speed is not None:
                config.update(speed=args.speed)
            options[side] = config
        for name, value in options.items():
            skype_model.check_option(name, value)

        steps = None
        if args.scenario:
            with open(args.scenario, encoding="utf-8") as handle:
                loaded = json.load(handle)
            if isinstance(loaded, dict):
                steps = loaded.get("steps", [])
                args.start = args.start or loaded.get("start")
                args.quit_when_done = args.quit_when_done or bool(loaded.get("quit_when_done"))
            else:
                steps = loaded
        if args.call or args.handle:
            call = {"name": args.call, "partner": args.handle,
                    "direction": "outgoing" if args.outgoing else "incoming",
                    "ring": args.ring, "duration": args.duration, "subject": args.subject,
                    "already_running": args.already_running}
            if args.participant:
                call["participants"] = [args.call or args.handle] + args.participant
            call = {k: v for k, v in call.items() if v not in (None, False)}
            steps = (steps or []) + [{"at": args.call_delay, "do": "place_call", "options": call}]
        if steps is not None:
            Scenario.check(steps)
            defaults = dict(skype_model.OPTION_DEFAULTS, **options)
            for step in steps:
                if step["do"] == "place_call":
                    skype_model.Call("check", step.get("options", {}), defaults)
        args.start = args.start or "attach"
        if args.start not in ("attach", "now"):
            raise ValueError("start must be attach or now")
    except (ValueError, OSError) as error:
        parser.error(str(error))
    args.options = options
    args.steps = steps
    return args


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    try:
        app = StandIn(args)
    except dbus.exceptions.NameExistsException:
        print("skype_standin: %s is already owned on this bus" % SKYPE_NAME, file=sys.stderr)
        return 2
    except dbus.exceptions.DBusException as error:
        print("skype_standin: cannot use the session bus: %s" % error, file=sys.stderr)
        return 2
    app.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
