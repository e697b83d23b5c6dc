// Image paragraphs and tables on the page: their own geometry inside the body painter's
// pagination, image selection, corner resizing and deletion, table cells as stories and
// column borders that can be dragged.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>

#include <imgui_internal.h>

#include "app/editor/page.hpp"
#include "app/editor/rich.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/text/text_system.hpp"
#include "core/base/image_decode.hpp"
#include "core/base/limits.hpp"
#include "core/document/image_info.hpp"

namespace ovisto::desktop::editor::rich {

namespace edit = document::edit;

namespace {

constexpr ImU32 kSelection = IM_COL32(37, 99, 235, 255);

// The texture side that serves a display size: twice it, for sharp scaling down.
int wanted_side(ImVec2 display) {
    const float side = 2 * std::max(display.x, display.y);
    // A display of 300 by 200 asks for 600. The cap comes before the cast, as a float beyond the
    // range of int has no defined conversion.
    return std::max(1, static_cast<int>(std::ceil(std::min(side, 1.0e6f))));
}

}  // namespace

namespace {

// Decodes an image's bytes into RGBA pixels fitted within `limit` on the longer side, never
// holding more pixels than that where the format allows (a large PNG is shrunk row by row):
// on a decode thread, so it touches nothing but its arguments.
std::optional<RichEditor::DecodedImage> decode_image(document::SharedBytes data, int limit,
                                                     std::shared_ptr<const std::atomic<bool>> stop) {
    const std::string_view bytes = data.view();
    // The encoded size is kept beside the decoded one: image_texture compares the two to tell
    // whether decoding again could bring more pixels.
    const std::optional<image::Size> source = image::probe(bytes);
    if (!source) return std::nullopt;
    Result<image::Rgba> decoded =
        image::decode_rgba_within(bytes, static_cast<std::uint32_t>(std::max(limit, 1)), stop.get());
    if (!decoded || decoded->width == 0 || decoded->height == 0) return std::nullopt;
    RichEditor::DecodedImage d;
    d.source_width = static_cast<int>(source->width);
    d.source_height = static_cast<int>(source->height);
    d.width = static_cast<int>(decoded->width);
    d.height = static_cast<int>(decoded->height);
    d.rgba.assign(decoded->pixels.begin(), decoded->pixels.end());
    return d;
}

}  // namespace

// Returns what can be drawn now and starts a decode when that is not enough. An index missing from
// image_textures was not finished yet, and an empty entry marks a failure that is not tried again.
// While a larger version is being decoded, the smaller texture is returned.
const ImageTexture* RichEditor::image_texture(std::size_t index, ImVec2 display) {
    auto found = image_textures.find(index);
    const ImageTexture* have = nullptr;
    if (found != image_textures.end()) {
        if (!found->second) return nullptr;
        ImageTexture& t = *found->second;
        // A larger drawing needs more pixels only while the texture is below what is encoded.
        const int side = std::max(t.texture.width(), t.texture.height());
        const int source = std::max(t.source_width, t.source_height);
        // Textures are made at twice the display size but replaced only once they fall below the
        // display size itself, so small size changes do not decode again. A 600 px texture made
        // for a 300 px display serves up to 600; at 700 it is replaced, unless the source has no
        // more than 600. An entry without a texture is returned as it is.
        if (side >= std::min(wanted_side(display) / 2, source) || !t.texture) return &t;
        have = &t;
    }
    if (image_decoding.contains(index)) {
        collect_images();
        if (image_decoding.contains(index)) return have;
        // collect_images stores the result before it drops the job, so a job that is gone has an
        // entry here, empty if the decode failed.
        const auto& slot = image_textures[index];
        return slot ? &*slot : nullptr;
    }
    bool decodable = false;
    if (index < document.images.size()) {
        const document::Image& image = document.images[index];
        const std::string_view bytes = image.data.view();
        const auto size = document::image_pixel_size(bytes);
        // The header's size is checked before anything is decoded.
        decodable = size && size->width > 0 && size->height > 0 &&
                    static_cast<std::uint64_t>(size->width) * size->height <= limits::kImageMaxDeclaredPixels &&
                    bytes.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max());
    }
    if (!decodable) {
        // The empty entry stops later frames from checking the same bytes again.
        image_textures[index] = std::nullopt;
        return nullptr;
    }
    ui::Textures* textures = ui::host().textures;
    // The decode is held to the largest side the textures accept, so the pixels can be uploaded as
    // they come.
    const int limit = textures ? std::min(wanted_side(display), std::max(textures->max_size(), 1))
                               : std::numeric_limits<int>::max();
    ++image_decodes;
    // The job has to run on its own thread: a deferred one would never report ready to the zero
    // wait in collect_images. The thread shares ownership of the stop flag, so the flag outlives
    // the decode that reads it.
    image_decoding[index] = std::async(std::launch::async, decode_image, document.images[index].data, limit,
                                       std::shared_ptr<const std::atomic<bool>>(image_decodes_stop.flag))
                                .share();
    // The finished job is picked up by a later frame, so one has to come even without input.
    ui::host().repaint->request();
    return have;
}

