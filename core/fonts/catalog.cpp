/*
 * Finds the font file that stands for a family name, weight and slant, or for a character no
 * chosen face has. The installed TrueType faces are listed once through fontconfig into a sorted
 * catalogue, and lookups then match names against it and read the chosen file from disk. A family
 * request goes from the bundled fonts to the installed family, then to one with the same metrics,
 * and ends at a bundled font picked from the name. The directory of the bundled fonts is shared
 * state behind a mutex; a catalogue's own lookups are const.
 */
#include "core/fonts/catalog.hpp"

#include <fontconfig/fontconfig.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <tuple>

#include "core/base/paths.hpp"

namespace ovisto::fonts {

namespace fs = std::filesystem;

namespace {

// Only A to Z are folded; bytes outside ASCII must be equal, so localized family names match only
// in their exact spelling.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A missing, unreadable or empty file gives null. system_face() then reports no face, while
// bundled() returns a face whose bytes() is empty.
FontBytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || bytes.empty()) return nullptr;
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// Guards g_builtin_dir, which stays empty until a directory is set or first asked for.
std::mutex g_dir_lock;
std::optional<fs::path> g_builtin_dir;

// Looks in the environment first, then beside the running program, whose path Linux gives as the
// link /proc/self/exe. If the link cannot be read, the path is relative to the working directory.
fs::path default_builtin_dir() {
    // A variable that is set but empty counts as not set.
    if (const char* r = std::getenv("OVISTO_RESOURCES"); r && *r) return fs::path(r) / "fonts";
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return (ec ? fs::path("resources") : resources_beside(exe)) / "fonts";
}

// Families whose faces have the same advances, as fontconfig binds them ("same" metric
// aliases): Word documents name the Microsoft and PostScript faces, and a Linux machine has
// their metric twins installed in their place. Setting the text in a twin breaks lines and
// pages where an office suite on the same machine breaks them. Each group in the order a twin is
// preferred: the ones Debian's LibreOffice users have first.
constexpr std::string_view kSansTwins[] = {"Arial", "Helvetica", "Liberation Sans", "Arimo", "Albany AMT", "Albany",
                                           "Nimbus Sans", "Nimbus Sans L", "TeX Gyre Heros"};
constexpr std::string_view kSansNarrowTwins[] = {"Arial Narrow", "Helvetica Narrow", "Liberation Sans Narrow",
                                                 "Nimbus Sans Narrow", "TeX Gyre Heros Cn"};
constexpr std::string_view kSerifTwins[] = {"Times New Roman", "Times", "Liberation Serif", "Tinos",
                                            "Thorndale AMT", "Thorndale", "Nimbus Roman", "Nimbus Roman No9 L",
                                            "TeX Gyre Termes"};
constexpr std::string_view kMonoTwins[] = {"Courier New", "Courier", "Liberation Mono", "Cousine", "Cumberland AMT",
                                           "Cumberland", "Nimbus Mono PS", "Nimbus Mono", "Nimbus Mono L",
                                           "TeX Gyre Cursor", "Courier Std"};
constexpr std::string_view kCalibriTwins[] = {"Calibri", "Carlito"};
constexpr std::string_view kCambriaTwins[] = {"Cambria", "Caladea"};
constexpr std::string_view kGeorgiaTwins[] = {"Georgia", "Gelasio"};
constexpr std::string_view kSymbolTwins[] = {"Symbol", "SymbolNeu"};
constexpr std::string_view kPalatinoTwins[] = {"Palatino", "Palatino Linotype", "P052", "URW Palladio L",
                                               "Palladio URW", "TeX Gyre Pagella"};
constexpr std::string_view kBookmanTwins[] = {"ITC Bookman", "Bookman", "Bookman Old Style", "URW Bookman",
                                              "URW Bookman L", "Bookman URW", "TeX Gyre Bonum"};
constexpr std::string_view kSchoolbookTwins[] = {"New Century Schoolbook", "Century Schoolbook", "C059",
                                                 "Century Schoolbook L", "Century SchoolBook URW", "TeX Gyre Schola"};
constexpr std::string_view kAvantGardeTwins[] = {"ITC Avant Garde Gothic", "Avant Garde", "URW Gothic",
                                                 "URW Gothic L", "TeX Gyre Adventor"};
constexpr std::string_view kChanceryTwins[] = {"ITC Zapf Chancery", "Zapf Chancery", "Z003", "URW Chancery L",
                                               "Chancery URW", "TeX Gyre Chorus"};
// metric_twins() searches only the groups listed here and takes the first that holds the name, so
// a new group has to be added to this table as well.
constexpr std::span<const std::string_view> kMetricTwins[] = {
    kSansTwins,     kSansNarrowTwins, kSerifTwins,      kMonoTwins,       kCalibriTwins,  kCambriaTwins,
    kGeorgiaTwins,  kSymbolTwins,     kPalatinoTwins,   kBookmanTwins,    kSchoolbookTwins, kAvantGardeTwins,
    kChanceryTwins,
};

// CSS font matching within one family: width first (normal, else the nearest narrower,
// else the nearest wider), then style, then weight.
const SystemFace* css_match(std::vector<const SystemFace*> faces, bool bold, bool italic) {
    // Each step below narrows the list but never empties it, so once past this check a face is
    // always found.
    if (faces.empty()) return nullptr;
    int width = -1;
    for (const SystemFace* f : faces)
        if (f->width == 100) width = 100;
    // No face of normal width: widths 75, 87 and 125 give 87, the nearest narrower, while 125 and
    // 150 give 125.
    if (width < 0) {
        int narrower = -1, wider = 1 << 30;
        for (const SystemFace* f : faces) {
            if (f->width < 100) narrower = std::max(narrower, f->width);
            else wider = std::min(wider, f->width);
        }
        width = narrower >= 0 ? narrower : wider;
    }
    std::erase_if(faces, [&](const SystemFace* f) { return f->width != width; });

    using Style = SystemFace::Style;
    // An upright face is the last resort for italic; system_face() then marks the result for
    // synthetic slanting.
    const Style order_italic[] = {Style::Italic, Style::Oblique, Style::Normal};
    const Style order_normal[] = {Style::Normal, Style::Oblique, Style::Italic};
    for (Style s : italic ? order_italic : order_normal) {
        if (std::any_of(faces.begin(), faces.end(), [&](const SystemFace* f) { return f->style == s; })) {
            // Keeps only the first style that is present. The loop must stop here, since a later
            // style would find nothing left to match.
            std::erase_if(faces, [&](const SystemFace* f) { return f->style != s; });
            break;
        }
    }

    // Bold asks for 700 and everything else for 400; the offsets of 1000 and 2000 below keep the
    // preferred direction ahead of mere closeness.
    const int want = bold ? 700 : 400;
    // Lower rank wins; ties keep the database's order.
    auto rank = [&](int w) -> long {
        // For 400, faces of 300, 500 and 700 rank 1100, 100 and 2200, so 500 wins although 300 is
        // just as near.
        if (want <= 500) {
            if (w >= want && w <= 500) return w - want;
            if (w < want) return 1000 + (want - w);
            return 2000 + (w - 500);
        }
        // For 700, a 900 face ranks 200 and a 600 face 1100: heavier is preferred even when
        // lighter is nearer.
        if (w >= want) return w - want;
        return 1000 + (want - w);
    };
    const SystemFace* best = nullptr;
    // The strict comparison keeps the first of equal faces, which makes the order of the catalogue
    // part of the result.
    for (const SystemFace* f : faces)
        if (!best || rank(f->weight) < rank(best->weight)) best = f;
    return best;
}

}  // namespace

