#!/usr/bin/env python3
"""The verdict table of scripts/check-model (what scripts/demo prints) against a built server.

usage: check_model_test.py PATH/TO/veltra-server
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK_MODEL = os.path.join(ROOT, "scripts", "check-model")
TABLE_MODEL = os.path.join(ROOT, "tests", "models", "demo", "table.xml")
SERVER = None


# A stand-in server for the cases the real one should never show: a query that ends it
# after its reply ("crash") and one that ends it without a reply ("die"). Other queries
# answer T after one progress report, which must be answered.
FAKE_SERVER = r"""
import sys
inp, out = sys.stdin.buffer, sys.stdout.buffer

def request():
    text, depth, in_string = bytearray(), 0, False
    while True:
        c = inp.read(1)
        if not c:
            sys.exit(0)
        if not text and c.isspace():
            continue
        text += c
        if in_string:
            if c == b"\\":
                text += inp.read(1)
            elif c == b'"':
                in_string = False
        elif c == b'"':
            in_string = True
        elif c == b"{":
            depth += 1
        elif c == b"}":
            depth -= 1
            if depth == 0:
                return bytes(text)

def send(text):
    out.write(text)
    out.flush()

send(b"json\n")
while True:
    r = request()
    if r.startswith(b'{"cmd":"quit"'):
        sys.exit(0)
    if b'"getSystemInfo"' in r:
        send(b'{"res":"ok","info":{"virt":1,"phys":1,"swap":0}}\n')
    elif b'"newXMLSystem3"' in r:
        send(b'{"res":"ok","info":{"warnings":[],"clocks":["#t(0)","x"],"procs":[{"name":"P"}]}}\n')
    elif b'"args":"crash"' in r:
        send(b'{"#error":"boom"}')
        sys.exit(1)
    elif b'"args":"die"' in r:
        sys.exit(3)
    else:
        send(b'{"res":"prog","info":{"load":0}}\n')
        if b'"continue"' not in request():
            sys.exit(4)
        send(b'{"res":"ok","info":{"status":"T","message":"","result":"","stat":false,"cyclelen":-1,"trace":null}}\n')
