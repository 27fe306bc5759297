"""Drives the online-service stand-in from tests and scripts.

    from service_control import ServiceStandIn
    with ServiceStandIn() as service:
        service.add_account("tester@example.com", "secret")
        service.fail_uploads(2)
        os.environ["TARNEL_SERVICE_URL"] = service.base_url
        ...
        print(service.uploads(), service.upload_bytes(1))

`start()` runs service_standin.py with /usr/bin/python3 as a child process on a free port
(or the port of an earlier start) and returns once its control interface answers.
`kill()` ends it at once, as a crash would; `start()` again brings it back on the same port
with the same storage folder, so accounts, handed-out upload tickets, uploads and the
request log survive. The storage folder is temporary unless one is given; leaving the
`with` block (or `close()`) stops the process and removes a temporary folder.
"""

import hashlib
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
PROGRAM = os.path.join(HERE, "service_standin.py")
# The update installer the stand-in offers, and the test-only key that signs it.
TEST_INSTALLER = os.path.join(HERE, "test_installer.sh")
TEST_SIGNING_KEY = os.path.join(HERE, "test-keys", "update-signing-TEST-ONLY.pem")
INSTALLER_NAME = "TarnelUpdate.exe"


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


def sign(data, key=TEST_SIGNING_KEY):
    """The detached Ed25519 signature (64 bytes) of data, by the openssl command
    (which signs a raw message only from a file)."""
    with tempfile.NamedTemporaryFile() as message:
        message.write(data)
        message.flush()
        return subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", message.name],
                              capture_output=True, check=True).stdout


def password_digest(password):
    """What the client sends for a password: SHA-1 of its UTF-8 bytes in lower-case hex."""
    return hashlib.sha1(password.encode("utf-8")).hexdigest()


