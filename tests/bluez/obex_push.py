#!/usr/bin/env python3
'''Pushes files with obexd's Object Push client (org.bluez.obex on the
session bus named by DBUS_SESSION_BUS_ADDRESS), one after another in one
session, and prints one JSON line per file: {"file", "status", "seconds"}
(status "complete" or obexd's error), then {"session": "done", "seconds"}
timing the whole session, from asking for it to the last file's end, so that
the connection counts as it does for any other sender (a file's own seconds
run from its SendFile call and are only a rough guide); or one
{"session": error} line when no session could be made.

Usage: obex_push.py SOURCE DESTINATION [--channel N] FILE...'''

import json
import sys
import time

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

OBEX = 'org.bluez.obex'


def say(**fields):
    print(json.dumps(fields, ensure_ascii=False), flush=True)


def main():
    args = sys.argv[1:]
    source, destination = args[0], args[1]
    files = args[2:]
    options = {'Target': 'opp', 'Source': source}
    if files[:1] == ['--channel']:
        options['Channel'] = dbus.Byte(int(files[1]))
        files = files[2:]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    client = dbus.Interface(bus.get_object(OBEX, '/org/bluez/obex'), 'org.bluez.obex.Client1')
    started = time.monotonic()
    try:
        session = client.CreateSession(destination, options, timeout=120)
    except dbus.exceptions.DBusException as e:
        say(session=e.get_dbus_name() + ': ' + e.get_dbus_message(),
            seconds=round(time.monotonic() - started, 2))
        return 1
    push = dbus.Interface(bus.get_object(OBEX, session), 'org.bluez.obex.ObjectPush1')
    # Every transfer's end, caught from before it starts: a small file can
    # be done before SendFile's reply is read.
    ends = {}

    def changed(_iface, props, _invalid, path=None):
        if props.get('Status') in ('complete', 'error'):
            ends[str(path)] = str(props['Status'])
            loop.quit()

    bus.add_signal_receiver(changed, 'PropertiesChanged', 'org.freedesktop.DBus.Properties',
                            OBEX, path_keyword='path')
    failed = 0
    for path in files:
        began = time.monotonic()
        try:
            transfer, _ = push.SendFile(path)
        except dbus.exceptions.DBusException as e:
            say(file=path, status=e.get_dbus_name() + ': ' + e.get_dbus_message(), seconds=0)
            failed += 1
            continue
        transfer = str(transfer)
        limit = GLib.timeout_add_seconds(300, loop.quit)
        while transfer not in ends and time.monotonic() - began < 300:
            loop.run()
        GLib.source_remove(limit)
        status = ends.get(transfer, 'no end seen')
        if status != 'complete':
            failed += 1
        say(file=path, status=status, seconds=round(time.monotonic() - began, 3))
    say(session='done', seconds=round(time.monotonic() - started, 3))
    try:
        client.RemoveSession(session)
    except dbus.exceptions.DBusException:
        pass
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
