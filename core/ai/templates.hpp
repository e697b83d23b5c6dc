// core/ai: prompt templates. A template is a TOML file in the prompts folder describing one
// kind of document: the system and user texts sent to an AI provider, with "{name}"
// placeholders, and the inputs the user fills in. The program carries eleven built-in
// files and writes them into an empty folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"

namespace ovisto::ai {

enum class MessageRole : std::uint8_t { System, User, Assistant };
// "system", "user", "assistant".
std::string_view wire_name(MessageRole role);

struct Message {
    MessageRole role = MessageRole::User;
    std::string content;
    bool operator==(const Message&) const = default;
};

struct TemplateField {
    std::string key;
    std::string label;
    bool multiline = false;
    std::optional<std::string> default_value;  // "default"; the empty string counts as a value
    std::vector<std::string> options;          // absent reads as none
    bool operator==(const TemplateField&) const = default;
};

using Values = std::vector<std::pair<std::string, std::string>>;

struct PromptTemplate {
    std::string id;
    std::string title;
    std::string system;
    std::string user;
    std::vector<TemplateField> fields;
    std::optional<std::uint64_t> max_document_chars;

    // Reads a template from TOML text whose CR LF pairs are already plain line feeds. The
    // error is the reader's description (a Config error).
    static Result<PromptTemplate> from_toml(std::string_view text);

    // Defaults first, then the caller's pairs in order (a later value replaces an earlier
    // one); a system message only when the filled system text is not blank, then the user
    // message, both trimmed.
    Result<std::vector<Message>> render(const Values& values) const;
    bool operator==(const PromptTemplate&) const = default;
};

// A built-in file: its name in the prompts folder and its text.
struct BuiltinTemplate {
    std::string_view file_name;
    std::string_view text;
};
// The eleven built-ins in seeding order, "_document_qa.toml" first.
std::span<const BuiltinTemplate> builtin_templates();

// Creates the folder; writes the built-ins only when it holds no template file at all.
Status ensure_seeded(const std::filesystem::path& dir);
// Writes one file (created or replaced, never half-written); Io with the file's path.
Status write_default(const std::filesystem::path& dir, std::string_view file_name, std::string_view text);
// Regular files (or links to one) whose extension is exactly ".toml", sorted by name.
Result<std::vector<std::filesystem::path>> template_files(const std::filesystem::path& dir);
// One file: Io when unreadable or not UTF-8, Config "{path}: {error}" when not a template.
Result<PromptTemplate> parse_template(const std::filesystem::path& path);
// A file of the folder that is not a readable template, and why (parse_template's error).
struct BrokenTemplate {
    std::filesystem::path path;
    CoreError error;
};

struct TemplateListing {
    std::vector<PromptTemplate> templates;  // visible ones, sorted by title, stable
    std::vector<BrokenTemplate> broken;     // in file-name order
};

// The visible templates (names not starting with "_"); a bad file is left out and named in
// `broken`, the others stay usable. Fails only when the folder cannot be made or read.
Result<TemplateListing> load_templates(const std::filesystem::path& dir);
// The first readable file whose id matches, internal files included (bad files are passed
// over); else the built-in of that id, written back into the folder; else Config
// "prompt template {id} not found in {dir}".
Result<PromptTemplate> load_template(const std::filesystem::path& dir, std::string_view id);

// One left-to-right pass; a "{name}" of ASCII letters, digits and "_" is replaced by its
// value (never scanned again), anything else in braces stays. A name without a value is
// Config "template {id}: no value for placeholder {name}".
Result<std::string> fill_placeholders(std::string_view template_id, std::string_view text, const Values& table);
// The first `limit` characters (Unicode scalar values); the whole text without a limit.
std::string truncate_chars(std::string_view text, std::optional<std::uint64_t> limit);

}  // namespace ovisto::ai
