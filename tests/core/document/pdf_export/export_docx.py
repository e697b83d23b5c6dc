#!/usr/bin/env python3
"""Makes the small Word files of the DOCX export test with python-docx, each showing one thing
real documents hold that a PDF of them once lost: spacing and faces that live in the document's
defaults and styles, a page break inside a paragraph with its own spacing, sections of their own
page size with their own headers, a TIFF picture, a list numbered by its own definition, a table
with stored widths and merged cells, Russian words whose runs change inside them, page fields,
contents lines whose page numbers stand at a tab stop behind a leader, a text box with a picture,
text in scripts no bundled face draws.

Usage: export_docx.py OUT_DIR. Exits non-zero when a file could not be made."""

import io
import os
import struct
import sys
import zipfile

import docx
from docx.enum.section import WD_ORIENT, WD_SECTION
from docx.enum.text import WD_TAB_ALIGNMENT, WD_TAB_LEADER
from docx.oxml import OxmlElement, parse_xml
from docx.oxml.ns import qn
from docx.shared import Pt, Twips
from PIL import Image

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def path(name):
    return os.path.join(out, name)


def element(tag, **attrs):
    e = OxmlElement(tag)
    for k, v in attrs.items():
        e.set(qn("w:" + k), v)
    return e


def defaults(d):
    """The document's docDefaults, emptied of the template's run and paragraph defaults."""
    styles = d.styles.element
    dd = styles.find(qn("w:docDefaults"))
    if dd is None:
        dd = element("w:docDefaults")
        styles.insert(0, dd)
    for child in list(dd):
        dd.remove(child)
    return dd


def three_pages(d, text):
    """Three pages, each a paragraph of `text` and the page's number."""
    for i in range(3):
        if i:
            d.add_page_break()
        d.add_paragraph(f"{text} {i + 1}.")


LOREM = ("Lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
         "incididunt ut labore et dolore magna aliqua")

# Spacing and a serif face only in the defaults: about four times the pages of single spacing.
d = docx.Document()
dd = defaults(d)
rpr_default = element("w:rPrDefault")
rpr = element("w:rPr")
rpr.append(element("w:rFonts", ascii="Liberation Serif", hAnsi="Liberation Serif"))
rpr.append(element("w:sz", val="24"))
rpr_default.append(rpr)
ppr_default = element("w:pPrDefault")
ppr = element("w:pPr")
ppr.append(element("w:spacing", before="240", after="480", line="480", lineRule="auto"))
ppr_default.append(ppr)
dd.append(rpr_default)
dd.append(ppr_default)
normal = d.styles["Normal"].element
for child in list(normal):
    if child.tag in (qn("w:rPr"), qn("w:pPr")):
        normal.remove(child)
for i in range(40):
    d.add_paragraph(f"{i + 1}. {LOREM}.")
d.save(path("defaults.docx"))

# A page break inside a paragraph that sets its own spacing.
d = docx.Document()
p = d.add_paragraph()
p.paragraph_format.space_after = Pt(3)
p.add_run("before the break")
p.add_run().add_break(docx.enum.text.WD_BREAK.PAGE)
p.add_run("after the break")
# And one in a paragraph with properties kept as they are (as LibreOffice writes its paragraphs).
p = d.add_paragraph()
p._p.get_or_add_pPr().append(element("w:bidi", val="0"))
p.add_run("before the second break")
p.add_run().add_break(docx.enum.text.WD_BREAK.PAGE)
p.add_run("after the second break")
d.save(path("break.docx"))

# Three sections: portrait, landscape on a page of its own, A5; each its own header.
d = docx.Document()
d.sections[0].header.paragraphs[0].text = "Header one"
d.add_paragraph("First section text.")
s = d.add_section(WD_SECTION.NEW_PAGE)
s.orientation = WD_ORIENT.LANDSCAPE
s.page_width, s.page_height = s.page_height, s.page_width
s.header.is_linked_to_previous = False
s.header.paragraphs[0].text = "Header two"
d.add_paragraph("Second section text.")
s = d.add_section(WD_SECTION.NEW_PAGE)
s.orientation = WD_ORIENT.PORTRAIT
s.page_width, s.page_height = Twips(8391), Twips(11906)
s.header.is_linked_to_previous = False
s.header.paragraphs[0].text = "Header three"
d.add_paragraph("Third section text.")
d.save(path("sections.docx"))

