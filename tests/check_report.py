"""The close of a check script: each problem on a FAIL line, or the one line
that says what was found sound; the exit status to end with."""


def report(problems, sound):
    for problem in problems:
        print("FAIL:", problem)
    if not problems:
        print(sound)
    return 1 if problems else 0
