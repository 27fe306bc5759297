#!/usr/bin/python3
"""Self-test of the Skype stand-in (peers/skype), acting as a recorder would.

Run:  dbus-run-session -- /usr/bin/python3 tests/e2e/skype_standin/test_standin.py
(Run without dbus-run-session it starts itself again under one, so it never touches
the user's own session bus.) Exits non-zero when a test fails.

Each test starts a real stand-in process on the private bus and talks to it through
real D-Bus connections (a fake recorder exporting /com/Skype/Client) and real loopback
TCP listeners for the call audio.
"""

import json
import math
import os
import select
import socket
import sys
import tempfile
import time
import unittest
import wave
from array import array

if os.environ.get("SKYPE_STANDIN_TEST_BUS") != "private":
    os.environ["SKYPE_STANDIN_TEST_BUS"] = "private"
    os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable,
                                   os.path.abspath(__file__)] + sys.argv[1:])

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "peers", "skype"))

import dbus                      # noqa: E402
import dbus.mainloop.glib        # noqa: E402
import dbus.service              # noqa: E402
from gi.repository import GLib   # noqa: E402

from standin_control import SkypeStandIn, wait_until  # noqa: E402

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)

RATE = 16000
NO_REPLY = "org.freedesktop.DBus.Error.NoReply"


def pump_until(condition, timeout=5.0, what="condition"):
    """Runs this process's main loop (which delivers Notify calls) until condition() is true."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + timeout
    while True:
        while context.iteration(False):
            pass
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out waiting for %s" % what)
        time.sleep(0.005)


class FakeRecorder(dbus.service.Object):
    """A recorder's side of the API: its own bus connection, /com/Skype/Client Notify."""

    def __init__(self):
        self.bus_connection = dbus.SessionBus(private=True)
        self.bus_connection.set_exit_on_disconnect(False)
        super().__init__(self.bus_connection, "/com/Skype/Client")
        self.notes = []
        self.skype = self.bus_connection.get_object("com.Skype.API", "/com/Skype", introspect=False)

    @property
    def unique_name(self):
        return str(self.bus_connection.get_unique_name())

    @dbus.service.method("com.Skype.API.Client", in_signature="s", out_signature="")
    def Notify(self, text):
        self.notes.append(str(text))

    def invoke(self, text, timeout=5.0):
        return str(self.skype.Invoke(text, dbus_interface="com.Skype.API", timeout=timeout))

    def attach(self):
        assert self.invoke("NAME Tarnel") == "OK"
        assert self.invoke("PROTOCOL 8") == "PROTOCOL 8"
        self.wait_for_note(lambda n: n.startswith("CONNSTATUS "))

    def wait_for_note(self, match, timeout=5.0):
        """Waits for a notification equal to match (a text) or accepted by it (a function)."""
        test = match if callable(match) else (lambda note: note == match)
        return pump_until(lambda: next((n for n in self.notes if test(n)), None), timeout,
                          "notification %r (got %r)" % (match, self.notes))

    def call_notes(self, call_id):
        prefix = "CALL %s " % call_id
        return [n[len(prefix):] for n in self.notes if n.startswith(prefix)]

    def close(self):
        if self.bus_connection is not None:
            self.remove_from_connection()
            self.bus_connection.close()
            self.bus_connection = None


def listener():
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    sock.listen(1)
    sock.settimeout(5.0)
    return sock, sock.getsockname()[1]


def read_exact(conn, count, timeout=5.0):
    conn.settimeout(timeout)
    data = bytearray()
    while len(data) < count:
        piece = conn.recv(count - len(data))
        if not piece:
            raise AssertionError("stream ended after %d of %d bytes" % (len(data), count))
        data += piece
    return bytes(data)


def read_to_end(conn, timeout=5.0):
    """Everything up to the end of the stream, which must come within the timeout; a reset
    propagates as ConnectionResetError."""
    deadline = time.monotonic() + timeout
    data = bytearray()
    while True:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise AssertionError("stream still open after %.1f s (%d bytes)" % (timeout, len(data)))
        conn.settimeout(remaining)
        piece = conn.recv(65536)
        if not piece:
            return bytes(data)
        data += piece


