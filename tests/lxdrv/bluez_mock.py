'''A simulated Bluetooth daemon for the driver's tests: python-dbusmock's
bluez5 template with an adapter hci0, profile registrations that are kept
(one per UUID, whoever holds it, as the real daemon keeps them), and test
hooks on org.lumisend.Test (object /).

The simulated daemon hands the first registered server profile its
connections through Profile1.NewConnection: a connection to a socket of the
test's (Incoming), a packet socket as an L2CAP link would be
(IncomingPacket), or each connection made to a listening socket of its own
(ListenTcp, ListenUnix). Sending sides make their own connections; on
machines without Bluetooth they reach a stream socket that stands for the
device (see BtDial), which ListenUnix or RelayUnix may hold.
'''

import socket

import dbus
from gi.repository import GLib
from dbusmock import mockobject
from dbusmock.templates import bluez5 as base
# The template's own methods (AddAdapter, AddDevice, PairDevice, ...).
from dbusmock.templates.bluez5 import *  # noqa: F401,F403 pylint: disable=wildcard-import

TEST_IFACE = 'org.lumisend.Test'
PROFILE_IFACE = 'org.bluez.Profile1'
OPP = '00001105-0000-1000-8000-00805f9b34fb'
# The sender of a registration that another program holds.
OTHER = ':other-program'


def _bluez():
    return mockobject.objects['/org/bluez']


def _quiet(*_args):
    pass


def _new_connection(conn, owner, path, device, fd):
    def refused(*_args):
        _bluez().refusals += 1

    conn.call_async(owner, path, PROFILE_IFACE, 'NewConnection', 'oha{sv}',
                    (dbus.ObjectPath(device), dbus.types.UnixFd(fd), {}),
                    _quiet, refused)


def _profile(role):
    '''The first registration of ours that serves role.'''
    for p in _bluez().profiles:
        if p['sender'] != OTHER and p['role'] in (role, 'any'):
            return p
    return None


@dbus.service.method(PROFILE_MANAGER_IFACE, in_signature='osa{sv}', out_signature='',
                     sender_keyword='sender')
def RegisterProfile(self, path, uuid, options, sender=None):
    bluez = _bluez()
    if any(p['uuid'].lower() == str(uuid).lower() for p in bluez.profiles):
        # The real daemon's answer, whoever holds the UUID and in what role.
        raise dbus.exceptions.DBusException('UUID already registered',
                                            name='org.bluez.Error.NotPermitted')
    bluez.profiles.append({
        'sender': str(sender), 'path': str(path), 'uuid': str(uuid),
        'role': str(options.get('Role', 'any')),
        'channel': int(options.get('Channel', 0)),
        'auth': bool(options.get('RequireAuthentication', False)),
        'name': str(options.get('Name', '')),
        'record': str(options.get('ServiceRecord', '')),
    })
    bluez.registrations += 1


@dbus.service.method(PROFILE_MANAGER_IFACE, in_signature='o', out_signature='',
                     sender_keyword='sender')
def UnregisterProfile(self, path, sender=None):
    bluez = _bluez()
    bluez.profiles = [p for p in bluez.profiles
                      if not (p['sender'] == str(sender) and p['path'] == str(path))]


@dbus.service.method(TEST_IFACE, in_signature='ssbb', out_signature='s')
def AddPeer(self, address, alias, paired, connected):
    '''A device of adapter hci0.'''
    if '/org/bluez/hci0' not in mockobject.objects:
        base.AddAdapter(self, 'hci0', 'lumitest')
    path = base.AddDevice(self, 'hci0', address, alias)
    dev = mockobject.objects[path]
    if paired:
        base.PairDevice(self, 'hci0', address, base.MOCK_PHONE_CLASS)
    dev.props[DEVICE_IFACE]['Connected'] = dbus.Boolean(connected, variant_level=1)
    return path


@dbus.service.method(TEST_IFACE, in_signature='ss', out_signature='b')
def Incoming(self, device, unix_path):
    '''Connects to the test's socket at unix_path and hands that connection to
    the first registered server profile, as from device.'''
    server = _profile('server')
    if server is None:
        return False
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(unix_path)
    _new_connection(self.connection, server['sender'], server['path'], device, s.fileno())
    s.close()
    return True


def _hand_over_accepted(listener, conn, device):
    def accepted(_source, _condition):
        s, _ = listener.accept()
        server = _profile('server')
        if server is not None:
            _new_connection(conn, server['sender'], server['path'], device, s.fileno())
        s.close()
        return True

    _bluez().listeners.append(listener)
    GLib.io_add_watch(listener.fileno(), GLib.IO_IN, accepted)


@dbus.service.method(TEST_IFACE, in_signature='sq', out_signature='')
def ListenTcp(self, device, port):
    '''Listens on 127.0.0.1:port; each connection there is handed to the
    first registered server profile, as from device (a pushing peer of
    elsewhere reaches the program through it).'''
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', int(port)))
    listener.listen(4)
    _hand_over_accepted(listener, self.connection, device)