# Headers of their own on even pages, over three pages.
d = docx.Document()
d.settings.odd_and_even_pages_header_footer = True
d.sections[0].header.paragraphs[0].text = "Odd header"
d.sections[0].even_page_header.paragraphs[0].text = "Even header"
three_pages(d, "Body of page")
# A second section with a default header of its own, its even pages' linked to the first's.
s = d.add_section(WD_SECTION.NEW_PAGE)
s.header.is_linked_to_previous = False
s.header.paragraphs[0].text = "Later header"
d.add_paragraph("Body of page 4.")
d.add_page_break()
d.add_paragraph("Body of page 5.")
d.save(path("even.docx"))

# A table centred on the page, one indented, and a cell merged down three rows whose content
# sits in the middle of them.
d = docx.Document()
for jc, indent in (("center", None), (None, "1440")):
    t = d.add_table(rows=1, cols=1)
    t.style = d.styles["Table Grid"]
    t.autofit = False
    t.cell(0, 0).width = Twips(2880)
    t.cell(0, 0).text = "centred" if jc else "indented"
    tblpr = t._tbl.tblPr
    if jc:
        tblpr.append(element("w:jc", val=jc))
    else:
        tblpr.append(element("w:tblInd", w=indent, type="dxa"))
    d.add_paragraph("")
t = d.add_table(rows=3, cols=2)
t.style = d.styles["Table Grid"]
for r, text in enumerate(("first row", "second row", "third row")):
    t.cell(r, 1).text = text
m = t.cell(0, 0).merge(t.cell(2, 0))
m.text = "middle"
m._tc.get_or_add_tcPr().append(element("w:vAlign", val="center"))
d.save(path("table_align.docx"))

# A TIFF picture between two lines.
image = Image.new("RGB", (64, 48), (200, 30, 30))
tiff = io.BytesIO()
image.save(tiff, format="TIFF")
tiff.seek(0)
d = docx.Document()
d.add_paragraph("Above the picture.")
d.add_picture(tiff)
d.add_paragraph("Below the picture.")
d.save(path("tiff.docx"))

# A list numbered "1.1." at its second level, "(a)" at its third, restarting after a break.
d = docx.Document()
numbering = d.part.numbering_part.element
abstract = element("w:abstractNum", abstractNumId="77")
for level, (fmt, text) in enumerate([("decimal", "%1."), ("decimal", "%1.%2."), ("lowerLetter", "(%3)")]):
    lvl = element("w:lvl", ilvl=str(level))
    lvl.append(element("w:start", val="1"))
    lvl.append(element("w:numFmt", val=fmt))
    lvl.append(element("w:lvlText", val=text))
    lpr = element("w:pPr")
    lpr.append(element("w:ind", left=str(720 * (level + 1)), hanging="360"))
    lvl.append(lpr)
    abstract.append(lvl)
numbering.insert(0, abstract)
for num_id, restart in (("77", False), ("78", True)):
    num = element("w:num", numId=num_id)
    num.append(element("w:abstractNumId", val="77"))
    if restart:
        override = element("w:lvlOverride", ilvl="0")
        override.append(element("w:startOverride", val="5"))
        num.append(override)
    numbering.append(num)


def item(text, level, num_id):
    p = d.add_paragraph(text)
    numpr = element("w:numPr")
    numpr.append(element("w:ilvl", val=str(level)))
    numpr.append(element("w:numId", val=num_id))
    p._p.get_or_add_pPr().append(numpr)


item("Alpha", 0, "77")
item("Beta", 1, "77")
item("Gamma", 2, "77")
item("Delta", 1, "77")
d.add_paragraph("Between the lists.")
item("Epsilon", 0, "78")
d.save(path("numbering.docx"))

