#!/usr/bin/env python3
"""Every session the manual prints (README.md and every page docs/*.md), run against a
built server and compared with its printed replies.

usage: readme_sessions_test.py PATH/TO/veltra-server            check every session
       readme_sessions_test.py PATH/TO/veltra-server --update   rewrite the printed replies
                                                                from the server's answers

What a session is. A fenced block of language "sh" that names veltra-server holds one
session: its first line is exactly

    build/release/src/veltra-server <<'END'

and its last line is END; the lines between are the requests, sent to the server as they
stand (the quoted heredoc delimiter makes the shell pass them unchanged). The first later
fenced block whose first line is "json" (before the next session) holds the printed
replies: the server's start line, then one reply per request that gets one, as the server
writes them (raw line feeds in strings, a backslash before '"' and '\\' only). A session
block without such a replies block fails the test, and so does a block that names
veltra-server in another form, so that no printed session escapes the check.

How the replies are compared. Each printed reply is read as a value and compared with the
server's reply at the same place, field by field: the status letters, the run counts
("(N/M runs)", "(N runs)") of the messages, the results, values, traces and errors must be
equal (strings exactly; numbers as numbers, so 5.000000000000000000e-01 equals 0.5). The
rules for what may differ:

  1. A list printed as `[...]` is elided: any list of the server's matches it (the manual
     shortens "plots" so).
  2. Figures of the machine are not compared, only that the field is there: the fields
     named in MACHINE_FIELDS below (memory and load figures, processor times and time
     stamps of "getSystemInfo" and of progress reports), wherever they appear.
  3. Nothing else is skipped. Random draws are compared too: a session whose replies
     depend on random runs must set "--seed" first (the manual's sessions do), which makes
     them repeat exactly, run for run.

--update rewrites each replies block with the server's text: a list the block elided with
`[...]` is elided again at the same place, a reply the block did not have yet gets its
non-empty "plots" elided, and everything else is the server's own text. Run it after a
change that alters an answer on purpose, and read the difference before committing it.
"""

import glob
import os
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def manual_pages():
    """README.md and every page of docs/, as paths relative to ROOT."""
    pages = glob.glob(os.path.join(ROOT, "docs", "*.md"))
    return ["README.md"] + sorted(os.path.relpath(p, ROOT) for p in pages)

SERVER = None

SESSION_START = "build/release/src/veltra-server <<'END'"
SESSION_END = "END"

# Figures that depend on the machine and the moment: compared by presence only (rule 2).
MACHINE_FIELDS = {"virt", "phys", "swap", "vm", "rss", "cache", "avail", "swapfree", "load", "user",
                  "sys", "timestamp"}


class Elided:
    """A list printed as `[...]`."""

    def __repr__(self):
        return "[...]"


ELIDED = Elided()


