"""What every zentor test shares: zentor, the real program, over the
simulated library, each test with folders of its own: zentor's state
folder (XDG_STATE_HOME) and the simulated machine's file
(ZENTOR_SIM_STATE), so the machine zentor meets is the default one or one
the test wrote.

Each test file runs as: FILE --zentor PROGRAM --simulated-library LIBRARY
    --simulated-machine LIBRARY --foreign-library LIBRARY --version VERSION
    [unittest options]
"""
import argparse
import glob
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ZENTOR = None
SIMULATED_LIBRARY = None  # the module over the simulated machine
SIMULATED_MACHINE = None  # the simulated machine's own library
FOREIGN_LIBRARY = None  # a shared library with none of the exports
VERSION = None  # the project's version, which zentor --version names


class ZentorTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.state_folder = os.path.join(self.folder.name, "zentor")
        self.way_back = os.path.join(self.state_folder, "original-ramp.json")
        self.lock = os.path.join(self.state_folder, "zentor.lock")
        self.machine_folder = os.path.join(self.folder.name, "machine")
        self.state_file = os.path.join(self.machine_folder, "machine.json")

    def environment(self, env=None):
        environment = dict(os.environ, XDG_STATE_HOME=self.folder.name,
                           ZENTOR_SIM_STATE=self.state_file)
        environment.update(env or {})
        return environment

    def command(self, args, program=None, library=None):
        """zentor and its arguments, over the simulated library unless they name one."""
        chosen = [] if "--library" in args else ["--library", library or SIMULATED_LIBRARY]
        return [program or ZENTOR] + chosen + list(args)

    def run_zentor(self, *args, check=None, prefix=(), program=None, library=None, env=None,
                   **options):
        options.setdefault("capture_output", "stdout" not in options)
        done = subprocess.run(list(prefix) + self.command(args, program, library),
                              env=self.environment(env), text=True, errors="replace", timeout=30,
                              **options)
        if check is not None:
            self.assertEqual(done.returncode, check, f"zentor {' '.join(args)}: {done.stderr}")
        return done

    def start_zentor(self, *args, env=None, **options):
        return subprocess.Popen(self.command(args), env=self.environment(env), text=True,
                                **options)

    def run_unprivileged(self, *args):
        """zentor as a user whom permission bits stop. As root that is nobody,
        who may not reach the build folder (a checkout in a private temporary
        folder): the program and the libraries it loads then run from a copy
        in the test's folder, which the test opens to all."""
        if os.geteuid() != 0:
            return self.run_zentor(*args)
        copies = os.path.join(self.folder.name, "program")
        if not os.path.isdir(copies):
            os.makedirs(copies)
            # Every name of both libraries: the loader asks for their sonames.
            libraries = [name for library in (SIMULATED_LIBRARY, SIMULATED_MACHINE)
                         for name in glob.glob(library.split(".so")[0] + ".so*")]
            for path in [ZENTOR] + libraries:
                shutil.copy(path, copies)
            os.chmod(copies, 0o755)
        return self.run_zentor(*args, prefix=["setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups"],
                               program=os.path.join(copies, os.path.basename(ZENTOR)),
                               library=os.path.join(copies,
                                                    os.path.basename(SIMULATED_LIBRARY)),
                               env={"LD_LIBRARY_PATH": copies})

    def open_to_all(self):
        """The test's folders and zentor's and the machine's locks, for
        run_unprivileged."""
        os.chmod(self.folder.name, 0o755)
        for lock in (self.lock, self.state_file + ".lock"):
            if os.path.exists(lock):
                os.chmod(lock, 0o666)

    def document(self, *args):
        done = self.run_zentor("--json", *args, check=0)
        return json.loads(done.stdout)

    def machine(self):
        with open(self.state_file, encoding="utf-8") as file:
            return json.load(file)

    def write_machine(self, machine, path=None):
        os.makedirs(self.machine_folder, exist_ok=True)
        with open(path or self.state_file, "w", encoding="utf-8") as file:
            json.dump(machine, file)

    def default_machine(self):
        """The default machine, as the simulated machine saves it on a change."""
        self.run_zentor("scaling", "set", "150", check=0)
        self.run_zentor("scaling", "set", "125", check=0)  # the panel's own scaling
        return self.machine()

    def write_machine_text(self, text):
        os.makedirs(self.machine_folder, exist_ok=True)
        with open(self.state_file, "w", encoding="utf-8") as file:
            file.write(text)

    def ramp(self):
        """The ramp in force, as the machine state holds it: three lists of 256."""
        entries = self.machine()["monitor"]["ramp"]
        return [entries[0:256], entries[256:512], entries[512:768]]


# The simulated machine's monitor, as zentor names the screen it keeps things for.
SIMULATED_SCREEN = {"display": "", "output": "\\\\.\\DISPLAY1"}


def kept_ramps(*screens):
    """The text of original-ramp.json: (screen, ramp) pairs, each ramp three lists."""
    return json.dumps({"screens": [dict(screen, ramp=dict(zip(("red", "green", "blue"), ramp)))
                                   for screen, ramp in screens]})


def own_lines(stderr):
    """What zentor itself said on stderr: without the library's lines."""
    return "".join(line for line in stderr.splitlines(keepends=True)
                   if not line.startswith("ZentorOptimizer: "))


def transformed(entry, gamma, brightness):
    return int(math.pow(entry / 65536.0 * brightness, 1.0 / gamma) * 65536.0)


def linear_ramp():
    return [[i * 257 for i in range(256)] for _ in range(3)]


def flat(ramp):
    return ramp[0] + ramp[1] + ramp[2]


def main():
    global ZENTOR, SIMULATED_LIBRARY, SIMULATED_MACHINE, FOREIGN_LIBRARY, VERSION
    parser = argparse.ArgumentParser(description="zentor over the simulated library")
    for name in ("--zentor", "--simulated-library", "--simulated-machine", "--foreign-library",
                 "--version"):
        parser.add_argument(name, required=True)
    args, rest = parser.parse_known_args()
    ZENTOR = os.path.abspath(args.zentor)
    SIMULATED_LIBRARY = os.path.abspath(args.simulated_library)
    SIMULATED_MACHINE = os.path.abspath(args.simulated_machine)
    FOREIGN_LIBRARY = os.path.abspath(args.foreign_library)
    VERSION = args.version
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)
