# Writes a DOCX with python-docx for the PDF export tests: Letter landscape, a first-page
# header, page numbers in header and footer, eight pages ended by page breaks with
# headings, Uzbek, Karakalpak, Russian and English text, lists, a table with a spanning
# cell, a link, a footnote, bold, italic, underline, superscript, a PNG and a JPEG; or, with
# "flow", a hundred pages of flowing text. Usage: export_pages.py OUT.docx [flow]
import io
import random
import sys

from docx import Document
from docx.enum.section import WD_ORIENT
from docx.oxml import OxmlElement
from docx.oxml.ns import qn
from docx.shared import Inches, Pt
from PIL import Image

out = sys.argv[1]
flow = len(sys.argv) > 2 and sys.argv[2] == "flow"

d = Document()
normal = d.styles["Normal"]
normal.font.name = "Noto Serif"
normal.font.size = Pt(11)
for name in ("Heading 1", "Heading 2", "Title"):
    d.styles[name].font.name = "DejaVu Sans"
rfonts = normal.element.rPr.find(qn("w:rFonts"))
for attr in ("w:eastAsia", "w:cs"):
    rfonts.set(qn(attr), "Noto Serif")


def field(paragraph, code):
    run = paragraph.add_run()
    for kind, text in (("begin", None), (None, code), ("separate", None), (None, "1"), ("end", None)):
        if kind:
            el = OxmlElement("w:fldChar")
            el.set(qn("w:fldCharType"), kind)
            run._r.append(el)
        elif text == code:
            el = OxmlElement("w:instrText")
            el.set(qn("xml:space"), "preserve")
            el.text = " %s " % code
            run._r.append(el)
        else:
            el = OxmlElement("w:t")
            el.text = text
            run._r.append(el)


def link(paragraph, url, text):
    part = paragraph.part
    rid = part.relate_to(url, "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink",
                         is_external=True)
    h = OxmlElement("w:hyperlink")
    h.set(qn("r:id"), rid)
    r = OxmlElement("w:r")
    t = OxmlElement("w:t")
    t.text = text
    r.append(t)
    h.append(r)
    paragraph._p.append(h)


def footnote(paragraph, text):
    """A footnote part of one note (python-docx writes none) and its reference mark."""
    from docx.opc.constants import RELATIONSHIP_TYPE as RT
    from docx.opc.packuri import PackURI
    from docx.opc.part import Part
    w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
    xml = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
           '<w:footnotes xmlns:w="%s">'
           '<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>'
           '<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>'
           '<w:footnote w:id="1"><w:p><w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteRef/></w:r>'
           '<w:r><w:rPr><w:rFonts w:ascii="Noto Serif" w:hAnsi="Noto Serif"/></w:rPr><w:t xml:space="preserve"> %s</w:t></w:r></w:p></w:footnote>'
           '</w:footnotes>') % (w, text)
    part = Part(PackURI("/word/footnotes.xml"),
                "application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml",
                xml.encode("utf-8"), paragraph.part.package)
    paragraph.part.relate_to(part, RT.FOOTNOTES)
    r = paragraph.add_run()
    r.font.superscript = True
    ref = OxmlElement("w:footnoteReference")
    ref.set(qn("w:id"), "1")
    r._r.append(ref)


def image_bytes(fmt, color):
    buf = io.BytesIO()
    Image.new("RGB", (96, 64), color).save(buf, fmt)
    buf.seek(0)
    return buf


def settle(doc):
    """Every run names its font and every paragraph its spacing, so no reader depends on
    style inheritance or theme fonts: body text Noto Serif, headings DejaVu Sans."""
    def paragraphs():
        for p in doc.paragraphs:
            yield p
        for t in doc.tables:
            for row in t.rows:
                for cell in row.cells:
                    for p in cell.paragraphs:
                        yield p
        for s in doc.sections:
            for part in (s.header, s.footer, s.first_page_header, s.first_page_footer):
                for p in part.paragraphs:
                    yield p
    for p in paragraphs():
        if 'w:type="page"' in p._p.xml:
            continue  # the page breaks stay as python-docx writes them
        heading = p.style.name.startswith("Heading") or p.style.name == "Title"
        p.paragraph_format.space_after = Pt(6)
        p.paragraph_format.space_before = Pt(12 if heading else 0)
        p.paragraph_format.line_spacing = 1.0
        for r in p.runs:
            if r.font.name is None:
                r.font.name = "DejaVu Sans" if heading else "Noto Serif"
            if heading:
                r.font.size = Pt(16)


