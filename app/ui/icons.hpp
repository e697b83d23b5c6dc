// The icon font's glyphs the interface draws. Only these are baked into the font
// atlas (the whole font at every size would make it huge), so a screen that uses a
// new icon adds its code point here; a test checks every icon literal in app/.
#pragma once

#include <array>

namespace ovisto::desktop::ui::icons {

inline constexpr std::array kUsed = {
    // Insert, Layout, Review, View and Table tabs
    char32_t{0xE476},  // table: insert a table
    char32_t{0xE2E2},  // link: insert a link
    char32_t{0xE05C},  // arrow-line-down: page break
    char32_t{0xE2A2},  // hash: page number
    char32_t{0xEAB8},  // sigma: symbols
    char32_t{0xE108},  // calendar: date and time
    char32_t{0xEC9A},  // text-superscript: footnote
    char32_t{0xE606},  // seal-check: spell checking
    char32_t{0xE8F2},  // book-open-text: dictionaries
    char32_t{0xE2F6},  // list-numbers: word count
    char32_t{0xE0F4},  // browser: web layout
    char32_t{0xE626},  // frame-corners: margins
    char32_t{0xEDF2},  // device-rotate: orientation
    char32_t{0xE434},  // sliders-horizontal: page setup
    char32_t{0xEB16},  // square-half-bottom: header and footer
    char32_t{0xE960},  // paragraph: paragraph settings
    char32_t{0xE5A0},  // rows-plus-top: row above
    char32_t{0xE59E},  // rows-plus-bottom: row below
    char32_t{0xE544},  // columns-plus-left: column left
    char32_t{0xE542},  // columns-plus-right: column right
    char32_t{0xED3C},  // arrows-split: split a cell
    // the rest of the interface
    char32_t{0xE036},  // arrow-clockwise: retry
    char32_t{0xE038},  // arrow-counter-clockwise: undo
    char32_t{0xE03E},  // arrow-down: move a file down the list
    char32_t{0xE058},  // arrow-left: back in a wizard
    char32_t{0xE06C},  // arrow-right: a direction
    char32_t{0xE08E},  // arrow-up: move a file up the list
    char32_t{0xE094},  // arrows-clockwise: check for model updates
    char32_t{0xE098},  // arrows-down-up: reorder pages
    char32_t{0xE0A0},  // arrows-left-right: convert, script
    char32_t{0xE0AA},  // asterisk: regular expressions in the find bar
    char32_t{0xE0CE},  // bell: no unread notification
    char32_t{0xE0E6},  // book-open: viewer
    char32_t{0xE0EE},  // briefcase: a business plan
    char32_t{0xE136},  // caret-down: next page, menus
    char32_t{0xE138},  // caret-left: previous match
    char32_t{0xE13A},  // caret-right: next match
    char32_t{0xE13C},  // caret-up: previous page
    char32_t{0xE150},  // chart-bar: usage this month
    char32_t{0xE166},  // the comment glyph: comment anchors in document text, the comments panel
    char32_t{0xE16E},  // chat-circle-text: ask
    char32_t{0xE182},  // replace the selection with the written text
    char32_t{0xE184},  // check-circle: done
    char32_t{0xE18A},  // circle: a language not chosen
    char32_t{0xE1A0},  // clock-counter-clockwise: history
    char32_t{0xE1AA},  // cloud: online source
    char32_t{0xE1BC},  // code: monospace font
    char32_t{0xE1CA},  // copy: copy the result or a command
    char32_t{0xE1DA},  // cube: an embedded object on a slide
    char32_t{0xE1FE},  // dots-three: the toolbar's "more" menu
    char32_t{0xE208},  // dots-three: ad options
    char32_t{0xE20C},  // download-simple: models
    char32_t{0xE218},  // envelope-simple: an e-mail address
    char32_t{0xE220},  // eye: view only
    char32_t{0xE224},  // eye-slash: hide a secret
    char32_t{0xE230},  // file: a file of no known kind
    char32_t{0xE236},  // file-plus: import a model file, import a spelling dictionary
    char32_t{0xE23A},  // file-text: an output
    char32_t{0xE248},  // floppy-disk: save settings
    char32_t{0xE24A},  // folder: an output folder, a translated document's folder
    char32_t{0xE256},  // folder-open: show in folder
    char32_t{0xE270},  // gear: settings
    char32_t{0xE272},  // gear-six: manage languages
    char32_t{0xE288},  // globe: document languages
    char32_t{0xE292},  // google-logo: sign in with Google
    char32_t{0xE2C2},  // house: home
    char32_t{0xE2CA},  // image: images to PDF
    char32_t{0xE2CE},  // info: the PDF component banner
    char32_t{0xE2D6},  // key: a stored API key
    char32_t{0xE308},  // the kept foreign block placeholder in document pages
    char32_t{0xE30C},  // magnifying-glass: search
    char32_t{0xE30E},  // magnifying-glass-minus: zoom out
    char32_t{0xE310},  // magnifying-glass-plus: zoom in
    char32_t{0xE32A},  // minus: close a list
    char32_t{0xE330},  // moon: dark mode
    char32_t{0xE348},  // note: speaker notes
    char32_t{0xE396},  // send a question
    char32_t{0xE3AC},  // pen-nib: write a document
    char32_t{0xE3B2},  // pencil-line: editor
    char32_t{0xE3B4},  // pencil-simple: edit
    char32_t{0xE3B8},  // phone: a phone number
    char32_t{0xE3D0},  // play: start recognition
    char32_t{0xE3D4},  // plus: add files
    char32_t{0xE3DC},  // printer: print
    char32_t{0xE3F0},  // rectangle: a rectangle shape
    char32_t{0xE428},  // sign-in: sign in
    char32_t{0xE42A},  // sign-out: sign out
    char32_t{0xE45E},  // square: a rounded rectangle shape
    char32_t{0xE466},  // stack: PDF tools
    char32_t{0xE46C},  // stop the writing assistant
    char32_t{0xE472},  // sun: light mode
    char32_t{0xE48A},  // text-t: whole words in the find bar
    char32_t{0xE4A2},  // translate
    char32_t{0xE4A6},  // trash: delete pages, remove a model, remove a spelling dictionary
    char32_t{0xE4A8},  // trash-simple: delete a shape
    char32_t{0xE4C4},  // user-circle: profile
    char32_t{0xE4E0},  // warning: no API key stored
    char32_t{0xE4E2},  // warning-circle: an error line
    char32_t{0xE4F2},  // wifi-slash: no connection to the paper service
    char32_t{0xE4F6},  // x: cancel
    char32_t{0xE534},  // arrows-out-line-horizontal: fit width
    char32_t{0xE546},  // columns: side by side
    char32_t{0xE562},  // the local AI provider
    char32_t{0xE586},  // laptop: works offline
    char32_t{0xE596},  // puzzle-piece: a missing outside program
    char32_t{0xE5BC},  // telegram-logo: sign in with Telegram
    char32_t{0xE5DE},  // arrow-square-out: open file
    char32_t{0xE5E8},  // bell-ringing: unread notifications
    char32_t{0xE60C},  // seal-warning: a signed document
    char32_t{0xE610},  // cpu: core model
    char32_t{0xE61E},  // file-arrow-up: drop overlay
    char32_t{0xE62C},  // graduation-cap: papers
    char32_t{0xE654},  // presentation: a slide deck
    char32_t{0xE67C},  // tree-structure: a diagram on a slide
    char32_t{0xE6A2},  // sparkle: AI
    char32_t{0xE6EE},  // text-aa: text translation
    char32_t{0xE702},  // file-pdf: document section
    char32_t{0xE710},  // files: merge PDF files
    char32_t{0xE83C},  // swap: the find bar's replace row
    char32_t{0xE958},  // file-zip: compress a PDF, import a language pack
    char32_t{0xEA24},  // file-image: an image
    char32_t{0xEA48},  // stamp: watermark
    char32_t{0xEAB6},  // sidebar: thumbnails
    char32_t{0xEAE0},  // scissors: split a PDF
    char32_t{0xEAF0},  // export
    char32_t{0xEAF4},  // floppy-disk-back: save as
    char32_t{0xEB1E},  // file-doc: word section
    char32_t{0xEB20},  // file-ppt: a presentation
    char32_t{0xEB22},  // file-xls: a workbook
    char32_t{0xEB35},  // file-txt: a text file
    char32_t{0xEB44},  // circle-notch: a busy button
    char32_t{0xEB6A},  // microsoft-word-logo: edit in Word
    char32_t{0xEBB6},  // scan: OCR
    char32_t{0xEC96},  // text-columns: wrap lines
    char32_t{0xED3E},  // arrows-merge: merge PDFs
    char32_t{0xED4A},  // plus-square: insert on a slide
    // Home tab of the editor ribbon
    char32_t{0xE21E},  // eraser: clear formatting
    char32_t{0xE2F2},  // list-bullets
    char32_t{0xE2F6},  // list-numbers
    char32_t{0xE3DE},  // prohibit: no colour
    char32_t{0xE480},  // text-align-center
    char32_t{0xE482},  // text-align-justify
    char32_t{0xE484},  // text-align-left
    char32_t{0xE486},  // text-align-right
    char32_t{0xE536},  // arrows-out-line-vertical: line spacing
    char32_t{0xE5BE},  // text-b: bold
    char32_t{0xE5C0},  // text-italic
    char32_t{0xE5C2},  // text-strikethrough
    char32_t{0xE5C4},  // text-underline
    char32_t{0xE6F0},  // paint-brush: format painter
    char32_t{0xE960},  // paragraph: paragraph settings
    char32_t{0xEA1C},  // text-outdent
    char32_t{0xEA1E},  // text-indent
    char32_t{0xEC76},  // highlighter
    char32_t{0xEC98},  // text-subscript
    char32_t{0xEC9A},  // text-superscript
    char32_t{0xED34},  // text-a-underline: text colour
    // the sheet editor
    char32_t{0xE296},  // cell borders
    char32_t{0xE392},  // cell fill
    char32_t{0xE5A2},  // delete rows
    char32_t{0xEB1C},  // import CSV
    char32_t{0xEBE4},  // the formula bar
};


}  // namespace ovisto::desktop::ui::icons
