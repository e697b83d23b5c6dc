# Writes a DOCX with python-docx: built-in paragraph styles, every character property the
# reader takes into the model, and a table. Usage: reader_styled.py OUT.docx
import sys

from docx import Document
from docx.enum.text import WD_COLOR_INDEX
from docx.shared import Pt, RGBColor

d = Document()
d.add_heading("Styled title", 0)
d.add_heading("Heading two", 2)
d.add_paragraph("A quotation", style="Quote")
p = d.add_paragraph()


def run(text, **props):
    r = p.add_run(text)
    for name, value in props.items():
        if name in ("bold", "italic", "underline"):
            setattr(r, name, value)
        elif name == "color":
            r.font.color.rgb = value
        elif name == "highlight":
            r.font.highlight_color = value
        else:
            setattr(r.font, name, value)


run("plain ")
run("bold ", bold=True)
run("italic ", italic=True)
run("under ", underline=True)
run("strike ", strike=True)
run("big ", size=Pt(14))
run("red ", color=RGBColor(0xFF, 0x00, 0x00))
run("arial ", name="Arial")
run("marked ", highlight=WD_COLOR_INDEX.YELLOW)
run("up", superscript=True)
run(" down", subscript=True)
t = d.add_table(rows=2, cols=2)
for i, text in enumerate(["a", "b", "c", "d"]):
    t.cell(i // 2, i % 2).text = text
d.save(sys.argv[1])
