#!/usr/bin/env python3
"""File-local names of C++ sources, and the sources of a unity batch that share one.

In a unity batch every source is one translation unit: two files' anonymous namespaces
become one, and so do their `detail` namespaces. A name both define with the same signature
no longer compiles, but one defined with two signatures becomes an overload set, and a call
may then quietly pick the other file's function. This reads the names a source defines at
the top of its anonymous or detail namespaces, or as a `static` function at namespace scope,
so batches can be formed that never join two files sharing one.

  unity_names.py --assign <size> <request file>   the batch of each source of each target
  unity_names.py --check <build dir>   lists the generated batches whose sources share one
                                       (exit status 1 when any do)
"""
import json
import os
import re
import sys

LOCAL_NAMESPACES = {"detail", "internal", "impl"}
KEYWORDS = {
    "if", "for", "while", "switch", "return", "sizeof", "alignof", "decltype", "static_assert",
    "operator", "noexcept", "requires", "template", "typename", "const", "constexpr", "consteval",
    "inline", "static", "struct", "class", "enum", "union", "using", "namespace", "auto", "void",
    "explicit", "friend", "virtual", "override", "final", "alignas", "thread_local", "extern",
}
IDENT = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")
# Macros at namespace scope (TEST_F, INSTANTIATE_TEST_SUITE_P) look like declarations.
MACRO = re.compile(r"[A-Z][A-Z_0-9]*")


def strip(text):
    """The source without comments, string and character literals, and preprocessor lines."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A directive, with its continuation lines.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    i += 1
                i += 1
            continue
        if c == "/" and i + 1 < n and text[i + 1] == "/":
            while i < n and text[i] != "\n":
                i += 1
            continue
        if c == "/" and i + 1 < n and text[i + 1] == "*":
            end = text.find("*/", i + 2)
            i = n if end < 0 else end + 2
            out.append(" ")
            continue
        if c == "R" and i + 1 < n and text[i + 1] == '"' and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delim = text[i + 2:open_paren]
            end = text.find(")" + delim + '"', open_paren)
            i = n if end < 0 else end + len(delim) + 2
            out.append('""')
            continue
        if c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            q = c
            i += 1
            while i < n and text[i] != q:
                i += 2 if text[i] == "\\" else 1
            i += 1
            out.append('""')
            continue
        if c == "\n":
            line_start = True
        elif not c.isspace():
            line_start = False
        out.append(c)
        i += 1
    return "".join(out)


MAIN = re.compile(r"^\s*(int\s+main\s*\(|BENCHMARK_MAIN\s*\()", re.M)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
_header_names = {}
SUPPORT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "support")


def local_names(path, header=False):
    """The names `path` defines at the top level of a file-local scope, or brings in with a
    using-declaration at namespace scope, each with what it stands for (the file itself for
    the names it defines). For a header (`header`), every name it defines at namespace scope:
    a source that includes a fixture header beside it finds those names by a using-directive,
    and a file-local one of an earlier file of its batch would be found first."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            raw = f.read()
    except OSError:
        return {}
    text = strip(raw)
    # name -> what it stands for: the file itself for what an anonymous namespace or a static
    # function defines; for a detail namespace's names and using-declarations, which headers
    # share between files, the name (so two files naming one such function are no clash).
    names = {}
    # One frame per open brace: "anon" (an anonymous namespace, or one inside it), "detail",
    # "namespace", or "block".
    stack = []
    statement = []  # the tokens of the current declaration at this depth
    pos = 0
    n = len(text)

    def in_local():
        return bool(stack) and stack[-1] in ("anon", "detail")

    def at_namespace():
        return not stack or stack[-1] in ("anon", "detail", "namespace")

    def add(name, meaning):
        if names.get(name) != path:
            names[name] = meaning

    def take_declaration(tokens):
        if not tokens:
            return
        # A using-declaration at namespace scope brings a name into every later file of the
        # batch, where argument-dependent lookup may prefer it to that file's own.
        if tokens[0] == "using" and at_namespace() and "=" not in tokens and len(tokens) > 2 \
                and tokens[1] != "namespace" and tokens[-2] == "::" and IDENT.fullmatch(tokens[-1]):
            # Two of one name are the same type (or fail to compile), or functions of two
            # namespaces: the rare case left out, for the common `using ns::json;`.
            add(tokens[-1], "shared:" + tokens[-1])
            return
        if header and at_namespace():
            meaning = None
        elif stack and stack[-1] == "detail":
            meaning = None
        elif in_local() or ("static" in tokens and at_namespace()):
            meaning = path
        else:
            return
        # Aliases two files spell alike are the same alias; everything else they share is
        # either a redefinition or, for functions, an overload set.
        if tokens[0] in ("using", "namespace", "typedef", "friend"):
            return
        if tokens[0] in ("struct", "class", "enum", "union") or (tokens[0] == "template" and any(
                t in ("struct", "class", "union") for t in tokens[1:2] + tokens[-3:])):
            for k, t in enumerate(tokens):
                if t in ("struct", "class", "union", "enum") and k + 1 < len(tokens):
                    rest = tokens[k + 1]
                    if rest in ("class", "struct") and k + 2 < len(tokens):
                        rest = tokens[k + 2]
                    if IDENT.fullmatch(rest) and rest not in KEYWORDS:
                        add(rest, meaning or "shared:" + rest)
            return
        depth = 0
        for k, t in enumerate(tokens):
            if t == "<":
                depth += 1
            elif t == ">" and depth:
                depth -= 1
            elif depth == 0 and t in ("(", "=", "{", "["):
                name = tokens[k - 1] if k > 0 else ""
                qualified = k > 1 and tokens[k - 2] == "::"
                if IDENT.fullmatch(name) and name not in KEYWORDS and not MACRO.fullmatch(name) and not qualified:
                    add(name, meaning or "shared:" + name)
                return
        # A declaration without parentheses or '=' ends in its name, whether a ';' or a
        # brace-initialiser follows it (`constexpr std::array<float, 4> kRed{...};`).
        name = tokens[-1]
        if len(tokens) >= 2 and IDENT.fullmatch(name) and name not in KEYWORDS \
                and not MACRO.fullmatch(name) and tokens[-2] != "::":
            add(name, meaning or "shared:" + name)

    token = re.compile(r"[A-Za-z_][A-Za-z_0-9]*|::|[{}();=<>\[\],]|\S")
    for m in token.finditer(text):
        t = m.group(0)
        if t == "{":
            kind = "block"
            if statement and statement[0] == "namespace":
                inner = [x for x in statement[1:] if x not in ("::", "inline")]
                if stack and stack[-1] == "anon" or not inner:
                    kind = "anon"
                elif inner[-1] in LOCAL_NAMESPACES or (stack and stack[-1] == "detail"):
                    kind = "detail"
                else:
                    kind = "namespace"
            elif statement and statement[0] == "extern":
                kind = stack[-1] if stack else "namespace"
            else:
                take_declaration(statement)
            stack.append(kind)
            statement = []
        elif t == "}":
            if stack:
                stack.pop()
            statement = []
        elif t == ";":
            take_declaration(statement)
            statement = []
        else:
            statement.append(t)
    # A program's own main is one per translation unit, whatever else the file defines.
    if not header and MAIN.search(text):
        add("main", path)
    if not header:
        for h in included_headers(path, raw):
            if h not in _header_names:
                _header_names[h] = local_names(h, header=True)
            for name, meaning in _header_names[h].items():
                names.setdefault(name, meaning)
    return names


