"""Faults that tests and demos put on the service stand-in's requests.

A fault names a kind of request and an action, and how many of the next requests of that
kind it takes (count; None: every one until cleared). Faults are tried in the order they
were added; the first one that matches takes the request and counts down, and is dropped
when its count reaches 0.

Kinds: "am" (association), "ar" (add-record), "cv" (version check), "upload",
"download", "crashdump", "page" (/local/...), "any" (all of these).

Actions and their parameters:
  refuse   an answer with a negative code: code (default -9), message, link
  error    an HTTP error page: status (default 500)
  close    the connection is closed without an answer: reset (true: with a TCP reset),
           after_body_bytes (close after reading that many bytes of the body)
  stall    no answer for seconds (None: never; the request then has no effect), then the
           normal answer: after_body_bytes (stop reading the body after that many bytes)
  trickle  the normal answer sent at rate bytes per second (default 200)
  redirect an answer with status (301 to 308, default 302) and a Location header: location
           (default: /elsewhere on the stand-in)
  huge     a reply of bytes bytes (default 50 MB): a valid reply whose message is that long
  address  (add-record) the normal answer with its upload address replaced by url
after_body_bytes applies to uploads and crash reports, whose kind is known before their
body is read.
"""

import threading

KINDS = ("am", "ar", "cv", "upload", "download", "crashdump", "page", "any")
ACTIONS = ("refuse", "error", "close", "stall", "trickle", "redirect", "huge", "address")
DEFAULT_REFUSAL_CODE = -9
DEFAULT_REFUSAL_MESSAGE = "The service cannot take this request right now. Please try again later."

_PARAMETERS = {
    "refuse": {"code", "message", "link"},
    "error": {"status"},
    "close": {"reset", "after_body_bytes"},
    "stall": {"seconds", "after_body_bytes"},
    "trickle": {"rate"},
    "redirect": {"status", "location"},
    "huge": {"bytes"},
    "address": {"url"},
}


def _number(fault, name, kind=float, minimum=0, default=None):
    value = fault.get(name, default)
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float)) or (kind is int and value != int(value)):
        raise ValueError("%s must be a number" % name)
    if value < minimum:
        raise ValueError("%s must be at least %s" % (name, minimum))
    return kind(value)


def normalise(fault):
    """Checks a fault given as a dict; returns a complete copy. Raises ValueError."""
    if not isinstance(fault, dict):
        raise ValueError("a fault is a JSON object")
    kind, action = fault.get("kind"), fault.get("action")
    if kind not in KINDS:
        raise ValueError("kind must be one of %s" % ", ".join(KINDS))
    if action not in ACTIONS:
        raise ValueError("action must be one of %s" % ", ".join(ACTIONS))
    unknown = set(fault) - {"kind", "action", "count", "id"} - _PARAMETERS[action]
    if unknown:
        raise ValueError("unknown parameters for %s: %s" % (action, ", ".join(sorted(unknown))))
    # count: 1 when left out; None (JSON null) takes every request until cleared.
    count = _number(fault, "count", int, 1, 1) if fault.get("count", 1) is not None else None
    result = {"kind": kind, "action": action, "count": count}
    if action == "refuse":
        code = _number(fault, "code", int, -2 ** 31, DEFAULT_REFUSAL_CODE)
        if code >= 0:
            raise ValueError("a refusal's code is negative")
        result.update(code=code, message=str(fault.get("message", DEFAULT_REFUSAL_MESSAGE)),
                      link=fault.get("link"))
    elif action == "error":
        status = _number(fault, "status", int, 400, 500)
        if status > 599:
            raise ValueError("status must be 400 to 599")
        result["status"] = status
    elif action == "close":
        result.update(reset=bool(fault.get("reset", False)),
                      after_body_bytes=_number(fault, "after_body_bytes", int))
    elif action == "stall":
        result.update(seconds=_number(fault, "seconds"),
                      after_body_bytes=_number(fault, "after_body_bytes", int))
    elif action == "trickle":
        rate = _number(fault, "rate", int, 1, 200)
        result["rate"] = rate
    elif action == "redirect":
        status = _number(fault, "status", int, 301, 302)
        if status > 308:
            raise ValueError("status must be 301 to 308")
        result.update(status=status, location=fault.get("location"))
    elif action == "huge":
        result["bytes"] = _number(fault, "bytes", int, 1, 50 * 1024 * 1024)
    elif action == "address":
        if kind != "ar" or not isinstance(fault.get("url"), str):
            raise ValueError("address applies to ar and needs a url")
        result["url"] = fault["url"]
    if result.get("after_body_bytes") is not None and kind not in ("upload", "crashdump", "any"):
        raise ValueError("after_body_bytes applies to upload and crashdump")
    return result


class Faults:
    def __init__(self):
        self._lock = threading.Lock()
        self._faults = []
        self._next_id = 1

    def add(self, fault):
        fault = normalise(fault)
        with self._lock:
            fault["id"] = self._next_id
            self._next_id += 1
            self._faults.append(fault)
            return dict(fault)

    def clear(self):
        with self._lock:
            self._faults = []

    def list(self):
        with self._lock:
            return [dict(fault) for fault in self._faults]

    def take(self, kind):
        """The fault that takes a request of this kind (a copy), or None."""
        with self._lock:
            for fault in self._faults:
                if fault["kind"] in (kind, "any"):
                    if fault["count"] is not None:
                        fault["count"] -= 1
                        if fault["count"] == 0:
                            self._faults.remove(fault)
                    return dict(fault)
            return None