class ReplyText:
    """A reader of replies as the server writes them, which keeps where each value stands
    in the text: spans[path] = (start, end) for every value, the path being the tuple of
    keys and indices that leads to it from the top-level reply."""

    WORDS = {"true": True, "false": False, "null": None, "Infinity": float("inf"),
             "-Infinity": float("-inf"), "NaN": float("nan")}

    def __init__(self, text):
        self.text = text
        self.at = 0

    def error(self, what):
        line = self.text.count("\n", 0, self.at) + 1
        return ValueError("%s at line %d of the replies: %r" % (what, line, self.text[self.at:self.at + 40]))

    def skip_space(self):
        while self.at < len(self.text) and self.text[self.at] in " \t\r\n":
            self.at += 1

    def replies(self):
        """The start line and the list of (value, spans, text) of each reply."""
        end = self.text.find("\n")
        first = self.text if end < 0 else self.text[:end]
        self.at = len(first)
        found = []
        while True:
            self.skip_space()
            if self.at >= len(self.text):
                return first, found
            start = self.at
            spans = {}
            value = self.value((), spans)
            found.append((value, {p: (s - start, e - start) for p, (s, e) in spans.items()},
                          self.text[start:self.at]))

    def value(self, path, spans):
        self.skip_space()
        start = self.at
        text = self.text
        if self.at >= len(text):
            raise self.error("a value is missing")
        c = text[self.at]
        if c == "{":
            self.at += 1
            result = {}
            self.skip_space()
            if text.startswith("}", self.at):
                self.at += 1
            else:
                while True:
                    self.skip_space()
                    if not text.startswith('"', self.at):
                        raise self.error("a field name is missing")
                    key = self.string()
                    self.skip_space()
                    if not text.startswith(":", self.at):
                        raise self.error("':' is missing")
                    self.at += 1
                    result[key] = self.value(path + (key,), spans)
                    self.skip_space()
                    if text.startswith(",", self.at):
                        self.at += 1
                    elif text.startswith("}", self.at):
                        self.at += 1
                        break
                    else:
                        raise self.error("',' or '}' is missing")
        elif text.startswith("[...]", self.at):
            self.at += 5
            result = ELIDED
        elif c == "[":
            self.at += 1
            result = []
            self.skip_space()
            if text.startswith("]", self.at):
                self.at += 1
            else:
                while True:
                    result.append(self.value(path + (len(result),), spans))
                    self.skip_space()
                    if text.startswith(",", self.at):
                        self.at += 1
                    elif text.startswith("]", self.at):
                        self.at += 1
                        break
                    else:
                        raise self.error("',' or ']' is missing")
        elif c == '"':
            result = self.string()
        else:
            end = self.at
            while end < len(text) and text[end] not in ",]} \t\r\n":
                end += 1
            word = text[self.at:end]
            if word in self.WORDS:
                result = self.WORDS[word]
            else:
                try:
                    result = int(word)
                except ValueError:
                    try:
                        result = float(word)
                    except ValueError:
                        raise self.error("an unreadable value") from None
            self.at = end
        spans[path] = (start, self.at)
        return result

    def string(self):
        """A string: a backslash makes the next character literal, every other character
        (line feeds too) stands for itself."""
        self.at += 1
        out = []
        text = self.text
        while True:
            if self.at >= len(text):
                raise self.error("a string does not end")
            c = text[self.at]
            if c == "\\":
                out.append(text[self.at + 1:self.at + 2])
                self.at += 2
            elif c == '"':
                self.at += 1
                return "".join(out)
            else:
                out.append(c)
                self.at += 1


def differences(printed, actual, path=()):
    """Where the server's reply differs from the printed one, by the rules above."""
    where = "/".join(str(p) for p in path) or "the reply"
    if printed is ELIDED:
        return [] if isinstance(actual, list) else ["%s: a list is printed, the server sent %r" % (where, actual)]
    if path and path[-1] in MACHINE_FIELDS:
        return []
    if isinstance(printed, dict):
        if not isinstance(actual, dict):
            return ["%s: an object is printed, the server sent %r" % (where, actual)]
        if list(printed) != list(actual):
            return ["%s: the fields %s are printed, the server sent %s" % (where, list(printed), list(actual))]
        found = []
        for key in printed:
            found += differences(printed[key], actual[key], path + (key,))
        return found
    if isinstance(printed, list):
        if not isinstance(actual, list) or len(printed) != len(actual):
            return ["%s: %r is printed, the server sent %r" % (where, printed, actual)]
        found = []
        for i, (p, a) in enumerate(zip(printed, actual)):
            found += differences(p, a, path + (i,))
        return found
    same = printed == actual or (isinstance(printed, float) and isinstance(actual, float)
                                 and printed != printed and actual != actual)  # NaN
    if type(printed) is bool or type(actual) is bool:
        same = same and type(printed) is type(actual)
    return [] if same else ["%s: %r is printed, the server sent %r" % (where, printed, actual)]


