#!/usr/bin/env python3
"""Writes the rich editor run's sample as a flat OpenDocument text, for LibreOffice to turn
into DOCX: twelve chapters one page each, headings, a nested list, a table with spans, an
image, two footnotes, a comment, a link to a local file, a misspelt word, and a header and a
footer of their own on the first page beside the default ones.

    rich_editor_sample.py OUT.fodt IMAGE.png
"""
import base64
import sys
from xml.sax.saxutils import escape

out, image = sys.argv[1], sys.argv[2]
picture = base64.b64encode(open(image, "rb").read()).decode()

FILLER = ("The quarter closed with steady growth across every region and product line, "
          "and the teams kept their plans for the coming season. ")


def p(text, style="Body"):
    return f'<text:p text:style-name="{style}">{text}</text:p>'


def chapter(n, title):
    style = "FirstHeading" if n == 1 else "ChapterHeading"
    return f'<text:h text:style-name="{style}" text:outline-level="1">{escape(title)}</text:h>'


body = []
# Page 1: the words the run clicks, the image between two marked lines, a footnote, a link.
body.append(chapter(1, "Chapter One"))
body.append(p("Marble opens the first page of the report."))
body.append(p("Then we recieve the figures from every region."))
body.append(p("Before the picture comes this line."))
body.append(p('<draw:frame draw:name="Picture" text:anchor-type="as-char" svg:width="6cm" svg:height="3cm">'
              f'<draw:image><office:binary-data>{picture}</office:binary-data></draw:image></draw:frame>'))
body.append(p("After the picture comes this line."))
body.append(p('A noted sentence<text:note text:id="n1" text:note-class="footnote"><text:note-citation>1</text:note-citation>'
              '<text:note-body><text:p text:style-name="Footnote">Footnote text one</text:p></text:note-body></text:note>'
              ' ends here.'))
body.append(p('See the <text:a xlink:type="simple" xlink:href="file:///etc/passwd">local file</text:a> for details.'))
for n, title in enumerate(["Chapter Two", "Chapter Three", "Chapter Four", "Chapter Five", "Chapter Six",
                           "Chapter Seven", "Chapter Eight", "Chapter Nine", "Chapter Ten", "Chapter Eleven",
                           "Chapter Twelve"], start=2):
    body.append(chapter(n, title))
    if n == 2:
        body.append('<text:list text:style-name="Bullets">'
                    '<text:list-item><text:p text:style-name="Body">North region</text:p>'
                    '<text:list><text:list-item><text:p text:style-name="Body">Coastal towns</text:p></text:list-item>'
                    '<text:list-item><text:p text:style-name="Body">Mountain towns</text:p></text:list-item></text:list>'
                    '</text:list-item>'
                    '<text:list-item><text:p text:style-name="Body">South region</text:p></text:list-item>'
                    '</text:list>')
    if n == 3:
        body.append('<table:table table:name="Sales"><table:table-column table:number-columns-repeated="3"/>'
                    '<table:table-row><table:table-cell table:number-columns-spanned="2"><text:p>Region and product</text:p>'
                    '</table:table-cell><table:covered-table-cell/><table:table-cell><text:p>Sales</text:p></table:table-cell>'
                    '</table:table-row>'
                    '<table:table-row><table:table-cell table:number-rows-spanned="2"><text:p>North</text:p></table:table-cell>'
                    '<table:table-cell><text:p>Tea</text:p></table:table-cell><table:table-cell><text:p>120</text:p>'
                    '</table:table-cell></table:table-row>'
                    '<table:table-row><table:covered-table-cell/><table:table-cell><text:p>Rice</text:p></table:table-cell>'
                    '<table:table-cell><text:p>80</text:p></table:table-cell></table:table-row></table:table>')
    if n == 4:
        body.append(p('<office:annotation><dc:creator>Reviewer</dc:creator><dc:date>2026-01-05T10:00:00</dc:date>'
                      '<text:p>Check these numbers</text:p></office:annotation>The numbers of this chapter are final.'))
    if n == 5:
        body.append(p('A second noted sentence<text:note text:id="n2" text:note-class="footnote">'
                      '<text:note-citation>2</text:note-citation><text:note-body>'
                      '<text:p text:style-name="Footnote">Footnote text two</text:p></text:note-body></text:note>.'))
    for _ in range(4):
        body.append(p(escape(FILLER * 3)))