section = d.sections[0]
if flow:
    random.seed(7)
    words = ("ovisto tarjima hujjat sahifa matn shrift qator jadval rasm havola "
             "document page text font line table image link translate export "
             "документ страница текст шрифт строка таблица перевод экспорт "
             "qaraqalpaq tili oʻzbek gʻalaba ńáwbet").split()
    for i in range(900):
        if i % 45 == 0:
            d.add_heading("Bob %d" % (i // 45 + 1), 1)
        d.add_paragraph(" ".join(random.choice(words) for _ in range(random.randint(25, 60))))
    settle(d)
    d.save(out)
    sys.exit(0)

section.orientation = WD_ORIENT.LANDSCAPE
section.page_width, section.page_height = Inches(11), Inches(8.5)
section.different_first_page_header_footer = True
section.first_page_header.paragraphs[0].text = "Birinchi sahifa sarlavhasi"
hp = section.header.paragraphs[0]
hp.text = "Sarlavha sahifa "
field(hp, "PAGE")
fp = section.footer.paragraphs[0]
fp.text = "Sahifa "
field(fp, "PAGE")
fp.add_run(" / ")
field(fp, "NUMPAGES")

texts = [
    ("Oʻzbekcha", "Oʻzbekiston Respublikasi poytaxti Toshkent. Gʻalaba, oʻqituvchi, maʼno, sheʼr va choʻl soʻzlari."),
    ("Qaraqalpaqsha", "Qaraqalpaqstan Respublikası: Ájiniyaz, Ǵárezsizlik, Ńókis, Óris, Úlken, ıssı kún."),
    ("Русский", "Съешь же ещё этих мягких французских булок, да выпей чаю. Ёлка и щука."),
    ("Ўзбекча", "Ўзбекистон, Ғалаба, Қорақалпоқ, Ҳаёт; қарақалпақша: Әжинияз, Ңөкис, Өзбек, Үлкен."),
    ("English", "The quick brown fox jumps over the lazy dog while the export keeps every word."),
]
for page in range(8):
    if page > 0:
        d.add_page_break()
    title, text = texts[page % len(texts)]
    d.add_heading("%d. %s" % (page + 1, title), 1)
    d.add_paragraph(text)
    if page == 0:
        p = d.add_paragraph()
        p.add_run("Qalin ").bold = True
        p.add_run("kursiv ").italic = True
        p.add_run("tagiga chizilgan").underline = True
        p.add_run(" va E=mc")
        p.add_run("2").font.superscript = True
        p.add_run(" ")
        link(p, "https://example.org/ovisto", "havola")
        p.add_run(" izoh")
        footnote(p, "Sahifa ostidagi izoh.")
    elif page == 1:
        for item in ("Birinchi band", "Ikkinchi band", "Uchinchi band"):
            d.add_paragraph(item, style="List Bullet")
        for item in ("Один", "Два"):
            d.add_paragraph(item, style="List Number")
    elif page == 2:
        t = d.add_table(rows=3, cols=3)
        t.style = "Table Grid"
        for r in range(3):
            for c in range(3):
                t.cell(r, c).text = "Katak %d%d" % (r + 1, c + 1)
        merged = t.cell(0, 0).merge(t.cell(0, 2))
        merged.text = "Birlashgan katak"
    elif page == 3:
        d.add_picture(image_bytes("PNG", (200, 40, 40)), width=Inches(1.5))
        d.add_paragraph("PNG rasm yuqorida, JPEG pastda.")
        d.add_picture(image_bytes("JPEG", (40, 40, 200)), width=Inches(1.5))
    elif page == 4:
        code = d.add_paragraph()
        r = code.add_run("int main() { return 0; }")
        r.font.name = "Noto Sans Mono"
    d.add_heading("Davomi", 2)
    d.add_paragraph("Sahifa oxiri: %d." % (page + 1))
settle(d)
d.save(out)
