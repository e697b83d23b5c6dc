// The default settings, compiled into the program and never written to disk. Every key that
// is not optional is here; the optional ones (tools.soffice_path, tools.djvu_dir,
// spelling.language, offline.model_dir, models.catalog_url) are absent, meaning no value.
#include "core/settings/config.hpp"

namespace ovisto::config {

namespace {

// The text starts right after the opening delimiter, so its first byte is the `u` of
// `ui_language`. That key has to stay above the first header, since TOML gives a key to the table
// opened before it; for the same reason `pdfium_release_url` stands before the first
// `[[models.sources]]`, or it would land in a row. The user's file is merged over this per key,
// but arrays are replaced whole: a file with only `max = 15` under `[papers.referat]` keeps `min =
// 4` and `default = 12`, while one `[[models.sources]]` row of its own displaces both rows here.
constexpr std::string_view kDefaultSettings = R"toml(ui_language = "uz"

[ocr]
languages = []
variant = "best"
dpi = 300

[models]
pdfium_release_url = "https://cdn.ovisto.uz/desktop/pdfium"

[[models.sources]]
name = "tessdata_best"
variant = "best"
url_template = "https://github.com/tesseract-ocr/tessdata_best/raw/main/{code}.traineddata"

[[models.sources]]
name = "tessdata_fast"
variant = "fast"
url_template = "https://github.com/tesseract-ocr/tessdata_fast/raw/main/{code}.traineddata"

[ai]
provider = "anthropic"
base_url = "https://api.anthropic.com"
model = "claude-sonnet-5"
max_tokens = 4096
temperature = 0.3
local_base_url = "http://127.0.0.1:8765/v1"
local_model = "local"

[translate]
base_url = "https://translate.ovisto.uz"
translate_path = "/api/v1/translate"
default_source = "uzn_Latn"
default_target = "kaa"
result_case = "latin"
chunk_chars = 1800
parallel_requests = 4
timeout_secs = 90

[account]
api_base_url = "https://api.ovisto.uz"
login_page = "https://ovisto.uz/{locale}/desktop-login"
deletion_page = "https://ovisto.uz/{locale}/account-deletion"
api_page = "https://ovisto.uz/{locale}/developer-api"
password_help_page = "https://ovisto.uz/{locale}/auth/sign-in"
code_resend_secs = 60
login_timeout_secs = 300
timeout_secs = 30

[tools]
libreoffice_download = "https://www.libreoffice.org/download/download-libreoffice/"
djvulibre_download = "https://djvu.sourceforge.net/"

[updates]
manifest_url = "https://cdn.ovisto.uz/desktop/latest.json"
download_page = "https://ovisto.uz/download"
check_interval_hours = 24

[spelling]
enabled = true

[offline]
enabled = false
models_url = "https://cdn.ovisto.uz/desktop/models/v1"
default_languages = ["uz", "kaa", "ru", "en"]
selected_languages = []
download_retries = 4
download_backoff_ms = 1000
backend = "auto"
beam = 4
batch = 16
model_recheck_secs = 21600
fair_chars_per_minute = 30000
fair_chars_per_day = 2000000
automation_divisor = 5
automation_idle_secs = 300
force = false
hybrid_recheck_secs = 30

[ads]
free_mode = "interstitial"
interstitial_seconds = 10
interstitial_every = 3
interstitial_min_interval_secs = 600
interstitial_daily_cap = 6
interstitial_free_translations = 3
interstitial_placement = "interstitial"
sidebar_placement = "right_rail"
device = "desktop"
surface = "app"
sidebar_retry_secs = 60
rotation_cap = 20
rotation_step_ms = 1000
impression_visible_ms = 1000

[notifications]
enabled = true
poll_secs = 1800

[panel]
min_window_width = 1100.0
width = 260.0
notifications = 3

[analytics]
heartbeat_minutes = 15
idle_secs = 120

[crash]
report = true
log_lines = 200
log_max_bytes = 65536
log_file_max_bytes = 1048576
max_pending = 20
message_limit = 2048
backtrace_limit = 65536
log_limit = 65536
retry_secs = 300

[papers]
poll_ms = 3000
retry_poll_ms = 5000
topic_max_chars = 2000
instructions_max_chars = 500
title_page_max_chars = 200
history_per_page = 20
languages = ["uz", "kaa", "ru", "en"]

[papers.referat]
min = 4
max = 20
default = 12

[papers.slides]
min = 10
max = 10
default = 10

[papers.business_plan]
min = 20
max = 35
default = 25

[papers.dissertation]
min = 80
max = 150
default = 100
)toml";

}  // namespace

// Hands out a view of a string literal, which lives for the whole run, so callers may keep the
// view or slices of it without copying. The view's length is fixed at compile time and leaves out
// the literal's closing null. A caller that wants to change values has to parse or copy the text
// first; nothing can be written through the view.
std::string_view embedded_default_settings() { return kDefaultSettings; }

}  // namespace ovisto::config
