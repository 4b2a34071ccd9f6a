#!/usr/bin/env python3
# scripts/test-broker, the Windows tests' door to the Linux test servers, is
# a root process on a loopback port: it must start the test servers, without
# the right to set the clock, for the holder of its token and nothing for
# anyone else, and no client may hold it up.
#   usage: broker_test.py BROKER SERVERS_DIR   (as root, in a network namespace)
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

BROKER, SERVERS = sys.argv[1], sys.argv[2]
CAP_SYS_TIME = 25


def children_of(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        return {int(p) for p in f.read().split()}


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1][0] != "Z"
    except FileNotFoundError:
        return False


def wait_until(ready, seconds=5):
    deadline = time.monotonic() + seconds
    while not ready() and time.monotonic() < deadline:
        time.sleep(0.05)
    return ready()


class BrokerTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tolvane-broker-test-")
        self.token = os.urandom(16).hex()
        port_file = os.path.join(self.dir, "port")
        self.broker = subprocess.Popen(
            ["python3", BROKER, SERVERS, port_file], stdin=subprocess.PIPE,
            env=dict(os.environ, TOLVANE_TEST_BROKER_TOKEN=self.token))
        self.assertTrue(wait_until(lambda: os.path.exists(port_file)), "the broker did not start")
        with open(port_file) as f:
            self.port = int(f.read())

    def tearDown(self):
        self.broker.stdin.close()
        self.broker.wait(timeout=10)
        subprocess.run(["rm", "-rf", self.dir])

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        self.addCleanup(s.close)
        return s

    def send(self, raw):
        s = self.connect()
        s.sendall(raw)
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
        return answer.decode().rstrip("\n")

    def ask(self, *fields, token=None):
        return self.send(("\t".join([token or self.token, *fields]) + "\n").encode())

    def start_tftpd(self):
        root = os.path.join(self.dir, "root")
        os.makedirs(root, exist_ok=True)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        answer = self.ask("start", os.path.join(self.dir, "tftpd.log"),
                          self.ask("find", "in.tftpd"), "-L", "-4", "-a", f"127.0.0.1:{port}",
                          "-u", "root", "-s", root)
        self.assertTrue(answer.isdigit(), answer)
        return int(answer)

    def test_refuses_all_but_the_token_holder_and_the_test_servers(self):
        cases = [
            ("no token", "find\tnamed\n"),
            ("no token", "start\t\t/bin/sh\t-c\tid\n"),
            ("no token", "user\n"),
            ("a wrong token", "0123456789abcdef\tfind\tnamed\n"),
            ("a wrong token", "0123456789abcdef\tstart\t\tnamed\n"),
            ("an empty token", "\tstart\t\tnamed\n"),
            ("the token's first half", self.token[:16] + "\tfind\tnamed\n"),
            ("a shell", self.token + "\tstart\t\t/bin/sh\t-c\tid\n"),
            ("a program from PATH", self.token + "\tstart\t\tid\n"),
            ("capsh, which runs a shell", self.token + "\tstart\t\tcapsh\t--\t-c\tid\n"),
            ("a server's name in another folder", self.token + "\tstart\t\t/usr/sbin/named\n"),
            ("a path out of the servers' folder",
             self.token + f"\tstart\t\t{SERVERS}/usr/sbin/../../../../../../bin/sh\n"),
        ]
        before = children_of(self.broker.pid)
        for what, request in cases:
            with self.subTest(what, request=request):
                self.assertTrue(self.send(request.encode()).startswith("error "))
        # Nothing started for any of them, not even for a moment.
        self.assertEqual(children_of(self.broker.pid), before)
        # Nothing found outside the test servers.
        for name in ["sh", "id", "capsh", "/bin/sh", "../../bin/sh"]:
            with self.subTest("find", name=name):
                self.assertEqual(self.ask("find", name), "")
        self.assertEqual(self.ask("find", "named"), SERVERS + "/usr/sbin/named")

    def test_a_client_that_holds_back_its_line_holds_up_no_one(self):
        silent = self.connect()
        slow = self.connect()
        slow.sendall((self.token + "\tfi").encode())  # and never the rest
        started = time.monotonic()
        self.assertEqual(self.ask("find", "chronyd"), SERVERS + "/usr/sbin/chronyd")
        self.assertLess(time.monotonic() - started, 1)
        # Both are dropped after a few seconds, unanswered.
        for client in (silent, slow):
            self.assertEqual(client.recv(4096), b"")
        self.assertLess(time.monotonic() - started, 8)

    def test_an_endless_request_is_cut_off(self):
        s = self.connect()
        try:
            s.sendall(self.token.encode() + b"\tfind\t" + b"x" * (4 << 20))
            self.assertIn(s.recv(4096), [b"", b"error request too long\n"])
        except ConnectionError:
            pass  # dropped while we were still sending
        self.assertEqual(self.ask("user"), "root")

    def test_a_server_runs_without_the_right_to_set_the_clock_and_stops(self):
        pid = self.start_tftpd()
        self.assertIn(pid, children_of(self.broker.pid))
        # capsh comes first, and becomes the server: the very PID the client stops.
        self.assertTrue(wait_until(lambda: open(f"/proc/{pid}/comm").read() == "in.tftpd\n"))
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.split(":")[0] in ("CapBnd", "CapPrm", "CapEff"):
                    self.assertFalse(int(line.split()[1], 16) >> CAP_SYS_TIME & 1, line)
        with open(f"/proc/{pid}/environ", "rb") as f:
            self.assertNotIn(self.token.encode(), f.read())
        self.assertEqual(self.ask("alive", str(pid)), "1")
        self.assertEqual(self.ask("stop", str(pid)), "0")
        self.assertFalse(running(pid))
        self.assertEqual(self.ask("alive", str(pid)), "0")

        # The servers end with the broker, which ends with its standard input.
        pid = self.start_tftpd()
        self.broker.stdin.close()
        self.broker.wait(timeout=10)
        self.assertFalse(running(pid))
        self.broker.stdin = open(os.devnull, "wb")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
