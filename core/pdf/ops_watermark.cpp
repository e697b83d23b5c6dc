// The watermark tool: one line of grey Helvetica across the middle of every page.
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "core/base/utf8.hpp"
#include "core/pdf/ops.hpp"
#include "core/pdf/ops_doc.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include "core/pdf/qpdf_error.hpp"

namespace ovisto::ops {

namespace {

// Helvetica advance widths for the codes 32 to 126 under WinAnsiEncoding.
constexpr unsigned short kHelvetica[95] = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,   // space to slash
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556,                                 // 0 to 9
    278, 278, 584, 584, 584, 556, 1015,                                               // colon to at
    667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833,                  // A to M
    722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611,                  // N to Z
    278, 278, 278, 469, 556, 333,                                                     // [ \ ] ^ _ `
    556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833,                  // a to m
    556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500,                  // n to z
    334, 260, 334, 584,                                                               // { | } ~
};

// A literal string with its delimiters and the escape character escaped.
std::string literal(const std::string& bytes) {
    std::string out = "(";
    for (char ch : bytes) {
        // Unescaped, a parenthesis or backslash in the text could end or alter the string. Control
        // characters need no escape here, since encode_latin1 refuses them.
        if (ch == '(' || ch == ')' || ch == '\\') out += '\\';
        out += ch;
    }
    out += ')';
    return out;
}

}  // namespace

// Width in thousandths of the font size. Bytes outside the table, accented letters among them,
// count as 556, so centring such text is an estimate.
unsigned helvetica_width(unsigned char byte) {
    if (byte >= 32 && byte <= 126) return kHelvetica[byte - 32];
    return 556;
}

// Gives one byte per character. Codes 127 to 159 are refused because WinAnsiEncoding, which the
// font uses, differs from Latin-1 there. The first unsupported character, such as the euro sign,
// fails the whole text and is named in the error.
Result<std::string> encode_latin1(std::string_view text) {
    std::string out;
    const std::u32string points = code_points(text);
    for (char32_t cp : points) {
        if ((cp >= 32 && cp <= 126) || (cp >= 160 && cp <= 255)) {
            out += static_cast<char>(cp);
            continue;
        }
        std::string shown;
        append_utf8(shown, cp);
        return Unexpected(CoreError::pdf(fmt::format(
            "character '{}' is not supported by the standard watermark font (Latin-1 only)", shown)));
    }
    return out;
}

