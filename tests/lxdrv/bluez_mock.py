'''A simulated Bluetooth daemon for the driver's tests: python-dbusmock's
bluez5 template with an adapter hci0, profile registrations that are kept,
Device1.ConnectProfile that connects the caller's client profile, and test
hooks on org.lumisend.Test (object /).

ConnectProfile hands the caller's client profile one end of a connection
through Profile1.NewConnection. Where the other end goes is the device's
target, set with SetTarget:
  "server"        a socketpair; the other end goes to a server profile
                  registered by another caller (two programs beamed together)
  "unix:PATH"     a connection to the test's socket at PATH
  "tcp:PORT"      a connection to 127.0.0.1:PORT (an OBEX server of elsewhere)
  "fail"          an error reply
  "hold"          no reply at all until Release is called, and no connection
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


def _bluez():
    return mockobject.objects['/org/bluez']


def _quiet(*_args):
    pass


def _new_connection(conn, owner, path, device, fd):
    conn.call_async(owner, path, PROFILE_IFACE, 'NewConnection', 'oha{sv}',
                    (dbus.ObjectPath(device), dbus.types.UnixFd(fd), {}),
                    _quiet, _quiet)


def _profile(role, sender=None, not_sender=None):
    for p in _bluez().profiles:
        if p['role'] != role:
            continue
        if sender is not None and p['sender'] != sender:
            continue
        if not_sender is not None and p['sender'] == not_sender:
            continue
        return p
    return None


@dbus.service.method(PROFILE_MANAGER_IFACE, in_signature='osa{sv}', out_signature='',
                     sender_keyword='sender')
def RegisterProfile(self, path, uuid, options, sender=None):
    bluez = _bluez()
    role = str(options.get('Role', 'server'))
    if role == 'server' and bluez.refuse_server:
        raise dbus.exceptions.DBusException('UUID already registered',
                                            name='org.bluez.Error.NotPermitted')
    bluez.profiles.append({
        'sender': str(sender), 'path': str(path), 'uuid': str(uuid), 'role': role,
        'channel': int(options.get('Channel', 0)),
        'auth': bool(options.get('RequireAuthentication', False)),
        'name': str(options.get('Name', '')),
    })
    bluez.registrations += 1


@dbus.service.method(PROFILE_MANAGER_IFACE, in_signature='o', out_signature='',
                     sender_keyword='sender')
def UnregisterProfile(self, path, sender=None):
    bluez = _bluez()
    bluez.profiles = [p for p in bluez.profiles
                      if not (p['sender'] == str(sender) and p['path'] == str(path))]


@dbus.service.method(DEVICE_IFACE, in_signature='s', out_signature='', sender_keyword='sender',
                     async_callbacks=('ok', 'err'))
def ConnectProfile(self, uuid, sender=None, ok=None, err=None):
    bluez = _bluez()
    bluez.connects.append(str(self.__dbus_object_path__))
    target = getattr(self, 'target', 'server')
    client = _profile('client', sender=str(sender))
    if target == 'fail' or client is None or str(uuid).lower() != OPP:
        err(dbus.exceptions.DBusException('Page timeout', name='org.bluez.Error.Failed'))
        return
    if target == 'hold':
        bluez.held.append((ok, err))
        return
    conn = self.connection
    if target == 'server':
        server = _profile('server', not_sender=str(sender))
        if server is None:
            err(dbus.exceptions.DBusException('Host is down', name='org.bluez.Error.Failed'))
            return
        mine, theirs = socket.socketpair()
        # The receiving program sees the calling one as a device of its own.
        _new_connection(conn, server['sender'], server['path'], self.caller_path, theirs.fileno())
    elif target.startswith('tcp:'):
        mine = socket.create_connection(('127.0.0.1', int(target[len('tcp:'):])))
        theirs = None
    else:
        mine = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        mine.connect(target[len('unix:'):])
        theirs = None
    _new_connection(conn, client['sender'], client['path'], self.__dbus_object_path__,
                    mine.fileno())
    mine.close()
    if theirs is not None:
        theirs.close()
    ok()


@dbus.service.method(TEST_IFACE, in_signature='sssbb', out_signature='s')
def AddPeer(self, address, alias, target, paired, connected):
    '''A device of adapter hci0 whose ConnectProfile goes to target.'''
    if '/org/bluez/hci0' not in mockobject.objects:
        base.AddAdapter(self, 'hci0', 'lumitest')
    path = base.AddDevice(self, 'hci0', address, alias)
    dev = mockobject.objects[path]
    dev.methods[DEVICE_IFACE]['ConnectProfile'] = ('s', '', '', ConnectProfile)
    dev.target = target
    dev.caller_path = '/org/bluez/hci0/dev_' + '00:11:22:33:44:55'.replace(':', '_')
    if paired:
        base.PairDevice(self, 'hci0', address, base.MOCK_PHONE_CLASS)
    dev.props[DEVICE_IFACE]['Connected'] = dbus.Boolean(connected, variant_level=1)
    return path


@dbus.service.method(TEST_IFACE, in_signature='ss', out_signature='')
def SetTarget(self, path, target):
    mockobject.objects[path].target = target


@dbus.service.method(TEST_IFACE, in_signature='s', out_signature='')
def SetCallerPath(self, path):
    for obj in mockobject.objects.values():
        if hasattr(obj, 'caller_path'):
            obj.caller_path = path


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


@dbus.service.method(TEST_IFACE, in_signature='sq', out_signature='')
def ListenTcp(self, device, port):
    '''Listens on 127.0.0.1:port; each connection there is handed to the
    first registered server profile, as from device (a pushing peer of
    elsewhere reaches the program through it).'''
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', int(port)))
    listener.listen(4)
    conn = self.connection

    def accepted(_source, _condition):
        s, _ = listener.accept()
        server = _profile('server')
        if server is not None:
            _new_connection(conn, server['sender'], server['path'], device, s.fileno())
        s.close()
        return True

    _bluez().listeners.append(listener)
    GLib.io_add_watch(listener.fileno(), GLib.IO_IN, accepted)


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
    _bluez().refuse_server = refuse


@dbus.service.method(TEST_IFACE, in_signature='', out_signature='as')
def Profiles(self):
    '''One line per registration: "role path channel auth name".'''
    return [f"{p['role']} {p['path']} {p['channel']} {int(p['auth'])} {p['name']}"
            for p in _bluez().profiles]


@dbus.service.method(TEST_IFACE, in_signature='', out_signature='i')
def Registrations(self):
    return _bluez().registrations


@dbus.service.method(TEST_IFACE, in_signature='', out_signature='as')
def Connects(self):
    return _bluez().connects


def load(mock, parameters):
    base.load(mock, parameters)
    bluez = _bluez()
    bluez.profiles = []
    bluez.registrations = 0
    bluez.connects = []
    bluez.held = []
    bluez.listeners = []
    bluez.refuse_server = False
    bluez.methods[PROFILE_MANAGER_IFACE]['RegisterProfile'] = ('osa{sv}', '', '', RegisterProfile)
    bluez.methods[PROFILE_MANAGER_IFACE]['UnregisterProfile'] = ('o', '', '', UnregisterProfile)
