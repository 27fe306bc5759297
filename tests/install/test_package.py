"""The Debian package, made by CPack from the build folder: its name, that it
holds the installed tree under /usr and nothing of the tests, and that its
Depends field names the libraries' packages and the run-time helpers."""
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

BUILD_DIR = os.environ["TARNEL_BUILD_DIR"]

EXPECTED = [
    "./usr/bin/tarnel",
    "./usr/bin/tarnel-browser",
    "./usr/share/applications/Tarnel.desktop",
    "./usr/share/metainfo/com.tarnel.Tarnel.metainfo.xml",
    "./usr/share/man/man1/tarnel.1",
    "./usr/share/icons/hicolor/16x16/apps/tarnel.png",
    "./usr/share/icons/hicolor/256x256/apps/tarnel.png",
    "./usr/share/icons/hicolor/scalable/apps/tarnel.svg",
]


def run(*command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(command), result.returncode,
                                                        result.stdout, result.stderr))
    return result.stdout


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        output = tempfile.mkdtemp(prefix="tarnel-deb-")
        cls.addClassCleanup(shutil.rmtree, output, ignore_errors=True)
        run("cpack", "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
            "-B", output)
        packages = glob.glob(os.path.join(output, "*.deb"))
        if len(packages) != 1:
            raise AssertionError("cpack made %r" % packages)
        cls.package = packages[0]
        cls.arch = run("dpkg", "--print-architecture").strip()

    def test_the_name_carries_version_and_architecture(self):
        self.assertEqual(os.path.basename(self.package), "tarnel_1.3.0.0_%s.deb" % self.arch)

    def test_it_holds_the_installed_tree_and_nothing_of_the_tests(self):
        paths = [line.split()[-1] for line in run("dpkg-deb", "-c", self.package).splitlines()]
        for path in EXPECTED:
            self.assertIn(path, paths)
        files = [p for p in paths if not p.endswith("/")]
        self.assertEqual([p for p in files if p.startswith("./usr/bin/")], EXPECTED[:2])
        self.assertEqual([p for p in files if not p.startswith("./usr/")], [])
        self.assertEqual([p for p in files if "test" in p or "bench" in p], [])

    def test_the_dependencies_name_the_libraries_and_the_helpers(self):
        depends = run("dpkg-deb", "-f", self.package, "Depends").strip()
        packages = [entry.split()[0] for entry in depends.split(", ")]
        for expected in ("gstreamer1.0-plugins-good", "gstreamer1.0-libav", "xdg-utils",
                         "libc6"):
            self.assertIn(expected, packages)
        for prefix in ("libwxgtk3.2", "libwxbase3.2", "libwxgtk-webview3.2", "libcurl",
                       "libsqlite3", "libmp3lame", "libmicrohttpd"):
            self.assertTrue([p for p in packages if p.startswith(prefix)],
                            "%s not in %s" % (prefix, depends))
        self.assertTrue([p for p in packages if p.startswith("libpocketsphinx")], depends)
        self.assertEqual(run("dpkg-deb", "-f", self.package, "Recommends").strip(), "pocketsphinx-en-us")
        fields = run("dpkg-deb", "-f", self.package, "Section", "Maintainer", "Architecture")
        self.assertIn("Section: sound", fields)
        self.assertIn("Architecture: %s" % self.arch, fields)


if __name__ == "__main__":
    unittest.main()