// These names are also what face() compares a request with and what families() lists first.
std::string_view builtin_family(Generic generic) {
    switch (generic) {
    case Generic::Serif: return "Noto Serif";
    case Generic::Mono: return "Noto Sans Mono";
    case Generic::Sans: break;
    }
    return "Noto Sans";
}

// Judges by parts of the name, and the order of the tests decides names that hold several of them:
// "DejaVu Sans Mono" is Mono, and "MS Sans Serif" is Sans because "sans" is tested before "serif".
// A name with none of the words is Sans.
Generic guess(std::string_view family) {
    std::string lower;
    icu::UnicodeString::fromUTF8(icu::StringPiece(family.data(), static_cast<std::int32_t>(family.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lower);
    auto has = [&](std::initializer_list<std::string_view> words) {
        return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return lower.find(w) != std::string::npos; });
    };
    if (has({"mono", "courier", "consolas", "menlo", "code", "typewriter", "fixed"})) return Generic::Mono;
    if (has({"sans"})) return Generic::Sans;
    if (has({"serif", "times", "georgia", "cambria", "garamond", "book", "roman", "palatino", "baskerville", "minion"}))
        return Generic::Serif;
    return Generic::Sans;
}

// A bold upright Noto Sans at index 0 gives "Noto Sans|1|0|0". Neither the file nor the synthetic
// slant is part of the key.
std::string Face::key() const {
    return family + (bold ? "|1|" : "|0|") + (italic ? "1|" : "0|") + std::to_string(index);
}

