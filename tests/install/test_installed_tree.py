"""`cmake --install` into a temporary prefix: the tree holds the programs,
the desktop entry, the metainfo, the man page and the icons, each accepted
by the desktop's own validators, and the installed program finds the
installed library window's runtime beside it."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.environ["TARNEL_SOURCE_DIR"], "tests", "e2e"))
import harness  # noqa: E402
from harness import TempHome, start_skype, stop  # noqa: E402

BUILD_DIR = os.environ["TARNEL_BUILD_DIR"]
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        raise AssertionError("%s is not a PNG" % path)
    return struct.unpack(">II", header[16:24])


def check(command):
    """Runs command; its output when it succeeded, else the test fails with it."""
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(command), result.returncode,
                                                        result.stdout, result.stderr))
    return result.stdout + result.stderr


class InstalledTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="tarnel-install-")
        cls.addClassCleanup(shutil.rmtree, cls.prefix, ignore_errors=True)
        check(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix])

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_only_the_programs_are_in_bin(self):
        self.assertEqual(sorted(os.listdir(self.path("bin"))), ["tarnel", "tarnel-browser"])
        for program in ("tarnel", "tarnel-browser"):
            self.assertTrue(os.access(self.path("bin", program), os.X_OK), program)
            self.assertNotIn("not found", check(["ldd", self.path("bin", program)]))

    def test_the_desktop_entry_is_valid_and_names_the_program_and_icon(self):
        entry = self.path("share", "applications", "Tarnel.desktop")
        check(["desktop-file-validate", entry])
        with open(entry, encoding="utf-8") as f:
            lines = f.read().splitlines()
        for line in ("Exec=tarnel", "Icon=tarnel", "Categories=AudioVideo;Audio;Recorder;"):
            self.assertIn(line, lines)

    def test_the_metainfo_is_valid_and_names_the_entry(self):
        metainfo = self.path("share", "metainfo", "com.tarnel.Tarnel.metainfo.xml")
        check(["appstreamcli", "validate", "--no-net", "--explain", metainfo])
        with open(metainfo, encoding="utf-8") as f:
            text = f.read()
        self.assertIn('<launchable type="desktop-id">Tarnel.desktop</launchable>', text)
        self.assertIn('<release version="1.3.0.0"', text)

    def test_the_man_page_renders_without_warnings(self):
        page = self.path("share", "man", "man1", "tarnel.1")
        environment = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        result = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                                env=environment)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        for heading in ("NAME", "SYNOPSIS", "COMMANDS", "ENVIRONMENT", "FILES", "TARNEL_BROWSER"):
            self.assertIn(heading, result.stdout)

    def test_the_icon_is_in_every_size(self):
        for size in ICON_SIZES:
            with self.subTest(size=size):
                icon = self.path("share", "icons", "hicolor", "%dx%d" % (size, size), "apps",
                                 "tarnel.png")
                self.assertEqual(png_size(icon), (size, size))
        rendered = self.path("scalable.png")
        check(["rsvg-convert", "--output=" + rendered,
               self.path("share", "icons", "hicolor", "scalable", "apps", "tarnel.svg")])
        self.assertEqual(png_size(rendered), (48, 48))

    def test_the_installed_program_finds_the_installed_runtime(self):
        # The start's settings summary in the log names the library window's
        # runtime the program found; nothing else in PATH or the
        # environment may name one. The program runs up to there only with
        # Skype present: the stand-in.
        start_skype(self)
        home = TempHome()
        self.addCleanup(home.cleanup)
        harness.TARNEL_BIN = self.path("bin", "tarnel")
        home.initialise(logging_status=1)
        del home.env["TARNEL_BROWSER"]
        home.env["PATH"] = "/usr/bin:/bin"
        program = home.start()
        self.addCleanup(stop, program)
        home.wait_for_log("XULRunner: ")
        self.assertIn("XULRunner: " + self.path("bin", "tarnel-browser"),
                      [line.split(": ", 1)[1] for line in home.log_lines() if ": " in line])
        self.assertEqual(home.run("exit").returncode, 0)
        self.assertEqual(program.wait(30), 0)

if __name__ == "__main__":
    unittest.main()
