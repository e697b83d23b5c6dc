#!/usr/bin/python3
# A notification service on the session bus that records every Notify call, then runs the
# probe twice over one folder: the first run posts each new notification once, in order; the
# restart, with the same ledger, posts none.
import subprocess
import sys
import tempfile
import threading

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

calls = []


class Recorder(dbus.service.Object):
    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout):
        calls.append((str(app_name), str(summary), str(body)))
        return len(calls)

    @dbus.service.method("org.freedesktop.Notifications", in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method("org.freedesktop.Notifications", in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("recorder", "test", "1", "1.2")

    @dbus.service.method("org.freedesktop.Notifications", in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        pass


def main():
    probe = sys.argv[1]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName("org.freedesktop.Notifications", bus)
    Recorder(bus, "/org/freedesktop/Notifications")
    loop = GLib.MainLoop()
    outcome = {}

    def run():
        with tempfile.TemporaryDirectory() as root:
            outcome["first"] = subprocess.run([probe, root], capture_output=True, text=True, timeout=60)
            outcome["after_first"] = list(calls)
            outcome["second"] = subprocess.run([probe, root], capture_output=True, text=True, timeout=60)
        GLib.idle_add(loop.quit)

    threading.Thread(target=run, daemon=True).start()
    GLib.timeout_add_seconds(150, loop.quit)
    loop.run()
    del name
    first, second = outcome.get("first"), outcome.get("second")
    ok = True
    def check(cond, what):
        nonlocal ok
        if not cond:
            print("FAIL:", what, file=sys.stderr)
            ok = False
    check(first is not None and first.returncode == 0, "first run: %r" % (first,))
    check(second is not None and second.returncode == 0, "second run: %r" % (second,))
    want = [("Ovisto Desktop", "Alpha", "first"), ("Ovisto Desktop", "Beta", "second"), ("Ovisto Desktop", "Gamma", "third")]
    check(outcome.get("after_first") == want, "first run posted %r" % (outcome.get("after_first"),))
    check(calls == want, "the restart posted %r" % (calls[len(want):],))
    check(first is not None and first.stdout.strip() == "held=3 critical=Alpha,Gamma", "first run: %r" % (first and first.stdout,))
    check(second is not None and second.stdout.strip() == "held=3 critical=", "second run: %r" % (second and second.stdout,))
    print("posted:", calls)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