// The span points into the face's data and is valid only while that data is held; a face without
// data gives an empty span.
std::span<const std::uint8_t> Face::bytes() const {
    return data ? std::span<const std::uint8_t>(*data) : std::span<const std::uint8_t>();
}

// --- built-in faces

void set_builtin_dir(fs::path dir) {
    // Takes effect for faces loaded afterwards; those already loaded keep the bytes they have.
    std::lock_guard lock(g_dir_lock);
    g_builtin_dir = std::move(dir);
}

fs::path builtin_dir() {
    std::lock_guard lock(g_dir_lock);
    // The default is worked out once and remembered, so a later change to the environment is not
    // noticed.
    if (!g_builtin_dir) g_builtin_dir = default_builtin_dir();
    // Returned as a copy made under the lock, so a concurrent set_builtin_dir() cannot change it
    // in the caller's hands.
    return *g_builtin_dir;
}

std::string_view builtin_file(Generic generic, bool bold, bool italic) {
    switch (generic) {
    case Generic::Serif:
        if (bold) return "NotoSerif-Bold.ttf";  // also for bold italic, slanted
        return italic ? "NotoSerif-Italic.ttf" : "NotoSerif-Regular.ttf";
    case Generic::Mono:
        // Mono has no italic file; bundled() marks an italic request as synthetic instead.
        return bold ? "NotoSansMono-Bold.ttf" : "NotoSansMono-Regular.ttf";
    case Generic::Sans: break;
    }
    // Bold Sans uses the SemiBold cuts, unlike Serif and Mono, which use Bold.
    if (bold) return italic ? "NotoSans-SemiBoldItalic.ttf" : "NotoSans-SemiBold.ttf";
    return italic ? "NotoSans-Italic.ttf" : "NotoSans-Regular.ttf";
}

Face bundled(Generic generic, bool bold, bool italic) {
    Face f;
    f.family = std::string(builtin_family(generic));
    // The file is read anew on each call. If that fails, the face still carries its name and
    // flags, but no data.
    f.data = read_file(builtin_dir() / builtin_file(generic, bold, italic));
    f.index = 0;
    f.bold = bold;
    f.italic = italic;
    // These are exactly the cases where builtin_file() answers an italic request with an upright
    // file; the two must change together.
    f.synthetic_italic = italic && (generic == Generic::Mono || (generic == Generic::Serif && bold));
    f.built_in = true;
    return f;
}

// --- catalogue

const FontCatalog& FontCatalog::shared() {
    // Built on first use and kept until the program ends, so fonts installed later do not appear
    // in it.
    static const FontCatalog catalog = system();
    return catalog;
}

// The faces are taken in the order given, which settles ties in css_match(); system() sorts them
// before it calls this.
FontCatalog FontCatalog::of(std::vector<SystemFace> faces) {
    FontCatalog c;
    c.faces_ = std::move(faces);
    return c;
}

