#!/usr/bin/env python3
"""An X server of the tests' own that speaks just enough of the X11 protocol
and RandR to answer the gamma family's requests, and answers them as told:
with counts that promise more than the reply carries, late, or never.

It takes a display number of the proxies' range (support/display_range.py)
in the abstract socket namespace (where libxcb and
the library look first on Linux), or with --tcp a port on the loopback, prints
the display (":N", "127.0.0.1:N") and serves until its standard input
closes. On its standard error, when it ends, one line per request kind
it was sent: "NAME COUNT".

One output, FAKE0, on one CRTC of 1920x1080 at 0,0, with 256 gamma entries.
The options change one reply each (see --help).
"""
import argparse
import os
import select
import socket
import struct
import sys

from display_range import proxy_numbers

RANDR_OPCODE = 140
OUTPUT, CRTC, ROOT = 0x101, 0x201, 0x3F
REQUESTS = {0: "QueryVersion", 9: "GetOutputInfo", 20: "GetCrtcInfo", 22: "GetCrtcGammaSize",
            23: "GetCrtcGamma", 24: "SetCrtcGamma", 25: "GetScreenResourcesCurrent",
            31: "GetOutputPrimary"}


def options():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--gamma-size", type=int, help="the size GetCrtcGamma says")
    parser.add_argument("--gamma-entries", type=int, help="the entries GetCrtcGamma carries")
    parser.add_argument("--name-len", type=int, help="the name_len GetOutputInfo says")
    parser.add_argument("--num-outputs", type=int,
                        help="the num_outputs GetScreenResourcesCurrent says (it carries one)")
    parser.add_argument("--no-primary", action="store_true", help="GetOutputPrimary says none")
    parser.add_argument("--crtc-outputs", type=int,
                        help="the num_outputs GetCrtcInfo says (it carries one)")
    parser.add_argument("--silent", action="store_true",
                        help="accept connections, read, never answer")
    parser.add_argument("--mute-after-setup", action="store_true",
                        help="answer the connection's set-up, then nothing")
    parser.add_argument("--tcp", action="store_true",
                        help="listen on 127.0.0.1, port 6000 + N, instead of the local socket")
    return parser.parse_args()


def pad(data):
    return data + b"\0" * (-len(data) % 4)


def reply(sequence, body, first_byte=0):
    """A reply: 32 bytes and more, its length field counting the more."""
    body = pad(body)
    if len(body) < 24:
        body += b"\0" * (24 - len(body))
    extra = (len(body) - 24) // 4
    return struct.pack("<BBHI", 1, first_byte, sequence & 0xFFFF, extra) + body


