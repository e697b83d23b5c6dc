#!/usr/bin/env python3
"""Drives the viewer toolbar run: for each interface language at the window's current size,
opens search with a query that has matches, checks that no two toolbar items lie over each
other and that each lies inside the window, then clicks every item as a user does and waits
for the probe's state to show what the item's label says it does. With --editor FILE, the
viewer's open button is given FILE, which goes to the office editor, and the same is checked
of the editor's toolbar (the word processor's or the sheet editor's), Save and Print among them.

    viewer_toolbar_clicks.py STATE WORK WINDOW SHOTS TAG [--editor FILE] LANG...
"""
import json
import os
import subprocess
import sys
import time

from probe_state import Failure
import probe_state

state_path, work, window, shots, tag = sys.argv[1:6]
languages = sys.argv[6:]
editor_file = None
if languages[:1] == ["--editor"]:
    editor_file, languages = languages[1], languages[2:]
# Pictures have no text layer: copying their text says so.
PICTURES = (".jpg", ".jpeg", ".png", ".tif", ".tiff", ".bmp", ".webp")
step = float(os.environ.get("OVISTO_XVFB_STEP_SECONDS", "120")) * float(os.environ.get("OVISTO_TIME_SCALE", "1"))


def read():
    return probe_state.read(state_path)


def wait(what, pred, seconds=None):
    return probe_state.wait(state_path, f"{tag}: {what}", pred, seconds or step, 1500,
                            lambda: shot(f"fail-{what.replace(' ', '-')}"))


def frames(n=1):
    want = read()["frame"] + n
    wait(f"{n} frames", lambda s: s["frame"] >= want, 30)


def xdo(*args):
    subprocess.run(["xdotool", *args], check=True)


def origin():
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], check=True,
                         capture_output=True, text=True).stdout
    geo = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(geo["X"]), int(geo["Y"])


def click(x, y):
    # Two frames after each event: the frame running when it came may have read its input
    # before it, and a press and release read in one frame make no click.
    ox, oy = origin()
    xdo("mousemove", str(int(ox + x)), str(int(oy + y)))
    frames(2)
    xdo("mousedown", "1")
    frames(2)
    xdo("mouseup", "1")
    frames(2)
    # Away from the toolbar, so no tooltip lingers over the next item.
    xdo("mousemove", str(int(ox + 20)), str(int(oy + 400)))
    frames()


def key(k):
    xdo("keydown", k)
    frames(2)
    for part in reversed(k.split("+")):
        xdo("keyup", part)
    frames(2)


def shot(name):
    subprocess.run(["import", "-window", "root", os.path.join(shots, f"{tag}-{name}.png")], check=False)


def copied(s):
    """The copy's toast shows and the clipboard holds a word of the open document; a picture's
    copy says that the page has no text layer."""
    if s["doc"].lower().endswith(PICTURES):
        return s["no_text_toast"] in s["toasts"]
    word = "river" if s["doc"].endswith(".pdf") else "Nukus"
    return s["copied_toast"] in s["toasts"] and word in s["clipboard"]


def close_menu():
    """Closes an open menu as a user does, with a click outside it (on the header's middle)."""
    width, _ = read()["display"]
    click(width / 2, 24)


def items(s):
    out = dict(s["places"])
    out.update(s["action_places"])
    return out


def check_layout(s, lang, placed=None):
    width, height = s["display"]
    placed = items(s) if placed is None else placed
    if len(placed) < 8:
        raise Failure(f"{tag} {lang}: only {sorted(placed)} drawn")
    for name, (l, t, r, b) in placed.items():
        if l < -0.5 or r > width + 0.5 or t < -0.5 or b > height + 0.5:
            raise Failure(f"{tag} {lang}: {name} {l, t, r, b} leaves the {width}x{height} window")
    names = sorted(placed)
    for i, a in enumerate(names):
        for b_name in names[i + 1:]:
            al, at, ar, ab = placed[a]
            bl, bt, br, bb = placed[b_name]
            w = min(ar, br) - max(al, bl)
            h = min(ab, bb) - max(at, bt)
            if w > 0.5 and h > 0.5:
                raise Failure(f"{tag} {lang}: {a} {placed[a]} and {b_name} {placed[b_name]} overlap")


