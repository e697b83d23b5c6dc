/*
 * Holds the XML of a blank deck as string constants and hands them out with their package paths
 * through blank_parts. The macros paste fragments together by joining adjacent string literals, so
 * their arguments must be literals and the whole text is fixed at compile time. The parts refer to
 * each other by relationship id, by relative target and by content type, so renaming or adding one
 * means changing the list in blank_parts, kContentTypes and the matching relationship constant
 * together. Sizes and positions are in EMU, 914400 to the inch, and font sizes are in hundredths
 * of a point.
 */
#include "core/presentation/templates.hpp"

namespace ovisto::presentation::templates {

// The line break stands in an ordinary literal because a raw string would keep the backslash and
// the n as two characters. An XML declaration has to be the first thing in a part, so the macro
// opens each constant.
#define OVISTO_DECL R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)" "\n"
// The fragments below use the prefixes "a", "r" and "p" without declaring them, so they are
// well-formed only under a root element that carries these declarations.
#define OVISTO_PML_NS                                                                                                    \
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main")"
// The group properties a shape tree must begin with. They take id 1, which is why the shapes in
// the templates start at id 2; ids must stay unique within a part.
#define OVISTO_GROUP_HEADER                                                                                              \
    R"(<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>)"                                 \
    R"(<p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/><a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr>)"

const std::string_view kSlide = OVISTO_DECL "<p:sld " OVISTO_PML_NS "><p:cSld><p:spTree>" OVISTO_GROUP_HEADER
                                            "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>\n";

// A placeholder shape with its own position. "ph" and "body" are whole elements, while "off" and
// "ext" are attribute pairs such as x="685800" y="1143000", pasted straight into the tag.
#define OVISTO_PH_SP(id, name, ph, off, ext, body)                                                                      \
    "<p:sp><p:nvSpPr><p:cNvPr id=\"" id "\" name=\"" name "\"/><p:cNvSpPr><a:spLocks noGrp=\"1\"/></p:cNvSpPr><p:nvPr>" ph \
    "</p:nvPr></p:nvSpPr><p:spPr><a:xfrm><a:off " off "/><a:ext " ext "/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr>" body "</p:sp>"
// Maps the colour names used by shapes to theme slots. Text in "tx1" resolves to "dk1", which
// kTheme sets to the system's window text colour, and "bg1" resolves to "lt1". Both masters share
// the mapping.
#define OVISTO_CLRMAP                                                                                                    \
    R"(<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3" accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/>)"
// Refers to theme fonts instead of naming a face: "mn" yields "+mn-lt", "+mn-ea" and "+mn-cs" for
// the minor font, and "mj" does the same for the major font. Text styled this way follows a change
// of the theme's font scheme.
#define OVISTO_FONTS(x) "<a:latin typeface=\"+" x "-lt\"/><a:ea typeface=\"+" x "-ea\"/><a:cs typeface=\"+" x "-cs\"/>"
#define OVISTO_TX1 R"(<a:solidFill><a:schemeClr val="tx1"/></a:solidFill>)"
// Attributes for the inside of a "lvlNpPr" tag; the literal before it must end in a space. The
// default tab stop of 914400 is one inch.
#define OVISTO_LEVEL_ATTRS R"(algn="l" defTabSz="914400" rtl="0" eaLnBrk="1" latinLnBrk="0" hangingPunct="1")"
// The text goes into the XML as it is, so a "&" or "<" in the literal would have to be written as
// an entity.
#define OVISTO_RUN(text) "<a:r><a:rPr lang=\"en-US\"/><a:t>" text "</a:t></a:r>"
// "kind" is the last segment of the relationship type, as in "theme" or "slideLayout". "target" is
// resolved against the folder of the part that owns the relationships, not against the folder of
// the ".rels" part.
#define OVISTO_REL(id, kind, target)                                                                                     \
    "<Relationship Id=\"" id "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" kind        \
    "\" Target=\"" target "\"/>"