def setup_reply():
    vendor = b"fake"
    visual = struct.pack("<IBBHIII4x", 0x21, 4, 8, 256, 0xFF0000, 0xFF00, 0xFF)
    depth = struct.pack("<BxHxxxx", 24, 1) + visual
    screen = struct.pack("<IIIIIHHHHHHIBBBB", ROOT, 0x20, 0xFFFFFF, 0, 0, 1920, 1080, 508, 286,
                         1, 1, 0x21, 0, 0, 24, 1) + depth
    fixed = struct.pack("<IIIIHHBBBBBBBB4x", 1, 0x00200000, 0x001FFFFF, 256, len(vendor), 65535,
                        1, 1, 0, 0, 32, 32, 8, 255)
    formats = struct.pack("<BBB5x", 24, 32, 32)
    data = fixed + pad(vendor) + formats + screen
    return struct.pack("<BxHHH", 1, 11, 0, len(data) // 4) + data


class Client:
    def __init__(self, connection, settings, counts):
        self.connection = connection
        self.settings = settings
        self.counts = counts
        self.buffer = b""
        self.set_up = False
        self.sequence = 0

    def feed(self, data):
        self.buffer += data
        if self.settings.silent:
            return
        while True:
            if not self.set_up:
                if len(self.buffer) < 12:
                    return
                name, data_length = struct.unpack_from("<HH", self.buffer, 6)
                size = 12 + len(pad(b"\0" * name)) + len(pad(b"\0" * data_length))
                if len(self.buffer) < size:
                    return
                self.buffer = self.buffer[size:]
                self.set_up = True
                self.connection.sendall(setup_reply())
                continue
            if len(self.buffer) < 4:
                return
            opcode, minor, length = struct.unpack_from("<BBH", self.buffer)
            size = length * 4
            if len(self.buffer) < size:
                return
            request, self.buffer = self.buffer[:size], self.buffer[size:]
            self.sequence += 1
            answer = self.answer(opcode, minor, request)
            if answer is not None and not self.settings.mute_after_setup:
                self.connection.sendall(answer)

    def answer(self, opcode, minor, request):
        s = self.settings
        seq = self.sequence
        if opcode == 98:  # QueryExtension
            name_length = struct.unpack_from("<H", request, 4)[0]
            present = request[8:8 + name_length] == b"RANDR"
            self.counts["QueryExtension"] = self.counts.get("QueryExtension", 0) + 1
            return reply(seq, struct.pack("<BBBB", int(present), RANDR_OPCODE if present else 0,
                                          89 if present else 0, 147 if present else 0))
        if opcode == 43:  # GetInputFocus
            self.counts["GetInputFocus"] = self.counts.get("GetInputFocus", 0) + 1
            return reply(seq, struct.pack("<I", ROOT), first_byte=1)
        if opcode != RANDR_OPCODE:
            self.counts["other"] = self.counts.get("other", 0) + 1
            return struct.pack("<BBHIHB21x", 0, 1, seq & 0xFFFF, 0, 0, opcode)
        name = REQUESTS.get(minor, "randr-%d" % minor)
        self.counts[name] = self.counts.get(name, 0) + 1
        if minor == 0:
            return reply(seq, struct.pack("<II", 1, 6))
        if minor == 31:
            return reply(seq, struct.pack("<I", 0 if s.no_primary else OUTPUT))
        if minor == 25:
            outputs = s.num_outputs if s.num_outputs is not None else 1
            mode = struct.pack("<IHHIHHHHHHHHI", 0x41, 1920, 1080, 148500000, 2008, 2052, 2200,
                               0, 1084, 1089, 1125, 4, 0)
            body = struct.pack("<IIHHHH8x", 1, 1, 1, outputs, 1, 4)
            body += struct.pack("<I", CRTC) + struct.pack("<I", OUTPUT) + mode + b"mode"
            return reply(seq, body)
        if minor == 9:
            output = struct.unpack_from("<I", request, 4)[0]
            if output != OUTPUT:
                bad_output = 147  # RandR's first error
                return struct.pack("<BBHIHB21x", 0, bad_output, seq & 0xFFFF, output, minor,
                                   RANDR_OPCODE)
            name = b"FAKE0"
            name_len = s.name_len if s.name_len is not None else len(name)
            body = struct.pack("<IIIIBBHHHHH", 1, CRTC, 508, 286, 0, 0, 1, 1, 1, 0, name_len)
            body += struct.pack("<I", CRTC) + struct.pack("<I", 0x41) + name
            return reply(seq, body)
        if minor == 20:
            outputs = s.crtc_outputs if s.crtc_outputs is not None else 1
            body = struct.pack("<IhhHHIHHHH", 1, 0, 0, 1920, 1080, 0x41, 1, 1, outputs, 1)
            body += struct.pack("<II", OUTPUT, OUTPUT)
            return reply(seq, body)
        if minor == 22:
            return reply(seq, struct.pack("<H", 256))
        if minor == 23:
            size = s.gamma_size if s.gamma_size is not None else 256
            entries = s.gamma_entries if s.gamma_entries is not None else 256
            ramp = b"".join(struct.pack("<%dH" % entries,
                                        *[(i * 257) & 0xFFFF for i in range(entries)])
                            for _ in range(3))
            return reply(seq, struct.pack("<H22x", size) + ramp)
        if minor == 24:
            return None
        return struct.pack("<BBHIHB21x", 0, 1, seq & 0xFFFF, 0, minor, RANDR_OPCODE)


def listen(tcp):
    for number in proxy_numbers():
        if tcp and 6000 + number > 65535:
            continue  # no port for it
        if tcp:
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            address = ("127.0.0.1", 6000 + number)
        else:
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            address = b"\0/tmp/.X11-unix/X%d" % number
        try:
            listener.bind(address)
            listener.listen(16)
            return listener, number
        except OSError:
            listener.close()
    raise SystemExit("no display number free for the fake server")


def main():
    settings = options()
    listener, number = listen(settings.tcp)
    print("%s:%d" % ("127.0.0.1" if settings.tcp else "", number), flush=True)
    counts = {}
    clients = {}
    while True:
        watched = [sys.stdin, listener] + [c.connection for c in clients.values()]
        ready, _, _ = select.select(watched, [], [])
        if sys.stdin in ready and not os.read(sys.stdin.fileno(), 4096):
            break
        if listener in ready:
            connection, _ = listener.accept()
            clients[connection.fileno()] = Client(connection, settings, counts)
        for connection in ready:
            if connection in (sys.stdin, listener):
                continue
            client = clients[connection.fileno()]
            try:
                data = connection.recv(65536)
            except OSError:
                data = b""
            if not data:
                del clients[connection.fileno()]
                connection.close()
                continue
            try:
                client.feed(data)
            except OSError:
                pass
    for name, count in sorted(counts.items()):
        print(name, count, file=sys.stderr)


if __name__ == "__main__":
    main()