def samples_of(data):
    samples = array("h")
    samples.frombytes(data)
    if sys.byteorder == "big":
        samples.byteswap()
    return samples


def tone_energy_share(samples, frequency):
    """Share of the signal's energy at the frequency (Goertzel; 1.0 for a pure tone whose
    frequency falls on a DFT bin of the window)."""
    n = len(samples)
    coefficient = 2.0 * math.cos(2.0 * math.pi * frequency / RATE)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coefficient * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - coefficient * s1 * s2
    total = sum(float(x) * x for x in samples)
    return 2.0 * power / (n * total) if total else 0.0


class StandInTestCase(unittest.TestCase):
    def start_standin(self, *args):
        skype = SkypeStandIn(list(args)).start()
        self.addCleanup(skype.stop)
        return skype

    def new_client(self):
        client = FakeRecorder()
        self.addCleanup(client.close)
        return client

    def attached(self, *args):
        skype = self.start_standin(*args)
        client = self.new_client()
        client.attach()
        return skype, client

    def hook_ports(self, client, call_id, sides=("mic", "speaker")):
        """Sends the recorder's two ALTER CALL commands for fresh listeners; returns the
        listeners by side, after checking that each command is echoed."""
        listeners = {}
        for side in sides:
            sock, port = listener()
            self.addCleanup(sock.close)
            listeners[side] = sock
            command = ('ALTER CALL %s SET_CAPTURE_MIC PORT="%d"' if side == "mic" else
                       'ALTER CALL %s SET_OUTPUT SOUNDCARD="default" PORT="%d"') % (call_id, port)
            self.assertEqual(client.invoke("#QMX " + command), "#QMX " + command)
        return listeners

    def accept(self, sock):
        conn, _ = sock.accept()
        self.addCleanup(conn.close)
        return conn


class AttachTest(StandInTestCase):
    def test_handshake_attaches_and_sends_the_welcome_notifications_in_order(self):
        skype = self.start_standin("--user", "carol.test")
        client = self.new_client()
        self.assertEqual(client.invoke("NAME Tarnel"), "OK")
        self.assertEqual(client.invoke("PROTOCOL 8"), "PROTOCOL 8")
        client.wait_for_note(lambda n: n.startswith("CONNSTATUS"))
        self.assertEqual(client.notes, ["CURRENTUSERHANDLE carol.test", "USERSTATUS ONLINE",
                                        "CONNSTATUS ONLINE"])
        self.assertEqual(skype.attached_client(), client.unique_name)
        self.assertEqual(client.invoke("PROTOCOL 99"), "PROTOCOL 8")

    def test_refused_or_offline_client_is_not_attached(self):
        for option, answer in (("--refuse", "ERROR 68"), ("--offline", "CONNSTATUS OFFLINE")):
            with self.subTest(option=option):
                skype = self.start_standin(option)
                client = self.new_client()
                self.assertEqual(client.invoke("NAME Tarnel"), answer)
                self.assertEqual(client.invoke("#QMX PING"), "#QMX ERROR 68")
                self.assertEqual(skype.attached_client(), "")
                self.assertFalse(skype.send_notification("USERSTATUS ONLINE"))
                skype.stop()

    def test_slow_authorisation_outlasts_the_client_timeout_without_blocking(self):
        skype = self.start_standin("--name-delay", "60")
        client = self.new_client()
        with self.assertRaises(dbus.exceptions.DBusException) as caught:
            client.invoke("NAME Tarnel", timeout=0.3)
        self.assertEqual(caught.exception.get_dbus_name(), NO_REPLY)
        # The pending NAME must not hold up the main loop: other requests are served.
        self.assertIn("NAME Tarnel", skype.control.GetReceivedCommands(timeout=2.0))
        skype.set_option("name_delay", 0)
        self.assertEqual(client.invoke("NAME Tarnel"), "OK")

    def test_only_the_attached_client_is_served_and_notified(self):
        skype, first = self.attached()
        other = self.new_client()
        self.assertEqual(other.invoke("#QMX GET SKYPEVERSION "), "#QMX ERROR 68")
        self.assertTrue(skype.send_notification("CALL 5 STATUS RINGING"))
        first.wait_for_note("CALL 5 STATUS RINGING")
        pump_until(lambda: True)
        self.assertEqual(other.notes, [])

        first.close()
        wait_until(lambda: skype.attached_client() == "", what="the vanished client to be forgotten")
        self.assertFalse(skype.send_notification("CALL 5 STATUS FINISHED"))
        other.attach()
        self.assertEqual(skype.attached_client(), other.unique_name)

    def test_log_out_and_back_in(self):
        skype, client = self.attached()
        skype.log_out()
        client.wait_for_note("USERSTATUS LOGGEDOUT")
        self.assertEqual(client.invoke("#QMX GET USERSTATUS"), "#QMX USERSTATUS LOGGEDOUT")
        self.assertEqual(client.invoke("NAME Tarnel"), "CONNSTATUS OFFLINE")
        skype.log_in()
        client.wait_for_note("CONNSTATUS ONLINE")
        self.assertEqual(client.notes[-2:], ["USERSTATUS ONLINE", "CONNSTATUS ONLINE"])
        self.assertEqual(client.invoke("NAME Tarnel"), "OK")