def fenced_blocks(lines):
    """(language, index of the opening fence, index of the closing fence) of every
    fenced block of a page."""
    blocks, i = [], 0
    while i < len(lines):
        if lines[i].startswith("```"):
            language = lines[i][3:].strip()
            j = i + 1
            while j < len(lines) and not lines[j].startswith("```"):
                j += 1
            blocks.append((language, i, j))
            i = j + 1
        else:
            i += 1
    return blocks


class Session:
    def __init__(self, requests, line, replies_block):
        self.requests = requests          # the text sent to the server
        self.line = line                  # 1-based line of the session's first line
        self.replies_block = replies_block  # (first, end) line indices of the printed replies


def readme_sessions(lines):
    """The sessions of a page, and the problems of blocks that look like sessions but
    do not have the form the test reads."""
    blocks = fenced_blocks(lines)
    sessions, problems = [], []
    for k, (language, opening, closing) in enumerate(blocks):
        body = lines[opening + 1:closing]
        if not any("veltra-server" in line for line in body):
            continue
        if language != "sh":
            continue  # a printed table or text that names the server, not a session
        if not body or body[0] != SESSION_START or body[-1] != SESSION_END:
            problems.append("line %d: a session must start with %r and end with %r"
                            % (opening + 2, SESSION_START, SESSION_END))
            continue
        replies = None
        for language2, opening2, closing2 in blocks[k + 1:]:
            if language2 == "sh" and any("veltra-server" in line for line in lines[opening2 + 1:closing2]):
                break
            if closing2 > opening2 + 1 and lines[opening2 + 1] == "json":
                replies = (opening2 + 1, closing2)
                break
        if replies is None:
            problems.append("line %d: the session has no block of replies (a fenced block whose first line "
                            "is \"json\") before the next session" % (opening + 2))
            continue
        sessions.append(Session("\n".join(body[1:-1]) + "\n", opening + 2, replies))
    return sessions, problems


def run_session(session):
    """The server's output for the session's requests, run in a folder of its own."""
    with tempfile.TemporaryDirectory() as folder:
        done = subprocess.run([SERVER], input=session.requests.encode("utf-8"), capture_output=True,
                              cwd=folder, timeout=900)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8", "replace")


def compare(session, lines, output):
    """The differences between the printed replies and the server's output."""
    first, end = session.replies_block
    printed_first, printed = ReplyText("\n".join(lines[first:end])).replies()
    actual_first, actual = ReplyText(output).replies()
    found = []
    if printed_first != actual_first:
        found.append("the start line: %r is printed, the server wrote %r" % (printed_first, actual_first))
    if len(printed) != len(actual):
        found.append("%d replies are printed, the server sent %d" % (len(printed), len(actual)))
    for i, ((p, _, _), (a, _, _)) in enumerate(zip(printed, actual)):
        found += ["reply %d: %s" % (i + 1, d) for d in differences(p, a)]
    return found


def elided_paths(value, path=()):
    if value is ELIDED:
        return [path]
    if isinstance(value, dict):
        return [q for k, v in value.items() for q in elided_paths(v, path + (k,))]
    if isinstance(value, list):
        return [q for i, v in enumerate(value) for q in elided_paths(v, path + (i,))]
    return []


def elide(text, value, spans, paths):
    """The reply's text with the lists at the given paths written as `[...]`."""
    cuts = sorted((spans[p] for p in paths if p in spans and isinstance(lookup(value, p), list)),
                  reverse=True)
    for start, end in cuts:
        text = text[:start] + "[...]" + text[end:]
    return text


def lookup(value, path):
    for p in path:
        value = value[p]
    return value


def updated_block(session, lines, output):
    """The lines of the replies block rewritten from the server's output."""
    first, end = session.replies_block
    _, printed = ReplyText("\n".join(lines[first:end])).replies()
    start_line, actual = ReplyText(output).replies()
    texts = [start_line]
    for i, (value, spans, text) in enumerate(actual):
        if i < len(printed):
            paths = elided_paths(printed[i][0])
        else:
            paths = [p for p in spans if p and p[-1] == "plots" and isinstance(lookup(value, p), list)
                     and lookup(value, p)]
        texts.append(elide(text, value, spans, paths))
    return "\n".join(texts).split("\n")