#define OVISTO_RELS(body) OVISTO_DECL R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" body "</Relationships>\n"
// "phClr" stands for the colour given by whatever refers to the theme style, so one entry serves
// all colours. "mod" holds child elements that alter it, such as a tint of 50000 for 50 percent;
// an empty literal leaves the colour as it is.
#define OVISTO_SOLID_PH(mod) "<a:solidFill><a:schemeClr val=\"phClr\">" mod "</a:schemeClr></a:solidFill>"
// Width in EMU at 12700 to the point, so the three theme lines of 12700, 19050 and 25400 are 1,
// 1.5 and 2 points wide.
#define OVISTO_LN(w) "<a:ln w=\"" w "\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\">" OVISTO_SOLID_PH("") "<a:prstDash val=\"solid\"/><a:miter lim=\"800000\"/></a:ln>"

// Both shapes have an empty "spPr" and so take their place from the notes master's placeholders of
// type "sldImg" and "body". The notes body holds one empty paragraph because a text body needs at
// least one.
const std::string_view kNotesSlide =
    OVISTO_DECL "<p:notes " OVISTO_PML_NS "><p:cSld><p:spTree>" OVISTO_GROUP_HEADER
    R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="Slide Image Placeholder 1"/><p:cNvSpPr><a:spLocks noGrp="1" noRot="1" noChangeAspect="1"/></p:cNvSpPr><p:nvPr><p:ph type="sldImg"/></p:nvPr></p:nvSpPr><p:spPr/></p:sp>)"
    R"(<p:sp><p:nvSpPr><p:cNvPr id="3" name="Notes Placeholder 2"/><p:cNvSpPr><a:spLocks noGrp="1"/></p:cNvSpPr><p:nvPr><p:ph type="body" idx="1"/></p:nvPr></p:nvSpPr><p:spPr/>)"
    R"(<p:txBody><a:bodyPr/><a:lstStyle/><a:p><a:endParaRPr lang="en-US"/></a:p></p:txBody></p:sp>)"
    "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:notes>\n";

// The frames are laid out for the notes page of 6858000 by 9144000 in kPresentation. The image is
// centred, as 685800 + 5486400 + 685800 = 6858000, and has the 16:9 shape of the slide, as 5486400
// * 9 / 16 = 3086100. It ends at 4229100, above the notes text that starts at 4400550, so a change
// of page or slide size calls for new numbers here.
const std::string_view kNotesMaster =
    OVISTO_DECL "<p:notesMaster " OVISTO_PML_NS R"(><p:cSld><p:bg><p:bgRef idx="1001"><a:schemeClr val="bg1"/></p:bgRef></p:bg><p:spTree>)" OVISTO_GROUP_HEADER
    OVISTO_PH_SP("2", "Slide Image Placeholder 1", R"(<p:ph type="sldImg" idx="2"/>)", R"(x="685800" y="1143000")", R"(cx="5486400" cy="3086100")",
                 R"(<p:txBody><a:bodyPr/><a:lstStyle/><a:p><a:endParaRPr lang="en-US"/></a:p></p:txBody>)")
    OVISTO_PH_SP("3", "Notes Placeholder 2", R"(<p:ph type="body" sz="quarter" idx="3"/>)", R"(x="685800" y="4400550")", R"(cx="5486400" cy="3600450")",
                 "<p:txBody><a:bodyPr/><a:lstStyle/><a:p>" OVISTO_RUN("Click to edit Master text styles") "</a:p></p:txBody>")
    "</p:spTree></p:cSld>" OVISTO_CLRMAP
    "<p:notesStyle><a:lvl1pPr marL=\"0\" " OVISTO_LEVEL_ATTRS "><a:defRPr sz=\"1200\" kern=\"1200\">" OVISTO_TX1 OVISTO_FONTS("mn")
    "</a:defRPr></a:lvl1pPr></p:notesStyle></p:notesMaster>\n";