class CommandTest(StandInTestCase):
    def test_replies_echo_the_tag_and_the_log_keeps_commands_exactly(self):
        skype, client = self.attached("--skype-version", "3.8.0.188", "--audio-in", "USB Mic",
                                      "--audio-out", "")
        cases = [
            ("#QMX GET SKYPEVERSION ", "#QMX SKYPEVERSION 3.8.0.188"),
            ("#QMX GET AUDIO_IN ", "#QMX AUDIO_IN USB Mic"),
            ("#QMX GET AUDIO_OUT ", "#QMX AUDIO_OUT "),
            ("#QMX GET CURRENTUSERHANDLE", "#QMX CURRENTUSERHANDLE tarnel.tester"),
            ("#QMX PING", "#QMX PONG"),
            ("PING", "PONG"),
            ("#QMX FROBNICATE 1", "#QMX ERROR 2 Unknown command"),
            ("#QMX GET CALL 999 STATUS", "#QMX ERROR 11 Invalid call id"),
            ("#QMX GET NOTHING ", "#QMX ERROR 7 GET: invalid WHAT"),
            ('#QMX ALTER CALL 999 SET_CAPTURE_MIC PORT="5000"', "#QMX ERROR 11 Invalid call id"),
        ]
        for command, reply in cases:
            with self.subTest(command=command):
                self.assertEqual(client.invoke(command), reply)

        sent = ["NAME Tarnel", "PROTOCOL 8"] + [command for command, _ in cases]
        self.assertEqual(skype.received_commands(), sent)
        records = skype.log_records()
        self.assertEqual([r["text"] for r in records if r["kind"] == "invoke"], sent)
        self.assertEqual([r["text"] for r in records if r["kind"] == "reply"],
                         ["OK", "PROTOCOL 8"] + [reply for _, reply in cases])
        self.assertEqual({r["peer"] for r in records if r["kind"] in ("invoke", "reply", "notify")},
                         {client.unique_name})

    def test_ping_can_go_unanswered(self):
        skype, client = self.attached()
        skype.set_option("ping", "silent")
        self.assertEqual(client.invoke("#QMX PING"), "")
        skype.set_option("ping", "hang")
        with self.assertRaises(dbus.exceptions.DBusException) as caught:
            client.invoke("#QMX PING", timeout=0.3)
        self.assertEqual(caught.exception.get_dbus_name(), NO_REPLY)
        skype.set_option("ping", "pong")
        self.assertEqual(client.invoke("#QMX PING"), "#QMX PONG")

    def test_bad_control_requests_are_refused(self):
        skype = self.start_standin()
        for request in (lambda: skype.place_call(colour="red"),
                        lambda: skype.place_call(mic={"wav": "/nonexistent.wav"}),
                        lambda: skype.set_option("ping", "maybe"),
                        lambda: skype.end_call("4711")):
            with self.assertRaises(dbus.exceptions.DBusException):
                request()
        self.assertEqual(skype.calls(), {})