def editor_items(s):
    return dict(s.get("editor", {}).get("tools", {}))


def centre(s, name, where=items):
    l, t, r, b = where(s)[name]
    return (l + r) / 2, (t + b) / 2


def press_item(name, what, pred, seconds=None, where=items):
    """Clicks `name` (one of `where`'s items) and waits for `pred(before, after)`."""
    before = read()
    if name not in where(before):
        return False
    x, y = centre(before, name, where)
    click(x, y)
    wait(f"{name} {what}", lambda s: pred(before, s), seconds)
    return True


def escape_closes(name, menu, shown, closed):
    """Opens `menu` with `name` again and closes it with Escape: the innermost open thing goes,
    the search bar behind it stays as it was."""
    press_item(name, f"opens {menu}", lambda b, a: shown(a))
    search = read()["search"]["open"]
    key("Escape")
    wait(f"{menu} closed by Escape", lambda s: closed(s) and s["search"]["open"] == search)
    frames(2)
    s = read()
    if s["search"]["open"] != search or s["route"] != "viewer":
        raise Failure(f"{tag}: Escape over {menu} also changed the screen: {json.dumps(s['search'])}")


def back_to_viewer():
    open(os.path.join(work, "back"), "w").close()
    wait("back on the viewer", lambda s: s["route"] == "viewer" and s["viewer"] and len(items(s)) > 0)


def open_search():
    s = read()
    # The book has the word twice a page; the spreadsheet's preview has the city once.
    query, least = ("river", 6) if s["doc"].endswith(".pdf") else ("Nukus", 1)
    if not s["search"]["open"]:
        key("ctrl+f")
        wait("search open", lambda s: s["search"]["open"])
    s = read()
    if s["search"]["hits"] == 0:
        if s["search"]["query"] != query:
            if s["search"]["query"]:
                key("ctrl+a")  # the last document's query goes as the new one is typed
            xdo("type", "--delay", "60", query)
            wait("the query", lambda s: s["search"]["query"] == query)
        key("Return")
        wait("the matches", lambda s: s["search"]["hits"] >= least and not s["search"]["busy"])


def request(name, line):
    # Written whole before the probe can see it: a file it found empty would be taken unread.
    with open(os.path.join(work, name + ".tmp"), "w") as f:
        f.write(line + "\n")
    os.replace(os.path.join(work, name + ".tmp"), os.path.join(work, name))


def set_language(lang):
    request("lang", lang)
    wait(f"the {lang} interface", lambda s: s["lang"] == lang)


