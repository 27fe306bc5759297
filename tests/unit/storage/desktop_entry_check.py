#!/usr/bin/python3
"""Reads a desktop entry the way the desktop does (GLib/Gio).

  desktop_entry_check.py argv ENTRY    prints each argument of Exec on a line
  desktop_entry_check.py launch ENTRY  starts the entry's program with Gio;
                                       exits 2 when Gio does not accept it
"""
import sys

import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "argv":
        keys = GLib.KeyFile()
        keys.load_from_file(path, GLib.KeyFileFlags.NONE)
        exec_line = keys.get_string("Desktop Entry", "Exec")
        ok, argv = GLib.shell_parse_argv(exec_line)
        # "%%" is the field code of a literal percent sign.
        sys.stdout.write("".join(arg.replace("%%", "%") + "\n" for arg in argv))
        return 0
    info = Gio.DesktopAppInfo.new_from_filename(path)
    if info is None:
        return 2
    return 0 if info.launch([], None) else 1


sys.exit(main())