// The format scheme must have at least three fills, three lines, three effect styles and three
// background fills, which is why the empty effect style is repeated. The masters' "bgRef" with idx
// 1001 picks the first background fill and passes "bg1" as its "phClr".
const std::string_view kTheme =
    OVISTO_DECL R"(<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="Office Theme"><a:themeElements>)"
    R"(<a:clrScheme name="Office"><a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1><a:lt1><a:sysClr val="window" lastClr="FFFFFF"/></a:lt1>)"
    R"(<a:dk2><a:srgbClr val="0E2841"/></a:dk2><a:lt2><a:srgbClr val="E8E8E8"/></a:lt2><a:accent1><a:srgbClr val="156082"/></a:accent1>)"
    R"(<a:accent2><a:srgbClr val="E97132"/></a:accent2><a:accent3><a:srgbClr val="196B24"/></a:accent3><a:accent4><a:srgbClr val="0F9ED5"/></a:accent4>)"
    R"(<a:accent5><a:srgbClr val="A02B93"/></a:accent5><a:accent6><a:srgbClr val="4EA72E"/></a:accent6><a:hlink><a:srgbClr val="467886"/></a:hlink>)"
    R"(<a:folHlink><a:srgbClr val="96607D"/></a:folHlink></a:clrScheme>)"
    R"(<a:fontScheme name="Office"><a:majorFont><a:latin typeface="Arial"/><a:ea typeface=""/><a:cs typeface=""/></a:majorFont>)"
    R"(<a:minorFont><a:latin typeface="Arial"/><a:ea typeface=""/><a:cs typeface=""/></a:minorFont></a:fontScheme>)"
    R"(<a:fmtScheme name="Office"><a:fillStyleLst>)" OVISTO_SOLID_PH("") OVISTO_SOLID_PH(R"(<a:tint val="50000"/>)") OVISTO_SOLID_PH(R"(<a:shade val="80000"/>)")
    "</a:fillStyleLst><a:lnStyleLst>" OVISTO_LN("12700") OVISTO_LN("19050") OVISTO_LN("25400") "</a:lnStyleLst>"
    "<a:effectStyleLst><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle></a:effectStyleLst>"
    "<a:bgFillStyleLst>" OVISTO_SOLID_PH("") OVISTO_SOLID_PH(R"(<a:tint val="95000"/>)") OVISTO_SOLID_PH(R"(<a:shade val="90000"/>)")
    "</a:bgFillStyleLst></a:fmtScheme></a:themeElements><a:objectDefaults/><a:extraClrSchemeLst/></a:theme>\n";

namespace {

// "part" is the absolute part name with a leading slash, unlike the paths in blank_parts, which
// have none. "type" is only the tail of the content type, such as "theme+xml".
#define OVISTO_CT(part, type) "<Override PartName=\"" part "\" ContentType=\"application/vnd.openxmlformats-officedocument." type "\"/>"
// "n" must be a quoted number such as "1", as it is joined to the literals on both sides.
#define OVISTO_LAYOUT_CT(n) OVISTO_CT("/ppt/slideLayouts/slideLayout" n ".xml", "presentationml.slideLayout+xml")

// Each XML part of the blank deck has an Override here, since without one it would fall back to
// the plain "application/xml" of its extension and not be known as a slide master, layout or
// theme. The "rels" parts need only the Default. The deck holds no images, but "png" and "jpeg"
// are declared already; an image with another extension needs its own entry.
constexpr std::string_view kContentTypes =
    OVISTO_DECL R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Default Extension="png" ContentType="image/png"/><Default Extension="jpeg" ContentType="image/jpeg"/>)"
    OVISTO_CT("/ppt/presentation.xml", "presentationml.presentation.main+xml")
    OVISTO_CT("/ppt/slideMasters/slideMaster1.xml", "presentationml.slideMaster+xml")
    OVISTO_LAYOUT_CT("1") OVISTO_LAYOUT_CT("2") OVISTO_LAYOUT_CT("3") OVISTO_LAYOUT_CT("4") OVISTO_LAYOUT_CT("5")
    OVISTO_CT("/ppt/notesMasters/notesMaster1.xml", "presentationml.notesMaster+xml")
    OVISTO_CT("/ppt/theme/theme1.xml", "theme+xml") OVISTO_CT("/ppt/theme/theme2.xml", "theme+xml")
    OVISTO_CT("/ppt/presProps.xml", "presentationml.presProps+xml") OVISTO_CT("/ppt/viewProps.xml", "presentationml.viewProps+xml")
    OVISTO_CT("/ppt/tableStyles.xml", "presentationml.tableStyles+xml") "</Types>\n";

// The way into the package: a reader finds the main part through this relationship, whose target
// is relative to the package root.
constexpr std::string_view kRootRels = OVISTO_RELS(OVISTO_REL("rId1", "officeDocument", "ppt/presentation.xml"));

