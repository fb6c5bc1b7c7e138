#!/usr/bin/env python3
"""The verdict table of scripts/check-model (what scripts/demo prints) against a built server.

usage: check_model_test.py PATH/TO/veltra-server
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import types
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK_MODEL = os.path.join(ROOT, "scripts", "check-model")
TABLE_MODEL = os.path.join(ROOT, "tests", "models", "demo", "table.xml")
RACE_MODEL = os.path.join(ROOT, "tests", "models", "games", "race.xml")
COUNTERS_MODEL = os.path.join(ROOT, "tests", "models", "demo", "counters.xml")
TWO_STRATEGIES_MODEL = os.path.join(ROOT, "tests", "models", "readme", "two_strategies.xml")
COOLING_MODEL = os.path.join(ROOT, "tests", "models", "readme", "cooling.xml")
TWO_VALUES_MODEL = os.path.join(ROOT, "tests", "models", "smc", "two_values.xml")
SERVER = None


def load_client():
    """scripts/check-model as a module, for its tables."""
    module = types.ModuleType("check_model")
    module.__file__ = CHECK_MODEL
    with open(CHECK_MODEL, encoding="utf-8") as f:
        exec(compile(f.read(), CHECK_MODEL, "exec"), module.__dict__)
    return module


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


def run(model, *queries, options=None, server=None, arguments=None):
    command = [sys.executable, CHECK_MODEL, "--server", server or SERVER]
    if options is not None:
        command += ["--options", options]
    command += [model, *queries] if arguments is None else arguments
    done = subprocess.run(command, capture_output=True, timeout=120)
    return done.returncode, done.stdout.decode("utf-8").splitlines(), done.stderr.decode("utf-8", "replace")


class TableCase(unittest.TestCase):
    def table(self, lines, queries):
        """The verdict of each query, taken from the line that starts with it, in order."""
        self.assertEqual(len(lines), len(queries), "\n".join(lines))
        verdicts = []
        for line, query in zip(lines, queries):
            self.assertTrue(line.startswith(query + "  "), "line %r is not the one of %r" % (line, query))
            verdicts.append(line[len(query):].strip())
        return verdicts


class VerdictTable(TableCase):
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
        # One expression: the server answers its value only, not whether a state attains it.
        self.assertEqual(v[3], "sup: P.x = 5")  # the invariant of A
        self.assertEqual(v[4], "inf: P.x = 2")  # the guard into B
        self.assertEqual(v[5], "satisfied")
        # The delay in A is uniform on [2, 5]: B is reached by time 3 with probability
        # (3 - 2) / (5 - 2) = 1/3. The interval has confidence 99.9%.
        m = re.match(r"^Pr (\S+) ± (\S+) \(99\.9% CI\) = \[(\S+), (\S+)\], \d+ runs$", v[6])
        self.assertIsNotNone(m, v[6])
        low, high = float(m.group(3)), float(m.group(4))
        self.assertLess(low, 1 / 3)
        self.assertGreater(high, 1 / 3)
        self.assertAlmostEqual(float(m.group(1)), (low + high) / 2, places=4)
        # B is reached by time 5 in every run; the line names the formula tested.
        self.assertRegex(v[7], r"^satisfied: \(\d+/\d+ runs\) H0: Pr\[<=10\]\(<> P\.B\) >= ")
        self.assertEqual(v[8], "E ≈ 1, 200 runs")  # every run moves once, by time 5

    def test_errors_keep_to_their_own_queries(self):
        # Errors of three kinds: an "#error" object without line feed (two queries in one
        # text), an error reply with a position, and a syntax error; each stays beside its
        # query and the queries between them keep their verdicts.
        queries = ["E<> P.B\nE<> P.A", "inf{P.B}: P.x", "E<> P.C", "sup: moves", "E<> (", "E<> P.A",
                   "Pr(<>[1.5,1.5] P.B)"]
        status, lines, err = run(TABLE_MODEL, *queries)
        self.assertEqual(status, 1, err)
        v = self.table(lines[1:], [" ".join(q.split()) for q in queries])
        self.assertEqual(v[0], "error: $Can_only_handle_one_property_at_a_time (send one query at a time)")
        self.assertEqual(v[1], "inf: P.x = 2")
        self.assertRegex(v[2], r"^error: column 5: ")
        self.assertEqual(v[3], "sup: moves = 1")  # moves counts the one edge
        self.assertRegex(v[4], r"^error: column \d+: \$syntax_error: .* \(syntax error: unexpected end of file\)$")
        self.assertEqual(v[5], "satisfied")
        # A window's bounds are whole numbers.
        self.assertEqual(v[6], "error: column 7: $syntax_error: $unexpected T_FLOATING, $expecting T_NAT "
                               "(syntax error: unexpected decimal number, expecting a whole number)")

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
        # The error, then the element it is in and the label's text with a mark under
        # the column of the error (the ";" at column 9).
        self.assertEqual(lines[1:], [
            "  error /nta/declaration line 1, column 9: $syntax_error: $unexpected ';' (syntax error: unexpected ';')",
            "    in <declaration>",
            "      int x = ;",
            "              ^",
        ])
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

    def test_further_models_go_to_the_same_server_in_turn(self):
        # --then: the table model, a model that does not load, then the counters model,
        # each with its own queries, all served by one server (a wrapper counts the
        # starts): the failed load leaves the server to the next model, and the status is
        # the worst of the three (1: the table has a query without verdict).
        with tempfile.TemporaryDirectory() as folder:
            starts = os.path.join(folder, "starts")
            wrapper = os.path.join(folder, "server")
            with open(wrapper, "w") as f:
                f.write('#!/bin/sh\necho start >>"%s"\nexec "%s" "$@"\n' % (starts, SERVER))
            os.chmod(wrapper, 0o755)
            bad = os.path.join(folder, "bad.xml")
            with open(bad, "w") as f:
                f.write('<nta><declaration>int x = ;</declaration><template><name>P</name>'
                        '<location id="a"/><init ref="a"/></template><system>system P;</system></nta>')
            status, lines, err = run(TABLE_MODEL, server=wrapper,
                                     arguments=[TABLE_MODEL, "--then", bad, "--then", COUNTERS_MODEL])
            with open(starts) as f:
                self.assertEqual(f.read(), "start\n")
        self.assertEqual(status, 1, err)
        heads = [line for line in lines if not line.startswith(" ") and ": " in line and
                 (line.endswith("does not load") or ": loaded (" in line)]
        self.assertEqual(heads, [TABLE_MODEL + ": loaded (1 process, 1 clock)", bad + ": the model does not load",
                                 heads[2]], "\n".join(lines))
        self.assertTrue(heads[2].startswith(COUNTERS_MODEL + ": loaded ("), heads[2])
        # The table model's own nine queries, as when it is checked alone.
        at = lines.index(heads[2])
        self.assertIn("E<> P.B  ", "\n".join(lines[:at]))
        self.assertGreater(len(lines), at + 1)  # the counters model's table follows
        status, lines, err = run(TABLE_MODEL, arguments=[TABLE_MODEL, "E<> true", "--then", bad])
        self.assertEqual(status, 2, err)

# Two processes of one template with a parameter, so that names read P(0).x in the query
# and P[0].x in the server's texts. P(i) waits in A (x <= 5) and moves to B once x > 2
# (a strict guard: the least x in B is 2, not reached); B has no invariant.
PROCESS_SET_MODEL = """<nta><declaration>int moves; typedef int[0,1] id_t;</declaration>
<template><name>P</name><parameter>const id_t i</parameter><declaration>clock x;</declaration>
<location id="a"><name>A</name><label kind="invariant">x &lt;= 5</label></location>
<location id="b"><name>B</name></location><init ref="a"/>
<transition><source ref="a"/><target ref="b"/><label kind="guard">x &gt; 2</label>
<label kind="assignment">moves = moves + 1</label></transition></template>
<system>system P;</system></nta>"""

# A chart whose condition names a process's location: charts cannot (their labels are
# read before the system line makes the processes), and the error must point into the
# user's <lsc> element, not at a path the file does not hold.
CHART_MODEL = """<nta><declaration>chan press;</declaration>
<template><name>Lamp</name><location id="off"><name>off</name></location>
<location id="low"><name>low</name></location><init ref="off"/>
<transition><source ref="off"/><target ref="low"/><label kind="synchronisation">press?</label></transition>
</template>
<template><name>User</name><location id="u"><name>idle</name></location><init ref="u"/>
<transition><source ref="u"/><target ref="u"/><label kind="synchronisation">press!</label></transition>
</template>
<lsc><name>Ok</name><type>Universal</type><mode>iterative</mode>
<instance id="a1"><name>User</name></instance><instance id="a2"><name>Lamp</name></instance>
<message><source ref="a1"/><target ref="a2"/><lsclocation>10</lsclocation><label kind="message">press</label></message>
</lsc>
<lsc><name>Bad</name><type>Universal</type><mode>iterative</mode>
<instance id="b1"><name>User</name></instance><instance id="b2"><name>Lamp</name></instance>
<message><source ref="b1"/><target ref="b2"/><lsclocation>10</lsclocation><label kind="message">press</label></message>
<condition><anchor instanceid="b2"/><lsclocation>20</lsclocation><temperature>hot</temperature>
<label kind="condition">Lamp.low</label></condition>
</lsc>
<system>system Lamp, User;</system></nta>"""


# A safety game over two trains of one template (names Train(0).x in the query, Train[0].x in
# the server's texts). Train(i) waits in Start (x <= 10), may move to Goal once x >= 3 (the
# controller's edge), and the environment may move it to Bad once x > 7. To keep both out of
# Bad the controller must move each train by x = 7; at x = 7 itself Bad is not yet enabled.
# So under that strategy x stays at most 7 in Start (the bound attained), while without it
# Start holds x up to its invariant 10; Goal is entered at x >= 3 either way. The clocks are
# never reset and start together, so both trains' x are equal.
GUARD_MODEL = """<nta><declaration>typedef int[0,1] id_t;</declaration>
<template><name>Train</name><parameter>const id_t i</parameter><declaration>clock x;</declaration>
<location id="s"><name>Start</name><label kind="invariant">x &lt;= 10</label></location>
<location id="g"><name>Goal</name></location>
<location id="b"><name>Bad</name></location><init ref="s"/>
<transition><source ref="s"/><target ref="g"/><label kind="guard">x &gt;= 3</label></transition>
<transition controllable="false"><source ref="s"/><target ref="b"/><label kind="guard">x &gt; 7</label></transition>
</template><system>system Train;</system></nta>"""

# A stopwatch: P works 4 time units, in Run and then Run2 (e <= 4 in both, Done once e >= 4),
# paused in Ready (e' == 0) from Q's pre! to its res!; Q sends pre! at t in [1, 3] and res!
# exactly 2 later (q reset on pre!, q <= 2 and q >= 2).
STOPWATCH_MODEL = """<nta><declaration>clock t; chan pre, res;</declaration>
<template><name>P</name><declaration>clock e;</declaration>
<location id="run"><name>Run</name><label kind="invariant">e &lt;= 4</label></location>
<location id="ready"><name>Ready</name><label kind="invariant">e' == 0</label></location>
<location id="run2"><name>Run2</name><label kind="invariant">e &lt;= 4</label></location>
<location id="done"><name>Done</name></location><init ref="run"/>
<transition><source ref="run"/><target ref="ready"/><label kind="synchronisation">pre?</label></transition>
<transition><source ref="ready"/><target ref="run2"/><label kind="synchronisation">res?</label></transition>
<transition><source ref="run2"/><target ref="done"/><label kind="guard">e &gt;= 4</label></transition>
</template>
<template><name>Q</name><declaration>clock q;</declaration>
<location id="w"><name>W</name><label kind="invariant">t &lt;= 3</label></location>
<location id="r"><name>R</name><label kind="invariant">q &lt;= 2</label></location>
<location id="d"><name>D</name></location><init ref="w"/>
<transition><source ref="w"/><target ref="r"/><label kind="guard">t &gt;= 1</label>
<label kind="synchronisation">pre!</label><label kind="assignment">q = 0</label></transition>
<transition><source ref="r"/><target ref="d"/><label kind="guard">q &gt;= 2</label>
<label kind="synchronisation">res!</label></transition>
</template><system>system P, Q;</system></nta>"""


def temporary_model(text):
    f = tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False)
    f.write(text)
    f.close()
    return f.name


class Phrases(TableCase):
    """What each kind of answer prints: values with their bounds under the query's
    names, optimal times, simulations, traces, and the place of a model error."""

    @classmethod
    def setUpClass(cls):
        cls.process_set = temporary_model(PROCESS_SET_MODEL)
        cls.chart = temporary_model(CHART_MODEL)
        cls.guard = temporary_model(GUARD_MODEL)
        cls.stopwatch = temporary_model(STOPWATCH_MODEL)

    @classmethod
    def tearDownClass(cls):
        os.unlink(cls.process_set)
        os.unlink(cls.chart)
        os.unlink(cls.guard)
        os.unlink(cls.stopwatch)

    def test_sup_and_inf_show_every_bound_under_the_query_names(self):
        cases = [
            # (query, line): one expression or several, clocks and integers. A query of one
            # expression goes as written, and the server answers its value only; with two or
            # more each value comes with its bound, and a strict bound stays strict.
            ("sup{P(0).A}: P(0).x", "sup: P(0).x = 5"),
            ("inf{P(0).B}: P(0).x", "inf: P(0).x = 2"),
            ("inf{P(0).B}: P(0).x, P(0).x", "inf: P(0).x > 2, P(0).x > 2"),
            ("inf{P(0).B}: P(0).x, moves", "inf: P(0).x > 2, moves >= 1"),
            ("sup: moves, P(1).x", "sup: moves <= 2, P(1).x < ∞"),
            # Both clocks started at 0 and are never reset: P(1).x = P(0).x <= 5.
            ("sup{P(0).A && P(1).B}: P(1).x, moves", "sup: P(1).x <= 5, moves <= 1"),
            # An error in a single-expression query keeps the query's own column.
            ("sup: P(0).q", None),
        ]
        status, lines, err = run(self.process_set, *[q for q, _ in cases])
        v = self.table(lines[1:], [q for q, _ in cases])
        for (query, expected), got in zip(cases, v):
            with self.subTest(query=query):
                if expected is None:
                    self.assertRegex(got, r"^error: column 6: \$has_no_member_named q ")
                else:
                    self.assertEqual(got, expected)

    def test_sup_and_inf_under_a_strategy_show_their_bounds(self):
        # GUARD_MODEL: S keeps both trains out of Bad, so each leaves Start by x = 7.
        cases = [
            ("strategy S = control: A[] forall (i : id_t) not Train(i).Bad",
             "satisfied (the controller wins: a winning strategy exists)"),
            ("sup{Train(0).Start}: Train(0).x", "sup: Train(0).x = 10"),  # no strategy: the invariant
            ("sup{Train(0).Start}: Train(0).x under S", "sup: Train(0).x = 7"),
            ("inf{Train(1).Goal}: Train(1).x under S", "inf: Train(1).x = 3"),
            ("sup{Train(0).Start}: Train(0).x, Train(1).x under S", "sup: Train(0).x <= 7, Train(1).x <= 7"),
            ("inf{Train(0).Goal}: Train(0).x, Train(1).x under  S  ", "inf: Train(0).x >= 3, Train(1).x >= 3"),
            ("inf{Train(0).Goal}: Train(0).x under  S  ", "inf: Train(0).x = 3"),
            # Goal has no invariant and x is never reset: no bound, also under S.
            ("sup: Train(1).x under S", "sup: Train(1).x = ∞"),
            ("sup: Train(1).x, Train(0).x under S", "sup: Train(1).x < ∞, Train(0).x < ∞"),
            # An unknown strategy: the error of the query as written ("Nope" at column 23).
            ("sup: Train(0).x under Nope", None),
        ]
        status, lines, err = run(self.guard, *[q for q, _ in cases])
        v = self.table(lines[1:], [" ".join(q.split()) for q, _ in cases])
        for (query, expected), got in zip(cases, v):
            with self.subTest(query=query):
                if expected is None:
                    self.assertRegex(got, r"^error: column 23: \$strategy_not_declared: Nope ")
                else:
                    self.assertEqual(got, expected)

    def test_the_expressions_of_a_query_are_read_as_written(self):
        client = load_client()
        cases = [
            ("sup: P.x", ["P.x"]),
            ("sup{P.A}: P.x under S", ["P.x"]),
            ("inf{ok(1, 2)}: f(a, b)  under  Str_2 ", ["f(a, b)"]),
            ("sup: x, y under S", ["x", "y"]),
            # "under" inside a name is not the clause.
            ("sup: P.underflow", ["P.underflow"]),
        ]
        for query, expressions in cases:
            with self.subTest(query=query):
                self.assertEqual(client.sup_inf_expressions(query), expressions)

    def test_every_maybe_answer_says_so(self):
        # STOPWATCH_MODEL: P's 4 units of work (Run, then Run2) are cut by the pause in Ready,
        # where e stands still from Q's pre! (at t in [1, 3]) to its res! exactly 2 later; so
        # P reaches Done at t = 6 in every run. The symbolic search over-approximates the
        # stopped clock (status M or N): it finds Done from t = 4 on. Each line says "maybe":
        # the sup and inf values are bounds only (the inf 4 below the true 6).
        queries = ["inf{P.Done}: t", "inf{P.Done}: t, P.e", "sup{P.Ready}: t", "sup{P.Ready}: t, P.e",
                   "E<> P.Done", "A[] P.Done imply t >= 6"]
        status, lines, err = run(self.stopwatch, *queries, arguments=["--raw", self.stopwatch, *queries])
        self.assertEqual(status, 0, err)
        v = self.table(lines[1:], queries)
        self.assertEqual(v, [
            "inf: t = 4 (maybe satisfied: a bound only, the true inf may be larger)",
            "inf: t >= 4, P.e >= 4 (maybe satisfied: bounds only, the true inf may be larger)",
            # Ready lasts 2 from t in [1, 3]: 5 is also the true sup.
            "sup: t = 5 (maybe satisfied: a bound only, the true sup may be smaller)",
            "sup: t <= 5, P.e <= 3 (maybe satisfied: bounds only, the true sup may be smaller)",
            "maybe satisfied",
            "maybe not satisfied",
        ])
        # Each query went to the server as written, a single expression too.
        sent = re.findall(r'^-> \{"cmd":"modelCheck","args":"(.*)"\}$', err, re.M)
        self.assertEqual(sent, queries)
        # An estimate (or any other phrase) of status M or N says so too.
        client = load_client()
        self.assertEqual(client.with_maybe("M", "Pr 0.5 ± 0.1 (95% CI)", "Pr[<=2](<> P.B)"),
                         "Pr 0.5 ± 0.1 (95% CI) (maybe satisfied)")
        self.assertEqual(client.with_maybe("N", "sup: x = 1", "sup: x"), "sup: x = 1 (maybe not satisfied)")
        self.assertEqual(client.with_maybe("T", "sup: x = 1", "sup: x"), "sup: x = 1")

    def test_control_queries_print_the_optimal_time(self):
        # race.xml: the controller may move to Goal once x >= 1, the environment to Bad
        # once x >= 2: the controller wins by moving at 1, and not before.
        queries = ["control_t*: A<> P.Goal", "control_t*(0, 0): A<> P.Goal", "control: A<> P.Goal",
                   "control: A<> P.Late"]
        status, lines, err = run(RACE_MODEL, *queries)
        v = self.table(lines[1:], queries)
        self.assertEqual(v[0], "satisfied, optimal time 1")
        # A bound of 0 is below the optimum: the line names the bound, not the environment.
        self.assertEqual(v[1], "not satisfied (the controller cannot be sure to win within the time bound 0)")
        self.assertEqual(v[2], "satisfied (the controller wins: a winning strategy exists)")
        self.assertTrue(v[3].startswith("not satisfied (the controller cannot win"), v[3])

    def test_a_lost_bounded_time_optimal_game_names_its_bound(self):
        # optimal_estimate.xml: every edge is the controller's (no environment); the optimum
        # is 6. Within a bound below it the game is lost for the bound alone; without a bound
        # or with the estimate h alone the game is won.
        model = os.path.join(ROOT, "tests", "models", "readme", "optimal_estimate.xml")
        queries = ["control_t*(5, 0): A<> P.Goal", "control_t*(6, 0): A<> P.Goal",
                   "control_t*((2 + 3), P.Start ? 1 : 0): A<> P.Goal", "control_t*(P.Start ? 1 : 0): A<> P.Goal"]
        status, lines, err = run(model, *queries)
        v = self.table(lines[1:], queries)
        self.assertEqual(v[0], "not satisfied (the controller cannot be sure to win within the time bound 5)")
        self.assertEqual(v[1], "satisfied, optimal time 6")
        self.assertEqual(v[2], "not satisfied (the controller cannot be sure to win within the time bound (2 + 3))")
        self.assertEqual(v[3], "satisfied, optimal time 6")

    def test_the_time_bound_of_a_query(self):
        client = load_client()
        cases = [
            ("control_t*(16, 0): A<> P.G", "16"),
            ("  control_t* ( f(1, 2) , h(3) ): A<> P.G", "f(1, 2)"),
            ("control_t*(P.A ? 4 : 0): A<> P.G", None),  # the estimate alone
            ("control_t*: A<> P.G", None),
            ("control: A<> P.G", None),
        ]
        for query, bound in cases:
            with self.subTest(query=query):
                self.assertEqual(client.time_bound(query), bound)

    def test_estimates_of_large_values_keep_their_digits(self):
        # two_values.xml: v ends each run at 1.5 or 2.0 (probability 1/2 each), w at 1.875.
        # E(max: v + 1000000) = 1000001.75, with a half-width of about 1.97 * 0.25 / sqrt(200)
        # = 0.035: the mean and both ends keep their hundredths, so the interval holds the true
        # mean and is as wide as twice the half-width. Without spread, the value in full. With
        # seed 2 the two runs of the last query end once at each value: values 0 and 2, mean 1,
        # half-width tan(0.475 pi) = 12.7062 (no probability bound).
        queries = ["E[<=2; 200](max: v + 1000000)", "E[<=2; 20](max: w + 1000000)", "E[<=2; 2](max: (v >= 2 ? 2 : 0))"]
        status, lines, err = run(TWO_VALUES_MODEL, *queries, options="--seed 2")
        self.assertEqual(status, 0, err)
        v = self.table(lines[1:], queries)
        m = re.match(r"^E (\S+) ± (\S+) \(95% CI\) = \[(\S+), (\S+)\], 200 runs$", v[0])
        self.assertIsNotNone(m, v[0])
        mean, half, low, high = (float(g) for g in m.groups())
        self.assertLess(low, 1000001.75)
        self.assertGreater(high, 1000001.75)
        self.assertAlmostEqual(high - low, 2 * half, delta=0.011)
        self.assertAlmostEqual((low + high) / 2, mean, delta=0.006)
        self.assertEqual(v[1], "E ≈ 1000001.875, 20 runs")
        self.assertEqual(v[2], "E 1 ± 12.7062 (95% CI) = [-11.7062, 13.7062], 2 runs")

    def test_a_filtered_simulation_estimates_over_the_runs_it_made(self):
        # table.xml: every run reaches B by time 5. With k = 3 the simulation stops at its
        # third accepting run: 3 runs made, all accepting, and the estimate is over those 3:
        # the Clopper-Pearson interval of 3/3 at 95% is [0.025^(1/3), 1] = [0.292402, 1].
        queries = ["simulate [<=10; 100] {moves} : 3 : P.B"]
        status, lines, err = run(TABLE_MODEL, *queries)
        self.assertEqual(status, 0, err)
        v = self.table(lines[1:], queries)
        self.assertEqual(v[0], 'simulated 3 runs of {moves}: 3 satisfied the predicate, 3 kept (the values over '
                               'time: "plots" of the reply, --raw prints it); Pr \u2265 0.292402 (95% CI) = [0.292402, 1]')

    def test_simulate_prints_the_runs_and_where_the_values_are(self):
        queries = ["simulate [<=10; 3] {moves, P.x}", "simulate [<=10; 4] {moves} : 2 : P.B"]
        status, lines, err = run(TABLE_MODEL, *queries)
        self.assertEqual(status, 0, err)
        v = self.table(lines[1:], queries)
        self.assertEqual(v[0], 'simulated 3 runs of {moves, P.x} (the values over time: "plots" of the reply, '
                               '--raw prints it)')
        # Every run reaches B by time 5: the first two runs satisfy P.B, and the
        # simulation stops once it has the two runs it keeps.
        self.assertTrue(v[1].startswith("simulated 2 runs of {moves}: 2 satisfied the predicate, 2 kept"), v[1])

    def test_a_long_query_keeps_the_verdict_in_its_column(self):
        long = "E<> " + " && ".join(["moves >= 0"] * 8) + " && P.B"
        status, lines, err = run(TABLE_MODEL, "E<> P.B", long)
        self.assertEqual(status, 0, err)
        self.assertEqual(lines[1:], ["E<> P.B  satisfied", long, "         satisfied"])

    def test_diagnostic_traces_are_printed_as_steps(self):
        # table.xml: A (x <= 5) to B (guard x >= 2, moves = moves + 1); x is never reset.
        status, lines, err = run(TABLE_MODEL, "E<> P.B", options="--diagnostic 0")
        self.assertEqual(status, 0, err)
        self.assertEqual(lines[1:], [
            "E<> P.B  satisfied",
            "  trace:",
            "  start P.A; moves = 0; P.x <= 5",
            "    P: A -> B (x >= 2; moves = moves + 1)",
            "  state P.B; moves = 1; 2 <= P.x",
        ])
        # A run of a statistical check: the delay in A is the clock's value in B.
        status, lines, err = run(TABLE_MODEL, "Pr[<=10](<> P.B)", options="--diagnostic 0 --seed 3")
        self.assertEqual(status, 0, err)
        self.assertEqual(lines[2:4], ["  trace:", "  start P.A; moves = 0; P.x = 0"])
        m = re.match(r"^    after (\S+): P: A -> B \(x >= 2; moves = moves \+ 1\)$", lines[4])
        self.assertIsNotNone(m, lines)
        delay = float(m.group(1))
        self.assertTrue(2 <= delay <= 5, delay)
        self.assertEqual(lines[5], "  at %s: P.B; moves = 1; P.x = %s" % (m.group(1), m.group(1)))

    def test_a_chart_error_points_into_the_users_chart(self):
        status, lines, err = run(self.chart, "sat: Ok")
        self.assertEqual(status, 1, err)
        self.assertEqual(lines[1], "  error /nta/lscTemplate[2]/condition[1]/label[1] line 1, column 1: "
                                   "Lamp $is_not_a_structure (Lamp is not a process or a record, so it has no members)")
        self.assertEqual(lines[2:5], [
            '    in <lsc> Bad / <condition> / <label kind="condition">',
            "      Lamp.low",
            "      ^" + "~" * 7,  # under the eight characters of Lamp.low
        ])
        self.assertIn("not the locations or local variables of a process", lines[5])

    def test_a_comparison_names_the_strategy_of_each_side(self):
        # two_strategies.xml: under S every play sets q = 3 by time 1, under R none does;
        # the two sides differ only by their strategies, and the line must tell them apart.
        queries = ["strategy S = control: A<> P.G", "strategy R = control: A<> P.C",
                   "Pr[<=10](<> q == 3) under S >= Pr[<=10](<> q == 3) under R",
                   "Pr[<=10](<> q == 3) under  R >= Pr[<=10](<> q == 3)"]
        status, lines, err = run(TWO_STRATEGIES_MODEL, *queries, options="--seed 1")
        self.assertEqual(status, 0, err)
        v = self.table(lines[1:], [" ".join(q.split()) for q in queries])
        self.assertRegex(v[2], r"^satisfied: \(\d+ runs\) \(Pr\[<=10\]\(<> q == 3\) under S\)"
                               r"/\(Pr\[<=10\]\(<> q == 3\) under R\) >= 1\.1 with confidence 0\.95\.$")
        # Without a strategy q is set in some plays only: under R the ratio is 0.
        self.assertRegex(v[3], r"^not satisfied: \(\d+ runs\) \(Pr\[<=10\]\(<> q == 3\) under R\)"
                               r"/Pr\[<=10\]\(<> q == 3\) <= 0\.9 with confidence 0\.95\.$")
        client = load_client()
        self.assertEqual(client.probability_terms("Pr[<=2](<> a) under Sx >= Pr[<=2](<> b) under_c"),
                         ["(Pr[<=2](<> a) under Sx)", "Pr[<=2](<> b)"])

    def test_an_error_a_run_meets_in_the_model_points_into_the_model(self):
        # cooling.xml: the guard on the clock whose rate is an expression has no urgent
        # synchronisation; every run stops at it. The error is the guard's, not the query's.
        status, lines, err = run(COOLING_MODEL, "Pr[<=8](<> Room.Cool)")
        self.assertEqual(status, 1, err)
        self.assertEqual(lines[1:], [
            "Pr[<=8](<> Room.Cool)  error: in the model at /nta/template[1]/transition[1]/label[1] line 1, "
            "column 1: A general hybrid guard is enabled without urgent synchronisation",
            '    in <template> Room / <transition> / <label kind="guard">',
            "      temp <= 20",
            "      ^" + "~" * 9,  # under the ten characters of the guard
        ])


class Interrupts(unittest.TestCase):
    """Ctrl-C (SIGINT to the client, as `timeout -s INT` sends it): the first one stops the
    running check, a second one ends the server and the client."""

    # counters.xml: a search of about 8e8 states without cycles, whose condition holds only at
    # its far end: every query below runs for many minutes unless it is stopped.
    CONDITION = "c[1] + c[2] + c[3] + c[4] + c[5] + c[6] + c[7] == 84"

    def interrupt(self, query, signals):
        """Runs check-model on the query, sends SIGINT `signals` times 0.2 s apart once the
        model is loaded and the check has run for half a second; answers (exit status, output
        lines, seconds from the first signal to the end, standard error)."""
        # Unbuffered, so that the line of the loaded model comes out as it is printed.
        command = [sys.executable, "-u", CHECK_MODEL, "--server", SERVER, COUNTERS_MODEL, query]
        client = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            loaded = client.stdout.readline().decode("utf-8")
            self.assertTrue(loaded.endswith(": loaded (8 processes, 0 clocks)\n"), loaded)
            time.sleep(0.5)
            self.assertIsNone(client.poll(), "the check ended by itself")
            start = time.monotonic()
            for k in range(signals):
                if k:
                    time.sleep(0.2)
                client.send_signal(signal.SIGINT)
            out, err = client.communicate(timeout=60)
        finally:
            if client.poll() is None:
                client.kill()
                client.communicate()
        return client.returncode, [loaded.rstrip("\n")] + out.decode("utf-8").splitlines(), \
            time.monotonic() - start, err.decode("utf-8", "replace")

    def test_the_first_interrupt_stops_a_check_of_one_expression(self):
        # A single expression is sent as written: the interrupted reply ends the query, which
        # is not sent again.
        for query in ["sup{%s}: c[0]" % self.CONDITION, "inf{%s}: c[0]" % self.CONDITION]:
            with self.subTest(query=query):
                status, lines, seconds, err = self.interrupt(query, 1)
                self.assertEqual(status, 1, err)  # no verdict
                self.assertEqual(lines[0], COUNTERS_MODEL + ": loaded (8 processes, 0 clocks)")
                self.assertEqual(len(lines), 3, lines)  # the query on its line, the phrase below
                self.assertEqual(lines[1], query)
                self.assertRegex(lines[2].strip(), r"^(interrupted|error: .*Interrupted by the user.*)$")
                self.assertLess(seconds, 20)

    def test_a_second_interrupt_ends_the_client(self):
        status, lines, seconds, err = self.interrupt("sup{%s}: c[0]" % self.CONDITION, 2)
        self.assertEqual(status, 130, err)
        self.assertLess(seconds, 20)


class Arguments(unittest.TestCase):
    def test_the_queries_are_optional(self):
        status, lines, err = run(None, arguments=[])
        self.assertEqual(status, 2)
        self.assertIn("required: model", err)
        self.assertNotIn("queries", err.splitlines()[-1])

    def test_unknown_option_names_are_warned_about(self):
        # The server ignores names it does not know; the client says so for each,
        # and keeps quiet about names the server reads (listed or not, abbreviated).
        status, lines, err = run(TABLE_MODEL, "E<> P.B",
                                 options="--diagnostics 0 --seed 7 --alph 0.1 --silence-progress -r 3 -Q")
        self.assertEqual(status, 0, err)
        warnings = [l for l in err.splitlines() if "warning" in l]
        self.assertEqual(warnings, [
            "check-model: warning: the server does not know the option --diagnostics and ignores it "
            "(did you mean --diagnostic?)",
            "check-model: warning: the server does not know the option -Q and ignores it",
        ])
        self.assertEqual(lines[1], "E<> P.B  satisfied")  # and no trace: the option was dropped

    def test_the_names_read_outside_the_schema_are_those_of_the_option_table(self):
        # The client cannot ask the server for the options its schema leaves out, so it keeps
        # them in lists of its own: these must be the rows of the server's option table.
        client = load_client()
        with open(os.path.join(ROOT, "src", "server", "option_table.cpp")) as f:
            source = f.read()
        rows = re.findall(r'^\s*option\("([a-z0-9-]*)(?:,([A-Za-z]))?"', source, re.M)
        self.assertGreater(len(rows), 60, "the option rows were not found")
        parsed = {"--" + name for name, letter in rows if name}
        self.assertEqual(client.SHORT_OPTIONS, {letter for name, letter in rows if letter})
        done = subprocess.run([SERVER], input=b'{"cmd":"getOptionsInfo","args":""}\n{"cmd":"quit"}\n',
                              capture_output=True, timeout=60)
        listed = client.schema_names(done.stdout.decode("utf-8"))
        self.assertTrue(listed, done.stdout[:200])
        self.assertEqual(client.OPTIONS_NOT_IN_SCHEMA, parsed - listed)


# Files under src/ that only tests use: their keys are not the engine's.
TEST_ONLY = re.compile(r"(_test\.|test_util|test_builder|recording_builder\.h|/oracle/|/testdata/|fuzz)")


def engine_keys():
    """Every "$" key in the string literals of the engine's sources."""
    key = re.compile(r"\$[A-Za-z_(][A-Za-z0-9_()*.+-]*")
    keys = {}
    for folder, _, files in os.walk(os.path.join(ROOT, "src")):
        for name in files:
            path = os.path.join(folder, name)
            if not name.endswith((".cpp", ".h", ".y", ".l")) or TEST_ONLY.search(path):
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            text = re.sub(r'"\s*\n\s*"', "", text)  # adjacent literals are one string
            for literal in re.findall(r'"((?:[^"\\\n]|\\.)*)"', text):
                for k in key.findall(literal):
                    keys.setdefault(k, os.path.relpath(path, ROOT))
    return keys


