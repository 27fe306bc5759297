"""Drives the Skype stand-in from tests and scripts.

    from standin_control import SkypeStandIn
    with SkypeStandIn(["--skype-version", "3.8.0.188"]) as skype:
        call_id = skype.place_call(name="Alice Smith", ring=0.2, duration=5)
        skype.wait_for_command('#QMX GET CALL %s PARTNER_DISPNAME' % call_id)
        print(skype.log_records())

`start()` runs skype_standin.py with /usr/bin/python3 on the current session bus
(DBUS_SESSION_BUS_ADDRESS) and returns once the process owns com.Skype.API and its
control object answers. Control calls go over a private bus connection of their own,
so they never mix with a test's own client connection. Blocking calls only: no main
loop is needed in the caller.
"""

import json
import os
import subprocess
import sys
import tempfile
import time

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from standin_log import read_log  # noqa: E402

PYTHON = "/usr/bin/python3"
PROGRAM = os.path.join(HERE, "skype_standin.py")
SKYPE_NAME = "com.Skype.API"
CONTROL_PATH = "/StandIn"
CONTROL_INTERFACE = "org.tarnel.SkypeStandIn"


class StandInError(RuntimeError):
    pass


def wait_until(condition, timeout=5.0, interval=0.02, what="condition"):
    """Polls condition() until it returns a true value, which is returned; raises
    TimeoutError after the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


class SkypeStandIn:
    def __init__(self, args=(), log_path=None, quiet=True, stderr=None):
        """args: further command-line arguments; log_path: the JSON Lines log (default a
        temporary file removed by stop()); stderr: file for the process's stderr (default
        discarded when quiet, else inherited)."""
        self.args = list(args)
        self._own_log = log_path is None
        if self._own_log:
            handle, log_path = tempfile.mkstemp(prefix="skype-standin-", suffix=".jsonl")
            os.close(handle)
        self.log_path = log_path
        self.quiet = quiet
        self.stderr = stderr
        self.process = None
        self.bus = None
        self.control = None

    # ----- process -----

    def start(self, timeout=10.0):
        command = [PYTHON, PROGRAM, "--log", self.log_path] + self.args
        if self.quiet:
            command.append("--quiet")
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stderr=self.stderr if self.stderr is not None
                                        else (subprocess.DEVNULL if self.quiet else None))
        self.bus = dbus.SessionBus(private=True)
        self.bus.set_exit_on_disconnect(False)
        bus_daemon = self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")

        def owned_by_us():
            if self.process.poll() is not None:
                raise StandInError("stand-in exited with status %d" % self.process.returncode)
            try:
                owner = bus_daemon.GetNameOwner(SKYPE_NAME, dbus_interface="org.freedesktop.DBus")
                pid = bus_daemon.GetConnectionUnixProcessID(owner, dbus_interface="org.freedesktop.DBus")
            except dbus.exceptions.DBusException:
                return False
            return int(pid) == self.process.pid
        try:
            wait_until(owned_by_us, timeout, what="%s to be owned by the stand-in" % SKYPE_NAME)
        except Exception:
            self.stop()
            raise
        self.control = dbus.Interface(self.bus.get_object(SKYPE_NAME, CONTROL_PATH, introspect=False),
                                      CONTROL_INTERFACE)
        return self

    def stop(self, timeout=5.0):
        """Asks the stand-in to quit, kills it when it does not, returns its exit status."""
        if self.process is not None and self.process.poll() is None:
            try:
                if self.control is not None:
                    self.control.Quit(timeout=timeout)
                else:
                    self.process.terminate()
                self.process.wait(timeout)
            except (dbus.exceptions.DBusException, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        if self.bus is not None:
            self.bus.close()
            self.bus = None
        self.control = None
        status = self.process.returncode if self.process is not None else None
        if self._own_log and os.path.exists(self.log_path):
            os.unlink(self.log_path)
        return status

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # ----- control calls -----

    def place_call(self, **options):
        """Places a call (options as in README.md); returns the call id."""
        return str(self.control.PlaceCall(json.dumps(options)))

    def set_call_status(self, call_id, status):
        self.control.SetCallStatus(str(call_id), status)

    def end_call(self, call_id):
        self.control.EndCall(str(call_id))

    def add_participant(self, call_id, participant):
        self.control.AddParticipant(str(call_id), json.dumps(participant))

    def send_notification(self, text):
        """Sends a raw notification to the attached client; False when none is attached."""
        return bool(self.control.SendNotification(text))

    def log_out(self):
        self.control.LogOut()

    def log_in(self):
        self.control.LogIn()

    def set_option(self, name, value):
        self.control.SetOption(name, json.dumps(value))

    def options(self):
        return json.loads(str(self.control.GetOptions()))

    def received_commands(self):
        return [str(text) for text in self.control.GetReceivedCommands()]

    def sent_notifications(self):
        return [str(text) for text in self.control.GetSentNotifications()]

    def calls(self):
        return {call["id"]: call for call in json.loads(str(self.control.GetCalls()))}

    def attached_client(self):
        return str(self.control.GetAttachedClient())

    # ----- waiting -----

    def wait_for_command(self, text, timeout=5.0):
        """Waits until a command equal to text was received; returns its index."""
        def position():
            commands = self.received_commands()
            return commands.index(text) + 1 if text in commands else 0
        return wait_until(position, timeout, what="command %r" % text) - 1

    def wait_for_stream(self, call_id, side, min_bytes=1, timeout=5.0):
        """Waits until the call's side stream has sent at least min_bytes; returns its state."""
        def sent():
            stream = self.calls().get(str(call_id), {}).get("streams", {}).get(side)
            return stream if stream and stream["bytes"] >= min_bytes else None
        return wait_until(sent, timeout, what="%s stream of call %s" % (side, call_id))

    def log_records(self):
        return read_log(self.log_path)
