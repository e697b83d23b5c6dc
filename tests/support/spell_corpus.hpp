// Test texts for the speller made from Debian's Hunspell word lists, and the `hunspell`
// command as the peer that says which of their words are misspelt. Shared by the speller's
// tests and its benchmark.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/spell/tokens.hpp"

namespace ovisto::test {

// Where Debian's hunspell packages put their dictionaries, unless OVISTO_HUNSPELL_DIR names
// another folder.
inline std::filesystem::path hunspell_dir() {
    const char* dir = std::getenv("OVISTO_HUNSPELL_DIR");
    return dir && *dir ? std::filesystem::path(dir) : std::filesystem::path("/usr/share/hunspell");
}

inline std::string read_all_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The words of a .dic file (flags cut off) that both tokenizers see as one whole word:
// letters only, and not a short word in capitals (the speller leaves those alone).
inline std::vector<std::u32string> dictionary_words(const std::filesystem::path& dic) {
    std::vector<std::u32string> out;
    std::ifstream in(dic);
    std::string line;
    std::getline(in, line);  // the word count
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find('\\') != std::string::npos) continue;
        std::string word = line.substr(0, line.find_first_of("/\t "));
        std::u32string chars = spell::to_u32(word);
        if (chars.size() < 2) continue;
        bool letters = true, lower = false;
        for (char32_t c : chars) {
            letters = letters && spell::is_letter(c) && c < 0x10000;
            lower = lower || spell::is_lowercase(c);
        }
        if (letters && (lower || chars.size() > 5)) out.push_back(std::move(chars));
    }
    return out;
}

// About `bytes` bytes of the list's words in a fixed pseudo-random order, twelve to a line,
// every seventh word misspelt by swapping or doubling a letter.
inline std::string make_text(const std::vector<std::u32string>& words, std::size_t bytes, std::uint32_t seed = 7) {
    std::mt19937 rng(seed);
    std::string text;
    text.reserve(bytes + 64);
    std::size_t n = 0;
    while (text.size() < bytes && !words.empty()) {
        std::u32string w = words[rng() % words.size()];
        if (++n % 7 == 0 && w.size() >= 3) {
            const std::size_t i = 1 + rng() % (w.size() - 2);
            if (rng() % 2 == 0 && w[i] != w[i + 1]) {
                std::swap(w[i], w[i + 1]);
            } else {
                w.insert(w.begin() + static_cast<std::ptrdiff_t>(i), w[i]);
            }
        }
        text += spell::to_utf8(w);
        text += n % 12 == 0 ? '\n' : ' ';
    }
    return text;
}

// Runs a command with `input` as its standard input; its standard output, or "" with
// `ok` false when it could not run or did not exit with 0.
inline std::string run_with_input(const std::vector<std::string>& argv, const std::filesystem::path& input,
                                  const std::filesystem::path& output, bool& ok) {
    ok = false;
    pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        int in = ::open(input.c_str(), O_RDONLY);
        int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 2);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return read_all_bytes(output);
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

}  // namespace ovisto::test
