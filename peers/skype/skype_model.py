"""The simulated Skype client: attachment, user state, calls and the answers to API commands.

`SkypeModel` is independent of D-Bus: the bus layer hands it every Invoke with the
sender's unique name and a reply function, and gives it a function that delivers a
notification to a unique name. All of it runs on the GLib main loop (call timing uses
GLib timeouts); only the audio streams run on threads of their own (audio_stream.py).

Attachment: one client at a time. NAME from any sender is answered ("OK", or "ERROR 68"
when access is refused, or "CONNSTATUS OFFLINE" when nobody is logged in); an "OK"
makes that sender the attached client, replacing an earlier one. PROTOCOL is answered
for any sender. Every other command from a sender that is not the attached client is
answered "ERROR 68". Notifications go to the attached client only.
"""

import copy
import re
import time

from gi.repository import GLib

import audio_stream

OPTION_DEFAULTS = {
    "skype_version": "8.1.0.1",       # GET SKYPEVERSION
    "audio_in": "default",            # GET AUDIO_IN (may be empty)
    "audio_out": "default",           # GET AUDIO_OUT (may be empty)
    "user_handle": "tarnel.tester",   # CURRENTUSERHANDLE
    "protocol": 8,                    # highest protocol version offered
    "refuse": False,                  # NAME answered "ERROR 68"
    "offline": False,                 # NAME answered "CONNSTATUS OFFLINE"
    "name_delay": 0,                  # seconds before NAME is answered (pending authorisation)
    "ping": "pong",                   # "pong"; "silent": empty reply; "hang": no reply at all
    "welcome_delay": 0,               # seconds between the PROTOCOL reply and the welcome notifications
    "ring": 1.0,                      # default seconds a call rings
    "test_call_duration": 10,         # seconds a call placed by the client lasts; null: until ended
    "test_call_name": "Echo / Sound Test Service",  # display name of echo123
    "mic": {"tone": 440, "amplitude": 8000},        # default microphone side of every call
    "speaker": {"tone": 1000, "amplitude": 8000},   # default speaker side of every call
    "notify_timeout": 10,             # seconds to wait for the client to return from Notify
}

ENDED = ("FINISHED", "MISSED", "REFUSED", "BUSY", "CANCELLED", "FAILED")
FAILED_OUTCOMES = ("MISSED", "REFUSED", "BUSY", "CANCELLED", "FAILED")
CALL_OPTIONS = ("name", "partner", "direction", "type", "pstn", "ring", "duration", "outcome",
                "participants", "subject", "already_running", "elapsed", "mic", "speaker")

ERROR_UNKNOWN_COMMAND = "ERROR 2 Unknown command"
ERROR_EMPTY_TARGET = "ERROR 4 Empty target not allowed"
ERROR_GET_WHAT = "ERROR 7 GET: invalid WHAT"
ERROR_CALL_ID = "ERROR 11 Invalid call id"
ERROR_PARTICIPANT = "ERROR 12 Invalid conference participant number"
ERROR_ALTER_ACTION = "ERROR 71 ALTER CALL: unknown action"
ERROR_ALTER_ARGUMENT = "ERROR 72 ALTER CALL: invalid argument"
ERROR_REFUSED = "ERROR 68"

_ALTER_CALL = re.compile(r"\s*ALTER\s+CALL\s+(\S+)\s+(\S+)(.*)$", re.IGNORECASE | re.DOTALL)
_ASSIGNMENT = re.compile(r'([A-Za-z_]+)="([^"]*)"')
_ASSIGNMENTS = re.compile(r'(?:\s+[A-Za-z_]+="[^"]*")*\s*', re.DOTALL)


def handle_from_name(name):
    """A plausible Skype handle for a display name: "Alice Smith" -> "alice.smith"."""
    handle = re.sub(r"[^a-z0-9._-]", "", re.sub(r"\s+", ".", name.strip().lower()))
    return handle or "user"


def _number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _later(seconds, function, *args):
    """Runs function(*args) once on the main loop after the delay (0: when idle)."""
    def run():
        function(*args)
        return False
    if seconds <= 0:
        return GLib.idle_add(run)
    return GLib.timeout_add(int(round(seconds * 1000)), run)


