#!/usr/bin/env python3
"""Regenerates the measured tables of docs/*.md from the benchmarks' JSON output.

    scripts/figures.py --bench-dir build/release/bench [--compiler TEXT] [--runs N] [NAME...]

Each figure below runs its benchmark program N times (--benchmark_format=json) and rewrites the
text of its document between `<!-- begin figures:NAME -->` and `<!-- end figures:NAME -->`: a
caption naming the machine (processor, cores), the date and the compiler, then the table. A
column is either exact (cycles, counts: every run must agree, or the script fails) or measured
(times and ratios: the median over the runs, optionally with their range). `cmake --build
--preset release --target docs-figures` runs it for every figure.

Adding a table: put the two markers in the document and add a Figure to FIGURES, naming its
benchmark program, the benchmarks that make its rows and one Column per column.
"""
import argparse
import datetime
import json
import os
import pathlib
import platform
import re
import statistics
import subprocess
import sys
import textwrap

ROOT = pathlib.Path(__file__).resolve().parent.parent


class Column:
    """One column: `value(run, key)` reads a number or a text from one run (a dict from benchmark
    name to its JSON entry) for the row `key`, and `fmt` formats it. `how` is "exact" or "label"
    (every run must give the same), "median", or "range" (the median, then the runs' lowest and
    highest in brackets)."""

    def __init__(self, header, value, fmt="{}", how="median"):
        self.header, self.value, self.fmt, self.how = header, value, fmt, how

    def cell(self, runs, key):
        values = [self.value(run, key) for run in runs]
        if self.how in ("exact", "label"):
            if any(v != values[0] for v in values):
                raise SystemExit(f"figures: '{self.header}' of {key} differs between runs: "
                                 f"{values}")
            return self.fmt.format(values[0])
        middle = self.fmt.format(statistics.median(values))
        if self.how == "range":
            return f"{middle} ({self.fmt.format(min(values))}-{self.fmt.format(max(values))})"
        return middle


class Pair:
    """Two columns in one cell, "first / second": the same figure of two benchmarks."""

    def __init__(self, header, first, second):
        self.header, self.first, self.second = header, first, second

    def cell(self, runs, key):
        return f"{self.first.cell(runs, key)} / {self.second.cell(runs, key)}"


def efforts(header, name, fmt="{}", how="median"):
    """A figure of BM_Compile and of BM_CompileThorough, the default effort and the thorough one."""
    return Pair(header, Column(header, field("BM_Compile/{}", name), fmt, how),
                Column(header, field("BM_CompileThorough/{}", name), fmt, how))


def lower_ratio(benchmark):
    """The cycles over the higher of the two bounds."""
    return lambda run, key: min(run[benchmark.format(key)]["ratio"],
                                run[benchmark.format(key)]["ratio_structural"])


def field(benchmark, name):
    """A field of a benchmark's entry (a counter, items_per_second, label, ...); `benchmark` may
    hold {} for the row's key."""
    return lambda run, key: run[benchmark.format(key)][name]


def quotient(numerator, denominator):
    return lambda run, key: numerator(run, key) / denominator(run, key)


class Figure:
    """A table of `document`: one row for each benchmark of `program` whose name matches `rows`
    (its first group is the row's key), in the order they ran."""

    def __init__(self, name, document, program, rows, columns, runs=5, arguments=(), note=""):
        self.name, self.document, self.program = name, document, program
        self.rows, self.columns, self.runs = re.compile(rows), columns, runs
        self.arguments, self.note = list(arguments), note


million = 1e-6