class ReplyReader(unittest.TestCase):
    """The reader and the comparison on texts whose readings are known."""

    def test_values_read_as_the_server_writes_them(self):
        text = ('json\n{"res":"ok","info":{"message":"a \\"b\\" c\\\\d\nline 2","x":-1.5e+00,'
                '"n":4294967295,"i":Infinity,"t":true,"l":[],"p":[...]}}\n{"#error":"x"}{"#error":"y"}')
        first, found = ReplyText(text).replies()
        self.assertEqual(first, "json")
        self.assertEqual([v for v, _, _ in found], [
            {"res": "ok", "info": {"message": 'a "b" c\\d\nline 2', "x": -1.5, "n": 4294967295,
                                   "i": float("inf"), "t": True, "l": [], "p": ELIDED}},
            {"#error": "x"}, {"#error": "y"}])
        self.assertEqual(found[2][2], '{"#error":"y"}')

    def test_what_may_differ(self):
        cases = [
            # (printed, actual, differs)
            ({"plots": ELIDED}, {"plots": [{"title": "a"}]}, False),
            ({"plots": ELIDED}, {"plots": "x"}, True),
            ({"status": "T"}, {"status": "F"}, True),
            ({"message": "(254/373 runs)"}, {"message": "(247/390 runs)"}, True),
            ({"d": 0.5}, {"d": 5e-1}, False),
            ({"d": 1}, {"d": True}, True),
            ({"virt": 1, "rss": 2}, {"virt": 7, "rss": 9}, False),
            ({"virt": 1}, {"phys": 1}, True),
            ({"a": 1, "b": 2}, {"b": 2, "a": 1}, True),  # the order of fields is part of the protocol
            ([1, 2], [1, 2, 3], True),
        ]
        for printed, actual, differs in cases:
            with self.subTest(printed=printed, actual=actual):
                self.assertEqual(bool(differences(printed, actual)), differs)

    def test_an_update_keeps_the_elisions(self):
        printed = 'json\n{"a":[...],"b":1}'
        output = 'json\n{"a":[1,[2]],"b":2}\n{"plots":[3],"c":[]}\n'
        session = Session("", 1, (0, 2))
        self.assertEqual(updated_block(session, printed.split("\n"), output),
                         ["json", '{"a":[...],"b":2}', '{"plots":[...],"c":[]}'])

    def test_sessions_are_found_in_every_form_or_refused(self):
        lines = ["```sh", SESSION_START, '{"cmd":"quit"}', "END", "```", "text", "```", "json", "```",
                 "```sh", "veltra-server < requests.txt", "```",
                 "```sh", SESSION_START, "END", "```"]
        sessions, problems = readme_sessions(lines)
        self.assertEqual([(s.line, s.replies_block, s.requests) for s in sessions], [(2, (7, 8), '{"cmd":"quit"}\n')])
        self.assertEqual(len(problems), 2, problems)  # the other form, and a session without replies


class ReadmeSessions(unittest.TestCase):
    def test_the_manual_is_read_whole(self):
        pages = manual_pages()
        self.assertEqual(pages[0], "README.md")
        self.assertIn(os.path.join("docs", "games.md"), pages)

    def test_every_printed_session_answers_as_printed(self):
        found_any = False
        for page in manual_pages():
            with open(os.path.join(ROOT, page), encoding="utf-8") as f:
                lines = f.read().split("\n")
            sessions, problems = readme_sessions(lines)
            self.assertEqual(problems, [], page)
            found_any = found_any or bool(sessions)
            for session in sessions:
                with self.subTest(session="%s line %d" % (page, session.line)):
                    status, output, err = run_session(session)
                    self.assertEqual(status, 0, err[-2000:])
                    found = compare(session, lines, output)
                    if found:
                        self.fail("\n".join(found) + "\n\nthe block of replies that --update would write:\n"
                                  + "\n".join(updated_block(session, lines, output)))
        self.assertTrue(found_any, "no session found in README.md or docs/*.md")


