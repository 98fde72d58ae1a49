#!/usr/bin/env python3
"""Which sources scripts/unity_names.py keeps apart, on small files that show each case."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import unity_names  # noqa: E402


class Batching(unittest.TestCase):
    def batches(self, *sources, size=6):
        with tempfile.TemporaryDirectory() as d:
            paths = []
            for k, text in enumerate(sources):
                p = os.path.join(d, f"f{k}.cpp")
                with open(p, "w") as f:
                    f.write(text)
                paths.append(p)
            return unity_names.assign(size, paths)

    def test_cases(self):
        cases = [
            # (why, sources, batches)
            ("overloads of an anonymous namespace", [
                "namespace { int lerp(int a) { return a; } }",
                "namespace { float lerp(float a, float b) { return a + b; } }"], [0, 1]),
            ("a static function and another file's local one", [
                "static int pick(int a) { return a; }",
                "namespace tarvel { namespace { int pick(long a) { return 1; } } }"], [0, 1]),
            ("a using-declaration, found by lookup from later files", [
                "using detail::bytes_of;",
                "namespace { int bytes_of(const char* p) { return 0; } }"], [0, 1]),
            ("two programs, each with its own main", [
                "int main(int argc, char** argv) { return 0; }",
                "namespace { int x = 1; }\nint main() { return x; }",
                "BENCHMARK_MAIN();"], [0, 1, 2]),
            ("a detail function and a using-declaration of it", [
                "namespace x::detail { int member(int a) { return a; } }",
                "using detail::member;"], [0, 0]),
            ("the same alias in both", [
                "namespace { using json = nlohmann::json; }",
                "using nlohmann::json;"], [0, 0]),
            ("names inside functions, classes and strings", [
                'namespace { struct A { int f(); }; int g() { int f = 0; return f; } const char* s = "h(";}',
                "namespace { int f(int); int h(int); }"], [0, 0]),
            ("public functions of a named namespace", [
                "namespace tarvel { int to_json(int a) { return a; } }",
                "namespace tarvel { int to_json(float a) { return 1; } }"], [0, 0]),
            ("brace-initialised constants", [
                "namespace { constexpr std::array<float, 4> kRed{1, 0, 0, 1}; }",
                "namespace { constexpr std::array<float, 4> kRed{0.8f, 0, 0, 1}; }"], [0, 1]),
            ("a local type and another file's", [
                "namespace { struct Fixture {}; }",
                "namespace { class Fixture {}; }"], [0, 1]),
            ("macros and comments", [
                "namespace { TEST(A, B) {} } // int kept(int);",
                "namespace { TEST(C, D) {} /* int kept(int); */ int kept(long); }"], [0, 0]),
        ]
        for why, sources, want in cases:
            with self.subTest(why):
                self.assertEqual(self.batches(*sources), want)

    def test_a_name_of_an_included_fixture_header_keeps_apart_a_file_local_one(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "fixture.hpp"), "w") as f:
                f.write("namespace fixture { inline int text_schema() { return 1; } }")
            files = {"a.cpp": "namespace { int text_schema() { return 2; } }",
                     "b.cpp": '#include "fixture.hpp"\nusing namespace fixture;\nint f() { return text_schema(); }',
                     "c.cpp": '#include "fixture.hpp"\n'}
            for name, text in files.items():
                with open(os.path.join(d, name), "w") as f:
                    f.write(text)
            self.assertEqual(unity_names.assign(6, [os.path.join(d, n) for n in files]), [0, 1, 1])

    def test_a_full_batch_starts_the_next_and_later_files_fill_earlier_gaps(self):
        files = ["namespace { int a(int); }", "namespace { int a(long); }", "namespace { int b(int); }",
                 "namespace { int c(int); }"]
        self.assertEqual(self.batches(*files, size=2), [0, 1, 0, 1])


if __name__ == "__main__":
    unittest.main()