class MessageKeys(unittest.TestCase):
    def test_every_key_of_the_engine_has_a_sentence(self):
        client = load_client()
        keys = engine_keys()
        self.assertGreater(len(keys), 150)  # the search found the sources
        # A key may end a sentence: "$Foo." is the key "$Foo".
        missing = sorted("%s (%s)" % (k, where) for k, where in keys.items()
                         if k not in client.MESSAGE_KEYS and k.rstrip(".") not in client.MESSAGE_KEYS)
        self.assertEqual(missing, [], "keys without a sentence in scripts/check-model")
        self.assertTrue(all(s.strip() and "$" not in s for s in client.MESSAGE_KEYS.values()))

    def test_messages_read_with_their_sentences(self):
        client = load_client()
        cases = [
            ("$Integer_expected", "an integer expression is expected here"),
            ("$has_no_member_named dim", "has no member of this name: dim"),
            ("$syntax_error: $unexpected end of file", "syntax error: unexpected end of file"),
            ("$No_such_scenario: Nope", "no chart (lsc) of this name in the model: Nope"),
            ("$syntax_error: $unexpected T_MITL_NEXT", "syntax error: unexpected mitl next"),
            # Numbers: what was found, then what was expected, whole and decimal told apart.
            ("$syntax_error: $unexpected T_FLOATING, $expecting T_NAT",
             "syntax error: unexpected decimal number, expecting a whole number"),
            ("$syntax_error: $unexpected T_NAT, $expecting T_ID $or T_FLOATING",
             "syntax error: unexpected whole number, expecting a name or a decimal number"),
            ("$syntax_error: $unexpected T_POS_NEG_MAX", "syntax error: unexpected whole number"),
            ("Lamp $is_not_a_structure", "Lamp is not a process or a record, so it has no members"),
            ("$Identifier_is_too_long._Limit_length_is_4000.", "the name is longer than 4000 characters"),
            ("plain text", None),
        ]
        for message, sentence in cases:
            with self.subTest(message=message):
                self.assertEqual(client.readable(message), sentence)



if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    built = sys.argv.pop(1)
    # VELTRA_E2E_SERVER names another build's server to test (CI's release stage).
    SERVER = os.path.abspath(os.environ.get("VELTRA_E2E_SERVER") or built)
    unittest.main()
