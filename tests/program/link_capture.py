#!/usr/bin/env python3
"""Reads a packet capture (the classic pcap format tcpdump -w writes) of
the link's datagrams and decodes the session messages in it.

  link_capture.py hello CAPTURE
      exits 0 once the capture holds a joiner's hello (kind 1), else 1
  link_capture.py joins CAPTURE
      prints how many JOINs to a hub the capture holds
  link_capture.py reached CAPTURE UNIT FIELD
      exits 0 once the capture holds a frame of the unit for the field or a
      later one, else 1
  link_capture.py check CAPTURE_A CAPTURE_B ADDRESS_A ADDRESS_B FIELDS [BACKEND]
      CAPTURE_A is taken on unit 1's side of the network, CAPTURE_B on
      unit 2's; ADDRESS_A and ADDRESS_B are their IPv4 addresses (the
      frames may go straight or through a hub's relay). Checks
      the linked run: all copies of one frame are equal; from the field its
      ring formed on, every frame of a unit shows its board running (mode
      4 or 5) with a token taken; and the network lost datagrams on the
      way. BACKEND lockstep (the default): every frame of fields 0 to
      FIELDS - 1 of each unit reached the other. BACKEND modern, which
      never waits for a lost frame: frames of each unit reached the other
      up to field FIELDS, and from the ring's forming on they leave their
      blocks' zero tails off (flag bit 3). Prints what it found and exits 0
      when all of it holds.

A session message opens with "VNLK", then its kind, the sender's unit and
a 16-bit little-endian length; a frame (kind 4) then holds its field
(u32), flags (bit 1: the board took a token in) and the board's mode.
"""
import struct
import sys

K_HELLO = 1
K_FRAME = 4
TOKEN_TAKEN = 0x02
TRIMMED = 0x08
RUNNING_MODES = (4, 5)