def run_language(lang):
    set_language(lang)
    # Search where the toolbar offers it (a preview is searched as its PDF); one page turns nowhere.
    searchable = "viewer_search" in items(read()) or any(n == "more:viewer.search" for n in items(read()))
    if searchable:
        open_search()
    frames(3)
    s = read()
    check_layout(s, lang)
    shot(f"{lang}-search")
    clicked = []

    def done(name, what, pred):
        if press_item(name, what, pred):
            clicked.append(name)

    hits = max(1, s["search"]["hits"])
    done("viewer_search_next", "steps to the next match",
         lambda b, a: a["search"]["current"] == (b["search"]["current"] + 1) % hits)
    done("viewer_search_prev", "steps back a match",
         lambda b, a: a["search"]["current"] == (b["search"]["current"] - 1) % hits)
    if read()["pages"] < 2:
        pass
    elif read()["page"] + 1 >= read()["pages"]:
        done("viewer_prev", "turns back a page", lambda b, a: a["page"] == b["page"] - 1)
        done("viewer_next", "turns a page", lambda b, a: a["page"] == b["page"] + 1)
    else:
        done("viewer_next", "turns a page", lambda b, a: a["page"] == b["page"] + 1)
        done("viewer_prev", "turns back a page", lambda b, a: a["page"] == b["page"] - 1)
    done("viewer_zoom_in", "zooms in", lambda b, a: a["zoom"] > b["zoom"] + 1e-3)
    done("viewer_zoom_out", "zooms out", lambda b, a: a["zoom"] < b["zoom"] - 1e-3)
    done("viewer_zoom_in", "zooms in", lambda b, a: a["zoom"] > b["zoom"] + 1e-3)
    done("viewer_zoom_reset", "resets the zoom", lambda b, a: abs(a["zoom"] - 1.0) < 1e-3)
    for _ in range(2):
        done("viewer_fit", "toggles fit width", lambda b, a: a["fit_width"] != b["fit_width"])
    for _ in range(2):
        done("viewer_thumbs", "toggles the thumbnails", lambda b, a: a["thumbnails"] != b["thumbnails"])
    for _ in range(4):
        done("viewer_rotate", "turns the page", lambda b, a: a["rotation"] == (b["rotation"] + 1) % 4)
    done("viewer_copy", "copies the page's text",
         lambda b, a: copied(a))
    done("viewer_open", "asks for a file", lambda b, a: a["chooser_calls"] == b["chooser_calls"] + 1)
    for _ in range(2):
        done("viewer_doc_translate", "toggles document translation",
             lambda b, a: a["doc_translate"] != b["doc_translate"])
    if press_item("viewer_more", "opens the more menu", lambda b, a: a["more_shown"]):
        clicked.append("viewer_more")
        shot(f"{lang}-more")
        entries = [n for n in items(read()) if n.startswith("more:")]
        close_menu()
        wait("the more menu closed", lambda s: not s["more_shown"])
        # Each entry of the menu, opened again for each, does what the hidden tool does.
        effects = {
            "more:viewer.zoom_in": ("zooms in", lambda b, a: a["zoom"] > b["zoom"] + 1e-3),
            "more:viewer.zoom_out": ("zooms out", lambda b, a: a["zoom"] < b["zoom"] - 1e-3),
            "more:viewer.zoom_reset": ("resets the zoom", lambda b, a: abs(a["zoom"] - 1.0) < 1e-3),
            "more:viewer.fit_width": ("toggles fit width", lambda b, a: a["fit_width"] != b["fit_width"]),
            "more:viewer.rotate": ("turns the page", lambda b, a: a["rotation"] == (b["rotation"] + 1) % 4),
            "more:viewer.copy_text": ("copies the page's text",
                                      lambda b, a: copied(a)),
            "more:viewer.search": ("toggles search", lambda b, a: a["search"]["open"] != b["search"]["open"]),
            "more:doc_translate.title": ("toggles document translation",
                                         lambda b, a: a["doc_translate"] != b["doc_translate"]),
        }
        order = ["more:viewer.zoom_in", "more:viewer.zoom_out", "more:viewer.zoom_in", "more:viewer.zoom_reset",
                 "more:viewer.fit_width", "more:viewer.fit_width"] + ["more:viewer.rotate"] * 4 + [
                 "more:viewer.copy_text", "more:doc_translate.title", "more:doc_translate.title"]
        unknown = set(entries) - set(effects)
        if unknown:
            raise Failure(f"{tag} {lang}: the more menu holds {sorted(unknown)}, which the run does not know")
        for entry in order:
            if entry not in entries:
                continue
            press_item("viewer_more", "opens the more menu", lambda b, a: a["more_shown"])
            what, pred = effects[entry]
            press_item(entry, what, pred)
            wait("the more menu closed", lambda s: not s["more_shown"])
            clicked.append(entry)
        escape_closes("viewer_more", "the more menu", lambda s: s["more_shown"], lambda s: not s["more_shown"])
    # The actions: side by side (twice), recognition, the edit and export menus, questions,
    # translation. Side by side reads a PDF's page: over a picture or a DjVu page it is
    # disabled, and a click on it changes nothing.
    if read()["pdf_page"]:
        for _ in range(2):
            done("viewer_action_0", "toggles side by side", lambda b, a: a["side_by_side"] != b["side_by_side"])
    elif "viewer_action_0" in items(read()):
        before = read()
        click(*centre(before, "viewer_action_0"))
        frames(4)
        after = read()
        if after["side_by_side"] != before["side_by_side"] or after["route"] != "viewer":
            raise Failure(f"{tag} {lang}: the disabled side-by-side button did something")
        clicked.append("viewer_action_0")
    for index, menu in ((2, "edit"), (3, "export")):
        if press_item(f"viewer_action_{index}", f"opens the {menu} menu", lambda b, a, m=menu: a["menu_shown"] == m):
            clicked.append(f"viewer_action_{index}")
            shot(f"{lang}-{menu}")
            close_menu()
            wait(f"the {menu} menu closed", lambda s: s["menu_shown"] == "")
            escape_closes(f"viewer_action_{index}", f"the {menu} menu", lambda s, m=menu: s["menu_shown"] == m,
                          lambda s: s["menu_shown"] == "")
    for index, route in ((1, "ocr"), (4, "ask"), (5, "text_translate")):
        name = f"viewer_action_{index}"
        if name not in items(read()):
            continue
        try:
            press_item(name, f"opens {route}", lambda b, a, r=route: a["route"] == r, 20)
        except Failure:
            # Seen now and then on the first click after coming back from another screen:
            # said aloud, then clicked once more.
            print(f"{tag} {lang}: {name} needed a second click", flush=True)
            press_item(name, f"opens {route}", lambda b, a, r=route: a["route"] == r)
        clicked.append(name)
        back_to_viewer()
    if searchable:
        open_search()
        done("viewer_search", "closes search", lambda b, a: not a["search"]["open"])
        done("viewer_search", "opens search", lambda b, a: a["search"]["open"])
    # Every item the toolbar drew that takes a click was clicked (the page arrows of a
    # one-page document are disabled).
    inert = {"viewer_page_field", "viewer_of_pages", "viewer_view_only", "viewer_search_field", "viewer_search_status"}
    if s["pages"] < 2:
        inert |= {"viewer_prev", "viewer_next"}
    clickable = {n for n in items(s) if n not in inert}
    missed = clickable - set(clicked)
    if missed:
        raise Failure(f"{tag} {lang}: never clicked {sorted(missed)}")
    print(f"{tag} {lang}: {len(clicked)} clicks over {sorted(clickable)}", flush=True)


