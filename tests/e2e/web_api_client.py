"""A client of the program's local web API that speaks only HTTP (Python's
standard library): it finds the server and this run's key in the runtime
folder, calls a path with a callback name and reads the object text of the
JSONP reply back into Python values."""
import http.client
import os
import re
import urllib.parse


def parse_object_text(text):
    """The value of an object text in the program's notation: objects and
    arrays, single-quoted texts with backslash escapes, bare numbers; keys
    in single quotes (or, in one reply, bare)."""
    position = 0

    def skip():
        nonlocal position
        while position < len(text) and text[position] in " \t":
            position += 1

    def value():
        nonlocal position
        skip()
        c = text[position]
        if c == "{":
            position += 1
            members = {}
            skip()
            while text[position] != "}":
                skip()
                key = quoted() if text[position] == "'" else bare()
                skip()
                assert text[position] == ":", text[position:position + 20]
                position += 1
                members[key] = value()
                skip()
                if text[position] == ",":
                    position += 1
                skip()
            position += 1
            return members
        if c == "[":
            position += 1
            items = []
            skip()
            while text[position] != "]":
                items.append(value())
                skip()
                if text[position] == ",":
                    position += 1
                skip()
            position += 1
            return items
        if c == "'":
            return quoted()
        number = re.compile(r"-?\d+(\.\d+)?").match(text, position)
        position = number.end()
        return float(number.group()) if number.group(1) else int(number.group())

    def bare():
        nonlocal position
        word = re.compile(r"[A-Za-z_$][A-Za-z0-9_$]*").match(text, position)
        position = word.end()
        return word.group()

    def quoted():
        nonlocal position
        position += 1
        out = []
        while text[position] != "'":
            c = text[position]
            if c == "\\":
                following = text[position + 1]
                if following == "u":
                    out.append(chr(int(text[position + 2:position + 6], 16)))
                    position += 6
                    continue
                out.append({"n": "\n", "r": "\r"}.get(following, following))
                position += 2
                continue
            out.append(c)
            position += 1
        position += 1
        return "".join(out)

    result = value()
    skip()
    assert position == len(text), "left over: %r" % text[position:]
    return result


class WebApi:
    def __init__(self, home):
        with open(os.path.join(home.env["XDG_RUNTIME_DIR"], "Tarnel", "web-api"), encoding="utf-8") as f:
            address = urllib.parse.urlsplit(f.read().strip())
        self.port = address.port
        self.key = urllib.parse.parse_qs(address.query)["k"][0]

    def request(self, path, params=None, headers=None, timeout=20):
        """(status, headers, body bytes) of GET path?params&k=key."""
        query = urllib.parse.urlencode(dict(params or {}, k=self.key), quote_via=urllib.parse.quote)
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request("GET", path + "?" + query, headers=headers or {})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def call(self, path, timeout=20, **params):
        """The object of a JSONP reply, its callback checked."""
        status, _, body = self.request(path, dict(params, cb="tarnel.reply"), timeout=timeout)
        assert status == 200, status
        text = body.decode("utf-8")
        assert text.startswith("tarnel.reply(") and text.endswith(");"), text[:200]
        return parse_object_text(text[len("tarnel.reply("):-2])

    def records(self, **params):
        return self.call("/records", **params)
