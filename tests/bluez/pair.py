#!/usr/bin/env python3
'''Inside the guest: powers the two controllers bluetoothd manages, pairs
them with each other through a NoInputNoOutput agent (Just Works) and trusts
both device objects, so that either side may connect to the other's services
without a prompt. Prints RIG_ADDR0=... and RIG_ADDR1=... (hci0's and hci1's
addresses) on standard output; progress and failures go to standard error.'''

import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BLUEZ = 'org.bluez'
ADAPTER = 'org.bluez.Adapter1'
DEVICE = 'org.bluez.Device1'
PROPS = 'org.freedesktop.DBus.Properties'
AGENT_PATH = '/rig/agent'


def log(*words):
    print('pair:', *words, file=sys.stderr, flush=True)


class Agent(dbus.service.Object):
    '''Accepts whatever is asked: both controllers are ours.'''

    @dbus.service.method('org.bluez.Agent1', in_signature='', out_signature='')
    def Release(self):
        pass

    @dbus.service.method('org.bluez.Agent1', in_signature='os', out_signature='')
    def AuthorizeService(self, _device, _uuid):
        pass

    @dbus.service.method('org.bluez.Agent1', in_signature='ou', out_signature='')
    def RequestConfirmation(self, _device, _passkey):
        pass

    @dbus.service.method('org.bluez.Agent1', in_signature='o', out_signature='')
    def RequestAuthorization(self, _device):
        pass

    @dbus.service.method('org.bluez.Agent1', in_signature='', out_signature='')
    def Cancel(self):
        pass


def wait_for(what, check, limit=120.0):
    end = time.monotonic() + limit
    ctx = GLib.MainContext.default()
    while time.monotonic() < end:
        try:
            got = check()
        except dbus.exceptions.DBusException:
            got = None
        if got:
            return got
        deadline = time.monotonic() + 0.2
        while time.monotonic() < deadline:
            ctx.iteration(False)
            time.sleep(0.01)
    raise SystemExit('pair: gave up waiting for ' + what)


def power_on(props):
    """True once the controller is powered. bluetoothd powers each one on by
    itself as it starts, and answers Busy to a Set meanwhile (wait_for
    asks again)."""
    if props.Get(ADAPTER, 'Powered'):
        return True
    props.Set(ADAPTER, 'Powered', dbus.Boolean(True))
    return None


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()

    def objects():
        om = dbus.Interface(bus.get_object(BLUEZ, '/'), 'org.freedesktop.DBus.ObjectManager')
        return om.GetManagedObjects()

    def adapters():
        found = {str(p): o[ADAPTER] for p, o in objects().items() if ADAPTER in o}
        return found if {'/org/bluez/hci0', '/org/bluez/hci1'} <= found.keys() else None

    wait_for('both controllers', adapters)
    Agent(bus, AGENT_PATH)
    manager = dbus.Interface(bus.get_object(BLUEZ, '/org/bluez'), 'org.bluez.AgentManager1')
    manager.RegisterAgent(AGENT_PATH, 'NoInputNoOutput')
    manager.RequestDefaultAgent(AGENT_PATH)
    addr = {}
    for name in ('hci0', 'hci1'):
        props = dbus.Interface(bus.get_object(BLUEZ, '/org/bluez/' + name), PROPS)
        wait_for(name + ' powered', lambda: power_on(props))
        props.Set(ADAPTER, 'Discoverable', dbus.Boolean(True))
        props.Set(ADAPTER, 'Pairable', dbus.Boolean(True))
        addr[name] = str(props.Get(ADAPTER, 'Address'))
    log('controllers', addr)

    # hci0 finds hci1 by inquiry and pairs with it.
    target = '/org/bluez/hci0/dev_' + addr['hci1'].replace(':', '_')
    dbus.Interface(bus.get_object(BLUEZ, '/org/bluez/hci0'), ADAPTER).StartDiscovery()
    wait_for('hci1 seen from hci0', lambda: target in objects())
    dbus.Interface(bus.get_object(BLUEZ, '/org/bluez/hci0'), ADAPTER).StopDiscovery()
    done = {}
    dbus.Interface(bus.get_object(BLUEZ, target), DEVICE).Pair(
        reply_handler=lambda: done.setdefault('ok', True),
        error_handler=lambda e: done.setdefault('error', str(e)), timeout=60)
    wait_for('the pairing', lambda: done)
    if 'error' in done:
        raise SystemExit('pair: pairing failed: ' + done['error'])
    back = '/org/bluez/hci1/dev_' + addr['hci0'].replace(':', '_')
    wait_for('hci1 to know hci0 as paired', lambda: objects().get(back, {}).get(DEVICE, {}).get('Paired'))
    for dev in (target, back):
        dbus.Interface(bus.get_object(BLUEZ, dev), PROPS).Set(DEVICE, 'Trusted', dbus.Boolean(True))
    log('paired and trusted')
    print('RIG_ADDR0=' + addr['hci0'])
    print('RIG_ADDR1=' + addr['hci1'])


if __name__ == '__main__':
    main()
