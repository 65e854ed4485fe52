#!/usr/bin/env python3
"""bench/measure's checks of the outputs it timed: each wrong output below is found, named, and
makes the case wrong (and so bench/measure's exit status 1), and a right one passes.

  bench/tests/checks_test.py --build DIR   (the built tree: zbhost and bench-drawing)
"""

import argparse
import shutil
import subprocess
import sys
import tempfile
import types
import unittest
from pathlib import Path

BENCH = Path(__file__).resolve().parent.parent


def load_measure():
    # bench/measure is a program without a .py name: its source run as a module of its own.
    path = BENCH / "measure"
    module = types.ModuleType("measure")
    module.__file__ = str(path)
    sys.modules["measure"] = module
    exec(compile(path.read_text(), str(path), "exec"), module.__dict__)
    return module


measure = load_measure()
BUILD = None


class ChecksTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="zbfiler-checks.")
        cls.work = Path(cls.dir.name)
        args = argparse.Namespace(smoke=True, build=BUILD, runs=1, slow_runs=1, jobs=2,
                                  callgrind=False)
        cls.bench = measure.Bench(args, cls.work)
        bin = BUILD / "bin"
        for seed in (1, 2):
            subprocess.run([bin / "bench-drawing", "--paper", "A8", "--dpi", "100", "--seed",
                            str(seed), cls.work / f"page{seed}.pbm"], check=True)
        for seed in (1, 2):
            cls.save(cls.work / f"page{seed}.pbm", cls.work / f"page{seed}.cal")
        # Page 1 with its rows' padding bits set: the same pixels.
        pbm = (cls.work / "page1.pbm").read_bytes()
        width, height, header = measure.pbm_header(cls.work / "page1.pbm")
        assert width % 8, "the test wants rows with padding bits"
        padded, stride = bytearray(pbm), (width + 7) // 8
        for end in range(header + stride - 1, len(pbm), stride):
            padded[end] |= 0xFF >> (width % 8)
        (cls.work / "padded.pbm").write_bytes(padded)
        data = (cls.work / "page1.cal").read_bytes()
        (cls.work / "cut.cal").write_bytes(data[:len(data) - 100])
        # Each page as TIFF and PDF, both joined, and page 1's PDF saved back.
        for seed in (1, 2):
            for kind in ("tif", "pdf"):
                cls.zbhost("extract", cls.work / f"page{seed}.cal", cls.work / f"page{seed}.{kind}")
        cls.zbhost("extract", "--join", cls.work / "join.pdf", cls.work / "page1.cal",
                   cls.work / "page2.cal")
        cls.save(cls.work / "page1.pdf", cls.work / "back1.cal")
        # Batches of two pages: the right one, one with a page missing, one with another page.
        for name, pages in (("right", (1, 2)), ("missing", (1,)), ("other", (1, 1))):
            folder = cls.work / name
            folder.mkdir()
            for i, seed in enumerate(pages, 1):
                shutil.copy(cls.work / f"page{seed}.cal", folder / f"page{i}.cal")

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    @classmethod
    def save(cls, pbm, cal):
        subprocess.run([*cls.bench.zbsave, pbm, cal], check=True, capture_output=True)

    @classmethod
    def zbhost(cls, *args):
        subprocess.run([cls.bench.zbhost, *args], check=True, capture_output=True)

    def case(self, name, output, said, check, ran=True):
        case = measure.Case(name, [], output=output, check=check)
        case.log = self.work / f"{name}.log"
        case.log.write_text(said + "\n")
        case.times = [1.0] if ran else []
        self.bench.cases[name] = case
        return case

    def test_each_wrong_output_is_found(self):
        b, w = self.bench, self.work
        coded = "page1.pbm: coded in Group 4"
        copied = "drawing.tif: Group 4 data copied from the input"
        rows = [
            # name, output, what the run said, the check, the problem it finds (None: right)
            ("right save", w / "page1.cal", coded, b.round_trip(w / "page1.pbm"), None),
            ("other image", w / "page2.cal", coded, b.round_trip(w / "page1.pbm"),
             "its image is not the drawing's"),
            ("not coded", w / "page1.cal", "page1.pbm: saved", b.round_trip(w / "page1.pbm"),
             'zbhost did not say "coded in Group 4"'),
            ("refused", w / "cut.cal", coded, b.saved("coded in Group 4"), "zbhost check: "),
            ("right batch", w / "right", "saved 2 of 2 files", b.batch(w / "right", 2), None),
            ("batch said less", w / "right", "saved 1 of 2 files", b.batch(w / "right", 2),
             "saved 1 of 2 files"),
            ("file missing", w / "missing", "saved 2 of 2 files", b.batch(w / "missing", 2),
             "1 files in"),
            ("right copy", w / "page1.cal", copied, b.same_as("right save", "copied"), None),
            ("other file", w / "page2.cal", copied, b.same_as("right save", "copied"),
             "not the same file as right save's"),
            ("right extract", w / "page1.pbm", "", b.extracted(w / "page1.pbm"), None),
            ("padding bits differ", w / "page1.pbm", "", b.extracted(w / "padded.pbm"), None),
            ("other extract", w / "page2.pbm", "", b.extracted(w / "page1.pbm"),
             "the extracted image is not the page's"),
        ]
        pages = [w / "page1.cal", w / "page2.cal"]
        back = "page1.pdf: Group 4 data copied from the input"
        rows += [
            ("right TIFF", w / "page1.tif", "", b.tiff_of(w / "page1.cal"), None),
            ("other TIFF", w / "page2.tif", "", b.tiff_of(w / "page1.cal"),
             "its strip is not the CALS file's Group 4 data"),
            ("no TIFF", w / "page1.pdf", "", b.tiff_of(w / "page1.cal"), "not a TIFF"),
            ("right PDF", w / "page1.pdf", "", b.pdf_of(w / "page1.cal"), None),
            ("other PDF", w / "page2.pdf", "", b.pdf_of(w / "page1.cal"),
             "its image is not the CALS file's Group 4 data"),
            ("no PDF", w / "page1.tif", "", b.pdf_of(w / "page1.cal"), "qpdf --check"),
            ("right join", w / "join.pdf", "", b.joined(pages), None),
            ("pages turned", w / "join.pdf", "", b.joined(pages[::-1]),
             "page 1's image is not the Group 4 data of page2.cal"),
            ("page missing", w / "page1.pdf", "", b.joined(pages), "1 images, not 2"),
            ("right back", w / "back1.cal", back, b.cals_of_pdf(w / "page1.pdf", "right save"),
             None),
            ("back not copied", w / "back1.cal", coded,
             b.cals_of_pdf(w / "page1.pdf", "right save"), 'did not say "Group 4 data copied'),
            ("other back", w / "page2.cal", back, b.cals_of_pdf(w / "page1.pdf", "right save"),
             "not the same file as right save's"),
            ("not the stream", w / "back1.cal", back,
             b.cals_of_pdf(w / "page2.pdf", "right save"),
             "its Group 4 data is not the PDF's image stream"),
        ]
        # The batch set beside the right one must give its files.
        self.case("batch_1", w / "right", "saved 2 of 2 files", b.batch(w / "right", 2))
        rows.append(("other files", w / "other", "saved 2 of 2 files",
                     b.batch(w / "other", 2, "batch_1"), "outputs differ from those of batch_1"))
        for name, output, said, check, problem in rows:
            with self.subTest(name):
                found = self.case(name, output, said, check).check(self.bench.cases[name])
                if problem is None:
                    self.assertIsNone(found)
                else:
                    self.assertIsNotNone(found)
                    self.assertIn(problem, found)

    def test_wrong_and_failed_cases_are_named(self):
        b, w = self.bench, self.work
        b.cases.clear()
        self.case("good", w / "page1.cal", "", b.saved(""))
        self.case("bad", w / "cut.cal", "", b.saved(""))
        self.case("failed", w / "page1.cal", "", None, ran=False)
        peer = self.case("peer", w / "page1.cal", "", None, ran=False)
        peer.peer = b.peer
        self.assertEqual(b.check_all(), ["bad", "failed"])
        self.assertTrue(b.cases["bad"].note.startswith("**wrong**: zbhost check: "))
        self.assertEqual(peer.note, "valid for `zbhost check`")

    def test_an_outside_tools_pixels_are_judged_in_its_note(self):
        b, w = self.bench, self.work
        for image, note in (("page1.pbm", "its pixels are the drawing's"),
                            ("page2.pbm", "rows differ from the drawing's")):
            with self.subTest(image):
                case = self.case(f"peer {image}", w / "page1.cal", "", None)
                self.assertIn(note, b.peer_pixels(w / image)(case))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", type=Path, required=True)
    args, rest = parser.parse_known_args()
    BUILD = args.build.resolve()
    unittest.main(argv=[sys.argv[0], *rest])