@dbus.service.method(TEST_IFACE, in_signature='ss', out_signature='')
def ListenUnix(self, device, path):
    '''Likewise for connections to the stream socket at path: a sending
    program's stand-in for a device reaches the receiving one.'''
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(str(path))
    listener.listen(4)
    _hand_over_accepted(listener, self.connection, device)


@dbus.service.method(TEST_IFACE, in_signature='sq', out_signature='')
def RelayUnix(self, path, port):
    '''Each connection to the stream socket at path is relayed, both ways,
    to 127.0.0.1:port (a device whose Object Push server is an OBEX server
    of elsewhere).'''
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(str(path))
    listener.listen(4)

    def pump(src, dst, _source, _condition):
        try:
            data = src.recv(65536)
        except OSError:
            data = b''
        if not data:
            for x in (src, dst):
                try:
                    x.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            return False
        dst.sendall(data)
        return True

    def accepted(_source, _condition):
        a, _ = listener.accept()
        b = socket.create_connection(('127.0.0.1', int(port)))
        _bluez().listeners.extend([a, b])
        GLib.io_add_watch(a.fileno(), GLib.IO_IN | GLib.IO_HUP, lambda *x: pump(a, b, *x))
        GLib.io_add_watch(b.fileno(), GLib.IO_IN | GLib.IO_HUP, lambda *x: pump(b, a, *x))
        return True

    _bluez().listeners.append(listener)
    GLib.io_add_watch(listener.fileno(), GLib.IO_IN, accepted)


@dbus.service.method(TEST_IFACE, in_signature='s', out_signature='b')
def IncomingPacket(self, device):
    '''Hands the first registered server profile a packet socket, as the
    real daemon hands over an L2CAP link; the other end is kept for
    PacketClosed.'''
    server = _profile('server')
    if server is None:
        return False
    mine, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    _bluez().packet_ends.append(mine)
    _new_connection(self.connection, server['sender'], server['path'], device, theirs.fileno())
    theirs.close()
    return True


@dbus.service.method(TEST_IFACE, in_signature='', out_signature='b')
def PacketClosed(self):
    '''The program closed the last packet socket handed to it.'''
    ends = _bluez().packet_ends
    if not ends:
        return False
    ends[-1].setblocking(False)
    try:
        return ends[-1].recv(1) == b''
    except BlockingIOError:
        return False


@dbus.service.method(TEST_IFACE, in_signature='', out_signature='i')
def Refusals(self):
    '''NewConnection calls the program answered with an error.'''
    return _bluez().refusals


@dbus.service.method(TEST_IFACE, in_signature='so', out_signature='')
def RequestDisconnection(self, role, device):
    p = _profile(role)
    if p is not None:
        self.connection.call_async(p['sender'], p['path'], PROFILE_IFACE, 'RequestDisconnection',
                                   'o', (dbus.ObjectPath(device),), _quiet, _quiet)


@dbus.service.method(TEST_IFACE, in_signature='', out_signature='')
def ReleaseServer(self):
    '''The daemon takes the server profile back.'''
    p = _profile('server')
    if p is not None:
        _bluez().profiles.remove(p)
        self.connection.call_async(p['sender'], p['path'], PROFILE_IFACE, 'Release', '', (),
                                   _quiet, _quiet)


@dbus.service.method(TEST_IFACE, in_signature='b', out_signature='')
def RefuseServer(self, refuse):
    '''Another program registers Object Push (a desktop's own file sharing),
    or lets it go again.'''
    bluez = _bluez()
    bluez.profiles = [p for p in bluez.profiles if p['sender'] != OTHER]
    if refuse:
        bluez.profiles.insert(0, {'sender': OTHER, 'path': '/other', 'uuid': OPP,
                                  'role': 'server', 'channel': 9, 'auth': True,
                                  'name': 'Object Push', 'record': ''})


@dbus.service.method(TEST_IFACE, in_signature='', out_signature='as')
def Profiles(self):
    '''One line per registration: "role path channel auth name".'''
    return [f"{p['role']} {p['path']} {p['channel']} {int(p['auth'])} {p['name']}"
            for p in _bluez().profiles if p['sender'] != OTHER]


@dbus.service.method(TEST_IFACE, in_signature='', out_signature='i')
def Registrations(self):
    return _bluez().registrations


def load(mock, parameters):
    base.load(mock, parameters)
    bluez = _bluez()
    bluez.profiles = []
    bluez.registrations = 0
    bluez.refusals = 0
    bluez.listeners = []
    bluez.packet_ends = []
    bluez.methods[PROFILE_MANAGER_IFACE]['RegisterProfile'] = ('osa{sv}', '', '', RegisterProfile)
    bluez.methods[PROFILE_MANAGER_IFACE]['UnregisterProfile'] = ('o', '', '', UnregisterProfile)
