#!/usr/bin/python3
"""LibreOffice doing what the presentation benchmarks time of ours, driven through UNO.

usage: pptx_uno_peer.py MODE PROFILE_DIR OUT_DIR DECK...
MODE
  load   LibreOffice already running: each deck loaded (and closed), one untimed load, then three
         timed; prints "<deck> <min ms> <median ms>" per deck. Its start-up is not timed.
  edit   the same, each run loading the deck, setting the first slide's first shape's text to
         "Edited title N" and storing it as PPTX in OUT_DIR.
  once   one whole run, timed from outside: starts LibreOffice, loads the first deck, makes the
         edit of "edit", stores it, and quits, returning once LibreOffice has ended.
"""
import os
import sys

from uno_office import Office, prop, timed, url


def load(desktop, deck, edit):
    props = (prop("Hidden", True),) if edit else (prop("Hidden", True), prop("ReadOnly", True))
    return desktop.loadComponentFromURL(url(deck), "_blank", 0, props)


def edit_and_store(doc, text, target):
    doc.getDrawPages().getByIndex(0).getByIndex(0).setString(text)
    doc.storeToURL(url(target), (prop("FilterName", "Impress MS PowerPoint 2007 XML"),))


def main():
    mode, profile, out_dir, decks = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    if mode not in ("load", "edit", "once") or not decks:
        print(__doc__, file=sys.stderr)
        return 2
    os.makedirs(out_dir, exist_ok=True)
    with Office(profile) as desktop:
        if desktop is None:
            print("LibreOffice did not answer", file=sys.stderr)
            return 1
        if mode == "once":
            doc = load(desktop, decks[0], True)
            edit_and_store(doc, "Edited title 0", os.path.join(out_dir, os.path.basename(decks[0])))
            doc.close(True)
            return 0
        for deck in decks:
            target = os.path.join(out_dir, os.path.basename(deck))

            def work(run):
                doc = load(desktop, deck, mode == "edit")
                if mode == "edit":
                    edit_and_store(doc, "Edited title %d" % run, target)
                return doc

            print("%s %.1f %.1f" % ((deck,) + timed(work, lambda doc: doc.close(True))), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
