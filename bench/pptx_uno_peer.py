#!/usr/bin/python3
"""LibreOffice already running: each deck loaded and stored as PPTX through UNO, three times.

usage: pptx_uno_peer.py PROFILE_DIR OUT_DIR DECK...
Starts soffice listening on a local pipe, waits until it answers (its start-up is not timed),
then prints one line per deck: "<deck> <min ms> <median ms>" of load + store.
"""
import os
import subprocess
import sys
import time

import uno
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def main():
    profile, out_dir, decks = sys.argv[1], sys.argv[2], sys.argv[3:]
    pipe = "ovisto_bench_%d" % os.getpid()
    office = subprocess.Popen(["soffice", "-env:UserInstallation=file://" + os.path.abspath(profile), "--headless",
                               "--norestore", "--invisible", "--accept=pipe,name=%s;urp;" % pipe],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        ctx = None
        deadline = time.monotonic() + 120
        while ctx is None:
            try:
                ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            except Exception:
                if time.monotonic() > deadline or office.poll() is not None:
                    print("LibreOffice did not answer", file=sys.stderr)
                    return 1
                time.sleep(0.1)
        desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        os.makedirs(out_dir, exist_ok=True)
        for deck in decks:
            url = uno.systemPathToFileUrl(os.path.abspath(deck))
            target = uno.systemPathToFileUrl(os.path.abspath(os.path.join(out_dir, os.path.basename(deck))))
            runs = []
            for _ in range(3):
                t0 = time.monotonic()
                doc = desktop.loadComponentFromURL(url, "_blank", 0, (prop("Hidden", True), prop("ReadOnly", True)))
                doc.storeToURL(target, (prop("FilterName", "Impress MS PowerPoint 2007 XML"),))
                runs.append(time.monotonic() - t0)
                doc.close(True)
            runs.sort()
            print("%s %.1f %.1f" % (deck, runs[0] * 1e3, runs[1] * 1e3), flush=True)
        try:
            desktop.terminate()
        except Exception:
            pass
    finally:
        try:
            office.wait(timeout=30)
        except subprocess.TimeoutExpired:
            office.kill()
    return 0


if __name__ == "__main__":
    sys.exit(main())