def batches(build):
    """Every generated batch: (batch file, [source paths])."""
    found = []
    for root, _, files in os.walk(build):
        if os.sep + "unity" + os.sep not in root + os.sep:
            continue
        for f in sorted(files):
            if not (f.startswith("batch_") and f.endswith(".cpp")):
                continue
            path = os.path.join(root, f)
            with open(path) as b:
                sources = [os.path.normpath(os.path.join(root, line.split('"')[1]))
                           for line in b if line.startswith("#include")]
            found.append((path, sources))
    return found


def shared(sources):
    """Pairs of sources of one batch that define one file-local name: [(name, a, b)]."""
    owner = {}
    clashes = []
    for s in sources:
        for name, meaning in sorted(local_names(s).items()):
            if name in owner and owner[name][1] != meaning:
                clashes.append((name, owner[name][0], s))
            else:
                owner.setdefault(name, (s, meaning))
    return clashes


_cache = {}  # path -> [key, names], kept in the build tree between configures


def load_cache(path):
    try:
        with open(path) as f:
            _cache.update(json.load(f))
    except (OSError, ValueError):
        pass


def save_cache(path):
    try:
        with open(path, "w") as f:
            json.dump(_cache, f)
    except OSError:
        pass


def included_headers(path, raw):
    """The quoted includes of `path` found beside it or among the tests' support headers."""
    here = os.path.dirname(path)
    found = []
    for inc in INCLUDE.findall(raw):
        h = os.path.normpath(os.path.join(here, inc))
        if not os.path.isfile(h):
            h = os.path.join(SUPPORT, inc)
        if os.path.isfile(h):
            found.append(h)
    return found


def cached_names(path):
    """local_names(path), unless the file and the headers it names are as the cache saw them."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            raw = f.read()
        # The script itself is part of the key: a better reader must read every file again.
        key = [os.stat(p).st_mtime_ns for p in [__file__, path] + included_headers(path, raw)] + [len(raw)]
    except OSError:
        return {}
    hit = _cache.get(path)
    if hit and hit[0] == key:
        return hit[1]
    names = local_names(path)
    _cache[path] = [key, names]
    return names


def assign(size, sources):
    """Batches of at most `size` sources, in order, none joining two that share a name: each
    source goes into the first batch with room and no name of its own."""
    formed = []  # [names, count]
    placed = []
    for s in sources:
        own = cached_names(s)
        for k, (names, count) in enumerate(formed):
            if count < size and not any(names.get(n, v) != v for n, v in own.items()):
                names.update(own)
                formed[k][1] += 1
                placed.append(k)
                break
        else:
            formed.append([dict(own), 1])
            placed.append(len(formed) - 1)
    return placed


def main(argv):
    if len(argv) == 4 and argv[1] == "--assign":
        # Each line of the request: target, its build folder, its sources joined by "|";
        # each line of the answer: the batch of each of those sources, joined by ",".
        cache = os.path.join(os.path.dirname(argv[3]), "names.json")
        load_cache(cache)
        with open(argv[3]) as f:
            for line in f:
                if line.strip():
                    sources = line.rstrip("\n").split("\t")[2].split("|")
                    print(",".join(str(k) for k in assign(int(argv[2]), sources)))
        save_cache(cache)
        return 0
    if len(argv) == 3 and argv[1] == "--check":
        bad = 0
        for path, sources in batches(argv[2]):
            for name, a, b in shared(sources):
                print(f"{path}: '{name}' is file-local in {a} and {b}")
                bad += 1
        return 1 if bad else 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
