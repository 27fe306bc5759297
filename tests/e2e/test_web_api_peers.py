"""The local web API against peers that do not behave: idle connections by
the thousand must not keep the pages from being answered, and a service that
drips its answer must not hold the program's exit."""
import hashlib
import resource
import socket
import threading
import time
import unittest

from harness import TempHome, program_with_skype, start_skype, stop, wait_for
from service_control import ServiceStandIn
from web_api_client import WebApi

# The program runs with a desktop's usual limit of open files, below the
# number of idle connections opened against it.
DESCRIPTORS = 1024
IDLE_CONNECTIONS = 1100
IDLE_TIMEOUT = 10


class HostileLocalClients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = TempHome()
        cls.addClassCleanup(cls.home.cleanup)

        class Owner:
            addCleanup = cls.addClassCleanup
        start_skype(Owner)
        cls.home.initialise(logging_status=1)
        cls.program = cls.home.start(descriptors=DESCRIPTORS)
        cls.addClassCleanup(stop, cls.program)
        cls.home.wait_for_log("Connected to Skype, attempts ")
        cls.api = WebApi(cls.home)
        # This side needs a descriptor for every idle connection.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4 * IDLE_CONNECTIONS)), hard))

    def test_idle_connections_do_not_keep_a_request_from_its_answer(self):
        idle = []
        try:
            for _ in range(IDLE_CONNECTIONS):
                idle.append(socket.create_connection(("127.0.0.1", self.api.port), timeout=5))
            began = time.monotonic()
            info = self.api.call("/")  # its own connection, 20 s to answer
            waited = time.monotonic() - began
        finally:
            for connection in idle:
                connection.close()
        self.assertEqual(info["n"], "Tarnel")
        self.assertLess(waited, IDLE_TIMEOUT + 5)
        self.assertIsNone(self.program.poll())


class ExitWhileTheServiceDrips(unittest.TestCase):
    def test_the_exit_ends_an_association_under_way(self):
        service = ServiceStandIn()
        service.start()
        self.addCleanup(service.close)
        service.add_account("tess@example.com", "secret")
        home, _, program = self.enterContext(program_with_skype(service_url=service.base_url,
                                                                logging_status=1))
        api = WebApi(home)
        # A byte a second: the association's answer takes minutes.
        service.add_fault("am", "trickle", rate=1)
        asked = threading.Thread(target=lambda: self.call_quietly(
            api, "/config", a="sa", un="tess@example.com", pw=hashlib.sha1(b"secret").hexdigest(), uc=1))
        asked.start()
        self.addCleanup(asked.join)
        wait_for(lambda: any(r.get("kind") == "am" for r in service.requests()), what="the association request")
        self.assertEqual(home.run("exit").returncode, 0)
        # Without a stop the exit would wait out the service's answer.
        wait_for(lambda: program.poll() is not None, timeout=10, what="the program to end")
        self.assertEqual(program.returncode, 0)

    @staticmethod
    def call_quietly(api, path, **params):
        try:
            api.call(path, **params)
        except Exception:
            pass  # the program ended before it answered


if __name__ == "__main__":
    unittest.main()