def _cancel(source_id):
    if source_id:
        GLib.source_remove(source_id)
    return None


def check_option(name, value):
    """Validates one option; raises ValueError."""
    if name not in OPTION_DEFAULTS:
        raise ValueError("unknown option %r" % name)
    default = OPTION_DEFAULTS[name]
    if name in ("mic", "speaker"):
        audio_stream.check_side_config(value)
    elif name == "ping":
        if value not in ("pong", "silent", "hang"):
            raise ValueError("ping must be pong, silent or hang")
    elif name == "test_call_duration":
        if value is not None and (not _number(value) or value < 0):
            raise ValueError("test_call_duration must be a number of seconds or null")
    elif isinstance(default, bool):
        if not isinstance(value, bool):
            raise ValueError("%s must be true or false" % name)
    elif _number(default):
        if not _number(value) or value < 0:
            raise ValueError("%s must be a non-negative number" % name)
    elif isinstance(default, str):
        if not isinstance(value, str):
            raise ValueError("%s must be a string" % name)


def _participant(entry):
    if isinstance(entry, str):
        entry = {"name": entry}
    if not isinstance(entry, dict) or not (entry.get("name") or entry.get("handle")):
        raise ValueError("a participant is a display name or an object with name and/or handle")
    unknown = set(entry) - {"name", "handle", "type", "status"}
    if unknown:
        raise ValueError("unknown participant keys: %s" % ", ".join(sorted(unknown)))
    name = entry.get("name") or entry["handle"]
    return {"handle": entry.get("handle") or handle_from_name(name), "name": name,
            "type": entry.get("type", "INCOMING_P2P"), "status": entry.get("status", "INPROGRESS")}


class Call:
    def __init__(self, call_id, options, defaults):
        """Builds a call from its options over the stand-in's option defaults; raises
        ValueError on bad options. Has no side effects, so it also checks scenarios."""
        if not isinstance(options, dict):
            raise ValueError("call options must be an object")
        unknown = set(options) - set(CALL_OPTIONS)
        if unknown:
            raise ValueError("unknown call options: %s" % ", ".join(sorted(unknown)))
        self.id = call_id
        self.participants = [_participant(p) for p in options.get("participants") or []]
        first = self.participants[0] if self.participants else {}
        name = options.get("name") or first.get("name")
        handle = options.get("partner") or first.get("handle")
        if not name and not handle:
            name = "Alice Smith"
        self.partner_name = name or handle
        self.partner_handle = handle or handle_from_name(name)
        direction = options.get("direction", "incoming")
        if direction not in ("incoming", "outgoing"):
            raise ValueError("direction must be incoming or outgoing")
        self.outgoing = direction == "outgoing"
        self.type = options.get("type") or "%s_%s" % ("OUTGOING" if self.outgoing else "INCOMING",
                                                       "PSTN" if options.get("pstn") else "P2P")
        self.subject = options.get("subject") or ""
        self.ring = options.get("ring") if options.get("ring") is not None else defaults["ring"]
        self.planned_duration = options.get("duration")
        self.outcome = options.get("outcome")
        if self.outcome is not None and self.outcome not in FAILED_OUTCOMES:
            raise ValueError("outcome must be one of %s" % ", ".join(FAILED_OUTCOMES))
        for key in ("ring", "duration", "elapsed"):
            value = options.get(key)
            if value is not None and (not _number(value) or value < 0):
                raise ValueError("%s must be a non-negative number" % key)
        self.already_running = bool(options.get("already_running"))
        self.duration = int(options.get("elapsed") or 0)
        self.sides = {}
        for side in ("mic", "speaker"):
            config = dict(defaults[side])
            if options.get(side) is not None:
                if not isinstance(options[side], dict):
                    raise ValueError("%s must be an object" % side)
                if any(k in options[side] for k in ("wav", "silence", "tone")):
                    for k in ("wav", "silence", "tone"):
                        config.pop(k, None)
                config.update(options[side])
            audio_stream.check_side_config(config)
            self.sides[side] = config
        self.status = "UNPLACED"
        self.count_sent = False
        self.streams = {}      # side -> the latest AudioStream of that side (kept after it stops)
        self.in_progress_total = 0.0
        self.in_progress_since = None
        self.tick_timer = None
        self.finish_timer = None
        self.ring_timer = None

    @property
    def ended(self):
        return self.status in ENDED

    def describe(self):
        return {"id": self.id, "status": self.status, "type": self.type,
                "partner": self.partner_handle, "name": self.partner_name,
                "duration": self.duration, "subject": self.subject,
                "participants": [p["name"] for p in self.participants],
                "streams": {side: stream.describe() for side, stream in self.streams.items()}}


