// Throughput of the text side of translation on one core: script conversion of Uzbek text
// in both directions, and segmentation of mixed text into chunks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "core/translate/segment.hpp"
#include "core/translate/transliterate.hpp"

namespace {

// Measures how many bytes a second the script conversion and the segmenter get through, on
// in-memory texts of at least 10 MB. Each text is a short passage repeated to that size, or the
// Cyrillic conversion of one, held in a function-local static that is built on first use and then
// shared by every later caller. main prints the sizes of all four texts before it starts the
// benchmarks, so building them falls outside the timed loops. The benchmarks only read the texts,
// and throughput is counted on input bytes, not output.
constexpr std::size_t kTarget = 10u << 20;  // 10 MB

std::string repeat_to_size(std::string_view unit) {
    std::string out;
    // The loop stops at the first whole copy that reaches kTarget, so the result is always shorter
    // than kTarget plus one unit and the string never reallocates. A 300-byte unit gives 34,953
    // copies, 10,485,900 bytes. Copies are never cut, so no UTF-8 sequence is split at the end.
    // The unit must not be empty, or the loop would not end.
    out.reserve(kTarget + unit.size());
    while (out.size() < kTarget) out += unit;
    return out;
}

const std::string& uzbek_latin() {
    static const std::string text = repeat_to_size(
        "O\u2018zbekiston Respublikasi poytaxti Toshkent shahri. Ertalab yoshlar maktabga, "
        "ishchilar esa zavodga yo'l olishdi. SHAHAR markazida yangi kutubxona ochildi; unda "
        "ma'naviyat va ma'rifatga oid kitoblar, g'azallar to'plami, tsirk haqida hikoyalar bor.\n"
        "Chiroyli bog'larda qushlar sayraydi, yetti yoshli bola o'quvchi bo'ldi.\n\n");
    return text;
}

const std::string& uzbek_cyrillic() {
    // Derived from the Latin text, so both directions work on the same content. Cyrillic letters
    // take two bytes in UTF-8, so bytes per second here and in the Latin direction do not stand
    // for the same number of letters.
    static const std::string text =
        *ovisto::transliterate::transliterate(uzbek_latin(), "uz_latin", "uz_cyrillic");
    return text;
}

// News with an address in every sentence, quoted titles and headings in capitals: the
// protected-span scan and the word pass at their busiest.
const std::string& uzbek_latin_addresses() {
    static const std::string text = repeat_to_size(
        "Batafsil: https://kun.uz/news/2024/05/12/yangi-qonun?utm=tg va www.gov.uz saytida. "
        "Murojaat uchun info@mail.uz yoki press-xizmat@minjust.uz manziliga yozing; t.me/kunuz "
        "kanalida 'Otamdan qolgan dalalar' romani haqida. YO'L HARAKATI QOIDALARI daryo.uz/uz "
        "sahifasida, Yetti Yer Yevropa, 5-eshik (http://lex.uz/docs/-5841063).\n");
    return text;
}

const std::string& mixed() {
    static const std::string text = repeat_to_size(
        "The quick brown fox jumps over the lazy dog. It was not amused!  Then again?\n"
        "Ўзбекистон Республикаси пойтахти Тошкент шаҳри; эрталаб ёшлар мактабга йўл олишди.\n\n"
        "\u6f22\u5b57\u3000\u304b\u306a\u6f22\u5b57\u2026 Qaraqalpaqstan Respublikası\u00a0Nókis "
        "qalası \u2014 \u0436\u0430\u04a3\u0430 \u043a\u0438\u0442\u0430\u043f.\r\n\r\n\t"
        "A very long sentence without any end that keeps going and going to make the splitter "
        "work for its living, word after word after word after word after word after word.\n");
    return text;
}

void convert(benchmark::State& state, const std::string& text, const char* from, const char* to) {
    for (auto _ : state) {
        auto out = ovisto::transliterate::transliterate(text, from, to);
        // Keeps the compiler from dropping a result nobody reads. The result is also destroyed
        // inside the loop, so freeing it is part of the time.
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

void BM_LatinToCyrillic(benchmark::State& state) { convert(state, uzbek_latin(), "uz_latin", "uz_cyrillic"); }
void BM_LatinToCyrillicAddresses(benchmark::State& state) {
    convert(state, uzbek_latin_addresses(), "uz_latin", "uz_cyrillic");
}
void BM_CyrillicToLatin(benchmark::State& state) {
    convert(state, uzbek_cyrillic(), "uz_cyrillic", "uz_latin");
}

void BM_Segment(benchmark::State& state) {
    const std::string& text = mixed();
    // The value given by Arg at registration; each Arg makes a separate run with its own result
    // line.
    const auto chunk = static_cast<std::size_t>(state.range(0));
    std::size_t pieces = 0;
    for (auto _ : state) {
        auto segs = ovisto::translate::segment_text(text, chunk);
        pieces = segs.size();
        benchmark::DoNotOptimize(segs);
    }
    // A plain counter, not a rate: it shows the piece count of the last iteration beside the
    // timing.
    state.counters["pieces"] = static_cast<double>(pieces);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_LatinToCyrillic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatinToCyrillicAddresses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CyrillicToLatin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Segment)->Arg(1800)->Arg(200)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // These machines differ from session to session: say what this one is.
    std::string flags;
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("flags", 0) == 0) {
            for (const char* f : {"sse4_2", "avx", "avx2", "fma", "f16c", "avx512f"}) {
                // The spaces on both sides make this a whole-word match, so "avx" is not found
                // inside "avx2". Without a readable cpuinfo or a line starting with "flags", the
                // list prints empty.
                if (line.find(std::string(" ") + f + " ") != std::string::npos) flags += std::string(f) + " ";
            }
            break;
        }
    }
    std::printf("nproc %u, SIMD: %s, threads used: 1, text sizes: %zu / %zu / %zu / %zu bytes\n",
                std::thread::hardware_concurrency(), flags.c_str(), uzbek_latin().size(),
                uzbek_latin_addresses().size(), uzbek_cyrillic().size(), mixed().size());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