// A deck with a master and a notes master but no slides. The first slide also needs a "sldIdLst",
// which the schema places after the master lists and before "sldSz". The master's id 2147483648 is
// the lowest one allowed and shares its number range with the layout ids in kSlideMaster, so none
// may repeat. The slide is 12192000 by 6858000, or 13.33 by 7.5 inches.
constexpr std::string_view kPresentation =
    OVISTO_DECL "<p:presentation " OVISTO_PML_NS R"( saveSubsetFonts="1">)"
    R"(<p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst><p:notesMasterIdLst><p:notesMasterId r:id="rId2"/></p:notesMasterIdLst>)"
    R"(<p:sldSz cx="12192000" cy="6858000"/><p:notesSz cx="6858000" cy="9144000"/>)"
    R"(<p:defaultTextStyle><a:defPPr><a:defRPr lang="en-US"/></a:defPPr><a:lvl1pPr marL="0" )" OVISTO_LEVEL_ATTRS R"(><a:defRPr sz="1800" kern="1200">)"
    OVISTO_TX1 OVISTO_FONTS("mn") "</a:defRPr></a:lvl1pPr></p:defaultTextStyle></p:presentation>\n";

// kPresentation cites rId1 and rId2, so these two must keep their targets. The other four are
// found by their type. A relationship added for a slide needs an id not among these six.
constexpr std::string_view kPresentationRels = OVISTO_RELS(
    OVISTO_REL("rId1", "slideMaster", "slideMasters/slideMaster1.xml") OVISTO_REL("rId2", "notesMaster", "notesMasters/notesMaster1.xml")
    OVISTO_REL("rId3", "theme", "theme/theme1.xml") OVISTO_REL("rId4", "presProps", "presProps.xml")
    OVISTO_REL("rId5", "viewProps", "viewProps.xml") OVISTO_REL("rId6", "tableStyles", "tableStyles.xml"));

constexpr std::string_view kPresProps = OVISTO_DECL "<p:presentationPr " OVISTO_PML_NS "/>\n";
// The pane sizes are in thousandths of a percent, so 15620 is 15.62 percent. The grid step of
// 76200 is a twelfth of an inch.
constexpr std::string_view kViewProps =
    OVISTO_DECL "<p:viewPr " OVISTO_PML_NS R"(><p:normalViewPr><p:restoredLeft sz="15620"/><p:restoredTop sz="94660"/></p:normalViewPr>)"
    R"(<p:gridSpacing cx="76200" cy="76200"/></p:viewPr>)" "\n";
// The list contains no styles of its own; "def" only names the default style by its GUID.
constexpr std::string_view kTableStyles =
    OVISTO_DECL R"(<a:tblStyleLst xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" def="{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}"/>)" "\n";

// "extra" follows a closing quote, so it must be empty or begin with a space, as in "
// anchor=\"ctr\"". The insets are 0.1 inch at the sides and 0.05 inch at top and bottom.
#define OVISTO_BODY_PR(extra) "<a:bodyPr vert=\"horz\" lIns=\"91440\" tIns=\"45720\" rIns=\"91440\" bIns=\"45720\" rtlCol=\"0\"" extra "><a:normAutofit/></a:bodyPr>"
// Body of the date, footer and slide number placeholders: 12 point, centred vertically, in a
// tinted text colour. Its paragraph is empty, so the master itself shows no date or number field.
#define OVISTO_SMALL_BODY                                                                                                \
    "<p:txBody><a:bodyPr anchor=\"ctr\"/><a:lstStyle><a:lvl1pPr><a:defRPr sz=\"1200\"><a:solidFill><a:schemeClr val=\"tx1\"><a:tint val=\"75000\"/></a:schemeClr></a:solidFill></a:defRPr></a:lvl1pPr></a:lstStyle><a:p><a:endParaRPr lang=\"en-US\"/></a:p></p:txBody>"
#define OVISTO_BODY_LEVEL(n, mar, pts, sz)                                                                               \
    "<a:lvl" n "pPr marL=\"" mar "\" indent=\"-228600\" " OVISTO_LEVEL_ATTRS "><a:lnSpc><a:spcPct val=\"90000\"/></a:lnSpc><a:spcBef><a:spcPts val=\"" pts \
    "\"/></a:spcBef><a:buFont typeface=\"Arial\"/><a:buChar char=\"\u2022\"/><a:defRPr sz=\"" sz "\" kern=\"1200\">" OVISTO_TX1 OVISTO_FONTS("mn") "</a:defRPr></a:lvl" n "pPr>"