// Turns finished decodes into textures. The upload happens here, on the calling thread, because
// the decode thread touches nothing but its arguments.
void RichEditor::collect_images() {
    for (auto job = image_decoding.begin(); job != image_decoding.end();) {
        // A wait of zero only polls, so drawing does not stall on a slow image. A job still
        // running asks for one more frame, in which it is polled again.
        if (job->second.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ui::host().repaint->request();
            ++job;
            continue;
        }
        // This refers to the result held by the job, so the job may be erased only after the
        // pixels were used.
        const std::optional<DecodedImage>& pixels = job->second.get();
        std::optional<ImageTexture> made;
        if (pixels) {
            ImageTexture t;
            t.source_width = pixels->source_width;
            t.source_height = pixels->source_height;
            if (ui::Textures* textures = ui::host().textures)
                t.texture = textures->upload(pixels->width, pixels->height, pixels->rgba);
            made = std::move(t);
        }
        // A failed decode is stored too, as an empty entry, which image_texture reads as final.
        image_textures[job->first] = std::move(made);
        job = image_decoding.erase(job);
    }
}

void RichEditor::wait_for_images() const {
    // Waiting leaves the jobs in the map; their textures appear once collect_images has run.
    for (const auto& [index, job] : image_decoding) job.wait();
}

// Removes the image's runs from the first paragraph that has any, then stops. The entry in
// document.images stays, so the indexes held by other runs remain valid.
void RichEditor::delete_image(std::size_t index) {
    Snapshot before = snapshot_state();
    for (auto& block : document.blocks) {
        auto* p = std::get_if<document::Paragraph>(&block);
        if (!p) continue;
        const auto has = [&](const document::Run& r) { return r.image == index; };
        if (std::none_of(p->runs.begin(), p->runs.end(), has)) continue;
        // The state taken before the change is recorded only now that a run was found, so an index
        // no paragraph uses leaves no undo step.
        record(std::move(before));
        std::erase_if(p->runs, has);
        selected_image.reset();
        // This may change the list of blocks the loop is walking, so the method returns without
        // touching the loop again.
        edit::ensure_editable(document.blocks);
        ++revision;
        return;
    }
}