# A narrow table of stored widths, with a cell merged down two rows.
d = docx.Document()
t = d.add_table(rows=3, cols=2)
t.style = d.styles["Table Grid"]
t.autofit = False
for row in t.rows:
    for cell, width in zip(row.cells, (Twips(1440), Twips(2880))):
        cell.width = width
t.cell(0, 0).merge(t.cell(1, 0)).text = "merged"
t.cell(0, 1).text = "one"
t.cell(1, 1).text = "two"
t.cell(2, 0).text = "three"
t.cell(2, 1).text = "four"
d.save(path("table.docx"))

# Russian words whose runs change inside them (bold, size, colour), as edits leave them.
d = docx.Document()
p = d.add_paragraph()
for text, bold, size in (("ис", False, None), ("полнени", True, None), ("я", False, 14), (" договора ", False, None),
                         ("обяз", False, None), ("ательств", False, 12), ("о", True, None)):
    r = p.add_run(text)
    r.bold = bold
    if size:
        r.font.size = Pt(size)
d.save(path("runs.docx"))

# Page X of Y in the footer, on three pages.
d = docx.Document()
f = d.sections[0].footer.paragraphs[0]


def field(paragraph, instruction):
    r = paragraph.add_run()
    r._r.append(element("w:fldChar", fldCharType="begin"))
    r = paragraph.add_run()
    t = element("w:instrText")
    t.set(qn("xml:space"), "preserve")
    t.text = f" {instruction} "
    r._r.append(t)
    r = paragraph.add_run()
    r._r.append(element("w:fldChar", fldCharType="separate"))
    paragraph.add_run("1")
    r = paragraph.add_run()
    r._r.append(element("w:fldChar", fldCharType="end"))


f.add_run("Page ")
field(f, "PAGE")
f.add_run(" of ")
field(f, "NUMPAGES \\* MERGEFORMAT")
three_pages(d, "Page body")
d.save(path("fields.docx"))

# Contents lines: the page number at a right tab stop with a dotted leader, as a table of
# contents sets it.
d = docx.Document()
for title, page in (("Chapter one", "3"), ("Chapter two", "17")):
    p = d.add_paragraph()
    p.paragraph_format.tab_stops.add_tab_stop(Twips(9000), WD_TAB_ALIGNMENT.RIGHT, WD_TAB_LEADER.DOTS)
    p.add_run(f"{title}\t{page}")
d.save(path("contents.docx"))

# A table of contents as Word writes it: each line's page number a page reference to a bookmark
# on its heading, inside the contents' own field. The numbers it last wrote are wrong (9, 9) or
# missing; the headings begin pages 2, 3 and 4.
d = docx.Document()
d.add_paragraph("Contents")


def fld(paragraph_or_link, kind, instruction=None):
    r = element("w:r")
    if instruction is None:
        r.append(element("w:fldChar", fldCharType=kind))
    else:
        t = element("w:instrText")
        t.set(qn("xml:space"), "preserve")
        t.text = instruction
        r.append(t)
    paragraph_or_link.append(r)


def text_run(parent, text):
    r = element("w:r")
    if text == "\t":
        r.append(element("w:tab"))
    else:
        t = element("w:t")
        t.text = text
        r.append(t)
    parent.append(r)


entries = (("Chapter one", "_Toc1", "9"), ("Chapter two", "_Toc2", "9"), ("Chapter three", "_Toc3", None))
for i, (title, mark, cached) in enumerate(entries):
    p = d.add_paragraph()
    # No leader, so that pdftotext reads each number as a word of its own.
    p.paragraph_format.tab_stops.add_tab_stop(Twips(9000), WD_TAB_ALIGNMENT.RIGHT, WD_TAB_LEADER.SPACES)
    if i == 0:
        fld(p._p, "begin")
        fld(p._p, None, ' TOC \\o "1-3" \\h \\z \\u ')
        fld(p._p, "separate")
    link = element("w:hyperlink", anchor=mark)
    text_run(link, title)
    text_run(link, "\t")
    fld(link, "begin")
    fld(link, None, f" PAGEREF {mark} \\h ")
    if cached:
        fld(link, "separate")
        text_run(link, cached)
    fld(link, "end")
    p._p.append(link)
    if i == len(entries) - 1:
        fld(p._p, "end")
