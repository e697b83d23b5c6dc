#!/usr/bin/python3
"""Checks the pages a recognition run gave against the texts they were made from.

recognised_pages.py STATE SOURCES KINDS PAGE:KEY...
STATE is the probe's state file, SOURCES a JSON object of the texts the pages were made from,
KINDS the pages' sources in order ("ocr,layer,ocr"); each PAGE:KEY pair says which page was
made from which text, read at a character error rate of at most 1 %.
"""
import json
import sys


def fold(t):
    for a in "\u02bb\u02bc\u2018\u2019":
        t = t.replace(a, "'")
    return " ".join(t.split())


def cer(want, got):
    prev = list(range(len(got) + 1))
    for i in range(1, len(want) + 1):
        cur = [i] + [0] * len(got)
        for j in range(1, len(got) + 1):
            cur[j] = min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (want[i - 1] != got[j - 1]))
        prev = cur
    return prev[-1] / max(len(want), 1)


def main():
    s = json.load(open(sys.argv[1]))
    src = json.load(open(sys.argv[2]))
    pages = s["pages"]
    assert s["run_error"] == "", s["run_error"]
    assert [p["source"] for p in pages] == sys.argv[3].split(","), pages
    for pair in sys.argv[4:]:
        page, key = pair.split(":")
        text = pages[int(page)]["text"]
        rate = cer(fold(src[key]), fold(text))
        print(key, "character error rate", rate)
        assert rate <= 0.01, (key, rate, text)


main()