class CallTest(StandInTestCase):
    def write_wav(self, samples):
        handle, path = tempfile.mkstemp(suffix=".wav")
        os.close(handle)
        self.addCleanup(os.unlink, path)
        with wave.open(path, "wb") as wav:
            wav.setnchannels(1)
            wav.setsampwidth(2)
            wav.setframerate(RATE)
            data = array("h", samples)
            if sys.byteorder == "big":
                data.byteswap()
            wav.writeframes(data.tobytes())
        with wave.open(path, "rb") as wav:
            return path, wav.readframes(wav.getnframes())

    def test_incoming_call_streams_both_sides_until_stopped(self):
        skype, client = self.attached()
        # A speaker file with an uneven pattern, so a lost, doubled or swapped byte shows.
        wav_path, wav_data = self.write_wav([(i * 7919) % 65536 - 32768 for i in range(4000)])
        call_id = skype.place_call(name="Alice Smith", ring=0.05,
                                   mic={"tone": 440, "amplitude": 6000},
                                   speaker={"wav": wav_path, "speed": 4})
        client.wait_for_note("CALL %s STATUS INPROGRESS" % call_id)
        for prop, value in (("TYPE", "INCOMING_P2P"), ("PARTNER_DISPNAME", "Alice Smith"),
                            ("PARTNER_HANDLE", "alice.smith"), ("STATUS", "INPROGRESS")):
            self.assertEqual(client.invoke("#QMX GET CALL %s %s" % (call_id, prop)),
                             "#QMX CALL %s %s %s" % (call_id, prop, value))

        listeners = self.hook_ports(client, call_id)
        mic, speaker = self.accept(listeners["mic"]), self.accept(listeners["speaker"])
        samples = samples_of(read_exact(mic, 8000))
        self.assertGreater(tone_energy_share(samples, 440), 0.99)
        self.assertLess(tone_energy_share(samples, 1000), 0.01)
        self.assertAlmostEqual(max(samples), 6000, delta=60)
        self.assertEqual(read_exact(speaker, len(wav_data)), wav_data)
        self.assertEqual(read_exact(speaker, 640), bytes(640))  # silence after the file

        command = '#QMX ALTER CALL %s SET_OUTPUT SOUNDCARD="default"' % call_id
        self.assertEqual(client.invoke(command), command)
        read_to_end(speaker)  # the speaker stream ends, the microphone goes on
        read_exact(mic, 3200)

        client.wait_for_note("CALL %s DURATION 1" % call_id)
        skype.end_call(call_id)
        client.wait_for_note("CALL %s STATUS FINISHED" % call_id)
        read_to_end(mic)
        self.assertEqual(client.invoke("#QMX GET CALL %s STATUS" % call_id),
                         "#QMX CALL %s STATUS FINISHED" % call_id)
        notes = client.call_notes(call_id)
        self.assertEqual([n for n in notes if not n.startswith("DURATION")],
                         ["STATUS RINGING", "STATUS INPROGRESS", "STATUS FINISHED"])
        self.assertEqual(notes.index("STATUS FINISHED"), len(notes) - 1)

    def test_hold_ends_the_streams_and_resume_takes_new_ports(self):
        skype, client = self.attached()
        call_id = skype.place_call(ring=0.05, speaker={"tone": 1230})
        client.wait_for_note("CALL %s STATUS INPROGRESS" % call_id)
        speaker = self.accept(self.hook_ports(client, call_id, ("speaker",))["speaker"])
        read_exact(speaker, 640)
        skype.set_call_status(call_id, "ONHOLD")
        client.wait_for_note("CALL %s STATUS ONHOLD" % call_id)
        read_to_end(speaker)

        skype.set_call_status(call_id, "INPROGRESS")
        pump_until(lambda: client.call_notes(call_id).count("STATUS INPROGRESS") == 2)
        speaker = self.accept(self.hook_ports(client, call_id, ("speaker",))["speaker"])
        self.assertGreater(tone_energy_share(samples_of(read_exact(speaker, 3200)), 1230), 0.99)

    def test_call_outcomes_directions_and_types(self):
        skype, client = self.attached()
        cases = [
            (dict(outcome="MISSED"), ["RINGING", "MISSED"], "INCOMING_P2P"),
            (dict(outcome="REFUSED", pstn=True), ["RINGING", "REFUSED"], "INCOMING_PSTN"),
            (dict(outcome="BUSY", direction="outgoing"), ["ROUTING", "RINGING", "BUSY"], "OUTGOING_P2P"),
            (dict(direction="outgoing", pstn=True, duration=0.1),
             ["ROUTING", "RINGING", "INPROGRESS", "FINISHED"], "OUTGOING_PSTN"),
        ]
        for options, statuses, call_type in cases:
            with self.subTest(options=options):
                call_id = skype.place_call(ring=0.05, **options)
                client.wait_for_note("CALL %s STATUS %s" % (call_id, statuses[-1]))
                self.assertEqual(client.call_notes(call_id), ["STATUS " + s for s in statuses])
                self.assertEqual(client.invoke("GET CALL %s TYPE" % call_id),
                                 "CALL %s TYPE %s" % (call_id, call_type))
                self.assertEqual(client.invoke("GET CALL %s STATUS" % call_id),
                                 "CALL %s STATUS %s" % (call_id, statuses[-1]))

    def test_conference_participants_and_skypecast_subject(self):
        skype, client = self.attached()
        call_id = skype.place_call(ring=0.05, subject="Weekly Team Sync", participants=[
            "Bob Jones", {"handle": "carol.w", "name": "Carol Anne White"}, "Dave"])
        client.wait_for_note("CALL %s CONF_PARTICIPANTS_COUNT 3" % call_id)
        self.assertEqual(client.call_notes(call_id), [
            "STATUS RINGING", "SUBJECT Weekly+Team+Sync", "STATUS INPROGRESS",
            "CONF_PARTICIPANTS_COUNT 3"])
        expected = ["0 bob.jones INCOMING_P2P INPROGRESS Bob Jones",
                    "1 carol.w INCOMING_P2P INPROGRESS Carol Anne White",
                    "2 dave INCOMING_P2P INPROGRESS Dave"]
        for index, rest in enumerate(expected):
            self.assertEqual(client.invoke("#QMX GET CALL %s CONF_PARTICIPANT %d" % (call_id, index)),
                             "#QMX CALL %s CONF_PARTICIPANT %s" % (call_id, rest))
        self.assertEqual(client.invoke("#QMX GET CALL %s CONF_PARTICIPANT 3" % call_id),
                         "#QMX ERROR 12 Invalid conference participant number")
        self.assertEqual(client.invoke("GET CALL %s PARTNER_DISPNAME" % call_id),
                         "CALL %s PARTNER_DISPNAME Bob Jones" % call_id)

        skype.add_participant(call_id, "Eve Adams")
        client.wait_for_note("CALL %s CONF_PARTICIPANTS_COUNT 4" % call_id)
        self.assertEqual(client.invoke("GET CALL %s CONF_PARTICIPANT 3" % call_id),
                         "CALL %s CONF_PARTICIPANT 3 eve.adams INCOMING_P2P INPROGRESS Eve Adams" % call_id)

    def test_call_already_running_at_attach_only_reports_durations(self):
        skype = self.start_standin()
        call_id = skype.place_call(name="Frank", already_running=True, elapsed=40)
        client = self.new_client()
        client.attach()
        client.wait_for_note(lambda n: n.startswith("CALL %s DURATION " % call_id))
        notes = client.call_notes(call_id)
        self.assertTrue(all(n.startswith("DURATION ") and int(n.split()[1]) > 40 for n in notes), notes)
        self.assertEqual(client.invoke("GET CALL %s STATUS" % call_id),
                         "CALL %s STATUS INPROGRESS" % call_id)

    def test_test_call_command_calls_echo123(self):
        skype, client = self.attached("--option", "ring=0.05", "--option", "test_call_duration=0.1",
                                      "--first-call-id", "4711")
        self.assertEqual(client.invoke("#QMX CALL echo123 "), "#QMX CALL 4711 STATUS UNPLACED")
        client.wait_for_note("CALL 4711 STATUS FINISHED")
        self.assertEqual(client.call_notes("4711"), ["STATUS ROUTING", "STATUS RINGING",
                                                     "STATUS INPROGRESS", "STATUS FINISHED"])
        self.assertEqual(client.invoke("GET CALL 4711 PARTNER_DISPNAME"),
                         "CALL 4711 PARTNER_DISPNAME Echo / Sound Test Service")
        self.assertEqual(client.invoke("GET CALL 4711 TYPE"), "CALL 4711 TYPE OUTGOING_P2P")


