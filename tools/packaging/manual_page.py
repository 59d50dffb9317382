#!/usr/bin/env python3
"""Writes zentor's manual page from its own help, so that the page says
what the program says: the top-level help, then each command's (found in
the "Subcommands:" lists, to any depth), less the paragraphs every help
repeats.

Usage: manual_page.py --zentor PATH --version X.Y.Z --out zentor.1
"""
import argparse
import re
import subprocess
import sys


def help_of(zentor, command):
    done = subprocess.run([zentor, *command, "--help"], capture_output=True, text=True,
                          check=True, timeout=60)
    return done.stdout


def subcommands(text):
    """The names a help's "Subcommands:" list gives, in its order."""
    block = re.search(r"^Subcommands:\n((?:  .*\n)+)", text, flags=re.M)
    return [line.split()[0] for line in block.group(1).splitlines()] if block else []


def commands(zentor, command=()):
    """(command, its help) for zentor and every command below it."""
    text = help_of(zentor, list(command))
    found = [(command, text)]
    for name in subcommands(text):
        found += commands(zentor, command + (name,))
    return found


def paragraphs(text):
    """The help's paragraphs, its first line (what the command does) one of
    its own."""
    first, _, rest = text.partition("\n")
    return [first] + [part.strip("\n") for part in rest.split("\n\n") if part.strip()]


def roff(text):
    """Text shown as it is: roff's escape, and a line that would start a
    request or be taken as one, made plain."""
    lines = []
    for line in text.replace("\\", "\\e").splitlines():
        if line.startswith((".", "'")):
            line = "\\&" + line
        lines.append(line)
    return "\n".join(lines)


def described(parts, shared):
    """What the command does as text, the rest of its help (usage, options)
    as the help lays it out."""
    out = [roff(parts[0])]
    for part in parts[1:]:
        if part not in shared:
            out += [".PP", ".nf", roff(part), ".fi"]
    return out


def page(found, version):
    top = paragraphs(found[0][1])
    # The paragraphs every command's help ends with say the same at the top.
    shared = [part for part in top if all(part in paragraphs(text) for _, text in found)]
    summary = top[0]
    out = [f'.TH ZENTOR 1 "" "zentor {version}" "User Commands"',
           ".SH NAME", "zentor \\- " + roff(summary.rstrip(".")),
           ".SH SYNOPSIS"]
    for command, text in found:
        for line in text.splitlines():
            if line.startswith(("Usage: ", "       zentor")):
                out += [".nf", roff(line.removeprefix("Usage: ").strip()), ".fi", ".br"]
    out.append(".SH DESCRIPTION")
    out += described(top, shared)
    out.append(".SH COMMANDS")
    for command, text in found[1:]:
        out += [f'.SS "zentor {" ".join(command)}"']
        out += described(paragraphs(text), shared)
    out.append(".SH NOTES")
    for part in shared:
        out += [".PP", roff(part)]
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zentor", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    text = page(commands(args.zentor), args.version)
    with open(args.out, "w", encoding="utf-8") as file:
        file.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