FontCatalog FontCatalog::system() {
    std::vector<SystemFace> faces;
    FcConfig* config = FcInitLoadConfigAndFonts();
    // Without a configuration the catalogue is empty, and face() falls back to the bundled fonts.
    if (!config) return of({});
    // A pattern with no properties matches every font; the object set below names the properties
    // that come back with each.
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects =
        FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_WEIGHT, FC_WIDTH, FC_SLANT, FC_FONTFORMAT, nullptr);
    FcFontSet* set = (pattern && objects) ? FcFontList(config, pattern, objects) : nullptr;
    for (int i = 0; set && i < set->nfont; ++i) {
        FcPattern* p = set->fonts[i];
        FcChar8* file = nullptr;
        FcChar8* format = nullptr;
        int index = 0;
        if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch) continue;
        // Only glyf-outline fonts embed as TrueType CID fonts.
        if (FcPatternGetString(p, FC_FONTFORMAT, 0, &format) != FcResultMatch ||
            std::string_view(reinterpret_cast<const char*>(format)) != "TrueType")
            continue;
        if (FcPatternGetInteger(p, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
        // Named instances of variable fonts carry the instance in the high bits: the
        // variable face itself (its default instance) stands for them.
        if (index < 0 || index > 0xFFFF) continue;
        SystemFace face;
        // The strings belong to the font set, so they are copied here, before the set is destroyed
        // below.
        face.file = reinterpret_cast<const char*>(file);
        face.index = static_cast<std::uint32_t>(index);
        FcChar8* name = nullptr;
        // A font can carry its family name in several languages. All are kept for lookup, but
        // families() shows only the first.
        for (int k = 0; FcPatternGetString(p, FC_FAMILY, k, &name) == FcResultMatch; ++k)
            face.families.emplace_back(reinterpret_cast<const char*>(name));
        // Fontconfig has its own weight scale, where regular is 80 and bold is 200; the conversion
        // gives the 400 and 700 that css_match() works with. Adding 0.5 rounds to the nearest
        // whole number.
        double weight = FC_WEIGHT_REGULAR;
        if (FcPatternGetDouble(p, FC_WEIGHT, 0, &weight) == FcResultMatch)
            face.weight = static_cast<int>(FcWeightToOpenTypeDouble(weight) + 0.5);
        int width = FC_WIDTH_NORMAL;
        // Fontconfig's widths are already percentages of normal (75 condensed, 100 normal, 125
        // expanded), so they need no conversion.
        if (FcPatternGetInteger(p, FC_WIDTH, 0, &width) == FcResultMatch) face.width = width;
        int slant = FC_SLANT_ROMAN;
        if (FcPatternGetInteger(p, FC_SLANT, 0, &slant) == FcResultMatch) {
            // Oblique (110) is tested before italic (100) because its value would pass the italic
            // test too.
            face.style = slant >= FC_SLANT_OBLIQUE  ? SystemFace::Style::Oblique
                         : slant >= FC_SLANT_ITALIC ? SystemFace::Style::Italic
                                                    : SystemFace::Style::Normal;
        }
        faces.push_back(std::move(face));
    }
    if (set) FcFontSetDestroy(set);
    if (objects) FcObjectSetDestroy(objects);
    if (pattern) FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    // A stable order, whatever order the cache files were read in.
    std::stable_sort(faces.begin(), faces.end(), [](const SystemFace& a, const SystemFace& b) {
        // File and index together set the order, so css_match() picks the same face among equals
        // on each run.
        return std::tie(a.file, a.index) < std::tie(b.file, b.index);
    });
    return of(std::move(faces));
}

// Always returns a face. Each step is tried only when the one before has no answer, and the last
// one guesses the kind from the name. A missing or blank family means the bundled Sans.
Face FontCatalog::face(std::optional<std::string_view> family, bool bold, bool italic) const {
    if (!family || family->find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) return bundled(Generic::Sans, bold, italic);
    // The bundled families come before the catalogue, so an installed copy of Noto Sans does not
    // replace the bundled one.
    for (Generic g : {Generic::Mono, Generic::Serif, Generic::Sans}) {
        if (ascii_iequal(*family, builtin_family(g))) return bundled(g, bold, italic);
    }
    if (std::optional<Face> f = system_face(*family, bold, italic)) return std::move(*f);
    if (std::optional<Face> f = metric_twin(*family, bold, italic)) return std::move(*f);
    return bundled(guess(*family), bold, italic);
}

// Returns the whole group, the asked name included, as a view of static tables; a name in no group
// gives an empty span.
std::span<const std::string_view> metric_twins(std::string_view family) {
    for (std::span<const std::string_view> group : kMetricTwins)
        if (std::any_of(group.begin(), group.end(), [&](std::string_view n) { return ascii_iequal(n, family); }))
            return group;
    return {};
}

// Goes by the order of the group, not by who asks: for "Helvetica" with both Arial and Liberation
// Sans installed, Arial is taken.
std::optional<Face> FontCatalog::metric_twin(std::string_view family, bool bold, bool italic) const {
    for (std::string_view twin : metric_twins(family)) {
        // face() has already tried the name itself. A twin that is not installed, or whose file
        // cannot be read, gives way to the next.
        if (ascii_iequal(twin, family)) continue;
        // The face is named as the installed family that stands in, so a document naming both
        // a face and its twin embeds one font.
        if (std::optional<Face> f = system_face(twin, bold, italic)) return f;
    }
    return std::nullopt;
}

std::optional<Face> FontCatalog::system_face(std::string_view family, bool bold, bool italic) const {
    // The pointers refer into faces_ and are used only during this call.
    std::vector<const SystemFace*> candidates;
    for (const SystemFace& f : faces_) {
        // Any of a face's names may match, so a localized name finds the same face as the English
        // one.
        if (std::any_of(f.families.begin(), f.families.end(), [&](const std::string& n) { return ascii_iequal(n, family); }))
            candidates.push_back(&f);
    }
    const SystemFace* match = css_match(std::move(candidates), bold, italic);
    if (!match) return std::nullopt;
    // The file may have gone since the catalogue was built; returning none lets the caller try its
    // next choice.
    FontBytes bytes = read_file(match->file);
    if (!bytes) return std::nullopt;
    Face f;
    // The name is kept as it was asked for, in the caller's spelling and case.
    f.family = std::string(family);
    f.data = std::move(bytes);
    f.index = match->index;
    // Bold is reported only when the face really is heavy: a family with just a 400 face gives
    // false for a bold request. Italic is reported as asked, and only an upright match needs the
    // synthetic slant; an oblique one does not.
    f.bold = bold && match->weight >= 600;
    f.italic = italic;
    f.synthetic_italic = italic && match->style == SystemFace::Style::Normal;
    f.built_in = false;
    return f;
}