class StreamFaultTest(StandInTestCase):
    """One side misbehaves as configured while the microphone side streams normally."""

    def test_faulty_speaker_streams(self):
        skype, client = self.attached()
        for speaker, check in (({"mode": "no_connect"}, "no connection"),
                               ({"mode": "idle"}, "connected, no data"),
                               ({"close_after": 0.1}, "data, then end of stream"),
                               ({"reset_after": 0.1}, "data, then reset")):
            with self.subTest(speaker=speaker):
                call_id = skype.place_call(ring=0.05, speaker=speaker)
                client.wait_for_note("CALL %s STATUS INPROGRESS" % call_id)
                listeners = self.hook_ports(client, call_id)
                mic = self.accept(listeners["mic"])
                read_exact(mic, 3200)  # by now a well-behaved speaker side would be connected
                if check == "no connection":
                    self.assertEqual(select.select([listeners["speaker"]], [], [], 0)[0], [])
                    self.assertEqual(skype.calls()[call_id]["streams"]["speaker"]["state"],
                                     "not connecting")
                    skype.end_call(call_id)
                    continue
                conn = self.accept(listeners["speaker"])
                if check == "connected, no data":
                    conn.setblocking(False)
                    with self.assertRaises(BlockingIOError):
                        conn.recv(1)
                    skype.end_call(call_id)
                    self.assertEqual(read_to_end(conn), b"")
                elif check == "data, then end of stream":
                    self.assertGreater(len(read_to_end(conn)), 0)
                    # The stand-in records the state just after it closed.
                    wait_until(lambda: skype.calls()[call_id]["streams"]["speaker"]["state"]
                               == "closed", what="the speaker stream closed")
                    skype.end_call(call_id)
                else:
                    with self.assertRaises(ConnectionResetError):
                        read_to_end(conn)
                    skype.end_call(call_id)
                read_to_end(mic)