for title, mark, _ in entries:
    d.add_page_break()
    h = d.add_heading(level=1)
    h._p.append(element("w:bookmarkStart", id=mark[-1], name=mark))
    h.add_run(title)
    h._p.append(element("w:bookmarkEnd", id=mark[-1]))
    d.add_paragraph(f"Text of {title}.")
d.save(path("toc.docx"))

# An EMF and a WMF picture, each a bitmap (red above blue) stretched over its picture, as
# Word keeps pasted pictures and the previews of embedded objects.
def dib(width, height):
    stride = (width * 3 + 3) // 4 * 4
    rows = []
    for y in range(height):  # bottom-up: the blue half first
        colour = b"\xc8\x1e\x1e"[::-1] if y >= height // 2 else b"\x1e\x1e\xc8"[::-1]
        rows.append((colour * width).ljust(stride, b"\0"))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, stride * height, 2835, 2835, 0, 0)
    return header, b"".join(rows)


def emf(width, height):
    header, bits = dib(width, height)
    blit = struct.pack("<II4iiiiiiiIIIIIIii", 81, 80 + len(header) + len(bits), 0, 0, 99, 74, 0, 0, 0, 0, width, height,
                       80, len(header), 80 + len(header), len(bits), 0, 0x00CC0020, 100, 75) + header + bits
    eof = struct.pack("<IIIII", 14, 20, 0, 16, 20)
    total = 108 + len(blit) + len(eof)
    head = struct.pack("<II4i4iIIIIHHIIIii ii III ii", 1, 108, 0, 0, 99, 74, 0, 0, 2645, 1984, 0x464D4520, 0x10000,
                       total, 3, 1, 0, 0, 0, 0, 1024, 768, 270, 203, 0, 0, 0, 270000, 203000)
    return head + blit + eof