// The frames fill a slide 12192000 wide with margins of 838200: title and body are 10515600 wide,
// and the bottom row runs from the date at 838200 to the end of the slide number at 8610600 +
// 2743200 = 11353800. Layout shapes without a position take theirs from here. The ids in
// "sldLayoutIdLst" go on from the master's own 2147483648, and their rId1 to rId5 must match
// kMasterRels. Body styles are set for levels 1 to 5.
constexpr std::string_view kSlideMaster =
    OVISTO_DECL "<p:sldMaster " OVISTO_PML_NS R"(><p:cSld><p:bg><p:bgRef idx="1001"><a:schemeClr val="bg1"/></p:bgRef></p:bg><p:spTree>)" OVISTO_GROUP_HEADER
    OVISTO_PH_SP("2", "Title Placeholder 1", R"(<p:ph type="title"/>)", R"(x="838200" y="365125")", R"(cx="10515600" cy="1325563")",
                 "<p:txBody>" OVISTO_BODY_PR(" anchor=\"ctr\"") "<a:lstStyle/><a:p>" OVISTO_RUN("Click to edit Master title style") "</a:p></p:txBody>")
    OVISTO_PH_SP("3", "Text Placeholder 2", R"(<p:ph type="body" idx="1"/>)", R"(x="838200" y="1825625")", R"(cx="10515600" cy="4351338")",
                 "<p:txBody>" OVISTO_BODY_PR("") "<a:lstStyle/><a:p>" OVISTO_RUN("Click to edit Master text styles") "</a:p></p:txBody>")
    OVISTO_PH_SP("4", "Date Placeholder 3", R"(<p:ph type="dt" sz="half" idx="2"/>)", R"(x="838200" y="6356350")", R"(cx="2743200" cy="365125")", OVISTO_SMALL_BODY)
    OVISTO_PH_SP("5", "Footer Placeholder 4", R"(<p:ph type="ftr" sz="quarter" idx="3"/>)", R"(x="4038600" y="6356350")", R"(cx="4114800" cy="365125")", OVISTO_SMALL_BODY)
    OVISTO_PH_SP("6", "Slide Number Placeholder 5", R"(<p:ph type="sldNum" sz="quarter" idx="4"/>)", R"(x="8610600" y="6356350")", R"(cx="2743200" cy="365125")", OVISTO_SMALL_BODY)
    "</p:spTree></p:cSld>" OVISTO_CLRMAP
    R"(<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/><p:sldLayoutId id="2147483650" r:id="rId2"/><p:sldLayoutId id="2147483651" r:id="rId3"/><p:sldLayoutId id="2147483652" r:id="rId4"/><p:sldLayoutId id="2147483653" r:id="rId5"/></p:sldLayoutIdLst>)"
    "<p:txStyles><p:titleStyle><a:lvl1pPr " OVISTO_LEVEL_ATTRS R"(><a:lnSpc><a:spcPct val="90000"/></a:lnSpc><a:spcBef><a:spcPct val="0"/></a:spcBef><a:buNone/><a:defRPr sz="4400" kern="1200">)"
    OVISTO_TX1 OVISTO_FONTS("mj") "</a:defRPr></a:lvl1pPr></p:titleStyle><p:bodyStyle>"
    OVISTO_BODY_LEVEL("1", "228600", "1000", "2800") OVISTO_BODY_LEVEL("2", "685800", "500", "2400") OVISTO_BODY_LEVEL("3", "1143000", "500", "2000")
    OVISTO_BODY_LEVEL("4", "1600200", "500", "1800") OVISTO_BODY_LEVEL("5", "2057400", "500", "1800")
    "</p:bodyStyle><p:otherStyle><a:defPPr><a:defRPr lang=\"en-US\"/></a:defPPr><a:lvl1pPr marL=\"0\" " OVISTO_LEVEL_ATTRS "><a:defRPr sz=\"1800\" kern=\"1200\">"
    OVISTO_TX1 OVISTO_FONTS("mn") "</a:defRPr></a:lvl1pPr></p:otherStyle></p:txStyles></p:sldMaster>\n";

