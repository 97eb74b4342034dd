// The core alone, without Python: reformats the file named by argv[1] (once,
// or argv[2] times), and writes the result to argv[4] when given, so that
// callgrind or perf see only the library's work:
//
//     g++ -std=c++20 -O3 -g -Iinclude -Isrc src/*/*.cpp bench/profile_core.cpp -o profile_core
//     valgrind --tool=callgrind ./profile_core sample.py
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "python_line_tokenizer.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [REPEATS] [add_fmt_tag 0|1] [OUTPUT]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
    std::string code(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0).read(code.data(), static_cast<std::streamsize>(code.size()));
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 1;
    const bool add_fmt_tag = argc > 3 && argv[3][0] == '1';
    const vornik::PythonLineTokenizer tok;
    double best = 1e300;
    std::string result;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        result = tok.reformat_buffer(code, add_fmt_tag, false);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed.count() < best) best = elapsed.count();
    }
    if (argc > 4) std::ofstream(argv[4], std::ios::binary) << result;
    std::printf("%zu bytes in, %zu out, best %.4f s, %.1f MB/s\n", code.size(), result.size(), best,
                static_cast<double>(code.size()) / 1e6 / best);
    return 0;
}
