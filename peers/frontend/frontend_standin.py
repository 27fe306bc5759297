#!/usr/bin/python3
"""A stand-in of the front end's runtime for tests that are not about its
window: started by the program as `frontend_standin.py -app <application.ini>`,
it reads the window file beside the package, listens on its command channel
(the Unix-domain socket the window file names) and appends every message it receives, one a line, to
`messages.txt` beside application.ini. It ends on the quit message, or when
the program that started it is gone.
"""
import html
import os
import re
import socket
import stat
import sys

QUIT = b"{'t':'qa'}"


def window_attribute(text, name):
    match = re.search(r"\b%s='([^']*)'" % name, text)
    return match.group(1) if match else None


def main(argv):
    if len(argv) != 3 or argv[1] != "-app":
        print("usage: frontend_standin.py -app <application.ini>", file=sys.stderr)
        return 2
    package = os.path.dirname(argv[2])
    with open(os.path.join(package, "chrome", "content", "main.xul"), encoding="utf-8") as f:
        channel = html.unescape(window_attribute(f.read(), "channel"))
    parent = os.getppid()
    try:
        if stat.S_ISSOCK(os.lstat(channel).st_mode):
            os.unlink(channel)  # left by an earlier run
    except FileNotFoundError:
        pass
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(channel)
    listener.listen(4)
    listener.settimeout(1.0)
    with open(os.path.join(package, "messages.txt"), "ab", buffering=0) as received:
        while os.getppid() == parent:
            try:
                connection, _ = listener.accept()
            except socket.timeout:
                continue
            with connection:
                connection.settimeout(2.0)
                message = b""
                try:
                    while len(message) < 65536:
                        chunk = connection.recv(4096)
                        if not chunk:
                            break
                        message += chunk
                except socket.timeout:
                    pass
            received.write(message + b"\n")
            if message == QUIT:
                return 0
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
