// A document translated by the offline engine over a tiny model the test makes: the kit's
// hybrid stack serves it from the model, and the output is a readable package again.
#include <gtest/gtest.h>

#include "core/base/atomic_write.hpp"
#include "core/base/zip.hpp"
#include "core/doc_translate/run.hpp"
#include "core/offline/offline_kit.hpp"
#include "core/offline/offline_mt.hpp"
#include "mt-engine/model_fixture.hpp"
#include "tests/core/offline/model_store_fixture.hpp"
#include "tests/support/temp_dir.hpp"

using namespace ovisto;
using namespace ovisto::doc_translate;
namespace fs = std::filesystem;

namespace {

// Takes in the id of each extracted segment, so the run's translated count can later be compared
// with the number of segments.
Selection everything(const Extraction& extraction) {
    Selection s;
    for (const auto& seg : extraction.segments) s.insert(seg.id);
    return s;
}

// Builds the smallest package used here: a root relationship that points at word/document.xml, and
// that part. The body goes in verbatim, so callers pass well-formed paragraphs that use the w:
// prefix declared here.
std::string docx_with(const std::string& body) {
    auto z = zip::build(
        {{"_rels/.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
          "officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
         {"word/document.xml",
          "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" + body +
              "</w:body></w:document>"}});
    EXPECT_TRUE(z.has_value());
    return *z;
}

TEST(TranslationRunOffline, TheTinyModelTranslatesADocument) {
    ovisto::test::TempDir root;
    const fs::path made = root.path() / "made";
    fs::create_directories(made);
    mt::test::Models models(made);
    // Both language modules below are written with this piece count, so a fixture without a
    // vocabulary stops the test here.
    ASSERT_GT(models.pieces(), 0);
    mt::test::ModelSpec spec;
    spec.eos_boost = 2.5f;
    // The core and both modules are written from the same spec, and the modules also share one
    // vocabulary, differing in language code and final argument.
    const fs::path core = mt::test::write_core(made / "core.gguf", spec);
    const fs::path en =
        mt::test::write_module(made / "eng_Latn.gguf", spec, "eng_Latn", models.spm(), models.pieces(), "", 3);
    const fs::path uz =
        mt::test::write_module(made / "uzn_Latn.gguf", spec, "uzn_Latn", models.spm(), models.pieces(), "", 4);
    ovisto::test::ModelSet set;
    set.core_id = "tiny1";
    set.files = {{"core.gguf", "core", "", ovisto::test::read_bytes(core)},
                 {"eng_Latn.gguf", "pack", "eng_Latn", ovisto::test::read_bytes(en)},
                 {"uzn_Latn.gguf", "pack", "uzn_Latn", ovisto::test::read_bytes(uz)}};
    // The manifest is computed from the file entries, so it has to follow the assignment that
    // fills them.
    set.manifest = ovisto::test::manifest_text(set.core_id, "Tiny", set.files);
    ovisto::test::LoopbackServer server;
    ovisto::test::serve(server, "/m", set);
    config::Settings settings = config::Settings::defaults();
    // The model address is the loopback server's, so the sync below fetches the files served under
    // /m.
    settings.offline.models_url = server.url("/m");
    settings.offline.default_languages = {"en", "uz"};
    settings.offline.backend = "cpu";
    const AppPaths paths = AppPaths::rooted(root.path() / "data", root.path() / "config", root.path() / "cache");
    auto cells = offline::OfflineCells::create(settings.offline, offline::engine_loader());
    // The sync comes before the translator is requested, because the files have to be in place by
    // then. It runs while the settings below are still unset.
    ASSERT_TRUE(offline::sync_offline_model(settings, paths, cells, JobContext::silent()));
    settings.offline.enabled = true;
    settings.offline.force = true;
    auto t = offline::translator_with_source(settings, paths, cells, JobContext::silent());
    ASSERT_TRUE(t) << t.error().display();

    const auto source = root.path() / "doc.docx";
    ASSERT_TRUE(write_atomic(source, docx_with("<w:p><w:r><w:t>the cat sat on the mat.</w:t></w:r></w:p>"
                                               "<w:p><w:r><w:t>kitob uy</w:t></w:r></w:p>")));
    // The digest from this extraction is handed to the run, which compares it with the source.
    // Nothing writes the file in between, so the run goes ahead.
    auto prepared = extract_file(source);
    ASSERT_TRUE(prepared);
    // The engine is addressed by the codes the modules were written with, while the settings and
    // the output name use the short codes en and uz.
    auto translator = engine::ClientTranslator::translation(t->client, "eng_Latn", "uzn_Latn");
    auto run = translate_selected(source, default_output_name(source, "uz"), everything(*prepared), translator,
                                  JobContext::silent(), prepared->sha256);
    ASSERT_TRUE(run) << run.error().display();
    // Read after the run, the probe names the source that answered. It must be the model with the
    // core id set above, so an answer from elsewhere would not pass.
    EXPECT_EQ(t->probe.get(), (hybrid::Source{hybrid::Source::Kind::OfflineModel, "tiny1"}));
    EXPECT_EQ(run->report.translated, prepared->segments.size());
    // The model's words are its own; what matters is that they went into a package that reads.
    const std::string before = read_file(source).value(), after = read_file(run->output).value();
    auto in = package::Package::open(before);
    auto out = package::Package::open(after);
    ASSERT_TRUE(in && out);
    EXPECT_NE(in->read("word/document.xml").value(), out->read("word/document.xml").value());
    // Reading the output with the same extractor shows that it is a usable document and not merely
    // a zip that opens.
    EXPECT_TRUE(extract_file(run->output));
}

}  // namespace