FIGURES = [
    Figure(
        "phase", "docs/phase.md", "phase_bench", rows=r"BM_Compile/(\w+)$",
        note="times are processor time of the process; each pair of figures is the default "
        "effort / the thorough one; `ratio` is the cycles over the per-tile bound, or over the "
        "structural bound where that is higher; `compile/plan` is the compile time over the time "
        "of only calling `multicast` for the same transfers at offset 0, measured in the same "
        "run, with its range over the runs in brackets",
        columns=[
            Column("pattern", field("BM_Compile/{}", "label"), how="label"),
            Column("transfers", field("BM_Compile/{}", "transfers"), "{:.0f}", "exact"),
            Column("steps", field("BM_Compile/{}", "steps"), "{:.0f}", "exact"),
            efforts("cycles", "cycles", "{:.0f}", "exact"),
            Column("bound", field("BM_Compile/{}", "bound"), "{:.0f}", "exact"),
            Column("structural", field("BM_Compile/{}", "structural"), "{:.0f}", "exact"),
            Pair("ratio", Column("ratio", lower_ratio("BM_Compile/{}"), "{:.3f}", "exact"),
                 Column("ratio", lower_ratio("BM_CompileThorough/{}"), "{:.3f}", "exact")),
            efforts("compile ms", "compile_ms", "{:.2f}"),
            Column("verify ms", field("BM_Verify/{}", "verify_ms"), "{:.2f}"),
            efforts("compile/plan", "vs_plan", "{:.2f}", "range"),
            Column("verify/compile", field("BM_Verify/{}", "vs_compile"), "{:.2f}"),
        ]),
    Figure(
        "disassembly", "docs/disassembly.md", "disassembly_bench",
        rows=r"BM_(?!CopyBaseline)(\w+)/0$",
        note="millions of words (or lines) per second, and how many times longer than a plain "
        "copy of the same words, measured in the same run",
        columns=[
            Column("operation", lambda run, key: key, how="label"),
            Column("program words, M/s",
                   lambda run, key: run[f"BM_{key}/0"]["items_per_second"] * million, "{:.1f}"),
            Column("x copy", quotient(field("BM_CopyBaseline/0", "items_per_second"),
                                      field("BM_{}/0", "items_per_second")), "{:.0f}"),
            Column("random words, M/s",
                   lambda run, key: run[f"BM_{key}/1"]["items_per_second"] * million, "{:.1f}"),
            Column("x copy", quotient(field("BM_CopyBaseline/1", "items_per_second"),
                                      field("BM_{}/1", "items_per_second")), "{:.0f}"),
        ]),
]


def processor():
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()


def run_benchmark(bench_dir, figure):
    program = pathlib.Path(bench_dir) / figure.program
    output = subprocess.run([str(program), "--benchmark_format=json", *figure.arguments],
                            check=True, capture_output=True, text=True).stdout
    report = json.loads(output)
    run = {}
    for entry in report["benchmarks"]:
        if entry.get("error_occurred"):
            raise SystemExit(f"figures: {entry['name']}: {entry.get('error_message')}")
        run[entry["name"]] = entry
    return report["context"], run


def table(figure, runs, context, compiler, load):
    keys = [m.group(1) for name in runs[0] if (m := figure.rows.match(name))]
    if not keys:
        raise SystemExit(f"figures: no benchmark of {figure.program} matches {figure.rows.pattern}")
    date = context.get("date", "")[:10] or datetime.date.today().isoformat()
    caption = (f"Measured on {processor()} ({context.get('num_cpus', os.cpu_count())} cores, "
               f"load average {load:.1f} at the start), {date}, {compiler}: "
               f"`bench/{figure.program}` (release preset), the median of {len(runs)} runs; "
               f"{figure.note}.")
    lines = [textwrap.fill(caption, 100, break_long_words=False, break_on_hyphens=False), "",
             "| " + " | ".join(c.header for c in figure.columns) + " |",
             "|" + "---|" * len(figure.columns)]
    for key in keys:
        lines.append("| " + " | ".join(c.cell(runs, key) for c in figure.columns) + " |")
    return "\n".join(lines)


def replace_between_markers(document, name, text):
    path = ROOT / document
    content = path.read_text()
    begin, end = f"<!-- begin figures:{name} -->", f"<!-- end figures:{name} -->"
    pattern = re.compile(re.escape(begin) + r".*?" + re.escape(end), re.S)
    if len(pattern.findall(content)) != 1:
        raise SystemExit(f"figures: {document} needs one '{begin}' ... '{end}'")
    path.write_text(pattern.sub(lambda _: f"{begin}\n{text}\n{end}", content))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bench-dir", required=True, help="where the benchmark programs are")
    parser.add_argument("--compiler", default="", help="the compiler, for the captions")
    parser.add_argument("--runs", type=int, help="runs of each program (default: the figure's)")
    parser.add_argument("names", nargs="*", help="the figures to make (default: all)")
    options = parser.parse_args()
    known = {figure.name: figure for figure in FIGURES}
    for name in options.names:
        if name not in known:
            parser.error(f"no figure '{name}' (known: {', '.join(known)})")
    for figure in FIGURES:
        if options.names and figure.name not in options.names:
            continue
        count = options.runs or figure.runs
        runs, context, load = [], {}, os.getloadavg()[0]
        for number in range(count):
            print(f"figures: {figure.name}: {figure.program}, run {number + 1} of {count}",
                  file=sys.stderr, flush=True)
            context, run = run_benchmark(options.bench_dir, figure)
            runs.append(run)
        compiler = options.compiler or "compiler unnamed"
        replace_between_markers(figure.document, figure.name,
                                table(figure, runs, context, compiler, load))
        print(f"figures: {figure.document} updated", file=sys.stderr)


if __name__ == "__main__":
    main()
