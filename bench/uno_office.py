"""A LibreOffice of the benchmarks' own, driven through UNO: started on a private pipe with its
own profile, answered once it is up, asked to quit at the end."""
import os
import subprocess
import time

import uno
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def url(path):
    return uno.systemPathToFileUrl(os.path.abspath(path))


class Office:
    """`with Office(profile) as desktop:` a running soffice's desktop; None when it did not answer."""

    def __init__(self, profile):
        self.pipe = "ovisto_bench_%d" % os.getpid()
        self.office = subprocess.Popen(
            ["soffice", "-env:UserInstallation=file://" + os.path.abspath(profile), "--headless", "--norestore",
             "--invisible", "--accept=pipe,name=%s;urp;" % self.pipe],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.desktop = None

    def __enter__(self):
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        deadline = time.monotonic() + 120
        while True:
            try:
                ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % self.pipe)
                break
            except Exception:
                if time.monotonic() > deadline or self.office.poll() is not None:
                    return None
                time.sleep(0.01)
        self.desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        return self.desktop

    def __exit__(self, *exc):
        try:
            if self.desktop is not None:
                self.desktop.terminate()
        except Exception:
            pass
        try:
            self.office.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.office.kill()
            self.office.wait()
        return False


def timed(work, after=None, runs=3):
    """Min and median milliseconds of `work(run)` over `runs` runs after one untimed run;
    `after(result)`, untimed, follows each (a document's closing)."""
    times = []
    for run in range(runs + 1):
        t0 = time.monotonic()
        result = work(run)
        took = (time.monotonic() - t0) * 1e3
        if after is not None:
            after(result)
        if run > 0:
            times.append(took)
    times.sort()
    return times[0], times[len(times) // 2]