// The targets climb one folder because they are resolved from "ppt/slideMasters/". rId1 to rId5
// follow the order of "sldLayoutIdLst"; the theme is found by its type, so rId6 is not cited in
// the master.
constexpr std::string_view kMasterRels = OVISTO_RELS(
    OVISTO_REL("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml") OVISTO_REL("rId2", "slideLayout", "../slideLayouts/slideLayout2.xml")
    OVISTO_REL("rId3", "slideLayout", "../slideLayouts/slideLayout3.xml") OVISTO_REL("rId4", "slideLayout", "../slideLayouts/slideLayout4.xml")
    OVISTO_REL("rId5", "slideLayout", "../slideLayouts/slideLayout5.xml") OVISTO_REL("rId6", "theme", "../theme/theme1.xml"));

// Wraps the shapes of a layout in a full part that keeps the master's colour mapping. "type" is
// the schema's layout kind and "name" is the label shown to the user.
#define OVISTO_LAYOUT(type, name, shapes)                                                                                \
    OVISTO_DECL "<p:sldLayout " OVISTO_PML_NS " type=\"" type "\" preserve=\"1\"><p:cSld name=\"" name "\"><p:spTree>" OVISTO_GROUP_HEADER shapes \
    "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>\n"
// A placeholder with an empty "spPr", so its place and size come from the master's matching
// placeholder. A title made this way sits at 838200, 365125 and moves when the master's title
// does.
#define OVISTO_UNPLACED(id, name, ph, text)                                                                              \
    "<p:sp><p:nvSpPr><p:cNvPr id=\"" id "\" name=\"" name "\"/><p:cNvSpPr><a:spLocks noGrp=\"1\"/></p:cNvSpPr><p:nvPr>" ph \
    "</p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:lstStyle/><a:p>" OVISTO_RUN(text) "</a:p></p:txBody></p:sp>"
// kSlideMaster spells out this prompt and the next one itself, so a new wording has to be put
// there too.
#define OVISTO_TITLE_RUN "Click to edit Master title style"
#define OVISTO_TEXT_RUN "Click to edit Master text styles"

// Sets its own frames, centred as 1524000 + 9144000 + 1524000 = 12192000. The title is anchored at
// the bottom, so longer text grows upwards, away from the subtitle; its 6000 overrides the
// master's 4400. Zero margin and indent with "buNone" cancel the bullet the subtitle would inherit
// from body level 1.
constexpr std::string_view kLayout1 = OVISTO_LAYOUT(
    "title", "Title Slide",
    OVISTO_PH_SP("2", "Title 1", R"(<p:ph type="ctrTitle"/>)", R"(x="1524000" y="1122363")", R"(cx="9144000" cy="2387600")",
                 R"(<p:txBody><a:bodyPr anchor="b"><a:normAutofit/></a:bodyPr><a:lstStyle><a:lvl1pPr algn="ctr"><a:defRPr sz="6000"/></a:lvl1pPr></a:lstStyle><a:p>)" OVISTO_RUN(OVISTO_TITLE_RUN) "</a:p></p:txBody>")
    OVISTO_PH_SP("3", "Subtitle 2", R"(<p:ph type="subTitle" idx="1"/>)", R"(x="1524000" y="3602038")", R"(cx="9144000" cy="1655762")",
                 R"(<p:txBody><a:bodyPr><a:normAutofit/></a:bodyPr><a:lstStyle><a:lvl1pPr marL="0" indent="0" algn="ctr"><a:buNone/><a:defRPr sz="2400"/></a:lvl1pPr></a:lstStyle><a:p>)" OVISTO_RUN("Click to edit Master subtitle style") "</a:p></p:txBody>"));
// The second placeholder states no type, which the standard reads as "obj", a placeholder for any
// kind of content. Its idx of 1 is what ties a slide's shape to it.
constexpr std::string_view kLayout2 = OVISTO_LAYOUT("obj", "Title and Content",
                                                    OVISTO_UNPLACED("2", "Title 1", R"(<p:ph type="title"/>)", OVISTO_TITLE_RUN)
                                                        OVISTO_UNPLACED("3", "Content Placeholder 2", R"(<p:ph idx="1"/>)", OVISTO_TEXT_RUN));