class ServiceStandIn:
    def __init__(self, args=(), storage=None, files_dir=None, web_dir=None, port=0, quiet=True, stderr=None):
        """args: further command-line arguments (e.g. ["--account", "a@b.c:pw"]);
        storage: the storage folder (default: a temporary one, removed by close());
        files_dir: folder offered at /download.php (default: one in the storage folder);
        web_dir: folder of the pages served at /local/; port: 0 for a free port;
        stderr: file for the process's echo (default: discarded when quiet)."""
        self.args = list(args)
        self._own_storage = storage is None
        self.storage = storage or tempfile.mkdtemp(prefix="service-standin-")
        self.files_dir = files_dir
        self.web_dir = web_dir
        self.port = port
        self.quiet = quiet
        self.stderr = stderr
        self.process = None
        self.announced_version = None  # the last set_version's, named by offer_installer

    @property
    def base_url(self):
        return "http://127.0.0.1:%d" % self.port

    # ----- process -----

    def start(self, timeout=10.0):
        handle, port_file = tempfile.mkstemp(prefix="service-standin-port-")
        os.close(handle)
        os.unlink(port_file)
        command = [PYTHON, PROGRAM, "--port", str(self.port), "--port-file", port_file,
                   "--storage", self.storage] + self.args
        if self.files_dir:
            command += ["--files", self.files_dir]
        if self.web_dir:
            command += ["--web", self.web_dir]
        if self.quiet:
            command.append("--quiet")
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self.stderr if self.stderr is not None
                                        else (subprocess.DEVNULL if self.quiet else None))

        def port_written():
            if self.process.poll() is not None:
                raise StandInError("the service stand-in exited with status %d" % self.process.returncode)
            if os.path.exists(port_file):
                with open(port_file) as stream:
                    return int(stream.read())
            return None
        try:
            self.port = wait_until(port_written, timeout, what="the stand-in's port")
            os.unlink(port_file)
            state = self.state()
            if state["pid"] != self.process.pid:
                raise StandInError("another process answers on port %d" % self.port)
        except Exception:
            self.stop()
            raise
        return self

    def stop(self, timeout=5.0):
        """Asks the stand-in to quit, kills it when it does not; returns its exit status.
        The storage folder is kept (start() again carries on with it)."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            try:
                self._call("POST", "quit")
                self.process.wait(timeout)
            except Exception:  # no answer, a broken one, or no exit in time
                self.process.kill()
                self.process.wait()
        return self.process.returncode

    def kill(self):
        """Ends the process at once (SIGKILL), as a crash would; the storage stays."""
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()

    def restart(self, timeout=10.0):
        """Stops the stand-in and starts it again on the same port and storage."""
        self.stop()
        return self.start(timeout)

    def close(self):
        self.stop()
        if self._own_storage:
            shutil.rmtree(self.storage, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    # ----- control calls -----

    def _call(self, method, path, body=None, raw=False, timeout=10.0):
        data = body if isinstance(body, bytes) or body is None else json.dumps(body).encode("utf-8")
        request = urllib.request.Request("%s/_control/%s" % (self.base_url, path), data=data, method=method)
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                content = response.read()
        except urllib.error.HTTPError as error:
            raise StandInError("%s /_control/%s: %s %s" % (method, path, error.code, error.read().decode("utf-8", "replace")))
        return content if raw else json.loads(content)

    def state(self):
        """pid, port, base_url, storage, files, web, settings, accounts, faults."""
        return self._call("GET", "state")

    def add_account(self, email, password):
        """Adds an account (or sets its password); returns the password's digest."""
        return self._call("POST", "accounts", {"email": email, "password": password})["digest"]

    def add_account_digest(self, email, digest):
        return self._call("POST", "accounts", {"email": email, "digest": digest})["digest"]

    def accounts(self):
        return self._call("GET", "accounts")

    def add_fault(self, kind, action, count=1, **parameters):
        """Puts a fault on the next count requests of a kind (count None: all of them until
        clear_faults()); see service_faults.py for kinds, actions and parameters."""
        return self._call("POST", "faults", dict(parameters, kind=kind, action=action, count=count))

    def refuse(self, kind, count=1, code=-9, message=None, link=None):
        parameters = {"code": code, "link": link}
        if message is not None:
            parameters["message"] = message
        return self.add_fault(kind, "refuse", count, **parameters)

    def fail_uploads(self, count, how="refuse", **parameters):
        """The next count uploads fail ("refuse": a negative E; "error": an HTTP 500 page,
        or status=...; "close": no answer); later ones are taken as usual."""
        return self.add_fault("upload", how, count, **parameters)

    def stall(self, kind, seconds=None, count=1, after_body_bytes=None):
        """No answer for seconds (None: never) to the next count requests of a kind."""
        return self.add_fault(kind, "stall", count, seconds=seconds, after_body_bytes=after_body_bytes)

    def trickle(self, kind, rate, count=1):
        """The answer to the next count requests of a kind comes at rate bytes per second."""
        return self.add_fault(kind, "trickle", count, rate=rate)

    def close_connections(self, kind, count=1, reset=False, after_body_bytes=None):
        """The next count requests of a kind get their connection closed, no answer."""
        return self.add_fault(kind, "close", count, reset=reset, after_body_bytes=after_body_bytes)

    def faults(self):
        return self._call("GET", "faults")

    def clear_faults(self):
        self._call("DELETE", "faults")

    def settings(self):
        return self._call("GET", "settings")

    def set_version(self, version, desc=""):
        """The version (and the DESC address) that the version check announces."""
        self.announced_version = version
        return self._call("POST", "settings", {"version": version, "desc": desc})

    def set_escape_slashes(self, on):
        return self._call("POST", "settings", {"escape_slashes": bool(on)})

    def offer_file(self, name, data):
        """Offers data at /download.php?f=name (name: no separators, no leading dot)."""
        return self._call("PUT", "files/" + name, data)

    def offer_installer(self, data=None, signed_data=None, version=None):
        """Offers an update installer (default: the test installer script), its
        manifest (the version and the installer's SHA-256) and the manifest's
        detached Ed25519 signature, made with the test-only key. signed_data: the
        bytes the manifest names, when they should differ from the offered ones (a
        tampered installer). version: the manifest's (default: the version last
        announced with set_version). Returns the offered bytes."""
        if data is None:
            with open(TEST_INSTALLER, "rb") as f:
                data = f.read()
        version = version or self.announced_version
        named = data if signed_data is None else signed_data
        manifest = ("version=%s\nsha256=%s\n" % (version, hashlib.sha256(named).hexdigest())).encode()
        self.offer_file(INSTALLER_NAME, data)
        self.offer_file(INSTALLER_NAME + ".manifest", manifest)
        self.offer_file(INSTALLER_NAME + ".manifest.sig", sign(manifest))
        return data

    def reset(self):
        """Back to the state at start: no faults, the starting settings, the command line's
        accounts only, no tickets, uploads, crash reports or logged requests."""
        self._call("POST", "reset")

    # ----- what it received -----

    def requests(self, since=0):
        """The request log from entry since on (0: all), oldest first. Each entry: seq,
        time, method, path, query, headers [[name, value]], kind, parts (None, or a list of
        {name, value} and {name, filename, content_type, size, sha256}), body_size,
        complete, fault."""
        return self._call("GET", "requests?since=%d" % since)

    def active(self):
        """Requests being handled now: id, method, path, kind, received (body bytes), state."""
        return self._call("GET", "active")

    def tickets(self):
        """The add-record announcements: file_id, account, host, record, size, fields, uploaded."""
        return self._call("GET", "tickets")

    def uploads(self):
        """Accepted uploads: seq, file_id, account, name, fields, filename, content_type,
        size, sha256, time, stored."""
        return self._call("GET", "uploads")

    def upload_bytes(self, seq):
        return self._call("GET", "uploads/%d" % seq, raw=True)

    def crash_dumps(self):
        """Received crash reports: seq, version, filename, content_type, size, sha256, time."""
        return self._call("GET", "crashdumps")

    def crash_dump_bytes(self, seq):
        return self._call("GET", "crashdumps/%d" % seq, raw=True)

    def wait_for_request(self, match, timeout=5.0):
        """Waits until a logged request satisfies match(entry); returns the entry."""
        return wait_until(lambda: next((entry for entry in self.requests() if match(entry)), None),
                          timeout, what="a matching request")
