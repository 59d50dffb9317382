#!/usr/bin/env python3
"""Checks that zentor (C++), the C# binding and the Python binding say the
same words for each status of the driver's initialisation: one table per
language, read from its source here and compared.

Usage: check_driver_words.py --source SOURCE_DIR
"""
import argparse
import os
import re
import sys

from check_report import report

# zentor's and the C# binding's table: a switch over the status.
SWITCH_CASE = r'case (-?\d+): words = "([^"]*)"; break;'
SWITCH_DEFAULT = r'default: words = "([^"]*)"; break;'
SWITCH_SENTENCE = r'return "([^"]*)" \+ words \+ " \(status " \+'
# The Python binding's: a dict and its fallback.
DICT_ROW = r'^\s+(-?\d+): "([^"]*)",$'
DICT_DEFAULT = r'_DRIVER_WORDS\.get\(status, "([^"]*)"\)'
DICT_SENTENCE = r'return f"([^"{]*)\{words\} \(status \{status\}\)"'


def table(text, row, default, sentence):
    """(words by status, the words of any other status, the sentence's
    start), or None where the source has none of them."""
    rows = {int(status): words for status, words in re.findall(row, text, re.MULTILINE)}
    other = re.search(default, text)
    start = re.search(sentence, text)
    if not rows or not other or not start:
        return None
    return rows, other.group(1), start.group(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    args = parser.parse_args()

    sources = [
        ("tools/zentor/gpu_commands.cpp", SWITCH_CASE, SWITCH_DEFAULT, SWITCH_SENTENCE),
        ("bindings/dotnet/src/Gpu.cs", SWITCH_CASE, SWITCH_DEFAULT, SWITCH_SENTENCE),
        ("bindings/python/src/zentor_optimizer/gpu.py", DICT_ROW, DICT_DEFAULT, DICT_SENTENCE),
    ]
    problems = []
    tables = {}
    for path, row, default, sentence in sources:
        with open(os.path.join(args.source, path), encoding="utf-8") as file:
            found = table(file.read(), row, default, sentence)
        if found is None:
            problems.append(f"{path}: no table of the driver's words found")
        else:
            tables[path] = found
    if tables:
        first, words = next(iter(tables.items()))
        for path, other in tables.items():
            if other != words:
                problems.append(f"{path} says {other}, {first} says {words}")
    return report(problems, f"the driver's words are the same in all {len(sources)} sources")


if __name__ == "__main__":
    sys.exit(main())