class SkypeModel:
    def __init__(self, log, deliver, options=None, first_call_id=101):
        """deliver(unique_name, text) hands a notification to the bus."""
        self.log = log
        self.deliver = deliver
        self.options = copy.deepcopy(OPTION_DEFAULTS)
        for name, value in (options or {}).items():
            self.set_option(name, value)
        self.client = None
        self.logged_in = True
        self.calls = {}
        self.next_call_id = first_call_id
        self.received = []
        self.sent = []
        self.attach_listeners = []

    # ----- options and user state -----

    def set_option(self, name, value):
        check_option(name, value)
        self.options[name] = copy.deepcopy(value)
        self.log.event("option %s = %r" % (name, value))

    def log_out(self):
        self.logged_in = False
        self.notify("USERSTATUS LOGGEDOUT")

    def log_in(self):
        self.logged_in = True
        self.notify("USERSTATUS ONLINE")
        self.notify("CONNSTATUS ONLINE")

    # ----- notifications and attachment -----

    def notify(self, text):
        """Sends a notification to the attached client; False when none is attached."""
        if not self.client:
            self.log.write("notify-dropped", text)
            return False
        self.sent.append(text)
        self.log.write("notify", text, peer=self.client)
        self.deliver(self.client, text)
        return True

    def client_gone(self, name):
        if name and name == self.client:
            self.client = None
            self.log.event("attached client %s is gone, attachment forgotten" % name)

    def _attach(self, sender):
        if self.client and self.client != sender:
            self.log.event("client %s replaces attached client %s" % (sender, self.client))
        else:
            self.log.event("client %s attached" % sender)
        self.client = sender

    def _welcome(self, sender):
        if sender != self.client:
            return
        self.notify("CURRENTUSERHANDLE %s" % self.options["user_handle"])
        self.notify("USERSTATUS %s" % ("ONLINE" if self.logged_in else "LOGGEDOUT"))
        self.notify("CONNSTATUS %s" % ("ONLINE" if self.logged_in else "OFFLINE"))
        for listener in self.attach_listeners:
            listener()

    # ----- commands -----

    def handle_invoke(self, sender, text, reply):
        """Answers one command. reply(text) returns the direct reply to the caller; it is
        called at once, later (NAME with a delay), or never (PING in "hang" mode)."""
        self.received.append(text)
        self.log.write("invoke", text, peer=sender)
        tag, body = "", text
        if text.startswith("#"):
            tag, _, body = text.partition(" ")

        def answer(reply_text, with_tag=True):
            if tag and with_tag:
                reply_text = tag + " " + reply_text
            self.log.write("reply", reply_text, peer=sender)
            reply(reply_text)

        words = body.split()
        keyword = words[0].upper() if words else ""
        if keyword == "NAME":
            _later(self.options["name_delay"], self._answer_name, sender, answer)
            return
        if keyword == "PROTOCOL":
            self._answer_protocol(sender, words, answer)
            return
        if sender != self.client:
            answer(ERROR_REFUSED)
            return
        if keyword == "PING":
            mode = self.options["ping"]
            if mode == "pong":
                answer("PONG")
            elif mode == "silent":
                answer("", with_tag=False)
            else:
                self.log.event("PING left unanswered (ping mode hang)")
            return
        if keyword == "GET":
            answer(self._get(words[1:]))
        elif keyword == "ALTER":
            answer(self._alter(body))
        elif keyword == "CALL":
            answer(self._call_from_client(body))
        else:
            answer(ERROR_UNKNOWN_COMMAND)

    def _answer_name(self, sender, answer):
        if self.options["refuse"]:
            answer(ERROR_REFUSED)
        elif self.options["offline"] or not self.logged_in:
            answer("CONNSTATUS OFFLINE")
        else:
            self._attach(sender)
            answer("OK")

    def _answer_protocol(self, sender, words, answer):
        offered = self.options["protocol"]
        try:
            wanted = int(words[1])
        except (IndexError, ValueError):
            wanted = offered
        answer("PROTOCOL %d" % min(wanted, offered))
        if sender == self.client:
            _later(self.options["welcome_delay"], self._welcome, sender)

    def _get(self, words):
        what = words[0].upper() if words else ""
        simple = {
            "SKYPEVERSION": lambda: self.options["skype_version"],
            "AUDIO_IN": lambda: self.options["audio_in"],
            "AUDIO_OUT": lambda: self.options["audio_out"],
            "CURRENTUSERHANDLE": lambda: self.options["user_handle"],
            "USERSTATUS": lambda: "ONLINE" if self.logged_in else "LOGGEDOUT",
            "CONNSTATUS": lambda: "ONLINE" if self.logged_in else "OFFLINE",
        }
        if what in simple and len(words) == 1:
            return "%s %s" % (what, simple[what]())
        if what != "CALL" or len(words) < 3:
            return ERROR_GET_WHAT
        call = self.calls.get(words[1])
        if call is None:
            return ERROR_CALL_ID
        prop = words[2].upper()
        values = {
            "STATUS": lambda: call.status,
            "TYPE": lambda: call.type,
            "PARTNER_HANDLE": lambda: call.partner_handle,
            "PARTNER_DISPNAME": lambda: call.partner_name,
            "DURATION": lambda: str(call.duration),
            "SUBJECT": lambda: call.subject.replace(" ", "+"),
            "CONF_PARTICIPANTS_COUNT": lambda: str(len(call.participants)),
        }
        if prop in values and len(words) == 3:
            return "CALL %s %s %s" % (call.id, prop, values[prop]())
        if prop == "CONF_PARTICIPANT" and len(words) == 4:
            try:
                index = int(words[3])
                if index < 0:
                    raise IndexError
                p = call.participants[index]
            except (ValueError, IndexError):
                return ERROR_PARTICIPANT
            return "CALL %s CONF_PARTICIPANT %d %s %s %s %s" % (
                call.id, index, p["handle"], p["type"], p["status"], p["name"])
        return ERROR_GET_WHAT

    def _alter(self, body):
        parts = _ALTER_CALL.match(body)
        if not parts:
            return ERROR_ALTER_ACTION
        call = self.calls.get(parts.group(1))
        if call is None:
            return ERROR_CALL_ID
        sides = {"SET_CAPTURE_MIC": "mic", "SET_OUTPUT": "speaker"}
        side = sides.get(parts.group(2).upper())
        if side is None:
            return ERROR_ALTER_ACTION
        if not _ASSIGNMENTS.fullmatch(parts.group(3)):
            return ERROR_ALTER_ARGUMENT
        arguments = {key.upper(): value for key, value in _ASSIGNMENT.findall(parts.group(3))}
        if "PORT" in arguments:
            if not arguments["PORT"].isdigit() or not 0 < int(arguments["PORT"]) < 65536:
                return ERROR_ALTER_ARGUMENT
            self._start_stream(call, side, int(arguments["PORT"]))
        else:
            self._stop_stream(call, side)
        return body

    def _call_from_client(self, body):
        rest = body.strip().partition(" ")[2]
        targets = [target.strip() for target in rest.split(",") if target.strip()]
        if not targets:
            return ERROR_EMPTY_TARGET

        def person(handle):
            name = self.options["test_call_name"] if handle == "echo123" else handle
            return {"handle": handle, "name": name, "type": "OUTGOING_P2P", "status": "INPROGRESS"}
        options = {"direction": "outgoing", "duration": self.options["test_call_duration"],
                   "partner": targets[0], "name": person(targets[0])["name"]}
        if len(targets) > 1:
            options["participants"] = [person(t) for t in targets]
        call = self.place_call(options)
        return "CALL %s STATUS UNPLACED" % call.id

    # ----- calls -----

    def place_call(self, options):
        """Creates a call from the options (keys in CALL_OPTIONS, described in README.md)
        and starts its timeline on the next turn of the main loop. Raises ValueError on
        bad options."""
        call = Call(str(self.next_call_id), options, self.options)
        self.next_call_id += 1
        self.calls[call.id] = call
        self.log.event("call %s placed: %r" % (call.id, options))
        _later(0, self._begin, call)
        return call

    def find_call(self, call_id):
        call = self.calls.get(str(call_id))
        if call is None:
            raise ValueError("no call %s" % call_id)
        return call

    def _call_notify(self, call, prop, value):
        self.notify("CALL %s %s %s" % (call.id, prop, value))

    def _begin(self, call):
        if call.ended:
            return
        if call.already_running:
            self._enter_in_progress(call, notify=False)
            return
        if call.outgoing:
            self.set_status(call, "ROUTING")
        self.set_status(call, "RINGING")
        if call.subject:
            self._call_notify(call, "SUBJECT", call.subject.replace(" ", "+"))
        call.ring_timer = _later(call.ring, self._answered, call)

    def _answered(self, call):
        call.ring_timer = None
        if call.status != "RINGING":
            return
        self.set_status(call, call.outcome or "INPROGRESS")

    def set_status(self, call, status):
        """Moves a call to a status and notifies it. INPROGRESS runs the duration clock;
        any other status stops the clock and the audio streams; an end status ends the call."""
        status = status.upper()
        if call.ended:
            raise ValueError("call %s has already ended (%s)" % (call.id, call.status))
        was = call.status
        if was == "INPROGRESS" and status != "INPROGRESS":
            self._leave_in_progress(call)
        if status != "RINGING":
            call.ring_timer = _cancel(call.ring_timer)
        if status == "INPROGRESS":
            if was != "INPROGRESS":
                self._enter_in_progress(call, notify=True)
            else:
                self._call_notify(call, "STATUS", status)
            return
        call.status = status
        self._call_notify(call, "STATUS", status)

    def end_call(self, call):
        self.set_status(call, "FINISHED")

    def add_participant(self, call, entry):
        call.participants.append(_participant(entry))
        self._call_notify(call, "CONF_PARTICIPANTS_COUNT", len(call.participants))

    def _enter_in_progress(self, call, notify):
        call.status = "INPROGRESS"
        call.in_progress_since = time.monotonic()
        if notify:
            self._call_notify(call, "STATUS", "INPROGRESS")
            if call.participants and not call.count_sent:
                call.count_sent = True
                self._call_notify(call, "CONF_PARTICIPANTS_COUNT", len(call.participants))
        call.tick_timer = GLib.timeout_add(1000, self._tick, call)
        if call.planned_duration is not None:
            remaining = max(0.0, call.planned_duration - call.in_progress_total)
            call.finish_timer = _later(remaining, self._planned_end, call)

    def _leave_in_progress(self, call):
        call.in_progress_total += time.monotonic() - call.in_progress_since
        call.in_progress_since = None
        call.tick_timer = _cancel(call.tick_timer)
        call.finish_timer = _cancel(call.finish_timer)
        for side in call.streams:
            self._stop_stream(call, side)

    def _tick(self, call):
        call.duration += 1
        self._call_notify(call, "DURATION", call.duration)
        return True

    def _planned_end(self, call):
        call.finish_timer = None
        if call.status == "INPROGRESS":
            self.end_call(call)

    def active_calls(self):
        return [call for call in self.calls.values() if not call.ended]

    # ----- audio -----

    def _start_stream(self, call, side, port):
        self._stop_stream(call, side)
        if call.status != "INPROGRESS":
            self.log.event("call %s is %s: no %s stream to port %d" % (call.id, call.status, side, port))
            return
        stream = audio_stream.AudioStream(side, port, call.sides[side], self.log)
        call.streams[side] = stream
        stream.start()

    def _stop_stream(self, call, side):
        stream = call.streams.get(side)
        if stream is not None:
            stream.stop()

    def shutdown(self):
        for call in self.calls.values():
            call.ring_timer = _cancel(call.ring_timer)
            call.tick_timer = _cancel(call.tick_timer)
            call.finish_timer = _cancel(call.finish_timer)
            for side in call.streams:
                self._stop_stream(call, side)