class ReservedWords(unittest.TestCase):
    """The README's two lists of words that cannot be names, against the server: every word
    of the lexer's keyword table (src/qova/parser/keywords.cpp) and of the lists is refused
    as a variable's name when the first list holds it, loads but is refused in a query when
    the second list holds it, and serves as a name in both otherwise."""

    KEYWORDS = os.path.join(ROOT, "src", "qova", "parser", "keywords.cpp")

    @staticmethod
    def readme_lists():
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            text = f.read()
        paragraphs = text[text.index("**Words that cannot be names.**"):].split("\n\n")
        in_models = re.findall(r"`([^`]+)`", paragraphs[1])
        second = next(i for i, p in enumerate(paragraphs) if p.startswith("A model may name a variable"))
        in_queries = re.findall(r"`([^`]+)`", paragraphs[second + 1])
        return in_models, in_queries

    def test_the_lists_say_what_the_server_does(self):
        in_models, in_queries = self.readme_lists()
        self.assertIn("sync", in_models)
        self.assertIn("sat", in_queries)
        self.assertFalse(set(in_models) & set(in_queries))
        with open(self.KEYWORDS, encoding="utf-8") as f:
            table = re.findall(r'\{"(\w+)", \{T_\w+, \d+\}\}', f.read())
        self.assertGreater(len(table), 100)
        words = sorted(set(table) | set(in_models) | set(in_queries))
        requests = []
        for w in words:
            model = ('<nta><declaration>int %s;</declaration><template><name>P</name><location id=\\"a\\">'
                     '<name>L</name></location><init ref=\\"a\\"/></template><system>system P;</system></nta>' % w)
            requests.append('{"cmd":"newXMLSystem3","args":"%s"}' % model)
            requests.append('{"cmd":"modelCheck","args":"E<> %s == 0"}' % w)
        requests.append('{"cmd":"quit"}')
        status, output, err = run_session(Session("\n".join(requests) + "\n", 0, None))
        self.assertEqual(status, 0, err[-2000:])
        _, replies = ReplyText(output).replies()
        self.assertEqual(len(replies), 2 * len(words))
        for i, w in enumerate(words):
            loaded, answer = replies[2 * i][0], replies[2 * i + 1][0]
            with self.subTest(word=w):
                if w in in_models:
                    self.assertEqual(loaded["res"], "error")
                else:
                    self.assertEqual(loaded["res"], "ok", loaded)
                    self.assertEqual(answer["info"]["status"], "E" if w in in_queries else "T", answer)