// Title and text keep the master's left alignment but not its frames. The title ends at 1709738 +
// 2852737 = 4562475, just above the text at 4589463, and is anchored at the bottom so that the two
// stay together.
constexpr std::string_view kLayout3 = OVISTO_LAYOUT(
    "secHead", "Section Header",
    OVISTO_PH_SP("2", "Title 1", R"(<p:ph type="title"/>)", R"(x="831850" y="1709738")", R"(cx="10515600" cy="2852737")",
                 R"(<p:txBody><a:bodyPr anchor="b"><a:normAutofit/></a:bodyPr><a:lstStyle><a:lvl1pPr><a:defRPr sz="6000"/></a:lvl1pPr></a:lstStyle><a:p>)" OVISTO_RUN(OVISTO_TITLE_RUN) "</a:p></p:txBody>")
    OVISTO_PH_SP("3", "Text Placeholder 2", R"(<p:ph type="body" idx="1"/>)", R"(x="831850" y="4589463")", R"(cx="10515600" cy="1500187")",
                 R"(<p:txBody><a:bodyPr><a:normAutofit/></a:bodyPr><a:lstStyle><a:lvl1pPr marL="0" indent="0"><a:buNone/><a:defRPr sz="2400"/></a:lvl1pPr></a:lstStyle><a:p>)" OVISTO_RUN(OVISTO_TEXT_RUN) "</a:p></p:txBody>"));
constexpr std::string_view kLayout4 = OVISTO_LAYOUT("titleOnly", "Title Only", OVISTO_UNPLACED("2", "Title 1", R"(<p:ph type="title"/>)", OVISTO_TITLE_RUN));
// With no shapes passed in, the tree contains just the group header.
constexpr std::string_view kLayout5 = OVISTO_LAYOUT("blank", "Blank", "");

// One constant serves all five layouts, since each has the same single link to the one master and
// lies in the same folder.
constexpr std::string_view kLayoutRels = OVISTO_RELS(OVISTO_REL("rId1", "slideMaster", "../slideMasters/slideMaster1.xml"));
// The notes master points to theme2 and the slide master to theme1, because each master has a
// theme part of its own. That is why blank_parts stores kTheme twice.
constexpr std::string_view kNotesMasterRels = OVISTO_RELS(OVISTO_REL("rId1", "theme", "../theme/theme2.xml"));

}  // namespace

// The array is static and its views point to string literals, so the returned span stays valid for
// the whole run and the caller owns nothing. A path and its content are paired by hand here, so a
// layout moved to another position must keep its number in step with kMasterRels.
std::span<const std::pair<std::string_view, std::string_view>> blank_parts() {
    static const std::pair<std::string_view, std::string_view> parts[] = {
        {"[Content_Types].xml", kContentTypes},
        {"_rels/.rels", kRootRels},
        {"ppt/presentation.xml", kPresentation},
        {"ppt/_rels/presentation.xml.rels", kPresentationRels},
        {"ppt/presProps.xml", kPresProps},
        {"ppt/viewProps.xml", kViewProps},
        {"ppt/tableStyles.xml", kTableStyles},
        {"ppt/theme/theme1.xml", kTheme},
        {"ppt/theme/theme2.xml", kTheme},
        {"ppt/slideMasters/slideMaster1.xml", kSlideMaster},
        {"ppt/slideMasters/_rels/slideMaster1.xml.rels", kMasterRels},
        {"ppt/slideLayouts/slideLayout1.xml", kLayout1},
        {"ppt/slideLayouts/slideLayout2.xml", kLayout2},
        {"ppt/slideLayouts/slideLayout3.xml", kLayout3},
        {"ppt/slideLayouts/slideLayout4.xml", kLayout4},
        {"ppt/slideLayouts/slideLayout5.xml", kLayout5},
        {"ppt/slideLayouts/_rels/slideLayout1.xml.rels", kLayoutRels},
        {"ppt/slideLayouts/_rels/slideLayout2.xml.rels", kLayoutRels},
        {"ppt/slideLayouts/_rels/slideLayout3.xml.rels", kLayoutRels},
        {"ppt/slideLayouts/_rels/slideLayout4.xml.rels", kLayoutRels},
        {"ppt/slideLayouts/_rels/slideLayout5.xml.rels", kLayoutRels},
        {"ppt/notesMasters/notesMaster1.xml", kNotesMaster},
        {"ppt/notesMasters/_rels/notesMaster1.xml.rels", kNotesMasterRels},
    };
    return parts;
}

}  // namespace ovisto::presentation::templates
