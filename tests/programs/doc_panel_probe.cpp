// The document translation panel in the viewer's place, for the run under Xvfb: a test host
// draws the side panel (or, once the file "page" appears in the work folder, the full page)
// over a Word file the probe writes, translated against a slow loopback translator so the
// run can be seen. The state file tells the script what the panel shows and whether the full
// page is up.
//   doc_panel_probe RESOURCES WORK
#include <cstdio>
#include <fstream>
#include <memory>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "app/screens/screen.hpp"
#include "app/viewer/doc_translate_panel.hpp"
#include "core/base/atomic_write.hpp"
#include "core/base/zip.hpp"
#include "tests/programs/probe.hpp"

using namespace ovisto;
using namespace ovisto::desktop;
namespace fs = std::filesystem;

namespace {

// Builds the package in memory: three body paragraphs, and a header part tied to the document by
// relationship rId5 alone, as the body markup never names it. The texts go into the XML unescaped,
// so a new one must hold no bare & or <.
std::string docx() {
    std::string body;
    for (const char* text : {"The quarterly report opens here.", "Sales grew in every region.",
                             "The team thanks every customer."})
        body += std::string("<w:p><w:r><w:t>") + text + "</w:t></w:r></w:p>";
    auto header = std::string("<w:hdr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                              "<w:p><w:r><w:t>Company header line</w:t></w:r></w:p></w:hdr>");
    auto z = zip::build(
        {{"_rels/.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
          "officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
         {"word/_rels/document.xml.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId5\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
          "header\" Target=\"header1.xml\"/></Relationships>"},
         {"word/document.xml",
          "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" + body +
              "</w:body></w:document>"},
         {"word/header1.xml", header}});
    // A failed build comes back as an empty string, since the return type has no room for an
    // error.
    return z ? *z : std::string();
}

class PanelHost final : public screens::Screen {
public:
    explicit PanelHost(fs::path file, fs::path work) : file_(std::move(file)), work_(std::move(work)) {}
    void show(AppCtx& ctx) override {
        // Made on the first frame shown, not in the constructor, because creating it takes the
        // context that only show() receives.
        if (!panel_) panel_ = widgets::DocTranslatePanel::create(file_, ctx);
        // Translation can start only once the extraction is there, which may take several frames;
        // started_ keeps later frames from starting it again.
        if (panel_->extraction && !started_) {
            panel_->start(ctx);
            started_ = true;
        }
        // One-way switch: once the file has been seen it is not looked for again, so deleting it
        // does not bring the side panel back.
        if (!full_page_ && fs::exists(work_ / "page")) full_page_ = true;
        if (full_page_) {
            panel_->page_ui(ctx);
        } else {
            // Fixed width of 460, with height 0 taking what is left of the window. EndChild must
            // be called whatever BeginChild returns.
            ImGui::BeginChild("doc-side", ImVec2(460, 0), true);
            panel_->ui(ctx, false);
            ImGui::EndChild();
        }
    }
    bool full_page() const { return full_page_; }
    // The order of the tests matters: a running job hides any result, so "done" needs both jobs
    // gone. With neither job nor result, started_ decides: true reads "failed", false "ready".
    std::string phase() const {
        if (!panel_ || panel_->prepare_job) return "preparing";
        if (panel_->translate_job) return "running";
        if (panel_->result) return "done";
        return started_ ? "failed" : "ready";
    }

private:
    fs::path file_, work_;
    std::optional<widgets::DocTranslatePanel> panel_;
    bool started_ = false;
    bool full_page_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::optional<test::ProbeStart> start = test::start_probe(argc, argv, "");
    if (!start) return 2;
    const fs::path file = start->work / "report.docx";
    if (!write_atomic(file, docx())) return 2;

    test::LoopbackServer service;
    service.handle("POST", "/api/v1/translate", [](const test::Captured& req) {
        test::Reply reply;
        // With exceptions off, malformed JSON gives a discarded value, answered below with an
        // empty result.
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        std::string text = body.is_discarded() ? std::string() : body["body"]["text"].get<std::string>();
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which bytes above 127 can be. "Sales grew" comes back as "SALES GREW", easy to tell from
        // the source.
        for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        reply.content_type = "application/json";
        reply.body = nlohmann::json{{"result", text}}.dump();
        reply.delay = std::chrono::milliseconds(2500);  // each section stays on screen a while
        return reply;
    });
    config::Settings settings = test::probe_settings();
    settings.translate.base_url = test::base_url(service);
    settings.translate.translate_path = "/api/v1/translate";
    // Must stay well above the 2.5 s reply delay, or requests would time out.
    settings.translate.timeout_secs = 30;
    settings.translate.default_target = "kaa";

    // Borrowed pointer: the application's screen table owns the host. It stays null until the
    // set-up callback runs, hence the checks in the state callback.
    PanelHost* host = nullptr;
    return test::run_probe(
        *start, settings, "doc panel probe",
        [&](app::OvistoApp& application) {
            auto screen = std::make_unique<PanelHost>(file, start->work);
            // Taken before the move, which leaves the unique_ptr empty.
            host = screen.get();
            application.screens[Route::Viewer] = std::move(screen);
            application.ctx().navigate(Route::Viewer, {});
        },
        [&](app::OvistoApp&) {
            return nlohmann::json{{"phase", host ? host->phase() : "none"}, {"page", host && host->full_page()}};
        });
}
