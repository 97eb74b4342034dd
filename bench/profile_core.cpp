// The core alone, without Python: reformats the file named by argv[1] (once,
// or argv[2] times), and writes the result to argv[5] when given, so that
// callgrind or perf see only the library's work:
//
//     g++ -std=c++20 -O3 -g -Iinclude -Isrc src/*/*.cpp bench/profile_core.cpp -o profile_core
//     valgrind --tool=callgrind ./profile_core sample.py
//     ./profile_core sample.py 20 1 pep8     # what the command runs
//
// argv[4] chooses the entry point: "classic" (the default) is
// reformat_buffer, "pep8" is reformat with the command's options (pep8
// spacing, statement fences).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "python_line_tokenizer.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [REPEATS] [add_fmt_tag 0|1] [classic|pep8] [OUTPUT]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
    std::string code(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0).read(code.data(), static_cast<std::streamsize>(code.size()));
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 1;
    const bool add_fmt_tag = argc > 3 && argv[3][0] == '1';
    const bool pep8 = argc > 4 && std::strcmp(argv[4], "pep8") == 0;
    vornik::ReformatOptions options;
    options.add_fmt_tag = add_fmt_tag;
    options.style = vornik::SpacingStyle::pep8;
    options.fence = vornik::FencePlacement::statement;
    const vornik::PythonLineTokenizer tok;
    double best = 1e300;
    std::string result;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        result = pep8 ? tok.reformat(code, options) : tok.reformat_buffer(code, add_fmt_tag, false);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed.count() < best) best = elapsed.count();
    }
    if (argc > 5) std::ofstream(argv[5], std::ios::binary) << result;
    std::printf("%zu bytes in, %zu out, best %.4f s, %.1f MB/s\n", code.size(), result.size(), best,
                static_cast<double>(code.size()) / 1e6 / best);
    return 0;
}
