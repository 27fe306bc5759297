"""Runs the real program in a private HOME for end-to-end tests."""
import contextlib
import os
import math
import re
import resource
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import wave

SOURCE_DIR = os.environ.get("TARNEL_SOURCE_DIR",
                            os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "peers", "skype"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "peers", "service"))
from standin_control import SkypeStandIn  # noqa: E402

FRONTEND_STANDIN = os.path.join(SOURCE_DIR, "peers", "frontend", "frontend_standin.py")

TARNEL_BIN = os.environ.get("TARNEL_BIN", os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "tarnel"))

LOG_LINE = re.compile(r"^\d\d:\d\d:\d\d: (Error: |Warning: )?.*$")


def wait_for(condition, timeout=20.0, interval=0.05, what="condition"):
    """Polls condition() until it returns a true value or the deadline passes."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


def tone_energy(samples, frequency, rate=16000):
    """Goertzel power of one frequency, relative to the signal's power."""
    coefficient = 2 * math.cos(2 * math.pi * frequency / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coefficient * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - coefficient * s1 * s2
    total = sum(x * x for x in samples) or 1
    return power / (total * len(samples) / 2)


def onsets(samples, threshold=2000, gap=16000 // 4):
    """Where bursts begin in 16 kHz samples: a loud sample after at least
    gap quiet ones (a quarter of a second by default)."""
    found = []
    quiet = gap
    for i, sample in enumerate(samples):
        if abs(sample) > threshold:
            if quiet >= gap:
                found.append(i)
            quiet = 0
        else:
            quiet += 1
    return found


# The amplitude of the Skype stand-in's tones.
TONE_AMPLITUDE = 8000


def tone(frequency, count):
    """The stand-in's tone: sample n of a stream that starts at phase 0."""
    return [round(TONE_AMPLITUDE * math.sin(2 * math.pi * frequency * n / 16000))
            for n in range(count)]


def without_silent_blocks(samples):
    """The samples without the 10 ms blocks of silence the recorder pairs
    with a side that had nothing yet (blocks of 160 frames)."""
    kept = []
    for start in range(0, len(samples), 160):
        block = samples[start:start + 160]
        if any(block):
            kept.extend(block)
    return kept


def read_channels(path):
    """A 16-bit stereo WAV file: (channels, rate, sample width), left, right."""
    with wave.open(path) as w:
        params = (w.getnchannels(), w.getframerate(), w.getsampwidth())
        frames = w.readframes(w.getnframes())
    samples = struct.unpack("<%dh" % (len(frames) // 2), frames)
    return params, samples[0::2], samples[1::2]


class TempHome:
    """A throw-away HOME with its XDG folders; the program's files live here."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="tarnel-e2e-")
        self.env = dict(os.environ)
        for name, sub in (("HOME", ""), ("XDG_DATA_HOME", ".local/share"),
                          ("XDG_CONFIG_HOME", ".config"), ("XDG_CACHE_HOME", ".cache"),
                          ("XDG_RUNTIME_DIR", "run")):
            folder = os.path.join(self.path, sub)
            os.makedirs(folder, mode=0o700, exist_ok=True)
            self.env[name] = folder
        # A documents folder, so the recordings folder is chosen without asking.
        os.makedirs(os.path.join(self.path, "Documents"), exist_ok=True)
        self.env.setdefault("LANG", "C.UTF-8")
        # No desktop session: keep GTK from looking for one.
        self.env["NO_AT_BRIDGE"] = "1"
        # The front end's window is not what these tests look at: a stand-in
        # of its runtime takes the pages the program opens (messages.txt in
        # the package folder). Tests of the real runtime replace it.
        self.env["TARNEL_BROWSER"] = FRONTEND_STANDIN

    @property
    def data_folder(self):
        return os.path.join(self.env["XDG_DATA_HOME"], "Tarnel")

    @property
    def frontend_messages(self):
        """What the front end's stand-in received, one message a line."""
        try:
            with open(os.path.join(self.data_folder, "TarnelBrowser", "messages.txt"),
                      encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    @property
    def record_dir(self):
        return os.path.join(self.path, "Documents", "My Tarnels")

    @property
    def database_path(self):
        return os.path.join(self.data_folder, "Tarnel.db")

    @property
    def log_path(self):
        return os.path.join(self.data_folder, "log.txt")

    def log_lines(self):
        try:
            with open(self.log_path, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_for_log(self, text, timeout=20.0):
        try:
            return wait_for(lambda: [l for l in self.log_lines() if text in l],
                            timeout, what="log line %r" % text)
        except AssertionError as failure:
            raise AssertionError("%s\n%s" % (failure, self.log_tail())) from None

    def log_tail(self, lines=30, program=None):
        """The end of the program's log, for a failure's message, and the
        error output of program when it has ended (what it said before its
        log was open)."""
        tail = "the program's log ends:\n  " + "\n  ".join(self.log_lines()[-lines:])
        if program is not None and program.poll() is not None and program.stderr:
            tail += "\nits error output:\n" + program.stderr.read().decode(errors="replace")
        return tail

    def records(self):
        """The library's rows, oldest first, as dictionaries."""
        with sqlite3.connect(self.database_path) as db:
            db.row_factory = sqlite3.Row
            return [dict(r) for r in db.execute("SELECT * FROM records ORDER BY id")]

    def wait_for_records(self, count, timeout=30.0):
        """The rows, once there are at least count of them."""
        def enough():
            rows = self.records()
            return rows if len(rows) >= count else None
        return wait_for(enough, timeout, what="%d records" % count)

    def initialise(self, **settings):
        """Runs the program once so it makes its database, then stores the
        given settings columns (e.g. logging_status=1) for the next start.
        The toolbar is shown at the start (show_toolbar=1) unless the
        settings say otherwise: the tests drive the program through it."""
        settings.setdefault("show_toolbar", 1)
        first = self.start()
        try:
            wait_for(lambda: os.path.exists(self.database_path) or first.poll() is not None,
                     what="the database")
            wait_for(lambda: os.path.exists(self.instance_socket) or first.poll() is not None,
                     what="the instance socket")
        finally:
            self.run("exit")
            status = first.wait(20)
            errors = first.stderr.read().decode()
            close_pipes(first)
            if status != 0:
                raise AssertionError("first run failed: " + errors)
        if settings:
            with sqlite3.connect(self.database_path) as db:
                for column, value in settings.items():
                    db.execute("UPDATE settings SET %s=? WHERE id=0" % column, (value,))
        os.remove(self.log_path) if os.path.exists(self.log_path) else None

    @property
    def instance_socket(self):
        return os.path.join(self.env["XDG_RUNTIME_DIR"], "Tarnel", "instance")

    def start(self, *args, descriptors=None):
        """The program; descriptors: its limit of open files, when given."""
        limit = None
        if descriptors:
            def limit():
                resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))
        return subprocess.Popen([TARNEL_BIN, *args], env=self.env, preexec_fn=limit,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def run(self, *args, timeout=30):
        return subprocess.run([TARNEL_BIN, *args], env=self.env, capture_output=True,
                              timeout=timeout)

    def cleanup(self):
        # TARNEL_E2E_KEEP=1 keeps the folder (log, database, recordings) to
        # look at after a failure.
        if os.environ.get("TARNEL_E2E_KEEP"):
            print("kept", self.path, file=sys.stderr)
            return
        shutil.rmtree(self.path, ignore_errors=True)


def start_skype(test, *args, log_path=None):
    """Starts the Skype stand-in on the test's session bus; stopped at cleanup."""
    skype = SkypeStandIn(list(args), log_path=log_path)
    skype.start()
    test.addCleanup(skype.stop)
    return skype


@contextlib.contextmanager
def program_with_skype(*skype_args, service_url=None, **settings):
    """The real program in a throw-away HOME, attached to the Skype stand-in
    (started with skype_args), its settings columns set before it starts:
    yields (home, skype, program) and takes all of it down after. In a test:
    self.home, self.skype, self.program = self.enterContext(program_with_skype(...)).
    service_url: the online service's base URL for the program (e.g. the
    service stand-in's base_url)."""
    skype = SkypeStandIn(list(skype_args))
    skype.start()
    home = TempHome()
    if service_url:
        home.env["TARNEL_SERVICE_URL"] = service_url
    program = None
    try:
        home.initialise(**settings)
        program = home.start()
        home.wait_for_log("Connected to Skype, attempts ")
        yield home, skype, program
    finally:
        if program:
            stop(program)
        skype.stop()
        home.cleanup()


def stop(process, timeout=10):
    """Ends a program that a test left running."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    close_pipes(process)


def close_pipes(process):
    for pipe in (process.stdout, process.stderr):
        if pipe:
            pipe.close()


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout


def find_windows(*search):
    """The windows xdotool's search finds with these options."""
    return xdotool("search", *search).split()


def window_size(window):
    geometry = dict(line.split("=", 1) for line in
                    xdotool("getwindowgeometry", "--shell", window).split())
    return int(geometry["WIDTH"]), int(geometry["HEIGHT"])


def click(window, x, y):
    """Moves the pointer to x, y in the window and clicks, as a user does
    (GTK ignores synthetic events sent to a window directly)."""
    xdotool("mousemove", "--window", window, "--sync", str(x), str(y), "click", "1")


def close_window(title, timeout=20.0):
    """Presses Return in the window with that title (a modal page's OK)."""
    windows = wait_for(lambda: find_windows("--name", "^%s$" % title), timeout,
                       what="window %r" % title)
    for window in windows:
        # Focus it, then type as the keyboard does.
        xdotool("windowfocus", "--sync", window)
        xdotool("key", "Return")
    return windows


def answer(title, key, timeout=20.0):
    """Types a key into the window with that title once it is on screen, and
    again while it stays (a key typed while the window is still being mapped
    is lost)."""
    deadline = time.monotonic() + timeout
    window = wait_for(lambda: find_windows("--onlyvisible", "--name", title), timeout,
                      what="window %r" % title)[0]
    while window in find_windows("--onlyvisible", "--name", title):
        if time.monotonic() > deadline:
            raise AssertionError("window %r did not take the key %s" % (title, key))
        xdotool("windowfocus", "--sync", window)
        xdotool("key", key)
        time.sleep(0.5)


def start_tray(test):
    """A system tray at the bottom right of the virtual screen, for the
    program's icon; stopped at cleanup."""
    # trayer now and then ends at once on a display that has just started:
    # it is given a second and a third chance.
    for attempt in range(3):
        tray = subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                                 "--width", "60", "--heighttype", "pixel", "--height", "28",
                                 "--expand", "false", "--padding", "4"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        test.addCleanup(stop, tray)
        wait_for(lambda: find_windows("--onlyvisible", "--name", "^panel$") or tray.poll() is not None,
                 what="the tray")
        if tray.poll() is None:
            return
        time.sleep(0.5)
    raise AssertionError("the tray ended (status %s): %s" % (tray.returncode, tray.stderr.read().decode()))


# The tray menu's items from the first one that is always there, top down.
TRAY_MENU = ("Browser", "Configuration", "Show Last Message", "Disable all notifications",
             "Check for updates", "Toolbar", "About", "Exit")


def choose_in_tray_menu(item, timeout=20.0):
    """Right-clicks the program's icon in the tray (the last one there) and
    chooses the item with the keyboard, counting up from the bottom."""
    panel = wait_for(lambda: find_windows("--onlyvisible", "--name", "^panel$"), what="the tray")[0]
    geometry = dict(line.split("=", 1) for line in
                    xdotool("getwindowgeometry", "--shell", panel).split())
    x = int(geometry["X"]) + int(geometry["WIDTH"]) - 12
    y = int(geometry["Y"]) + int(geometry["HEIGHT"]) // 2
    before = set(find_windows("--onlyvisible", "--class", "tarnel"))

    def menu_opened():
        # The icon may not sit in the tray yet: click again until the menu shows.
        xdotool("mousemove", "--sync", str(x), str(y), "click", "3")
        try:
            return wait_for(lambda: set(find_windows("--onlyvisible", "--class", "tarnel")) - before,
                            1.0, what="the tray menu")
        except AssertionError:
            return None
    wait_for(menu_opened, timeout, interval=0, what="the tray menu")
    xdotool("key", "--delay", "60", *["Up"] * (len(TRAY_MENU) - TRAY_MENU.index(item)), "Return")


# The toolbar's buttons, left to right; they share its width equally.
TOOLBAR_TITLE = "Tarnel Toolbar"
TOOLBAR_BUTTONS = ("Start", "Pause", "Stop", "Browser", "Folder")


def bring_toolbar(home, program, timeout=20.0):
    """Shows the toolbar as a user does, by starting the program again,
    until it is on screen (a start that comes while the running one is
    still starting up is not taken)."""
    def shown():
        if program.poll() is not None:
            raise AssertionError("the program ended: " + home.log_tail(program=program))
        if find_windows("--onlyvisible", "--name", "^%s$" % TOOLBAR_TITLE):
            return True
        home.run()
        return find_windows("--onlyvisible", "--name", "^%s$" % TOOLBAR_TITLE)
    wait_for(shown, timeout, interval=0.5, what="the toolbar")


def click_toolbar(button, timeout=20.0):
    """Clicks one of the toolbar's buttons."""
    window = wait_for(lambda: find_windows("--onlyvisible", "--name", "^%s$" % TOOLBAR_TITLE),
                      timeout, what="the toolbar")[0]
    width, _ = window_size(window)
    step = width / len(TOOLBAR_BUTTONS)
    click(window, int(step * (TOOLBAR_BUTTONS.index(button) + 0.5)), 20)


def popup_window():
    """The notice on screen: the program's visible window without a title."""
    for window in find_windows("--onlyvisible", "--class", "tarnel"):
        if not xdotool("getwindowname", window).strip():
            return window
    return None


def click_popup_text(timeout=20.0):
    """Clicks the first line of the notice's text, beside its picture."""
    window = wait_for(popup_window, timeout, what="a notice")
    # It slides in, growing a few pixels at a time (a busy machine may hold
    # a step back for a while); clicked once its size stood for half a second.
    sizes = [window_size(window)]

    def settled():
        sizes.append(window_size(window))
        last = sizes[-6:]
        return len(last) == 6 and last.count(last[0]) == 6 and last[0][1] > 0
    wait_for(settled, timeout, interval=0.1, what="the notice to settle")
    width, height = sizes[-1]
    click(window, int(width * 0.4), int(height * 0.36))
