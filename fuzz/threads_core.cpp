// Threads over the core library, for ThreadSanitizer (`make sanitize`).
//
// The Python binding holds the GIL for every call, so from Python the core
// never runs on two threads at once. This program calls the core directly:
// its threads, released together by a latch, make the first calls of the
// process, on one shared tokenizer and on fresh ones, so the constant
// tables are built under contention. Every result must equal the one a
// single thread computes afterwards; TSan reports any data race.
#include <cstdio>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "python_line_tokenizer.hpp"

namespace {

using vornik::PythonLineTokenizer;
using vornik::TokenList;

constexpr const char* SOURCE =
    "import os\n"
    "DEFAULTS = {\n"
    "    'name': \"vornik\",  # the tool\n"
    "    'width': 88,\n"
    "    'fmt': f\"{os.sep!r:>{8}}\",\n"
    "}\n"
    "x = 1\n"
    "yy = 22\n"
    "def f(a=1, *, b: int = 2): return a\n"
    "if x: y = 1\n"
    "s = '''a  =  1\n"
    "bb  =  2'''\n"
    "total = 1 + \\\n"
    "    2\n"
    "# fmt: off\n"
    "a  =  1\n"
    "# fmt: on\n"
    "lambda q=1: q\n"
    "class K: pass\n";

std::vector<std::string> source_lines() {
    std::vector<std::string> lines;
    std::string line;
    for (const char* p = SOURCE; *p; ++p) {
        if (*p == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += *p;
        }
    }
    return lines;
}

// Every member on the sample, as one string to compare.
std::string every_method(const PythonLineTokenizer& tok, const std::vector<std::string>& lines) {
    std::string out;
    std::vector<TokenList> tokenized;
    for (const std::string& line : lines) tokenized.push_back(tok.tokenize(line));
    for (const TokenList& tokens : tokenized) {
        for (const std::string& t : tok.format_tokens(tokens)) out += t + '\x1f';
        std::vector<std::int32_t> widths;
        std::vector<char> justifications;
        for (const std::string& t : tokens) {
            widths.push_back(static_cast<std::int32_t>(t.size()) + 3);
            justifications.push_back("LRC"[t.size() % 3]);
        }
        out += tok.join_tokens(tokens, {}, {}, false) + '\n';
        out += tok.join_tokens(tokens, widths, justifications, false) + '\n';
        out += tok.join_tokens(tokens, {}, {}, true) + '\n';
        out += tok.is_oneline_statement(tokens) ? '1' : '0';
        for (const TokenList& other : tokenized) out += tok.tokens_match(tokens, other) ? '1' : '0';
    }
    for (const bool flag : {false, true}) {
        out += tok.reformat_buffer(SOURCE, flag, false);
        for (const std::string& line : tok.reformat_lines(lines, flag, false)) out += line + '\n';
    }
    return out;
}

}  // namespace

int main() {
    constexpr int threads = 8;
    constexpr int rounds = 20;
    const std::vector<std::string> lines = source_lines();
    const PythonLineTokenizer shared;
    std::latch start(threads);
    std::vector<std::vector<std::string>> results(threads);
    {
        std::vector<std::jthread> workers;
        for (int i = 0; i < threads; ++i) {
            workers.emplace_back([&, i] {
                start.arrive_and_wait();
                for (int round = 0; round < rounds; ++round) {
                    const PythonLineTokenizer fresh;
                    results[i].push_back(every_method((i + round) % 2 ? shared : fresh, lines));
                }
            });
        }
    }
    const std::string expected = every_method(PythonLineTokenizer{}, lines);
    int differing = 0;
    for (const auto& runs : results)
        for (const std::string& run : runs) differing += run != expected;
    std::printf("threads_core: %d runs, %d differing\n", threads * rounds, differing);
    return differing == 0 ? 0 : 1;
}