class ScenarioTest(StandInTestCase):
    def test_scenario_and_demo_flags_run_the_call_and_quit(self):
        handle, path = tempfile.mkstemp(suffix=".json")
        with os.fdopen(handle, "w") as scenario:
            json.dump({"start": "attach", "quit_when_done": True, "steps": [
                {"at": 0, "do": "place_call", "label": "c", "options": {"name": "Zoe", "ring": 0.05}},
                {"at": 0.3, "do": "set_status", "call": "c", "status": "ONHOLD"},
                {"at": 0.4, "do": "end_call", "call": "c"}]}, scenario)
        self.addCleanup(os.unlink, path)
        for args, statuses in (
                (["--scenario", path], ["RINGING", "INPROGRESS", "ONHOLD", "FINISHED"]),
                (["--call", "Alice Smith", "--ring", "0.05", "--duration", "0.2",
                  "--call-delay", "0", "--quit-when-done"], ["RINGING", "INPROGRESS", "FINISHED"])):
            with self.subTest(args=args):
                skype, client = self.attached(*args, "--first-call-id", "7")
                client.wait_for_note("CALL 7 STATUS FINISHED")
                self.assertEqual([n for n in client.call_notes("7") if not n.startswith("DURATION")],
                                 ["STATUS " + s for s in statuses])
                wait_until(lambda: skype.process.poll() is not None, what="the stand-in to quit")
                self.assertEqual(skype.process.returncode, 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