def saved_and_printed(lang, done):
    """Save writes the document's file (its last write moves on, no save runs and no question
    waits); Print hands one PDF to the printing system (the probe's stand-in keeps it) and
    leaves no error."""
    def written(b, a):
        e = a["editor"]
        return (e["written_at"] > b["editor"]["written_at"] and not e["saving"] and not e["dirty"]
                and not e["prompt"] and not a["popup_open"] and e["saved_toast"] in a["toasts"])
    done("save", "writes the file", written, step * 2)

    def printed(b, a):
        e = a["editor"]
        return (a["printed"] == b["printed"] + 1 and not e["printing"]
                and not set(a["error_toasts"]) - set(b["error_toasts"]))
    done("print", "prints the document", printed, step * 2)


def run_sheet(lang, name):
    """The sheet editor's toolbar: inside the window with no item over another, and each click
    does what its label says: a typed cell is undone and redone, Save writes the workbook,
    the choosers of Save As, CSV import and the exports are asked, Print prints, the panels
    open and close, Open asks for a file and Home closes the workbook."""
    wait("the sheet editor's toolbar", lambda s: len(editor_items(s)) >= 13 and not s["editor"]["loading"])
    frames(3)
    s = read()
    check_layout(s, lang, editor_items(s))
    shot(f"{lang}-{name}")
    clicked = []

    def done(item, what, pred, seconds=None):
        if not press_item(item, what, pred, seconds, editor_items):
            raise Failure(f"{tag} {lang}: no {item} on the sheet editor's toolbar")
        clicked.append(item)

    def sheet(key):
        return lambda s: s["editor"][key]

    # A number typed into the active cell and Enter: one step to undo. Each pass types another
    # one, as the workbook saved by the last keeps its number.
    before = read()["editor"]
    xdo("type", "--delay", "80", str(1000 + int(time.monotonic() * 10) % 9000))
    key("Return")
    wait("the typed cell", lambda s: s["editor"]["undo"] == before["undo"] + 1 and s["editor"]["dirty"]
         and not s["editor"]["editing"])
    typed = read()["editor"]["a1"]
    done("undo", "undoes the typed cell",
         lambda b, a: a["editor"]["redo"] == b["editor"]["redo"] + 1 and a["editor"]["a1"] != typed)
    done("redo", "redoes it",
         lambda b, a: a["editor"]["undo"] == b["editor"]["undo"] + 1 and a["editor"]["a1"] == typed)
    saved_and_printed(lang, done)
    for item, what in (("save-as", "asks where to save"), ("import-csv", "asks for a CSV file"),
                       ("export-csv", "asks where to export"), ("export-pdf", "asks where to export")):
        done(item, what, lambda b, a: a["chooser_calls"] == b["chooser_calls"] + 1 and not a["editor"]["choosing"]
             and a["route"] == "editor")
    for panel in ("translate", "assist"):
        for _ in range(2):
            done(panel, f"toggles the {panel} panel", lambda b, a, p=panel: a["editor"][p] != b["editor"][p])
    done("open", "asks for a file",
         lambda b, a: a["chooser_calls"] == b["chooser_calls"] + 1 and a["route"] == "editor")
    done("home", "closes the workbook", lambda b, a: a["route"] != "editor" or not a["editor"]["doc"])
    # The file's name and its note are labels; the name box is the formula bar's address field,
    # which the sheet editor's own run types into.
    inert = {"name", "preserved", "name-box"}
    missed = set(editor_items(s)) - inert - set(clicked)
    if missed:
        raise Failure(f"{tag} {lang}: never clicked {sorted(missed)} on the sheet editor's toolbar")
    print(f"{tag} {lang}: {name}: {len(clicked)} clicks over the sheet editor's toolbar", flush=True)
    back_to_viewer()