doc = f'''<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:dc="http://purl.org/dc/elements/1.1/"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:styles>
 <style:style style:name="Standard" style:family="paragraph">
  <style:text-properties style:font-name="Liberation Serif" fo:font-family="'Liberation Serif'" fo:font-size="12pt"/>
 </style:style>
 <style:style style:name="Body" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:margin-bottom="0.2cm"/>
 </style:style>
 <style:style style:name="Heading_20_1" style:display-name="Heading 1" style:family="paragraph"
  style:parent-style-name="Standard" style:default-outline-level="1">
  <style:paragraph-properties fo:margin-bottom="0.4cm"/>
  <style:text-properties fo:font-size="18pt" fo:font-weight="bold"/>
 </style:style>
 <style:style style:name="Footnote" style:family="paragraph" style:parent-style-name="Standard">
  <style:text-properties fo:font-size="10pt"/>
 </style:style>
 <style:style style:name="Header" style:family="paragraph" style:parent-style-name="Standard"/>
 <style:style style:name="Footer" style:family="paragraph" style:parent-style-name="Standard"/>
</office:styles>
<office:automatic-styles>
 <style:style style:name="FirstHeading" style:family="paragraph" style:parent-style-name="Heading_20_1"
  style:master-page-name="First_20_Page"/>
 <style:style style:name="ChapterHeading" style:family="paragraph" style:parent-style-name="Heading_20_1">
  <style:paragraph-properties fo:break-before="page"/>
 </style:style>
 <text:list-style style:name="Bullets">
  <text:list-level-style-bullet text:level="1" text:bullet-char="•">
   <style:list-level-properties text:list-level-position-and-space-mode="label-alignment">
    <style:list-level-label-alignment text:label-followed-by="listtab" fo:text-indent="-0.6cm" fo:margin-left="1.2cm"/>
   </style:list-level-properties></text:list-level-style-bullet>
  <text:list-level-style-bullet text:level="2" text:bullet-char="◦">
   <style:list-level-properties text:list-level-position-and-space-mode="label-alignment">
    <style:list-level-label-alignment text:label-followed-by="listtab" fo:text-indent="-0.6cm" fo:margin-left="2.4cm"/>
   </style:list-level-properties></text:list-level-style-bullet>
 </text:list-style>
 <style:page-layout style:name="Page">
  <style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm" fo:margin-top="1.5cm"
   fo:margin-bottom="1.5cm" fo:margin-left="2cm" fo:margin-right="2cm"/>
  <style:header-style><style:header-footer-properties fo:min-height="0.8cm" fo:margin-bottom="0.4cm"/></style:header-style>
  <style:footer-style><style:header-footer-properties fo:min-height="0.8cm" fo:margin-top="0.4cm"/></style:footer-style>
 </style:page-layout>
</office:automatic-styles>
<office:master-styles>
 <style:master-page style:name="Standard" style:page-layout-name="Page">
  <style:header><text:p text:style-name="Header">Quarterly Report Header</text:p></style:header>
  <style:footer><text:p text:style-name="Footer">Default Footer Line</text:p></style:footer>
 </style:master-page>
 <style:master-page style:name="First_20_Page" style:display-name="First Page" style:page-layout-name="Page"
  style:next-style-name="Standard">
  <style:header><text:p text:style-name="Header">Opening Title Banner</text:p></style:header>
  <style:footer><text:p text:style-name="Footer">Opening Footer Words</text:p></style:footer>
 </style:master-page>
</office:master-styles>
<office:body><office:text>
{"".join(body)}
</office:text></office:body>
</office:document>
'''
with open(out, "w", encoding="utf-8") as f:
    f.write(doc)