class FormulasInRunningText(unittest.TestCase):
    """Every query or MITL formula the manual prints in running text (a code span outside
    the fenced blocks of README.md and every page of docs/, tables included) is sent to the
    server and must not be a syntax error, unless the text right after it says that it is
    one ("`E<> sat == 0` is a syntax error"): then it must be one.

    Which spans are formulas: those that begin as a query does (E<>, A[], E[], A<>, E[...],
    Pr, sup, inf, simulate, control, control_t*, strategy S =, sat:, saveStrategy,
    loadStrategy, { ... } control) or hold -->; and MITL path formulas (beginning with
    <>[, [][ or X, or holding U[ or R[), which go inside "Pr (...)". Left out: spans holding
    "..." or "…" (a form, not a formula), the head of a query alone (`E<>`, `Pr[<=T]`,
    `control_t*`, `<>[1,1]`) and answers quoted from replies (holding ???, ≈, ± or
    "maybe"). Letters where a whole number must stand are placeholders and become whole
    numbers: a window's bounds ([a,b]), the count of runs ([<=T; N]) and of accepted runs
    ({e} : k : p).

    The model. A formula names a model's processes and variables; the server answers an
    unknown name before it reaches a later syntax error, so each formula gets a model of
    its own, built from the server's answers: an unknown name becomes an int variable, or a
    process when the formula reads a member of it (a process set with a parameter when the
    name is followed by "("); a missing member becomes an int of that process; a missing
    type an int range. Any other answer than a syntax error is accepted: the test is about
    the form of the formulas."""

    QUERY = re.compile(r"^(E<>|E\[\]|A\[\]|A<>|E\s*\[|Pr\s*[\[(]|sup\s*[{:]|inf\s*[{:]|simulate\s*\[|"
                       r"control\s*:|control_t\*|strategy\s+\w+\s*=|sat\s*:|saveStrategy\s*\(|"
                       r"loadStrategy\s*\(|\{[^}]*\}\s*control)")
    PATH = re.compile(r"^(<>\s*\[|\[\]\s*\[|X\s*\(|X\s+\w)|\b[UR]\s*\[")
    WINDOW = re.compile(r"(<>|\[\]|\b[UR])(\s*)\[([^\]]*)\]")
    # The head of a query alone (an operator, a bound), named in the text: no formula.
    HEAD = re.compile(r"^(E<>|E\[\]|A\[\]|A<>|sat\s*:|control\s*:\s*(A<>|A\[\])|control_t\*(\s*\(.*\))?|"
                      r"(Pr|E|simulate)\s*\[[^\]]*\]|(<>|\[\]|[UR])\s*\[[^\]]*\])$")
    # The count of runs in a bound, "[<=T; N]": a whole number where the text writes a letter.
    RUNS = re.compile(r"((?:Pr|E|simulate)\s*\[[^\];]*;\s*)([A-Za-z_]\w*)")
    # The count of accepted runs of a filtered simulation, "{e} : k : p".
    ACCEPTED = re.compile(r"(\}\s*:\s*)([A-Za-z_]\w*)(\s*:)")
    # Answers quoted in the text (the server's or scripts/check-model's), not queries.
    ANSWER = re.compile(r"\?\?\?|\u2248|\u00b1|maybe")

    @staticmethod
    def spans(text):
        """(formula, expects a syntax error, line) of every formula in the running text."""
        found = []
        lines = text.split("\n")
        outside = []
        fenced = False
        for number, line in enumerate(lines, 1):
            if line.startswith("```"):
                fenced = not fenced
                continue
            if not fenced:
                outside.append((number, line.replace("\\|", "|") if line.startswith("|") else line))
        # Paragraphs of running text, with the line of each character.
        body = "\n".join(line for _, line in outside)
        starts = []
        at = 0
        for number, line in outside:
            starts.append((at, number))
            at += len(line) + 1
        for m in re.finditer(r"`([^`\n]+)`", body):
            code = m.group(1).strip()
            if "..." in code or "\u2026" in code or FormulasInRunningText.HEAD.match(code) \
                    or FormulasInRunningText.ANSWER.search(code):
                continue
            if FormulasInRunningText.QUERY.match(code) or " --> " in code:
                formula = code
            elif FormulasInRunningText.PATH.search(code):
                formula = "Pr (%s)" % code
            else:
                continue
            after = body[m.end():m.end() + 80].split("`")[0].split("\n\n")[0]
            line = max(n for s, n in starts if s <= m.start())
            found.append((formula, "syntax error" in after.lower() or "$syntax_error" in after, line))
        return found

    @staticmethod
    def placeholders(formula):
        """The formula with letters in window bounds written as whole numbers."""
        def window(m):
            return m.group(1) + m.group(2) + "[" + re.sub(r"[A-Za-z_]\w*", "1", m.group(3)) + "]"
        formula = FormulasInRunningText.RUNS.sub(lambda m: m.group(1) + "1", formula)
        formula = FormulasInRunningText.ACCEPTED.sub(lambda m: m.group(1) + "1" + m.group(3), formula)
        return FormulasInRunningText.WINDOW.sub(window, formula)

    @staticmethod
    def model(names):
        """A model with the global ints, processes (name -> (members, with a parameter)) and
        types of names."""
        ints, processes, types = names
        out = ["<nta><declaration>"]
        out += ["int %s;" % n for n in sorted(ints)]
        out += ["typedef int[0,1] %s;" % n for n in sorted(types)]
        out.append("</declaration>")
        for name, (members, parameter) in sorted(processes.items()):
            out.append("<template><name>%s</name>%s<declaration>%s</declaration>"
                       "<location id=\\\"%s_l\\\"><name>L_</name></location><init ref=\\\"%s_l\\\"/></template>"
                       % (name, "<parameter>const int[0,2] i_</parameter>" if parameter else "",
                          " ".join("int %s;" % m for m in sorted(members)), name, name))
        out.append("<template><name>Main_</name><location id=\\\"m_l\\\"><name>L_</name></location>"
                   "<init ref=\\\"m_l\\\"/></template>")
        out.append("<system>system %s;</system></nta>" % ", ".join(["Main_"] + sorted(processes)))
        return "".join(out)

    @staticmethod
    def learn(formula, names, error):
        """Adds the declaration the server's error asks for; False when it asks for none."""
        ints, processes, types = names
        msg, ctx = error.get("msg", ""), error.get("ctx", "")
        m = re.match(r"^\$Unknown_identifier: (\w+)$", msg)
        if m:
            name = m.group(1)
            if re.search(r"\b%s\s*\(" % re.escape(name), formula) and name not in processes:
                processes[name] = (set(), True)
            elif re.search(r"\b%s\s*[.(]" % re.escape(name), formula) and name not in processes:
                processes[name] = (set(), False)
            elif name not in ints:
                ints.add(name)
            else:
                return False
            return True
        m = re.match(r"^(\w+) \$is_not_a_structure", msg)
        if m and m.group(1) in ints:
            ints.discard(m.group(1))
            processes[m.group(1)] = (set(), False)
            return True
        m = re.match(r"^\$has_no_member_named (\w+)", msg)
        if m:
            owner = re.match(r"^(\w+)", ctx)
            if owner and owner.group(1) in processes and m.group(1) not in processes[owner.group(1)][0]:
                processes[owner.group(1)][0].add(m.group(1))
                return True
            return False
        if msg.startswith("$Identifier_is_undeclared_or_not_a_type_name"):
            for name in re.findall(r"\w+", ctx or ""):
                if name not in types and name not in ints and name not in processes:
                    types.add(name)
                    return True
        return False

    @staticmethod
    def answers(cases):
        """The error record (or None) of each (formula, names), all in one server session."""
        requests = []
        for formula, names in cases:
            requests.append('{"cmd":"newXMLSystem3","args":"%s"}' % FormulasInRunningText.model(names))
            requests.append('{"cmd":"modelCheck","args":"%s"}' % formula.replace("\\", "\\\\").replace('"', '\\"'))
        requests.append('{"cmd":"quit"}')
        status, output, err = run_session(Session("\n".join(requests) + "\n", 0, None))
        _, replies = ReplyText(output).replies()
        found = []
        for i in range(len(cases)):
            loaded, answer = replies[2 * i][0], replies[2 * i + 1][0]
            if loaded.get("res") != "ok":
                found.append({"msg": "the test's model does not load: %r" % loaded})
                continue
            info = answer.get("info") if isinstance(answer, dict) else None
            if not isinstance(info, dict):
                found.append({"msg": "no answer: %r" % answer})
            else:
                found.append(info.get("error") if info.get("status") == "E" else None)
        return found

    def test_the_finder_reads_formulas_and_what_the_text_says_of_them(self):
        text = ("A nested operator: `<>[0,5] [][0,3] p` and `Pr (<>[0,5] ([][0,3] p))`; with `int sat;`\n"
                "`E<> sat == 0` is a syntax error. `control: ...`, `x = 0` and\n"
                "```\n`E<> in a block`\n```\n| `a \\|\\| b` | `E<> a \\|\\| b` |\n")
        self.assertEqual(self.spans(text), [
            ("Pr (<>[0,5] [][0,3] p)", False, 1), ("Pr (<>[0,5] ([][0,3] p))", False, 1),
            ("E<> sat == 0", True, 2), ("E<> a || b", False, 6)])
        self.assertEqual(self.placeholders("Pr (p U[a,b] q) && <>[0,T] r"), "Pr (p U[1,1] q) && <>[0,1] r")
        self.assertEqual(self.placeholders("E[<=T; N](max: e)"), "E[<=T; 1](max: e)")
        self.assertEqual(self.placeholders("simulate [<=T; N] {e} : k : p"), "simulate [<=T; 1] {e} : 1 : p")
        heads = "`E<>`, `Pr[<=T]`, `control_t*(6, P.Start ? 6 : 0)`, `<>[1,1]`, `sup: P.x ???`, `E ≈ 3`"
        self.assertEqual(self.spans(heads), [])

    def test_every_formula_of_the_running_text_has_the_form_the_text_gives_it(self):
        cases = []
        for page in manual_pages():
            with open(os.path.join(ROOT, page), encoding="utf-8") as f:
                for formula, refused, line in self.spans(f.read()):
                    cases.append(("%s line %d: %s" % (page, line, formula), self.placeholders(formula), refused,
                                  (set(), {}, set())))
        self.assertGreater(len(cases), 50)  # the finder found the manual's formulas
        errors = [None] * len(cases)
        pending = list(range(len(cases)))
        for _ in range(12):
            if not pending:
                break
            answers = self.answers([(cases[i][1], cases[i][3]) for i in pending])
            still = []
            for i, error in zip(pending, answers):
                errors[i] = error
                if error is not None and not error.get("msg", "").startswith("$syntax_error") \
                        and self.learn(cases[i][1], cases[i][3], error):
                    still.append(i)
            pending = still
        wrong = []
        for (where, formula, refused, _), error in zip(cases, errors):
            syntax = error is not None and "$syntax_error" in error.get("msg", "")
            if error is not None and error.get("msg", "").startswith("the test's"):
                wrong.append("%s: %s" % (where, error["msg"]))
            elif syntax != refused:
                wrong.append("%s: %s" % (where, error["msg"] if syntax else "the text calls it a syntax error, "
                                         "but the server reads it (%r)" % (error or {}).get("msg")))
        self.assertEqual(wrong, [], "\n".join(wrong))