def run_editor(lang, path):
    """Opens `path` through the viewer's open button (the chooser answers it) and checks the
    office editor it goes to: its toolbar lies inside the window with no item over another,
    and each click does what its label says (the word processor's and the sheet editor's)."""
    set_language(lang)
    name = os.path.basename(path)
    if read()["route"] != "viewer":
        back_to_viewer()
    request("choose", path)
    wait("the chooser's answer", lambda s: s["answer_waiting"])

    def opened(s):
        e = s.get("editor")
        return s["route"] == "editor" and e and e["doc"] == name and not e["loading"] and e["body"] != "other"

    if not press_item("viewer_open", f"opens {name} in the office editor", lambda b, a: opened(a),
                      step * 2):
        raise Failure(f"{tag} {lang}: no open button on the viewer")
    s = read()
    if s["editor"]["body"] == "sheet":
        run_sheet(lang, name)
        return
    if s["editor"]["body"] != "rich":
        raise Failure(f"{tag} {lang}: {name} opened as {s['editor']['body']}")
    wait("the editor's toolbar", lambda s: len(editor_items(s)) >= 8)
    frames(3)
    s = read()
    check_layout(s, lang, editor_items(s))
    shot(f"{lang}-{name}")
    clicked = []

    def done(item, what, pred, seconds=None):
        if press_item(item, what, pred, seconds, editor_items):
            clicked.append(item)

    def toggled(key):
        return lambda b, a: a["editor"][key] != b["editor"][key]

    done("find", "opens the find bar", lambda b, a: a["editor"]["find"])
    for _ in range(2):
        done("assist", "toggles the writing assistant", toggled("assist"))
    for _ in range(2):
        done("translate", "toggles document translation", toggled("translate"))
    if press_item("alphabet", "opens the alphabet menu", lambda b, a: a["popup_open"], None, editor_items):
        clicked.append("alphabet")
        close_menu()
        wait("the alphabet menu closed", lambda s: not s["popup_open"])
    saved_and_printed(lang, done)
    for item, what in (("open", "asks for a file"), ("save-as", "asks where to save"),
                       ("export-pdf", "asks where to export")):
        done(item, what, lambda b, a: a["chooser_calls"] == b["chooser_calls"] + 1 and a["route"] == "editor")
    # Last: home closes the document for the editor's start page.
    done("home", "closes the document",
         lambda b, a: a["route"] != "editor" or not a["editor"]["doc"])
    missed = set(editor_items(s)) - set(clicked)
    if missed:
        raise Failure(f"{tag} {lang}: never clicked {sorted(missed)} on the editor's toolbar")
    print(f"{tag} {lang}: {name}: {len(clicked)} clicks over the editor's toolbar", flush=True)
    back_to_viewer()


try:
    for lang in languages:
        if editor_file:
            run_editor(lang, editor_file)
        else:
            run_language(lang)
except Failure as e:
    print(e, file=sys.stderr)
    sys.exit(1)
