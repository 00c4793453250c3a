"""An encoder of about 100 KB at wire level whose graph holds thousands of candidate
tables, none of which the short-window rewrite may choose: each feeds an Add twice.
A rewrite that looks names up with a scan per candidate is slow on it.

    crowded_encoder.py OUT
"""

import sys


def varint(v):
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        if v:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def field(number, payload):
    if isinstance(payload, int):
        return varint(number << 3) + varint(payload)
    if isinstance(payload, str):
        payload = payload.encode()
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def value_info(name, dims):
    shape = b"".join(field(1, field(1, d) if d >= 0 else field(2, "n")) for d in dims)
    return field(1, name) + field(2, field(1, field(1, 1) + field(2, shape)))


def name(i):
    return "t%x" % i


def main(out, tables=3500):
    add = field(1, "x")
    for i in range(tables):
        add += field(1, name(i)) + field(1, name(i))
    add += field(2, "y") + field(4, "Add")
    graph = field(1, add)
    for i in range(tables):
        graph += field(5, field(1, 4) + field(1, 3) + field(2, 1) + field(8, name(i)) + field(9, b"\0"))
    graph += field(11, value_info("x", [-1, 2, 8]))
    graph += field(12, value_info("y", [-1, 4, 3]))
    with open(out, "wb") as f:
        f.write(field(1, 8) + field(7, graph))


if __name__ == "__main__":
    main(sys.argv[1])