def update():
    status = 0
    for page in manual_pages():
        status = max(status, update_page(page))
    return status


def update_page(page):
    path = os.path.join(ROOT, page)
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    sessions, problems = readme_sessions(lines)
    for p in problems:
        print("readme_sessions_test: %s: %s" % (page, p), file=sys.stderr)
    # From the last block up, so that the line numbers of earlier blocks stay valid.
    changed = 0
    for session in reversed(sessions):
        status, output, err = run_session(session)
        if status != 0:
            print("readme_sessions_test: %s: the session of line %d ended with status %d:\n%s"
                  % (page, session.line, status, err[-2000:]), file=sys.stderr)
            return 1
        first, end = session.replies_block
        new = updated_block(session, lines, output)
        if new != lines[first:end]:
            changed += 1
            for d in compare(session, lines, output):
                print("%s line %d: %s" % (page, session.line, d))
            lines[first:end] = new
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    print("readme_sessions_test: %s: %d of %d sessions rewritten" % (page, changed, len(sessions)))
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    built = sys.argv.pop(1)
    # VELTRA_E2E_SERVER names another build's server to test (CI's release stage).
    SERVER = os.path.abspath(os.environ.get("VELTRA_E2E_SERVER") or built)
    if "--update" in sys.argv[1:]:
        sys.exit(update())
    unittest.main()