// Asked of fontconfig when it is needed (a character no chosen face has), rather than every
// face's characters copied out when the catalogue is built; only families this catalogue
// holds answer.
std::optional<Face> FontCatalog::covering(char32_t c, bool bold, bool italic) const {
    // The query below uses fontconfig's current configuration, not the one system() loaded and
    // destroyed, so the library has to be initialized here, once.
    static const bool ready = FcInit();
    if (!ready || faces_.empty()) return std::nullopt;
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* chars = FcCharSetCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    std::vector<std::string> names;
    // The pattern asks for TrueType fonts that contain the character, in line with the fonts
    // system() accepts. It holds its own reference to the character set, so both are released
    // below.
    if (pattern && chars && objects && FcCharSetAddChar(chars, static_cast<FcChar32>(c)) &&
        FcPatternAddCharSet(pattern, FC_CHARSET, chars) &&
        FcPatternAddString(pattern, FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("TrueType"))) {
        if (FcFontSet* set = FcFontList(nullptr, pattern, objects)) {
            for (int i = 0; i < set->nfont; ++i) {
                FcChar8* name = nullptr;
                if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &name) == FcResultMatch)
                    names.emplace_back(reinterpret_cast<const char*>(name));
            }
            FcFontSetDestroy(set);
        }
    }
    if (objects) FcObjectSetDestroy(objects);
    if (chars) FcCharSetDestroy(chars);
    if (pattern) FcPatternDestroy(pattern);
    // The same answer whatever else is installed and whatever order the cache files were read
    // in: Noto Sans families, other Noto families, then the faces named here in their order
    // (WenQuanYi for Chinese and Japanese, the face Debian installs for them beside ours), the
    // rest by name. Ranked by name alone, a face another program pulls in (Droid Sans Fallback)
    // would take over the text of every document.
    static constexpr std::string_view kPreferred[] = {"WenQuanYi Zen Hei", "WenQuanYi Zen Hei Sharp",
                                                      "WenQuanYi Micro Hei", "DejaVu Sans", "DejaVu Serif",
                                                      "DejaVu Sans Mono"};
    constexpr int kNamed = static_cast<int>(std::size(kPreferred));
    // Gives 0 to "Noto Sans CJK SC", 1 to "Noto Serif", 2 to "WenQuanYi Zen Hei", 5 to "DejaVu
    // Sans" and 8 to a name that is not listed.
    auto rank = [](const std::string& n) {
        if (n.starts_with("Noto Sans")) return 0;
        if (n.starts_with("Noto")) return 1;
        for (int i = 0; i < kNamed; ++i)
            if (n == kPreferred[i]) return 2 + i;
        return 2 + kNamed;
    };
    // The name breaks ties of rank, which also brings duplicates together for the unique() that
    // follows.
    std::sort(names.begin(), names.end(),
              [&](const std::string& a, const std::string& b) { return std::pair(rank(a), a) < std::pair(rank(b), b); });
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string& name : names) {
        // Names that begin with a dot are skipped, as they are in families().
        if (name.empty() || name.front() == '.') continue;
        // A family that this catalogue lacks, or whose file cannot be read, is passed over for the
        // next in rank.
        if (std::optional<Face> f = system_face(name, bold, italic)) return f;
    }
    return std::nullopt;
}

// The bundled families come first, in a fixed order; the installed ones follow, sorted by byte
// value and without duplicates.
std::vector<std::string> FontCatalog::families() const {
    std::vector<std::string> out;
    for (Generic g : {Generic::Sans, Generic::Serif, Generic::Mono}) out.emplace_back(builtin_family(g));
    std::vector<std::string> names;
    for (const SystemFace& f : faces_) {
        if (f.families.empty()) continue;
        const std::string& n = f.families.front();
        if (n.empty() || n.front() == '.') continue;
        // The bundled names are already at the front, so an installed copy would list them twice.
        if (n == out[0] || n == out[1] || n == out[2]) continue;
        names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    out.insert(out.end(), names.begin(), names.end());
    return out;
}

}  // namespace ovisto::fonts
