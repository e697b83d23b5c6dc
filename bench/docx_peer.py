#!/usr/bin/python3
"""python-docx doing what the DOCX benchmarks time of ours.

usage: docx_peer.py read PATH COUNT
       docx_peer.py open-save PATH EDITS COUNT
         COUNT calls in one process, then one line: what the last call counted (paragraphs
         read, or runs edited). The benchmarks time such whole processes, one of COUNT + 1 calls
         less one of a single call, as a user's script runs it.
"read" is Document(PATH). "open-save" is Document(PATH), then up to EDITS edits (each the first
run of six bytes or more after a heading gets "Edited" for its first six characters, the
headings found by style id and outline level as our reader finds them), then save() into
memory.
"""
import io
import sys

import docx
from docx.oxml.ns import qn

W_VAL, W_OUTLINE, W_PSTYLE = qn("w:val"), qn("w:outlineLvl"), qn("w:pStyle")


def outline(ppr):
    lvl = None if ppr is None else ppr.find(W_OUTLINE)
    v = "9" if lvl is None else lvl.get(W_VAL, "9")
    return v.isdigit() and int(v) < 9


def read(path):
    return len(docx.Document(path).paragraphs)


def open_save(path, most):
    d = docx.Document(path)
    edited = 0
    if most:
        headings = set()
        for s in d.styles.element.iterfind(qn("w:style")):
            name = s.find(qn("w:name"))
            if outline(s.find(qn("w:pPr"))) or (name is not None and name.get(W_VAL, "").lower().startswith("heading")):
                headings.add(s.get(qn("w:styleId")))
        after = False
        for p in d.paragraphs:
            if edited == most:
                break
            ppr = p._p.pPr
            ps = None if ppr is None else ppr.find(W_PSTYLE)
            if (ps is not None and ps.get(W_VAL) in headings) or outline(ppr):
                after = True
                continue
            if not after:
                continue
            for r in p.runs:
                t = r.text
                if len(t.encode()) >= 6:
                    r.text = "Edited" + t[6:]
                    after = False
                    edited += 1
                    break
    d.save(io.BytesIO())
    return edited


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    n = None
    if mode == "read" and len(sys.argv) == 4:
        for _ in range(int(sys.argv[3])):
            n = read(sys.argv[2])
    elif mode == "open-save" and len(sys.argv) == 5:
        for _ in range(int(sys.argv[4])):
            n = open_save(sys.argv[2], int(sys.argv[3]))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    print(n)
    return 0


if __name__ == "__main__":
    sys.exit(main())
