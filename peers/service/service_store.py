"""What the service stand-in keeps: accounts, the upload tickets it handed out, the uploads
and crash reports it received, and the log of every request.

Everything lives in one storage folder, written as it changes, so that a stand-in started
again on the same folder (also after it was killed) carries on where the last one
stopped:

    state.json       accounts, associations, tickets, uploads, crash reports, counters
    requests.jsonl   the request log, one JSON object a line
    uploads/         received recordings, named 000001.mp3, 000002.mp3, ...
    crashdumps/      received crash reports, named 000001.zip, ...
    incoming/        files being written (emptied at start)

File names are made here from counters; nothing a client sends ever names a file.
"""

import hashlib
import json
import os
import secrets
import shutil
import threading
import time

FIRST_FILE_ID = 1001


def _write_atomically(path, data):
    temporary = path + ".tmp"
    with open(temporary, "wb") as stream:
        stream.write(data)
    os.replace(temporary, path)


class Store:
    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        self.lock = threading.RLock()
        os.makedirs(self.folder, mode=0o700, exist_ok=True)
        for sub in ("uploads", "crashdumps", "incoming"):
            os.makedirs(os.path.join(self.folder, sub), mode=0o700, exist_ok=True)
        incoming = os.path.join(self.folder, "incoming")
        for name in os.listdir(incoming):
            os.unlink(os.path.join(incoming, name))
        self._state_path = os.path.join(self.folder, "state.json")
        self._log_path = os.path.join(self.folder, "requests.jsonl")
        self._load()

    # ----- persistence -----

    def _empty_state(self):
        return {"accounts": {}, "associations": {}, "tickets": {}, "uploads": [],
                "crashdumps": [], "next_file_id": FIRST_FILE_ID}

    def _load(self):
        self.state = self._empty_state()
        if os.path.exists(self._state_path):
            with open(self._state_path, encoding="utf-8") as stream:
                self.state.update(json.load(stream))
        self.requests = []
        if os.path.exists(self._log_path):
            with open(self._log_path, encoding="utf-8") as stream:
                for line in stream:
                    # A line cut short by a kill has no line end and is left out.
                    if line.endswith("\n"):
                        self.requests.append(json.loads(line))
            # Drop a cut line so that the next entry starts on a line of its own.
            with open(self._log_path, "w", encoding="utf-8") as stream:
                stream.writelines(json.dumps(entry, ensure_ascii=True) + "\n" for entry in self.requests)

    def _save(self):
        _write_atomically(self._state_path,
                          json.dumps(self.state, ensure_ascii=True, indent=1).encode("ascii"))

    def _store_file(self, sub, number, extension, data):
        """Writes data as <sub>/<number><extension>; returns the path relative to the folder."""
        relative = os.path.join(sub, "%06d%s" % (number, extension))
        temporary = os.path.join(self.folder, "incoming", "%s-%06d" % (sub, number))
        with open(temporary, "wb") as stream:
            stream.write(data)
        os.replace(temporary, os.path.join(self.folder, relative))
        return relative

    def reset(self):
        with self.lock:
            for sub in ("uploads", "crashdumps"):
                shutil.rmtree(os.path.join(self.folder, sub))
                os.makedirs(os.path.join(self.folder, sub), mode=0o700)
            self.state = self._empty_state()
            self.requests = []
            self._save()
            open(self._log_path, "w").close()

    # ----- request log -----

    def log_request(self, entry):
        """Appends an entry (a JSON-ready dict) to the log; returns its sequence number."""
        with self.lock:
            entry["seq"] = len(self.requests) + 1
            self.requests.append(entry)
            with open(self._log_path, "a", encoding="utf-8") as stream:
                stream.write(json.dumps(entry, ensure_ascii=True) + "\n")
            return entry["seq"]

    def request_log(self, since=0):
        with self.lock:
            return list(self.requests[since:])

    # ----- accounts -----

    @staticmethod
    def account_key(email):
        # E-mail addresses are compared without regard to case, as mail systems do.
        return email.strip().lower()

    def add_account(self, email, digest):
        with self.lock:
            self.state["accounts"][self.account_key(email)] = {"email": email, "digest": digest}
            self._save()

    def accounts(self):
        with self.lock:
            return {entry["email"]: entry["digest"] for entry in self.state["accounts"].values()}

    def check_account(self, email, digest):
        """None when the e-mail and digest name an account; else "unknown" or "password"."""
        with self.lock:
            account = self.state["accounts"].get(self.account_key(email))
            if account is None:
                return "unknown"
            if not secrets.compare_digest(account["digest"].encode(), digest.encode("utf-8", "replace")):
                return "password"
            return None

    def associate(self, email, host):
        with self.lock:
            hosts = self.state["associations"].setdefault(self.account_key(email), [])
            if host not in hosts:
                hosts.append(host)
            self._save()

    # ----- tickets (add-record) -----

    def new_ticket(self, email, host, record, size):
        """Makes a file id and the upload form fields for an announced recording.
        record: the add-record parts as [name, value] pairs. Returns the ticket."""
        with self.lock:
            file_id = str(self.state["next_file_id"])
            self.state["next_file_id"] += 1
            ticket = {"file_id": file_id, "account": email, "host": host, "record": record,
                      "size": size, "fields": [["key", secrets.token_hex(16)], ["acl", "private"]],
                      "time": time.time(), "uploaded": None}
            self.state["tickets"][file_id] = ticket
            self._save()
            return json.loads(json.dumps(ticket))

    def tickets(self):
        with self.lock:
            return json.loads(json.dumps(list(self.state["tickets"].values())))

    def ticket_for_key(self, key):
        with self.lock:
            for ticket in self.state["tickets"].values():
                if secrets.compare_digest(ticket["fields"][0][1].encode(), key.encode("utf-8", "replace")):
                    return ticket
            return None

    # ----- uploads and crash reports -----

    def add_upload(self, ticket, fields, filename, content_type, data):
        """Stores an accepted upload and closes its ticket; returns the upload's entry, or
        None when the ticket has been used already (each ticket takes one upload)."""
        with self.lock:
            if self.state["tickets"][ticket["file_id"]]["uploaded"] is not None:
                return None
            number = len(self.state["uploads"]) + 1
            entry = {"seq": number, "file_id": ticket["file_id"], "account": ticket["account"],
                     "name": dict(ticket["record"]).get("n", ""), "fields": fields,
                     "filename": filename, "content_type": content_type, "size": len(data),
                     "sha256": hashlib.sha256(data).hexdigest(), "time": time.time(),
                     "stored": self._store_file("uploads", number, ".mp3", data)}
            self.state["uploads"].append(entry)
            self.state["tickets"][ticket["file_id"]]["uploaded"] = number
            self._save()
            return dict(entry)

    def add_crashdump(self, version, filename, content_type, data):
        with self.lock:
            number = len(self.state["crashdumps"]) + 1
            entry = {"seq": number, "version": version, "filename": filename,
                     "content_type": content_type, "size": len(data),
                     "sha256": hashlib.sha256(data).hexdigest(), "time": time.time(),
                     "stored": self._store_file("crashdumps", number, ".zip", data)}
            self.state["crashdumps"].append(entry)
            self._save()
            return dict(entry)

    def uploads(self):
        with self.lock:
            return json.loads(json.dumps(self.state["uploads"]))

    def crashdumps(self):
        with self.lock:
            return json.loads(json.dumps(self.state["crashdumps"]))

    def stored_bytes(self, collection, number):
        """The bytes of upload or crash report number (1-based), or None."""
        with self.lock:
            entries = self.state[collection]
            if not 1 <= number <= len(entries):
                return None
            path = os.path.join(self.folder, entries[number - 1]["stored"])
        with open(path, "rb") as stream:
            return stream.read()