"""


def run(model, *queries, options=None, server=None):
    command = [sys.executable, CHECK_MODEL, "--server", server or SERVER]
    if options is not None:
        command += ["--options", options]
    command += [model, *queries]
    done = subprocess.run(command, capture_output=True, timeout=120)
    return done.returncode, done.stdout.decode("utf-8").splitlines(), done.stderr.decode("utf-8", "replace")


class VerdictTable(unittest.TestCase):
    def table(self, lines, queries):
        """The verdict of each query, taken from the line that starts with it, in order."""
        self.assertEqual(len(lines), len(queries), "\n".join(lines))
        verdicts = []
        for line, query in zip(lines, queries):
            self.assertTrue(line.startswith(query + "  "), "line %r is not the one of %r" % (line, query))
            verdicts.append(line[len(query):].strip())
        return verdicts

    def test_the_model_queries_each_on_its_own_line(self):
        # tests/models/demo/table.xml: P waits in A (invariant x <= 5) and takes the
        # edge to B (guard x >= 2, moves = moves + 1) once; B has no edge. The third of
        # its queries names a location that does not exist.
        status, lines, err = run(TABLE_MODEL, options="--seed 7 --alpha 0.001")
        self.assertEqual(status, 1, err)  # one query has no verdict
        # The model's declarations begin with a line comment holding "C:\": it loads only
        # when its double quotes, its backslash and its line feeds reach the server as
        # they stand (an ordinary JSON encoder's "\n" would comment out "int moves").
        self.assertEqual(lines[0], TABLE_MODEL + ": loaded (1 process, 1 clock)")
        queries = [
            "E<> P.B",
            "A[] P.x <= 5",
            "E<> P.C",
            "sup{P.A}: P.x",
            "inf{P.B}: P.x",
            "A[] moves <= 1",
            "Pr[<=3](<> P.B)",
            "Pr[<=10](<> P.B) >= 0.5",
            "E[<=10; 200](max: moves)",
        ]
        v = self.table(lines[1:], queries)
        self.assertEqual(v[0], "satisfied")
        self.assertEqual(v[1], "not satisfied")  # in B the clock grows past 5
        self.assertRegex(v[2], r"^error: column 5: .*\bC\b")  # "P.C" starts at column 5
        self.assertEqual(v[3], "sup = 5")  # the invariant of A
        self.assertEqual(v[4], "inf = 2")  # the guard into B
        self.assertEqual(v[5], "satisfied")
        # The delay in A is uniform on [2, 5]: B is reached by time 3 with probability
        # (3 - 2) / (5 - 2) = 1/3. The interval has confidence 99.9%.
        m = re.match(r"^Pr (\S+) ± (\S+) \(99\.9% CI\) = \[(\S+), (\S+)\], \d+ runs$", v[6])
        self.assertIsNotNone(m, v[6])
        low, high = float(m.group(3)), float(m.group(4))
        self.assertLess(low, 1 / 3)
        self.assertGreater(high, 1 / 3)
        self.assertAlmostEqual(float(m.group(1)), (low + high) / 2, places=4)
        self.assertTrue(v[7].startswith("satisfied"), v[7])  # B is reached by time 5 in every run
        self.assertEqual(v[8], "E ≈ 1, 200 runs")  # every run moves once, by time 5

    def test_errors_keep_to_their_own_queries(self):
        # Errors of three kinds: an "#error" object without line feed (two queries in one
        # text), an error reply with a position, and a syntax error; each stays beside its
        # query and the queries between them keep their verdicts.
        queries = ["E<> P.B\nE<> P.A", "inf{P.B}: P.x", "E<> P.C", "sup: moves", "E<> (", "E<> P.A"]
        status, lines, err = run(TABLE_MODEL, *queries)
        self.assertEqual(status, 1, err)
        v = self.table(lines[1:], [" ".join(q.split()) for q in queries])
        self.assertEqual(v[0], "error: $Can_only_handle_one_property_at_a_time")
        self.assertEqual(v[1], "inf = 2")
        self.assertRegex(v[2], r"^error: column 5: ")
        self.assertEqual(v[3], "sup = 1")  # moves counts the one edge
        self.assertRegex(v[4], r"^error: column \d+: .*syntax")
        self.assertEqual(v[5], "satisfied")

    def test_a_model_that_does_not_load_lists_its_errors(self):
        with tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False) as f:
            f.write('<nta><declaration>int x = ;</declaration><template><name>P</name>'
                    '<location id="a"/><init ref="a"/></template><system>system P;</system></nta>')
        try:
            status, lines, err = run(f.name, "E<> true")
        finally:
            os.unlink(f.name)
        self.assertEqual(status, 1, err)
        self.assertEqual(lines[0], f.name + ": the model does not load")
        self.assertGreaterEqual(len(lines), 2)
        self.assertTrue(all(line.startswith("  error") for line in lines[1:]), lines)
        self.assertFalse(any("E<> true" in line for line in lines), lines)  # no table

    def test_a_server_that_ends_is_started_again_for_the_next_query(self):
        with tempfile.TemporaryDirectory() as folder:
            fake = os.path.join(folder, "fake-server")
            with open(fake, "w") as f:
                f.write("#!" + sys.executable + "\n" + FAKE_SERVER)
            os.chmod(fake, 0o755)
            queries = ["E<> a", "crash", "E<> b", "die", "E<> c"]
            status, lines, err = run(TABLE_MODEL, *queries, server=fake)
        self.assertEqual(status, 1, err)
        v = self.table(lines[1:], queries)
        self.assertEqual(v[0], "satisfied")
        self.assertEqual(v[1], "error: boom (the server ended: status 1)")
        self.assertEqual(v[2], "satisfied")
        # Sent once more to a new server, which ends again.
        self.assertEqual(v[3], "error: the server ended without a reply (status 3)")
        self.assertEqual(v[4], "satisfied")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    SERVER = os.path.abspath(sys.argv.pop(1))
    unittest.main()
