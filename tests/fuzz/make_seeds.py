#!/usr/bin/env python3
"""Writes the seed corpora of the engine, controller and service-search fuzz
targets from the byte vectors the unit tests use. Run from anywhere; files
already there are overwritten, crash inputs kept as regression seeds are left
alone."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def be16(n):
    return struct.pack(">H", n)


def name_h(text):
    units = text.encode("utf-16-be") + b"\0\0" if text else b""
    return bytes([0x01]) + be16(len(units) + 3) + units


def raw_h(hid, value):
    return bytes([hid]) + be16(len(value) + 3) + value


def length_h(n):
    return bytes([0xC3]) + struct.pack(">I", n)


def time_h(text):
    return raw_h(0x44, text.encode())


def body_h(data, end=False):
    return raw_h(0x49 if end else 0x48, data)


def req(op, *parts):
    body = b"".join(parts)
    return bytes([op]) + be16(len(body) + 3) + body


def record(packet, ctl=0):
    return bytes([ctl]) + be16(len(packet)) + packet


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


CONNECT = bytes.fromhex("80 00 07 10 00 20 00")
DISCONNECT = bytes.fromhex("81 00 03")
ABORT = bytes.fromhex("FF 00 03")
SETPATH_BACK = bytes.fromhex("85 00 05 01 00")
SETPATH_ROOT = bytes.fromhex("85 00 05 00 00")
EMPTY_EOB = bytes.fromhex("82 00 06 49 00 03")
GET = req(0x83, name_h("index.txt"))
FAST = 0x0F  # 4 Mbit/s, 2048-byte link frames
SLOW = 0x01  # 115200 bit/s, 64-byte frames


def setpath_into(name, flags=0x00):
    return req(0x85, bytes([flags, 0x00]), name_h(name))


def put_whole(name, data, time="19980615T103000Z"):
    return req(0x82, name_h(name), length_h(len(data)), time_h(time), body_h(data, True))


def server(name, setup, link, records):
    # Bit 7: a CONNECT goes first whenever the engine listens.
    write("server_requests", name, bytes([setup | 0x80, link]) + b"".join(records))
    write("server_requests", name + "_strict", bytes([setup, link]) + b"".join(records))


def server_seeds():
    r = record
    server("put_single", 0x00, FAST, [r(CONNECT), r(put_whole("a.txt", b"hello")), r(DISCONNECT)])
    server("put_multi", 0x08, SLOW, [
        r(CONNECT, 1), r(req(0x02, name_h("big.bin"), length_h(1200))),
        r(req(0x02, body_h(b"b" * 600)), 2), r(req(0x82, body_h(b"e" * 600, True)), 3),
        r(DISCONNECT)])
    server("put_final_body", 0x00, FAST, [
        r(CONNECT), r(req(0x02, name_h("x.txt"))), r(req(0x82, body_h(b"last piece"))),
        r(EMPTY_EOB), r(DISCONNECT)])
    server("tree", 0x04, FAST, [
        r(CONNECT), r(setpath_into("sub")), r(put_whole("in-sub.txt", b"s")),
        r(setpath_into("deeper")), r(put_whole("d", b"")), r(SETPATH_BACK), r(SETPATH_BACK),
        r(setpath_into("dir")), r(SETPATH_BACK), r(SETPATH_BACK), r(SETPATH_ROOT), r(DISCONNECT)])
    server("hostile_names", 0x00, FAST, [
        r(CONNECT), r(put_whole("../escape", b"x")), r(CONNECT), r(setpath_into("..")),
        r(setpath_into("../x")), r(setpath_into("/etc")), r(setpath_into("link")),
        r(put_whole("link", b"through the link")), r(CONNECT), r(put_whole("a/b", b"")),
        r(CONNECT), r(put_whole("x@", b"temp")), r(put_whole("x", b"new")),
        r(put_whole("caf\u00e9", b"accent"))])
    server("get_index", 0x01, FAST, [r(CONNECT), r(GET), r(GET, 5), r(GET), r(DISCONNECT)])
    server("get_small_peer", 0x01, SLOW, [
        r(bytes.fromhex("80 00 07 10 00 00 10")), r(GET), r(GET), r(ABORT), r(DISCONNECT)])
    server("abort_mid", 0x00, FAST, [
        r(CONNECT), r(req(0x02, name_h("part.bin"), length_h(100), body_h(b"p" * 40))),
        r(ABORT), r(put_whole("after.txt", b"next")), r(DISCONNECT)])
    server("replace", 0x23, FAST, [
        r(CONNECT), r(put_whole("a.txt", b"replaced")), r(put_whole("a.txt", b"again"), 0x20),
        r(put_whole("a.txt", b"renamed"), 0xA0), r(put_whole("a.txt", b"cancel"), 0x40),
        r(DISCONNECT)])
    server("prompt_receive", 0x10, FAST, [
        r(CONNECT, 0x10), r(CONNECT), r(put_whole("ok.txt", b"ok")), r(DISCONNECT)])
    server("remote", 0x42, FAST, [
        r(CONNECT), r(put_whole("a.txt", b"exists")), r(put_whole("b.txt", b"b")),
        r(req(0x02, name_h("c"), body_h(b"cc")), 0x08)])
    server("bad_requests", 0x00, FAST, [
        r(put_whole("before-connect", b"")), r(bytes.fromhex("80 00 05 10 00")),
        r(CONNECT), r(bytes.fromhex("84 00 03")), r(bytes.fromhex("82 FF FF")),
        r(CONNECT), r(req(0x82, bytes.fromhex("48 00 02"))), r(CONNECT),
        r(req(0x82, time_h("19980615T103000Z"))), r(CONNECT), r(req(0x82, body_h(b"no name")))])
    server("link_down", 0x00, FAST, [
        r(CONNECT), r(req(0x02, name_h("cut.bin"), body_h(b"c" * 10)), 0x08),
        r(CONNECT), r(put_whole("after.txt", b"a")), r(DISCONNECT)])


def client(name, setup, link, responses):
    write("client_responses", name, bytes([setup, link]) + b"".join(responses))


def client_seeds():
    r = record
    sound = record(b"")  # the engine's peer answers as a sound peer would
    ok_connect = bytes.fromhex("A0 00 07 10 00 FF FF")
    cont, ok = bytes.fromhex("90 00 03"), bytes.fromhex("A0 00 03")
    fail, forbidden = bytes.fromhex("80 00 03"), bytes.fromhex("C3 00 03")
    client("one_file", 0x08, FAST, [r(ok_connect), r(cont), r(ok)])
    client("empty_file", 0x01, FAST, [r(ok_connect), r(cont), r(ok)])
    client("tree", 0x02, FAST, [sound] * 30)
    client("tree_and_file_slow", 0x0E, SLOW, [r(b"", 1), r(b"", 2)] * 30)
    client("big_slow", 0x05, SLOW, [r(ok_connect, 1)] + [r(cont, 2)] * 14 + [r(ok)])
    client("missing", 0x03, FAST, [sound] * 6)
    client("explore", 0x04, FAST, [
        r(ok_connect), r(req(0x90, name_h("index.txt"), length_h(10))),
        r(req(0x90, body_h(b"12345"))), r(req(0xA0, body_h(b"67890", True)))])
    client("mixed_queue", 0x07, FAST, [sound] * 12)
    client("refused", 0x00, FAST, [r(forbidden)])
    client("connect_no_data", 0x00, FAST, [r(ok)])
    client("connect_small_peer", 0x05, FAST, [r(bytes.fromhex("A0 00 07 10 00 00 10"))] + [sound] * 40)
    client("peer_failure", 0x06, FAST, [sound, sound, sound, r(fail)])
    client("header_refused", 0x07, FAST, [sound, r(forbidden), sound, sound, sound, sound])
    client("continue_after_done", 0x00, FAST, [r(ok_connect), r(cont), r(cont), r(cont)])
    client("ok_too_early", 0x05, FAST, [r(ok_connect), r(ok)])
    client("connecting", 0x20, FAST, [sound] * 4)
    client("busy", 0x40, FAST, [sound] * 4)
    client("no_peer_retry", 0x80, FAST, [r(ok_connect, 0x08)])
    client("link_error", 0xA0, FAST, [])
    client("reopen", 0xC0, FAST, [sound] * 4)
    client("link_down_connecting", 0xE0, FAST, [sound])
    client("link_down_mid_tree", 0x02, FAST, [sound] * 5 + [r(b"", 0x08)])
    client("send_fails", 0x00, FAST, [r(ok_connect, 0x10), r(cont, 0x30)])
    client("lying_length", 0x00, FAST, [r(ok_connect), r(bytes.fromhex("90 FF FF 00"))])
    client("short_length", 0x00, FAST, [r(ok_connect), r(bytes.fromhex("90 00 01"))])
    client("remote", 0x12, FAST, [sound] * 30)
    # The link drops right after the offer: the file goes again on a new link.
    client("srm_offer_costs_the_link", 0x08, FAST,
           [r(ok_connect, 0x08), r(ok_connect), r(cont), r(ok)])
    client("not_a_lumisend", 0x08, FAST | 0x40, [r(ok_connect), r(cont), r(ok)])
    for how, what in ((1, "shrinks"), (2, "grows"), (3, "vanishes")):
        client("file_" + what, 0x00, FAST | how << 4, [sound] * 10)
        client("file_" + what + "_slow", 0x05, SLOW | how << 4, [sound] * 30)


def assembly(name, link, cuts, packets):
    data = bytes([link, len(cuts)]) + bytes(c - 1 for c in cuts)
    data += b"".join(be16(len(p)) + p for p in packets)
    write("packet_assembly", name, data)


def assembly_seeds():
    session = [CONNECT, req(0x02, name_h("big.bin"), length_h(1200)),
               req(0x02, body_h(bytes(range(256)) * 2)), req(0x82, body_h(b"e" * 700, True)),
               setpath_into("sub"), put_whole("in-sub", b"s" * 40), SETPATH_BACK,
               put_whole("x.txt", b"x"), ABORT, DISCONNECT]
    assembly("bytes_one_by_one", FAST, [1], session)
    assembly("header_split", FAST, [2, 1, 5], session)
    assembly("large_pieces", SLOW, [100, 7, 250], session)
    assembly("abort_mid_object", FAST, [3], [
        CONNECT, req(0x02, name_h("part"), body_h(b"p" * 300)), ABORT, put_whole("after", b"a")])
    assembly("too_long_for_slow_link", SLOW, [4], [CONNECT, put_whole("x", b"y" * 2000), CONNECT,
                                                   put_whole("small", b"z")])


# Controller operations (see fuzz_remote_blocks.cpp): 0x5N sends request
# WM_REMOTE_ATTACH + N; 0x0N, len, bytes writes a raw path; 0x1_ + 4 bytes the
# options; 0x2N, size resizes object N (bit 3: to its size + 2*size; 0x2F
# removes and re-creates all); 0x3N marks transfers; 0x4N + N bytes writes a
# new inbox path inside the scratch tree; 0xF_ + 2 bytes sends any message.
ATTACH, DETACH, QUERY, GET_OPT, SET_OPT, GET_INBOX, SET_INBOX, SEND = range(0x50, 0x58)
CLIENT_STATUS, SERVER_STATUS, CLOSE = 0x5A, 0x5B, 0x5C


def raw_path(text, terminated=True):
    b = text.encode() if isinstance(text, str) else text
    n = len(b)
    return bytes([0x00 | (n // 16 if n // 16 < 16 else 15), n - 16 * min(n // 16, 15)]) + b


def remote(name, ops):
    write("remote_blocks", name, b"".join(bytes(o) if isinstance(o, (list, tuple)) else
                                          (bytes([o]) if isinstance(o, int) else o) for o in ops))


def remote_seeds():
    remote("options_and_inbox", [ATTACH, QUERY, GET_OPT, [0x10, 7, 0, 0, 0], SET_OPT, GET_OPT,
                                 [0x10, 0xFF, 0xFF, 0xFF, 0xFF], SET_OPT, GET_INBOX,
                                 bytes([0x43]) + b"new", SET_INBOX, GET_INBOX, DETACH, QUERY])
    remote("unterminated_path", [ATTACH, raw_path(b"A" * 260), SEND, GET_INBOX,
                                 raw_path(b"B" * 260), SET_INBOX, raw_path("/etc/passwd"), SEND,
                                 DETACH])
    remote("shrunken_control", [ATTACH, [0x20, 5], GET_OPT, SET_OPT, GET_INBOX, SET_INBOX, SEND,
                                [0x28, 0], GET_OPT, [0x20, 131], GET_OPT, DETACH])
    remote("shrunken_status", [ATTACH, [0x21, 0], CLIENT_STATUS, [0x22, 100], SERVER_STATUS,
                               [0x2F, 0], GET_OPT, CLIENT_STATUS, DETACH])
    remote("attach_fails", [[0x20, 0], ATTACH, QUERY, GET_OPT, [0x2F, 0], ATTACH, QUERY])
    remote("busy", [0x31, ATTACH, 0x30, ATTACH, 0x32, SET_OPT, SET_INBOX, GET_OPT, CLOSE, DETACH,
                    0x30, CLOSE, DETACH])
    remote("relative_and_root_inbox", [ATTACH, raw_path("relative/dir"), SET_INBOX, raw_path(""),
                                       SET_INBOX, raw_path("/"), SET_INBOX, raw_path("//"),
                                       SET_INBOX, bytes([0x44]) + b"a/b/", SET_INBOX, GET_INBOX])
    remote("other_messages", [[0xF0, 0x00, 0x10], [0xF0, 0x04, 0x09], [0xF0, 0x04, 0x17], 0x5D,
                              DETACH, GET_OPT, SEND, ATTACH, ATTACH, DETACH, DETACH])


# The service search's answers (fuzz_sdp_answers), from the byte tables of
# tests/lxdrv/BtSdpTest.cpp: attribute lists, each with its RFCOMM channel or
# none.
SDP_CHANNEL_9 = bytes.fromhex("35 18 35 16 09 00 04 35 11 35 03 19 01 00 35 05 19 00 03 08 09"
                              " 35 03 19 00 08")
SDP_UUID_128 = bytes.fromhex("35 26 35 24 09 00 04 35 1f 35 03 19 01 00 35 13 1c 00 00 00 03"
                             " 00 00 10 00 80 00 00 80 5f 9b 34 fb 08 0c 35 03 19 00 08")
SDP_L2CAP_ONLY = bytes.fromhex("35 14 35 12 09 00 04 35 0d 35 06 19 01 00 09 10 01 35 03 19 00"
                               " 08")
SDP_ALTERNATIVES = bytes.fromhex("35 1f 35 1d 09 00 04 3d 18 35 08 35 06 19 01 00 09 10 01 35"
                                 " 0c 35 03 19 01 00 35 05 19 00 03 08 05")
SDP_SECOND_RECORD = bytes.fromhex("35 20 35 06 09 00 01 19 11 05 35 16 09 00 04 35 11 35 03 19"
                                  " 01 00 35 05 19 00 03 08 03 35 03 19 00 08")


def sdp_response(tid, lists, cont=b"", pdu_id=0x07):
    params = be16(len(lists)) + lists + bytes([len(cont)]) + cont
    return bytes([pdu_id]) + be16(tid) + be16(len(params)) + params


def sdp(name, *pdus):
    write("sdp_answers", name, b"".join(be16(len(p)) + p for p in pdus))


def sdp_seeds():
    sdp("channel_9", sdp_response(1, SDP_CHANNEL_9))
    sdp("uuid_128", sdp_response(1, SDP_UUID_128))
    sdp("l2cap_only", sdp_response(1, SDP_L2CAP_ONLY))
    sdp("alternatives", sdp_response(1, SDP_ALTERNATIVES))
    sdp("second_record", sdp_response(1, SDP_SECOND_RECORD))
    sdp("in_two_parts", sdp_response(1, SDP_CHANNEL_9[:10], b"\xaa\xbb"),
        sdp_response(2, SDP_CHANNEL_9[10:]))
    sdp("in_three_parts", sdp_response(1, SDP_ALTERNATIVES[:7], b"\x01"),
        sdp_response(2, SDP_ALTERNATIVES[7:20], bytes(16)), sdp_response(3, SDP_ALTERNATIVES[20:]))
    sdp("another_transaction", sdp_response(7, SDP_CHANNEL_9))
    sdp("error_answer", bytes.fromhex("01 00 01 00 02 00 02"))
    sdp("continuation_17", sdp_response(1, SDP_CHANNEL_9, bytes(17)))
    sdp("head_cut_short", bytes.fromhex("07 00 01"))
    sdp("channel_31", sdp_response(1, SDP_CHANNEL_9[:20] + b"\x1f" + SDP_CHANNEL_9[21:]))
    sdp("inner_length_past_end", sdp_response(1, SDP_CHANNEL_9[:8] + b"\x7f" + SDP_CHANNEL_9[9:]))
    # Over the 64 KiB of lists a search may gather, in two parts.
    sdp("more_lists_than_believed", sdp_response(1, bytes(60000), b"\x01"),
        sdp_response(2, bytes(6000)))


if __name__ == "__main__":
    sdp_seeds()
    remote_seeds()
    server_seeds()
    client_seeds()
    assembly_seeds()