// Checks the options before loading anything, stamps every page of the loaded document, and hands
// `out` to the save only after the commit succeeds. An error or a cancellation during the stamping
// returns before that.
Status watermark(const std::filesystem::path& input, const WatermarkOptions& options,
                 const std::filesystem::path& out, const JobContext& ctx) {
    auto text = encode_latin1(options.text);
    if (!text) return Unexpected(text.error());
    if (text->empty()) return Unexpected(CoreError::pdf("watermark text is empty"));
    // Written as a negated comparison so that NaN is refused too.
    if (!(options.font_size > 0.0f)) return Unexpected(CoreError::pdf("watermark font size must be positive"));
    // NaN has to be replaced before the clamp: fmax(0, NaN) is 0, which would make the text
    // invisible.
    float opacity = std::isnan(options.opacity) ? WatermarkOptions{}.opacity : options.opacity;
    opacity = std::fmin(1.0f, std::fmax(0.0f, opacity));

    auto loaded = load(input);
    if (!loaded) return Unexpected(loaded.error());
    QPDF& doc = **loaded;
    auto stamped = pdf::with_qpdf([&]() -> Status {
        std::vector<QPDFObjectHandle> pages = pages_of(doc);
        // The font, the graphics state and the opening stream are each made once and shared by all
        // pages.
        QPDFObjectHandle font = doc.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
        QPDFObjectHandle state = QPDFObjectHandle::newDictionary();
        state.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
        state.replaceKey("/ca", QPDFObjectHandle::newReal(opacity, 4));
        state.replaceKey("/CA", QPDFObjectHandle::newReal(opacity, 4));
        state = doc.makeIndirectObject(state);
        // Saves the graphics state ahead of the page's own content. The "Q" that begins the stamp
        // restores it, so a transform or clip the page leaves behind does not affect the text.
        QPDFObjectHandle opening = doc.newStream(std::string("q\n"));

        const float h = 0.718f * options.font_size * 0.5f;
        unsigned long widths = 0;
        for (char ch : *text) widths += helvetica_width(static_cast<unsigned char>(ch));
        // For example "AB" is 667 + 667 = 1334 units, at size 50 a width of 66.7 and a half width
        // of 33.35.
        const float w = static_cast<float>(widths) / 1000.0f * options.font_size;
        const float hw = w * 0.5f;
        const std::string shown = literal(*text);

        // Pages with the same centre and angle yield the same bytes and share one stream.
        std::map<std::string, QPDFObjectHandle> streams;  // by content bytes
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (auto cancelled = ctx.check(); !cancelled) return cancelled;
            QPDFObjectHandle page = pages[i];
            if (!page.isDictionary()) return Unexpected(CoreError::pdf("a page of the document is not a dictionary"));
            float cx = 297.638f, cy = 420.945f;
            if (auto box = page_box(page)) {
                cx = ((*box)[0] + (*box)[2]) * 0.5f;
                cy = ((*box)[1] + (*box)[3]) * 0.5f;
            }
            // The angle is the one the reader sees: a page shown turned by /Rotate (clockwise)
            // has its text turned back by as much in its own space.
            long turn = 0;
            // The remainder keeps its sign, so 450 becomes 90 and -90 stays -90. A turn that is no
            // multiple of 90 counts as none.
            if (QPDFObjectHandle r = inherited(page, "/Rotate"); r.isInteger()) turn = r.getIntValue() % 360;
            if (turn % 90 != 0) turn = 0;
            // Positive angles run counterclockwise in page space, so adding the clockwise turn
            // cancels it: 45 on a page with /Rotate 90 is drawn at 135 and seen at 45.
            const float radians = (options.angle + static_cast<float>(turn)) * 0.017453292f;
            const float s = std::sin(radians), c = std::cos(radians);
            // Picks the origin so that the point (hw, h) of the text, half its width along and h
            // above the baseline, lands on (cx, cy) after the rotation. At angle 0 that is simply
            // (cx - hw, cy - h).
            const float tx = cx - hw * c + h * s;
            const float ty = cy - hw * s - h * c;
            const std::string content = fmt::format(
                "Q\nq\n/ZqWmState gs\n0.5 g\nBT\n/ZqWmFont {} Tf\n{} {} {} {} {} {} Tm\n{} Tj\nET\nQ\n",
                pdf_real(options.font_size), pdf_real(c), pdf_real(s), pdf_real(-s), pdf_real(c), pdf_real(tx),
                pdf_real(ty), shown);
            auto [slot, fresh] = streams.try_emplace(content);
            // A new map entry holds an empty handle until the stream is made here.
            if (fresh) slot->second = doc.newStream(content);

            // Resources may be inherited from a parent node, so the completed dictionary is set on
            // the page itself. The two names added must match those used in the content above.
            QPDFObjectHandle resources = resolved_dictionary(inherited(page, "/Resources"));
            QPDFObjectHandle fonts = resolved_dictionary(resources.getKey("/Font"));
            fonts.replaceKey("/ZqWmFont", font);
            resources.replaceKey("/Font", fonts);
            QPDFObjectHandle states = resolved_dictionary(resources.getKey("/ExtGState"));
            states.replaceKey("/ZqWmState", state);
            resources.replaceKey("/ExtGState", states);
            page.replaceKey("/Resources", resources);

            // The order matters: the opening "q", the page's own streams, then the stamp, which
            // restores the state and paints over the page.
            QPDFObjectHandle contents = QPDFObjectHandle::newArray();
            contents.appendItem(opening);
            for (QPDFObjectHandle& stream : QPDFPageObjectHelper(page).getPageContents()) contents.appendItem(stream);
            contents.appendItem(slot->second);
            page.replaceKey("/Contents", contents);
            ctx.emit(i + 1, pages.size(), fmt::format("page {}", i + 1));
        }
        return {};
    });
    if (!stamped) return stamped;
    if (auto committed = ctx.commit(); !committed) return committed;
    return save(doc, out, SaveOptions{.compress_uncompressed = true, .minimum_version = {}});
}

}  // namespace ovisto::ops
