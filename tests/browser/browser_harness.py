"""Runs the front end's pages in headless Chromium (driven by Selenium)
against the real program, with the Skype and service stand-ins of the
end-to-end tests. Chromium is kept on the machine: every host name but the
loopback ones resolves to nothing, its background services are off, and its
network log is checked for connections to anything but loopback."""
import errno
import functools
import http.server
import json
import os
import shutil
import sqlite3
import sys
import tempfile
import threading
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

from harness import SOURCE_DIR, program_with_skype, wait_for  # noqa: E402,F401
from web_api_client import WebApi  # noqa: E402

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402,F401
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

WEB_DIR = os.path.abspath(os.path.join(SOURCE_DIR, "web"))
CHROMIUM = os.environ.get("TARNEL_CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("TARNEL_CHROMEDRIVER", "/usr/bin/chromedriver")

# Nothing leaves the machine: no name resolves but the loopback ones, and
# none of Chromium's own services (updates, sync, safe browsing lists,
# field trials) starts.
CHROMIUM_FLAGS = (
    "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-default-apps", "--disable-domain-reliability", "--disable-client-side-phishing-detection",
    "--no-default-browser-check", "--disable-features=MediaRouter,OptimizationHints,Translate",
    "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost",
    "--autoplay-policy=no-user-gesture-required", "--mute-audio",
)


def record_call(home, skype, api, name, seconds, user=None):
    """Places a call from name that the program records; returns its row
    once the recording has ended. user: the Skype user who records it
    (the stand-in's own when None)."""
    skype.send_notification("CURRENTUSERHANDLE " + (user or skype.options()["user_handle"]))
    call = skype.place_call(name=name, ring=0.2, duration=seconds, mic={"tone": 440}, speaker={"tone": 1000})
    home.wait_for_log("recording started for call id %s" % call)
    rows = wait_for(lambda: [r for r in home.records() if r["name"].startswith(name)], 40,
                    what="the record of " + name)
    wait_for(lambda: api.call("/")["rip"] == 0, what="the recording to end")
    return rows[0]


RECORD_COLUMNS = ("name", "tags", "path", "file_id", "size", "userhandle", "timestamp", "duration", "uploaded",
                  "ext", "type", "notes")


def add_records(home, source_file, rows):
    """Adds rows to the library's table directly (the program lists any row
    whose file exists): each row's file is a hard link to source_file in
    the row's "path" folder, so many rows cost no space."""
    rows = list(rows)
    with sqlite3.connect(home.database_path) as db:
        for row in rows:
            target = os.path.join(row["path"], "%s.%s" % (row["name"], row["ext"]))
            if os.path.exists(target):
                continue
            try:
                os.link(source_file, target)
            except OSError as error:
                if error.errno != errno.EMLINK:
                    raise
                # A file takes only so many names: go on from a copy.
                shutil.copy(source_file, target)
                source_file = target
        db.executemany("INSERT INTO records (%s) VALUES (%s)" % (", ".join(RECORD_COLUMNS),
                                                                ", ".join("?" * len(RECORD_COLUMNS))),
                       ([row[c] for c in RECORD_COLUMNS] for row in rows))


class StaticFolder:
    """A folder served over HTTP on 127.0.0.1 (a free port): another site."""

    def __init__(self, folder):
        handler = functools.partial(_QuietHandler, directory=folder)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def origin(self):
        return "http://127.0.0.1:%d" % self.port

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Chromium:
    """Headless Chromium with a fresh profile and its network log."""

    def __init__(self, width=1280, height=800):
        self.folder = tempfile.mkdtemp(prefix="tarnel-chromium-")
        self.net_log = os.path.join(self.folder, "net-log.json")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in CHROMIUM_FLAGS:
            options.add_argument(flag)
        options.add_argument("--user-data-dir=" + os.path.join(self.folder, "profile"))
        options.add_argument("--log-net-log=" + self.net_log)
        options.add_argument("--window-size=%d,%d" % (width, height))
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        service = Service(CHROMEDRIVER, log_path=os.path.join(self.folder, "chromedriver.log"))
        self.driver = webdriver.Chrome(service=service, options=options)
        self.set_viewport(width, height)
        self.closed = False
        self.used = False

    def set_viewport(self, width, height):
        """The page's own area (not the window's) set to width x height."""
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    def wait(self, condition, timeout=20, what="condition"):
        return WebDriverWait(self.driver, timeout, poll_frequency=0.05).until(
            lambda driver: condition(), message="timed out waiting for " + what)

    def console_errors(self):
        try:
            return [entry for entry in self.driver.get_log("browser") if entry["level"] == "SEVERE"]
        except Exception:
            return []

    def close(self):
        if not self.closed:
            self.closed = True
            self.driver.quit()

    def connections(self):
        """What Chromium sent over the network, from its network log (read
        once the browser has ended and written it whole): the remote
        addresses of its TCP connections, of the UDP sockets it sent bytes
        on, and the host names it asked a DNS resolver for. (A UDP socket
        that is only connected, as the IPv6 reachability probe does, sends
        nothing.)"""
        with open(self.net_log, encoding="utf-8", errors="replace") as f:
            text = f.read().rstrip()
        if not text.endswith("}"):
            # A log cut short by the end of the process: close its lists.
            text = text.rstrip(",\n ") + "]}"
        log = json.loads(text)
        names = {number: name for name, number in log["constants"]["logEventTypes"].items()}
        tcp, udp_remote, udp_sent, resolved = set(), {}, set(), set()
        for event in log.get("events", []):
            kind = names.get(event["type"], "")
            params = event.get("params") or {}
            source = event["source"]["id"]
            if kind in ("TCP_CONNECT", "TCP_CONNECT_ATTEMPT"):
                tcp.update(a for a in [params.get("address"), params.get("remote_address")] if a)
                tcp.update(params.get("address_list") or [])
            elif kind == "UDP_CONNECT" and params.get("address"):
                udp_remote[source] = params["address"]
            elif kind in ("UDP_BYTES_SENT", "UDP_SEND_ERROR"):
                udp_sent.add(source)
            elif kind in ("HOST_RESOLVER_SYSTEM_TASK", "DNS_TRANSACTION", "HOST_RESOLVER_DNS_TASK"):
                if params.get("hostname") or params.get("host"):
                    resolved.add(params.get("hostname") or params.get("host"))
        udp = {udp_remote[s] for s in udp_sent if s in udp_remote}
        return tcp, udp, resolved

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def is_loopback(address):
    """Whether "host:port" (or "[v6]:port", or a bare host) is loopback."""
    host = address.split("]")[0].lstrip("[") if address.startswith("[") else address.rsplit(":", 1)[0]
    if ":" not in address:
        host = address
    return host in ("localhost", "::1") or host.startswith("127.")


class PagesTestCase:
    """A mix-in for unittest.TestCase: one program (with the Skype stand-in),
    one service stand-in and one browser for the whole file.

        class Library(PagesTestCase, unittest.TestCase):
            SETTINGS = dict(record_file_format=1)
    """

    SETTINGS = {}

    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, os.path.join(SOURCE_DIR, "peers", "service"))
        from service_control import ServiceStandIn
        cls.service = ServiceStandIn()
        cls.service.start()
        cls.addClassCleanup(cls.service.close)
        settings = dict(dict(logging_status=1, rec_threshold=1), **cls.SETTINGS)
        # The program serves the pages of this source tree, not the copy
        # built into it.
        os.environ["TARNEL_WEB_DIR"] = WEB_DIR
        cls.home, cls.skype, cls.program = cls.enterClassContext(
            cls.program_context(service_url=cls.service.base_url, **settings))
        cls.api = WebApi(cls.home)
        cls.origin = "http://127.0.0.1:%d" % cls.api.port
        cls.browser = Chromium()
        cls.addClassCleanup(cls.check_network_log)
        cls.addClassCleanup(cls.browser.close)
        cls.driver = cls.browser.driver

    @classmethod
    def program_context(cls, service_url, **settings):
        """The program and its peers for the file: (home, skype, program)."""
        return program_with_skype(service_url=service_url, **settings)

    @classmethod
    def check_network_log(cls):
        cls.browser.close()
        try:
            tcp, udp, resolved = cls.browser.connections()
            if cls.browser.used and not tcp:
                raise AssertionError("Chromium's network log holds no connection at all")
            outside = sorted(a for a in tcp | udp if not is_loopback(a))
            outside += sorted(h for h in resolved if not is_loopback(h))
            if outside:
                raise AssertionError("Chromium reached beyond the machine: %s" % outside)
        finally:
            cls.browser.remove()

    def setUp(self):
        self.addCleanup(self.check_page_errors)

    def check_page_errors(self):
        """No script error and nothing refused by the content policy."""
        errors = [e["message"] for e in self.browser.console_errors()
                  if "Uncaught" in e["message"] or "Content Security Policy" in e["message"]]
        self.assertEqual(errors, [], "the page's console")

    def page_url(self, page, **params):
        query = urllib.parse.urlencode(dict(dict(v="1.3.0.0", p=self.api.port), **params))
        return "%s/local/%s.php?%s#k=%s" % (self.origin, page, query, self.api.key)

    def open_page(self, page, **params):
        self.browser.used = True
        # From a blank page: an address that differs from the current one
        # only in its fragment would not load the page again.
        self.driver.get("about:blank")
        self.driver.get(self.page_url(page, **params))
        self.browser.wait(lambda: self.driver.execute_script(
            "return document.readyState === 'complete'"), what="the page to load")

    def find(self, selector):
        return self.driver.find_element(By.CSS_SELECTOR, selector)

    def find_all(self, selector):
        return self.driver.find_elements(By.CSS_SELECTOR, selector)

    def wait(self, condition, timeout=20, what="condition"):
        return self.browser.wait(condition, timeout, what)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def notice_text(self):
        return self.js("const n = document.getElementById('notice'); return n && !n.hidden ? n.textContent : '';")

    def wait_notice(self, text, timeout=20):
        return self.wait(lambda: text in self.notice_text(), timeout, "the notice %r (it reads %r)"
                         % (text, self.notice_text()))
