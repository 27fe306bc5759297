"""The local web API against local programs that do not behave: idle
connections by the thousand must not keep the pages from being answered."""
import resource
import socket
import time
import unittest

from harness import TempHome, start_skype, stop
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


if __name__ == "__main__":
    unittest.main()
