#!/usr/bin/python3
"""LibreOffice already running, driven through UNO: the DOCX loaded and exported as PDF, one
untimed run, then RUNS timed; prints "<min ms> <median ms>". Its start-up is not timed.

usage: pdf_export_uno_peer.py PROFILE_DIR DOCX PDF RUNS
"""
import sys

from uno_office import Office, prop, timed, url


def main():
    profile, docx, pdf, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    with Office(profile) as desktop:
        if desktop is None:
            print("LibreOffice did not answer", file=sys.stderr)
            return 1

        def work(run):
            doc = desktop.loadComponentFromURL(url(docx), "_blank", 0, (prop("Hidden", True), prop("ReadOnly", True)))
            doc.storeToURL(url(pdf), (prop("FilterName", "writer_pdf_Export"),))
            return doc

        print("%.1f %.1f" % timed(work, lambda doc: doc.close(True), runs), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
