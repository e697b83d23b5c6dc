#!/usr/bin/env python3
"""Makes the files of the other-programs test with the programs that write such files in the
wild: python-docx for Word files, LibreOffice for its ODT, RTF and DOCX, pandoc for Markdown and
HTML with character references, Python's zipfile for a zip bomb.

Usage: other_programs.py OUT_DIR. Exits non-zero when a file could not be made."""

import os
import subprocess
import sys
import zipfile

import docx
from docx.oxml import OxmlElement
from docx.oxml.ns import qn

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def path(name):
    return os.path.join(out, name)


def run(argv, **kw):
    subprocess.run(argv, check=True, timeout=180, stdin=subprocess.DEVNULL, **kw)


# Tag-like text beside a bold run, and text that looks like entities.
d = docx.Document()
p = d.add_paragraph()
p.add_run("salom <1>dunyo</1> va ")
p.add_run("qalin").bold = True
p.add_run(" matn \u2026 <x2/> </2> oxiri")
d.add_paragraph("a < b && c > d &amp; e &lt; f")
d.save(path("tags.docx"))

# A table cell with a line break in its run.
d = docx.Document()
t = d.add_table(rows=2, cols=2)
t.cell(0, 0).text = "sarlavha"
t.cell(0, 1).text = "ikkinchi ustun"
r = t.cell(1, 0).paragraphs[0].add_run("birinchi")
r.add_break()
r.add_text("ikkinchi")
t.cell(1, 1).text = "oddiy"
d.save(path("break.docx"))

# A drop cap as Word writes it: a framed paragraph with the letter before the paragraph it begins.
d = docx.Document()
cap = d.add_paragraph()
frame = OxmlElement("w:framePr")
for k, v in (("dropCap", "drop"), ("lines", "3"), ("wrap", "around"), ("vAnchor", "text"), ("hAnchor", "text")):
    frame.set(qn("w:" + k), v)
cap._p.get_or_add_pPr().append(frame)
cap.add_run("D").font.size = docx.shared.Pt(60)
d.add_paragraph("rop caps begin the chapter of this paragraph.")
d.add_paragraph("Second paragraph.")
d.save(path("dropcap.docx"))

# Zip bombs: a small document with an unused entry of 1 GiB of zeros, and one whose main part
# is a valid document.xml padded with 1 GiB of spaces; each deflates to about 1 MB.
d = docx.Document()
d.add_paragraph("bomba oldidan")
d.save(path("bomb_media.docx"))
with zipfile.ZipFile(path("bomb_media.docx"), "a", compression=zipfile.ZIP_DEFLATED) as z:
    with z.open("word/media/zeros.bin", "w", force_zip64=False) as w:
        block = bytes(1 << 20)
        for _ in range(1024):
            w.write(block)
with zipfile.ZipFile(path("bomb_media.docx")) as src, \
        zipfile.ZipFile(path("bomb_body.docx"), "w", compression=zipfile.ZIP_DEFLATED) as z:
    for info in src.infolist():
        if info.filename == "word/media/zeros.bin":
            continue
        data = src.read(info.filename)
        if info.filename != "word/document.xml":
            z.writestr(info.filename, data)
            continue
        cut = data.index(b"</w:body>")
        with z.open("word/document.xml", "w", force_zip64=False) as w:
            w.write(data[:cut])
            block = b" " * (1 << 20)
            for _ in range(1024):
                w.write(block)
            w.write(data[cut:])

# Character references as pandoc writes them when asked for ASCII: named in Markdown, numeric
# in HTML.
with open(path("refs.source.md"), "w", encoding="utf-8") as f:
    f.write("fianc\u00e9e \u00d6zbek \u03b1 \u2192 \u201cq\u201d\n")
run(["pandoc", "--ascii", "-f", "markdown", "-t", "gfm", "-o", path("refs.md"), path("refs.source.md")])
run(["pandoc", "--ascii", "-f", "markdown", "-t", "html", "-o", path("refs.html"), path("refs.source.md")])

# Unmatched delimiter runs and code spans with backticks inside, with pandoc's HTML of them.
with open(path("delims.md"), "w", encoding="utf-8") as f:
    f.write("_(_foo) a_b_c **qalin** yolg\u02bbiz * va _ belgi\n\n"
            "kod `` a `b` c `` va ``` `` ``` tugadi, ochiq `yolg\u02bbiz\n")
run(["pandoc", "-f", "commonmark", "-t", "html", "-o", path("delims.html"), path("delims.md")])

# LibreOffice: a nested table to RTF, an index with its title template and a table with
# covered cells to ODT.
profile = "file://" + os.path.abspath(path("profile"))
sources = {
    "nested.fodt": ("rtf", """<table:table table:name="Outer"><table:table-column table:number-columns-repeated="2"/>
<table:table-row><table:table-cell><text:p>outer one</text:p>
<table:table table:name="Inner"><table:table-column table:number-columns-repeated="2"/>
<table:table-row><table:table-cell><text:p>inner alpha</text:p></table:table-cell><table:table-cell><text:p>inner beta</text:p></table:table-cell></table:table-row>
</table:table></table:table-cell>
<table:table-cell><text:p>outer two</text:p></table:table-cell></table:table-row>
</table:table>
<text:p>after</text:p>"""),
    "index.fodt": ("odt", """<text:table-of-content text:name="Table of Contents1">
<text:table-of-content-source text:outline-level="3"><text:index-title-template>Mundarija</text:index-title-template>
<text:table-of-content-entry-template text:outline-level="1"><text:index-entry-chapter/><text:index-entry-text/><text:index-entry-tab-stop style:type="right" style:leader-char="."/><text:index-entry-page-number/></text:table-of-content-entry-template>
</text:table-of-content-source>
<text:index-body><text:index-title text:name="Table of Contents1_Head"><text:p>Mundarija</text:p></text:index-title>
<text:p>Birinchi bob<text:tab/>1</text:p></text:index-body></text:table-of-content>
<text:h text:outline-level="1">Birinchi bob</text:h>
<table:table table:name="T"><table:table-column table:number-columns-repeated="3"/>
<table:table-row><table:table-cell table:number-columns-spanned="2"><text:p>keng</text:p></table:table-cell><table:covered-table-cell/><table:table-cell><text:p>uchinchi</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell table:number-rows-spanned="2"><text:p>baland</text:p></table:table-cell><table:table-cell><text:p>b</text:p></table:table-cell><table:table-cell><text:p>c</text:p></table:table-cell></table:table-row>
<table:table-row><table:covered-table-cell/><table:table-cell><text:p>e</text:p></table:table-cell><table:table-cell><text:p>f</text:p></table:table-cell></table:table-row>
</table:table>"""),
}
for name, (target, body) in sources.items():
    with open(path(name), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<office:document'
                ' xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"'
                ' xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"'
                ' xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"'
                ' xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"'
                ' office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">'
                '<office:body><office:text><text:p>before</text:p>\n' + body +
                '\n</office:text></office:body></office:document>\n')
    run(["soffice", "-env:UserInstallation=" + profile, "--headless", "--norestore", "--convert-to", target,
         "--outdir", out, path(name)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    made = path(os.path.splitext(name)[0] + "." + target)
    if not os.path.exists(made):
        sys.exit("LibreOffice made no " + made)