def wmf(width, height):
    header, bits = dib(width, height)

    def record(function, params):
        return struct.pack("<IH", 3 + len(params) // 2, function) + params

    body = record(0x020B, struct.pack("<hh", 0, 0)) + record(0x020C, struct.pack("<hh", 750, 1000))
    body += record(0x0F43, struct.pack("<IHhhhhhhhh", 0x00CC0020, 0, height, width, 0, 0, 750, 1000, 0, 0) + header + bits)
    body += record(0x0000, b"")
    meta = struct.pack("<HHHIHIH", 1, 9, 0x0300, 9 + len(body) // 2, 0, 0, 0)
    placeable = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, 0, 0, 1000, 750, 1440, 0)
    checksum = 0
    for i in range(0, 20, 2):
        checksum ^= struct.unpack_from("<H", placeable, i)[0]
    return placeable + struct.pack("<H", checksum) + meta + body


d = docx.Document()
d.add_paragraph("An EMF picture:")
for i, caption in enumerate(("A WMF picture:", None)):
    png = io.BytesIO()
    Image.new("RGB", (8, 6), (i, 0, 0)).save(png, format="PNG")  # parts of their own
    png.seek(0)
    d.add_picture(png, width=Pt(75))
    if caption:
        d.add_paragraph(caption)
d.add_paragraph("After the pictures.")
d.save(path("metafiles.docx"))
# The two pictures' parts become the metafiles, with their content types.
with zipfile.ZipFile(path("metafiles.docx")) as z:
    parts = {n: z.read(n) for n in z.namelist()}
rels = parts["word/_rels/document.xml.rels"].decode()
media = sorted(n for n in parts if n.startswith("word/media/"))
new_parts = {}
for name, (ext, data) in zip(media, (("emf", emf(8, 6)), ("wmf", wmf(8, 6)))):
    renamed = name.rsplit(".", 1)[0] + "." + ext
    rels = rels.replace(name[len("word/"):], renamed[len("word/"):])
    new_parts[renamed] = data
if len(media) == 1:  # python-docx shares one part between equal pictures
    raise SystemExit("metafiles.docx: the two pictures share one part")
for name in media:
    del parts[name]
parts.update(new_parts)
parts["word/_rels/document.xml.rels"] = rels.encode()
types = parts["[Content_Types].xml"].decode()
types = types.replace("<Default Extension=\"png\"", "<Default Extension=\"emf\" ContentType=\"image/x-emf\"/>"
                      "<Default Extension=\"wmf\" ContentType=\"image/x-wmf\"/><Default Extension=\"png\"")
parts["[Content_Types].xml"] = types.encode()
with zipfile.ZipFile(path("metafiles.docx"), "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in parts.items():
        z.writestr(name, data)

# A text box holding text and a picture.
png = io.BytesIO()
Image.new("RGB", (40, 30), (30, 90, 200)).save(png, format="PNG")
png.seek(0)
d = docx.Document()
d.add_paragraph("Before the box.")
d.add_picture(png)
inline = d.paragraphs[-1]._p
drawing = inline.find(".//" + qn("w:drawing"))
inline.getparent().remove(inline)
p = d.add_paragraph("Beside the box.")
pict = parse_xml(
    '<w:pict xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
    'xmlns:v="urn:schemas-microsoft-com:vml"><v:shape style="width:200pt;height:120pt">'
    "<v:textbox><w:txbxContent><w:p><w:r><w:t>Boxed text</w:t></w:r></w:p><w:p><w:r/></w:p>"
    "</w:txbxContent></v:textbox></v:shape></w:pict>")
pict.findall(".//" + qn("w:r"))[-1].append(drawing)
p.add_run()._r.append(pict)
d.add_paragraph("After the box.")
d.save(path("textbox.docx"))

# Arabic and Persian text and a check mark, which no bundled face draws.
d = docx.Document()
d.add_paragraph("Arabic: \u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645. "
                "Persian: \u0633\u0644\u0627\u0645 \u062f\u0646\u06cc\u0627. \u2713 done")
d.save(path("scripts.docx"))

# Right-to-left paragraphs: from the right edge by default, "right" (the end) against the left
# edge, a start indent on the right, the direction from a style (with a lam-alef, one glyph for
# two letters); a long one that wraps.
d = docx.Document()
ar = "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"


def rtl_paragraph(text, jc=None, style=None):
    p = d.add_paragraph(text, style=style)
    ppr = p._p.get_or_add_pPr()
    if style is None:
        ppr.append(element("w:bidi"))
    if jc:
        ppr.append(element("w:jc", val=jc))
    return p


rtl_paragraph(f"Opening {ar} 123 word")
rtl_paragraph(f"{ar} Leftward", jc="right")
rtl_paragraph(f"Centred {ar}", jc="center")
rtl_paragraph(f"Indented {ar}").paragraph_format.left_indent = Pt(72)
style = d.styles.add_style("RightToLeft", 1)
style.element.get_or_add_pPr().append(element("w:bidi"))
rtl_paragraph("Styled \u0633\u0644\u0627\u0645 \u062f\u0646\u06cc\u0627", style="RightToLeft")
rtl_paragraph(" ".join([ar] * 30) + " Closing")
d.add_paragraph(f"Left to right {ar} again.")
d.save(path("bidi.docx"))

# Runs in the faces Word documents name most: each is set in the face fontconfig binds to it as
# metric-compatible (Liberation, Carlito, Caladea), as LibreOffice sets it, so lines end where
# LibreOffice's end (Caladea's pairs are kerned by LibreOffice, not by us, so its lines are not
# compared); a face with no such twin gets a built-in face.
d = docx.Document()
sentence = "The quick brown fox jumps over the lazy dog while the committee reviews its annual report. "
for family in ("Times New Roman", "Arial", "Calibri"):
    d.add_paragraph().add_run(sentence * 5).font.name = family
d.save(path("twins.docx"))
d = docx.Document()
for family in ("Cambria", "Courier New"):
    d.add_paragraph().add_run(sentence).font.name = family
d.add_paragraph().add_run("Set in a face that no installed face stands for.").font.name = "Garamond"
d.save(path("faces.docx"))
