"""The stand-in's log: one JSON object per line (JSON Lines), optionally echoed to stderr.

Every line has "time" (local wall clock, HH:MM:SS.mmm), "kind" and "text"; lines about
one bus peer also have "peer" (its unique name) and failed deliveries have "error".
Texts are JSON strings, so trailing spaces, quotes and non-ASCII characters survive
exactly. Kinds:

  invoke           a command received through Invoke, exactly as received
  reply            the direct reply returned to that Invoke
  notify           a notification handed to the bus for the attached client
  notify-dropped   a notification that had no attached client to go to
  notify-failed    a notification the client did not accept (error says why)
  event            anything else: attachment, calls, audio streams, control requests

Lines may be written from the audio threads, hence the lock.
"""

import json
import sys
import threading
import time


class StandInLog:
    def __init__(self, path=None, echo=True):
        self._file = open(path, "a", encoding="utf-8", buffering=1) if path else None
        self._echo = echo
        self._lock = threading.Lock()

    def write(self, kind, text, peer=None, error=None):
        now = time.time()
        stamp = time.strftime("%H:%M:%S", time.localtime(now)) + ".%03d" % (int(now * 1000) % 1000)
        record = {"time": stamp, "kind": kind}
        if peer is not None:
            record["peer"] = peer
        record["text"] = text
        if error is not None:
            record["error"] = error
        with self._lock:
            if self._file:
                self._file.write(json.dumps(record, ensure_ascii=False) + "\n")
            if self._echo:
                line = "%s %-14s %s%s" % (stamp, kind, (peer + " ") if peer else "",
                                          json.dumps(text, ensure_ascii=False))
                if error is not None:
                    line += " (%s)" % error
                print(line, file=sys.stderr, flush=True)

    def event(self, text):
        self.write("event", text)

    def close(self):
        with self._lock:
            if self._file:
                self._file.close()
                self._file = None


def read_log(path):
    """The records of a log file, as dictionaries, in order."""
    with open(path, encoding="utf-8") as handle:
        return [json.loads(line) for line in handle if line.strip()]