// Places the paragraph's images one below the other, each as a block of its own for the pager,
// then handles selection, resizing and the delete key for them.
void RichEditor::image_paragraph(std::size_t b, layout::Pager& st, ImVec2 origin) {
    const ViewGeometry& g = st.geometry;
    const page::Metrics m = page::metrics(g);
    const float z = g.zoom;
    auto* paragraph = std::get_if<document::Paragraph>(&document.blocks[b]);
    if (!paragraph) return;
    // The indexes are gathered first, so the loop below does not walk the runs while it handles
    // input.
    std::vector<std::size_t> images;
    for (const auto& r : paragraph->runs)
        if (r.image) images.push_back(*r.image);
    const document::Align align = paragraph->style.align;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList& draw = *window->DrawList;
    ui::text::TextSystem& engine = ui::text::TextSystem::current();

    for (std::size_t index : images) {
        const bool exists = index < document.images.size();
        const float w_pt = exists ? document.images[index].width : 0;
        const float h_pt = exists ? document.images[index].height : 0;
        const ImVec2 s(w_pt * kPxPerPt * z, h_pt * kPxPerPt * z);
        // Images wider than the text are shrunk and narrower ones are never enlarged: 1200 px in a
        // text width of 600 gives 0.5, and 300 px gives 1.
        const float scale = std::min(m.text_width / std::max(s.x, 1.0f), 1.0f);
        const ImVec2 size(s.x * scale, s.y * scale);
        // A flat or missing image still takes 24 px at zoom 1, the height of the icon drawn when
        // there is no texture. The same value is tested for fit and added to the used height, so
        // the next block starts below the icon.
        const float needed = std::max(size.y, 24 * z);
        page::fit_block(st, needed);
        ImVec2 pos = page::current_place(g, origin, st);
        float dx = 0;
        if (align == document::Align::Center) dx = (m.text_width - size.x) / 2;
        if (align == document::Align::End) dx = m.text_width - size.x;
        // An image as wide as the text can get a tiny negative offset from rounding, which must
        // not push it into the margin.
        pos.x += std::max(dx, 0.0f);
        const ImRect rect(pos, ImVec2(pos.x + size.x, pos.y + size.y));
        st.used += needed;
        frame.image_rects[index] = {rect.Min, rect.Max};

        // Only an image on screen is decoded: scrolling past the others costs nothing.
        const bool on_screen = rect.Max.y >= window->ClipRect.Min.y && rect.Min.y <= window->ClipRect.Max.y;
        // Off screen, a texture that is already there is used, but no decode is started or
        // collected.
        const auto known = image_textures.find(index);
        const ImageTexture* tex = on_screen ? image_texture(index, size)
                                            : (known != image_textures.end() && known->second ? &*known->second : nullptr);
        if (tex && tex->texture && size.x > 0) {
            draw.AddImage(tex->texture.id(), ImVec2(std::round(rect.Min.x), std::round(rect.Min.y)),
                          ImVec2(std::round(rect.Max.x), std::round(rect.Max.y)));
        } else {
            // The icon shows while the first decode runs and also for an image that cannot be
            // decoded.
            ui::text::LayoutJob job;
            ui::text::TextFormat format;
            format.size = 24 * z;
            format.color = IM_COL32(138, 147, 160, 255);
            job.append(ui::utf8(0xE2CA), 0, format);
            engine.paint(draw, *engine.layout(job), rect.Min, ui::text::Rect{window->ClipRect.Min, window->ClipRect.Max},
                         ui::host().textures);
        }

        ImGui::PushID("image");
        ImGui::PushID(static_cast<int>(index));
        if (selected_image == index && editable) {
            draw.AddRect(ImVec2(rect.Min.x - 0.5f, rect.Min.y - 0.5f), ImVec2(rect.Max.x + 0.5f, rect.Max.y + 0.5f),
                         kSelection);
            const ImVec2 corners[4] = {rect.Min, ImVec2(rect.Max.x, rect.Min.y), ImVec2(rect.Min.x, rect.Max.y), rect.Max};
            for (int k = 0; k < 4; ++k) {
                const ImVec2 c = corners[k];
                const ImRect sq(ImVec2(c.x - 4, c.y - 4), ImVec2(c.x + 4, c.y + 4));
                draw.AddRectFilled(sq.Min, sq.Max, IM_COL32(255, 255, 255, 255), 1);
                draw.AddRect(sq.Min, sq.Max, kSelection);
                // The corner number gives each handle its own ID. It is popped before ItemAdd, so
                // the continue for a clipped handle leaves the ID stack balanced.
                ImGui::PushID(k);
                const ImGuiID hid = ImGui::GetID("handle");
                ImGui::PopID();
                // The zero size keeps the handle from moving ImGui's layout cursor on, as its
                // place comes from the page and not from the window's flow.
                ImGui::ItemSize(ImVec2(0, 0));
                if (!ImGui::ItemAdd(sq, hid)) continue;
                bool hovered = false, held = false;
                ImGui::ButtonBehavior(sq, hid, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
                if (hovered || held) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNWSE);
                const float mx = ImGui::GetIO().MousePos.x;
                // The first held frame records one undo step for the whole drag and notes the
                // starting width and pointer position.
                if (held && !image_drag) {
                    record(snapshot_state());
                    image_drag = std::pair{size.x, mx};
                } else if (held && image_drag && exists) {
                    // The width is worked out from the start of the drag, not from the last frame,
                    // so clamping does not add up errors. From 200 px, moving 30 px right gives
                    // 230 at the right corners, 1 and 3, and 170 at the left ones.
                    const float delta = mx - image_drag->second;
                    const float px = (k == 1 || k == 3) ? image_drag->first + delta : image_drag->first - delta;
                    const float max_pt =
                        std::max(g.page.width - g.page.margin_left - g.page.margin_right, 36.0f);
                    // The dragged width is in screen pixels, so the shrinking, the zoom and the
                    // pixels per point are divided out before the limits in points apply. The tiny
                    // floor on the scale keeps the division defined.
                    const float width_pt = std::clamp(std::max(px, 8.0f) / std::max(scale, 0x1p-23f) / (kPxPerPt * z),
                                                      1.0f, max_pt);
                    document::Image& im = document.images[index];
                    if (width_pt != im.width) {
                        // The height follows in proportion: 400 by 300 dragged to a width of 200
                        // becomes 150 high.
                        const float height_pt = width_pt * (im.height / std::max(im.width, 0x1p-23f));
                        im.width = width_pt;
                        im.height = height_pt;
                        // The texture stays; a larger size decodes again only when it needs more pixels.
                        ++revision;
                    }
                } else if (!held && image_drag && ImGui::GetActiveID() == 0 && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
                    // All handles share this one drag, so a handle that is not held may end it
                    // only when no item is active and the button is up. Otherwise the other three
                    // would cancel it on each frame.
                    image_drag.reset();
                }
            }
            const bool del = ui::key_pressed(ImGuiKey_Delete) || ui::key_pressed(ImGuiKey_Backspace);
            const ImGuiIO& io = ImGui::GetIO();
            // The key counts only without modifiers, so combinations such as Ctrl+Backspace are
            // left for other handlers.
            if (del && !io.KeyCtrl && !io.KeyShift && !io.KeyAlt && !io.KeySuper) {
                (ui::key_pressed(ImGuiKey_Delete) ? ui::consume_key(ImGuiKey_Delete) : ui::consume_key(ImGuiKey_Backspace));
                // Deleting now would change the body's blocks under the page loop that is
                // walking them (this paragraph would join the text around it): the next frame
                // deletes it before it lays anything out.
                if (ImGui::GetActiveID() == 0) {
                    image_to_delete = index;
                    ui::host().repaint->request();
                }
            }
        }
        // The image's own area after its handles: a handle lies half over the image, and the
        // item submitted first takes the pointer.
        const ImRect hit(rect.Min, ImVec2(std::max(rect.Max.x, rect.Min.x + 24 * z), std::max(rect.Max.y, rect.Min.y + 24 * z)));
        // The clickable area is at least 24 px on each side at zoom 1, so a very small image can
        // still be selected.
        const ImGuiID iid = ImGui::GetID("area");
        ImGui::SetCursorScreenPos(hit.Min);
        ImGui::ItemSize(ImVec2(0, 0));
        if (ImGui::ItemAdd(hit, iid) && ImGui::ItemHoverable(hit, iid) && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
            selected_image = index;
            // The delete branch above waits until no item is active, so releasing the active one
            // here lets the key act on the new selection.
            ImGui::ClearActiveID();
        }
        ImGui::PopID();
        ImGui::PopID();
        // The paragraph may be gone after a delete.
        if (b >= document.blocks.size() || !std::holds_alternative<document::Paragraph>(document.blocks[b])) break;
    }
}