def datagrams(path):
    """(source address, destination address, UDP payload) of each IPv4 UDP
    datagram in the capture, in capture order. A capture cut short (still
    being written) ends at its last whole record."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 24:
        return
    magic = struct.unpack("<I", data[:4])[0]
    if magic in (0xA1B2C3D4, 0xA1B23C4D):
        order = "<"
    elif magic in (0xD4C3B2A1, 0x4D3CB2A1):
        order = ">"
    else:
        raise SystemExit(f"{path}: not a pcap capture")
    link_type = struct.unpack(order + "I", data[20:24])[0]
    at = 24
    while at + 16 <= len(data):
        _, _, kept, _ = struct.unpack(order + "IIII", data[at:at + 16])
        at += 16
        packet = data[at:at + kept]
        at += kept
        if len(packet) < kept:
            return
        if link_type == 1:  # Ethernet
            if len(packet) < 14 or packet[12:14] != b"\x08\x00":
                continue
            ip = packet[14:]
        elif link_type == 113:  # Linux cooked capture
            if len(packet) < 16 or packet[14:16] != b"\x08\x00":
                continue
            ip = packet[16:]
        else:
            continue
        if len(ip) < 20 or ip[0] >> 4 != 4 or ip[9] != 17:
            continue
        header = (ip[0] & 15) * 4
        udp = ip[header:]
        if len(udp) < 8:
            continue
        yield ".".join(map(str, ip[12:16])), ".".join(map(str, ip[16:20])), udp[8:]


# Through a hub the session messages travel inside its datagrams ("VNHB",
# a version, a type and a 16-bit length): a RELAY (type 8) from a unit
# holds one after the client number and 4 more bytes, a RELAYED (0x87)
# from the hub after its stamp and 4 bytes of the sender's.
HUB_INNER_AT = {8: 8 + 8, 0x87: 8 + 12}


def messages(path):
    """(source, destination, kind, unit, whole message) of each session
    message, its length checked against its header; those a hub relays
    are taken out of its datagrams."""
    for source, destination, payload in datagrams(path):
        if len(payload) >= 8 and payload[:4] == b"VNHB" and payload[5] in HUB_INNER_AT:
            payload = payload[HUB_INNER_AT[payload[5]]:]
        if len(payload) < 8 or payload[:4] != b"VNLK":
            continue
        length = struct.unpack("<H", payload[6:8])[0]
        if len(payload) < 8 + length:
            continue
        yield source, destination, payload[4], payload[5], payload[:8 + length]


def hello(path):
    return any(kind == K_HELLO for _, _, kind, _, _ in messages(path))


K_HUB_JOIN = 4


def hub_joins(path):
    """The JOINs to a hub the capture holds."""
    return sum(1 for _, _, p in datagrams(path) if len(p) >= 8 and p[:4] == b"VNHB" and p[5] == K_HUB_JOIN)


def frames_of(path, unit, source=None, destination=None):
    """{field: [message, ...]} of the unit's frames the capture saw, those
    from the source address or to the destination address when given."""
    frames = {}
    for src, dst, kind, sender, message in messages(path):
        if kind != K_FRAME or sender != unit or len(message) < 14:
            continue
        if (source and src != source) or (destination and dst != destination):
            continue
        field = struct.unpack("<I", message[8:12])[0]
        frames.setdefault(field, []).append(message)
    return frames


def check(capture_a, capture_b, address_a, address_b, fields, backend="lockstep"):
    ok = True
    # What each unit sent, seen on its own side, and what reached the
    # other, seen on the far side.
    sides = ((1, address_a, capture_a, address_b, capture_b), (2, address_b, capture_b, address_a, capture_a))
    lost_somewhere = False
    for unit, address, near, other, far in sides:
        sent = frames_of(near, unit, source=address)
        arrived = frames_of(far, unit, destination=other)
        sent_count = sum(len(v) for v in sent.values())
        arrived_count = sum(len(v) for v in arrived.values())
        missing = [f for f in range(fields) if f not in arrived]
        print(f"unit {unit}: {sent_count} frames sent, {arrived_count} arrived, "
              f"fields 0-{max(arrived) if arrived else -1} seen, {len(missing)} of 0-{fields - 1} never arrived")
        if backend == "lockstep" and missing:
            ok = False
            print(f"  never arrived: fields {missing[:10]}{' ...' if len(missing) > 10 else ''}")
        if backend == "modern" and (not arrived or max(arrived) < fields):
            ok = False
            print(f"  the frames that arrived end before field {fields}")
        if arrived_count < sent_count:
            lost_somewhere = True
        differing = [f for f, copies in sent.items() if len(set(copies)) > 1]
        differing += [f for f, copies in arrived.items() if len(set(copies)) > 1 or
                      (f in sent and copies[0] != sent[f][0])]
        if differing:
            ok = False
            print(f"  copies of one frame differ: fields {sorted(set(differing))[:10]}")
        formed = None
        bad = []
        for f in sorted(sent):
            flags, mode = sent[f][0][12], sent[f][0][13]
            if formed is None:
                if mode in RUNNING_MODES:
                    formed = f
                else:
                    continue
            if mode not in RUNNING_MODES or not flags & TOKEN_TAKEN:
                bad.append((f, mode, flags))
        if formed is None:
            ok = False
            print("  the ring never formed: no frame shows the board running")
        else:
            print(f"  the ring formed at field {formed}")
            if formed >= fields:
                ok = False
                print(f"  formed only at field {formed}, past the {fields} checked")
        if bad:
            ok = False
            print(f"  frames after the ring formed without a running board or a token taken "
                  f"(field, mode, flags): {bad[:10]}")
        if backend == "modern" and formed is not None:
            whole = [f for f in sorted(sent) if f > formed and not sent[f][0][12] & TRIMMED]
            print(f"  {len(whole)} frames after the forming kept their blocks whole")
            if whole:
                ok = False
                print(f"  frames with their blocks' zero tails sent: fields {whole[:10]}")
    if not lost_somewhere:
        ok = False
        print("no datagram was lost: the network's loss did not act")
    return ok


def main(argv):
    if len(argv) == 3 and argv[1] == "hello":
        return 0 if hello(argv[2]) else 1
    if len(argv) == 3 and argv[1] == "joins":
        print(hub_joins(argv[2]))
        return 0
    if len(argv) == 5 and argv[1] == "reached":
        unit, field = int(argv[3]), int(argv[4])
        return 0 if any(f >= field for f in frames_of(argv[2], unit)) else 1
    if len(argv) in (7, 8) and argv[1] == "check" and (len(argv) == 7 or argv[7] in ("lockstep", "modern")):
        return 0 if check(argv[2], argv[3], argv[4], argv[5], int(argv[6]), *argv[7:]) else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