// Lays the table out row by row, so it can break across pages between rows but not inside one. A
// row's height is known only after its cells have run, so each row is paged with the height from
// the previous frame and measured again for the next.
void RichEditor::table_block(std::size_t b, layout::Pager& st, ImVec2 origin) {
    const ViewGeometry& g = st.geometry;
    const page::Metrics m = page::metrics(g);
    const float z = g.zoom;
    ImDrawList& draw = *ImGui::GetWindowDrawList();
    const float tw = std::max(g.page.width - g.page.margin_left - g.page.margin_right, 36.0f);
    // Column widths are kept in points, and this factor turns them into pixels that fill the text
    // area.
    const float scale = m.text_width / tw;
    auto* table = std::get_if<document::Table>(&document.blocks[b]);
    if (!table) return;
    std::vector<float> widths = table->column_widths(tw);
    for (float& w : widths) w *= scale;
    const float pad = 5.333333f * z;
    // Leaves at least 1 px for text between the two paddings, however narrow the column is.
    const float min_cell = 2 * pad + 1;
    const float default_row = 26.666668f * z;
    const float min_row = 13.333334f * z;
    const std::size_t columns = widths.size();

    ImGui::PushID("table");
    ImGui::PushID(static_cast<int>(b));
    const std::size_t rows = table->rows.size();
    for (std::size_t r = 0; r < rows; ++r) {
        // Running a cell's story and putting it back may change the blocks, so the table is looked
        // up again for each row and each cell instead of trusting the earlier pointer.
        table = std::get_if<document::Table>(&document.blocks[b]);
        if (!table || r >= table->rows.size()) break;
        const auto known = frame.row_heights.find({b, r});
        // A row that was never measured takes the default height for one frame.
        const float h = known != frame.row_heights.end() ? known->second : default_row;
        page::fit_block(st, h);
        const ImVec2 top = page::current_place(g, origin, st);
        std::vector<std::pair<float, float>> cells;  // (x, w)
        float largest = 0;
        float x = top.x;
        std::size_t column = 0;
        const std::size_t count = table->rows[r].cells.size();
        ImGui::PushID(static_cast<int>(r));
        for (std::size_t k = 0; k < count; ++k) {
            table = std::get_if<document::Table>(&document.blocks[b]);
            if (!table || k >= table->rows[r].cells.size()) break;
            const std::size_t span = table->rows[r].cells[k].effective_span();
            float w = 0;
            // A cell takes the sum of the columns it spans. With widths 100, 50 and 80, a first
            // cell spanning 2 gets 150 and the next one starts at column 2. Cells past the last
            // column get the minimum width.
            for (std::size_t i = column; i < std::min(column + span, columns); ++i) w += widths[i];
            w = std::max(w, min_cell);
            column += span;
            const StoryId sid = StoryId::table_cell(b, r, k);
            // The cell is empty in the document until put_story below gives the paragraphs back,
            // so nothing in between may leave the loop.
            Flow ps = std::move(table->rows[r].cells[k].paragraphs);
            table->rows[r].cells[k].paragraphs.clear();
            story::StoryInput input = story_input(sid, w - 2 * pad, z);
            ImGui::PushID(static_cast<int>(k));
            ImGui::SetCursorScreenPos(ImVec2(x + pad, top.y + pad));
            story::StoryOutput kept;
            Flow back = run_story(sid, std::move(ps), std::move(input), &kept);
            ImGui::PopID();
            put_story(sid, std::move(back));
            // The tallest cell with its padding sets the height of the row, and the frames are
            // drawn only after all cells have run so that they share it.
            largest = std::max(largest, kept.text_max.y - kept.text_min.y + 2 * pad);
            cells.emplace_back(x, w);
            x += w;
        }
        ImGui::PopID();
        const float measured = std::max(largest, min_row);
        for (const auto& [cx, cw] : cells)
            draw.AddRect(ImVec2(cx, top.y), ImVec2(cx + cw, top.y + measured), IM_COL32(201, 207, 216, 255));
        if (editable && columns >= 2) {
            float bx = top.x;
            // Borders between columns can be dragged but the table's right edge cannot: three
            // columns give two grips in each row.
            for (std::size_t i = 0; i + 1 < columns; ++i) {
                bx += widths[i];
                frame.column_borders.push_back({b, r, i, bx, top.y, top.y + measured});
                const ImRect grip(ImVec2(bx - 3, top.y), ImVec2(bx + 3, top.y + measured));
                // Row and border are packed into one number, which stays distinct for fewer than
                // 4096 columns.
                ImGui::PushID(static_cast<int>(r * 4096 + i));
                const ImGuiID gid = ImGui::GetID("column");
                ImGui::PopID();
                ImGui::ItemSize(ImVec2(0, 0));
                if (!ImGui::ItemAdd(grip, gid)) continue;
                bool hovered = false, held = false;
                ImGui::ButtonBehavior(grip, gid, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
                if (hovered || held) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
                const float mx = ImGui::GetIO().MousePos.x;
                // As with images, one undo step covers the whole drag, and the column's starting
                // width is kept with the pointer position.
                if (held && !column_drag) {
                    record(snapshot_state());
                    column_drag = std::pair{widths[i], mx};
                } else if (held && column_drag) {
                    auto* t = std::get_if<document::Table>(&document.blocks[b]);
                    // A column of 120 px dragged from x = 400 to 430 becomes 150 px, which at a
                    // scale of 1.5 is stored as 100 points.
                    const float width_pt = (mx + column_drag->first - column_drag->second) / std::max(scale, 0x1p-23f);
                    if (t) {
                        const auto old = t->widths;
                        t->set_width(i, width_pt, tw);
                        // The revision moves only when the widths really changed, so holding a
                        // border still does not count as an edit.
                        if (t->widths != old) ++revision;
                    }
                } else if (!held && column_drag && ImGui::GetActiveID() == 0 &&
                           !ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
                    // The drag is shared by the grips of all rows, so it ends only once no item is
                    // active and the button is up.
                    column_drag.reset();
                }
            }
        }
        // A height off by more than half a pixel is stored and another frame asked for, which then
        // pages the row with the right value. The tolerance stops rounding from repainting again
        // and again.
        if (known == frame.row_heights.end() || std::abs(known->second - measured) > 0.5f) {
            frame.row_heights[{b, r}] = measured;
            ui::host().repaint->request();
        }
        // Advances by the height fit_block tested, not the one just measured, so the fit test and
        // the used space agree within a frame.
        st.used += h;
    }
    ImGui::PopID();
    ImGui::PopID();
}

}  // namespace ovisto::desktop::editor::rich
