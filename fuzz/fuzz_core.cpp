// libFuzzer harness over the core library: arbitrary bytes through every
// member of PythonLineTokenizer, with ASan and UBSan watching, and the
// invariants that hold for any input checked on the way. A broken invariant
// prints what differs and aborts, so libFuzzer keeps the input as a crash.
//
// The input is used three ways at once:
//   - as a buffer for reformat_buffer and reformat (the style, fence
//     placement and stub mode of the latter chosen by its first byte), and
//     split at line feeds for reformat_lines and tokenize;
//   - its lines as a token list of arbitrary byte strings (empty ones, ones
//     with blanks or quotes) for format_tokens, join_tokens, tokens_match
//     and is_oneline_statement;
//   - its bytes, read cyclically, as the widths and justifications that
//     join_tokens pads with.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "python_line_tokenizer.hpp"

namespace {

using vornik::PythonLineTokenizer;
using vornik::TokenList;

constexpr std::string_view BLOCK_KEYWORDS[] = {"if", "elif", "else", "for",
                                               "while", "def", "class"};

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string without_spaces(std::string_view text) {
    std::string kept;
    for (char c : text)
        if (!is_space(c)) kept += c;
    return kept;
}

std::string_view trim_left(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

std::string printable(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        }
    }
    return out;
}

[[noreturn]] void fail(const char* what, std::string_view expected, std::string_view actual) {
    std::fprintf(stderr, "invariant broken: %s\n  expected: %s\n  actual:   %s\n", what,
                 printable(expected).c_str(), printable(actual).c_str());
    std::abort();
}

void check(bool condition, const char* what) {
    if (!condition) fail(what, "true", "false");
}

// Lines as reformat_buffer reads them: only a line feed ends a line, and a
// final line feed opens no further line.
std::vector<std::string> split_lines(std::string_view code) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < code.size()) {
        std::size_t end = code.find('\n', start);
        if (end == std::string_view::npos) end = code.size();
        lines.emplace_back(code.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string joined;
    for (const std::string& line : lines) {
        joined += line;
        joined += '\n';
    }
    return joined;
}

std::string concatenated(const TokenList& tokens) {
    std::string joined;
    for (const std::string& token : tokens) joined += token;
    return joined;
}

std::string rstripped(std::string text) {
    while (!text.empty() && is_space(text.back())) text.pop_back();
    return text;
}

// The tokens are the line's bytes in order, cut into non-empty pieces, with
// nothing dropped but whitespace between them.
void check_tokens_cover_line(std::string_view line, const TokenList& tokens) {
    std::size_t at = 0;
    for (const std::string& token : tokens) {
        check(!token.empty(), "tokenize: no empty token");
        while (at < line.size() && is_space(line[at])) ++at;
        if (line.compare(at, token.size(), token) != 0)
            fail("tokenize: tokens are consecutive pieces of the line", line.substr(at), token);
        at += token.size();
    }
    for (; at < line.size(); ++at)
        if (!is_space(line[at])) fail("tokenize: only whitespace dropped", line, concatenated(tokens));
}

// A formatted token is the token, bare or after one space; the first is bare.
void check_format_tokens(const TokenList& tokens, const TokenList& spaced) {
    check(spaced.size() == tokens.size(), "format_tokens: one result per token");
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const bool bare = spaced[i] == tokens[i];
        const bool after_space = spaced[i].size() == tokens[i].size() + 1 && spaced[i][0] == ' ' &&
                                 std::string_view(spaced[i]).substr(1) == tokens[i];
        check(bare || (i > 0 && after_space), "format_tokens: token kept, one space at most");
    }
}

std::string padded(std::string_view token, std::int32_t width, char justification) {
    const std::int64_t pad = static_cast<std::int64_t>(width) - static_cast<std::int64_t>(token.size());
    if (pad <= 0) return std::string(token);
    const auto blanks = static_cast<std::size_t>(pad);
    switch (justification) {
    case 'L': case 'l': return std::string(token) + std::string(blanks, ' ');
    case 'R': case 'r': return std::string(blanks, ' ') + std::string(token);
    case 'C': case 'c':
        return std::string(blanks / 2, ' ') + std::string(token) + std::string(blanks - blanks / 2, ' ');
    default: return std::string(token);
    }
}

// Widths from -2^31 to a few kilobytes (larger ones would only test the
// allocator) and justifications among the letters and a few others.
std::int32_t width_from(unsigned char byte) {
    switch (byte % 16) {
    case 0: return INT32_MIN;
    case 1: return -1;
    case 2: return 0;
    case 3: return 4096;
    default: return static_cast<std::int32_t>(byte % 48);
    }
}

char justification_from(unsigned char byte) {
    constexpr char letters[] = {'L', 'R', 'C', 'l', 'r', 'c', 'x', '\0'};
    return letters[(byte >> 4) % 8];
}

void check_join_tokens(const PythonLineTokenizer& tokenizer, const TokenList& tokens,
                       std::string_view bytes) {
    const TokenList spaced = tokenizer.format_tokens(tokens);
    if (tokenizer.join_tokens(tokens, {}, {}, false) != rstripped(concatenated(spaced)))
        fail("join_tokens: spaced tokens, right-trimmed", rstripped(concatenated(spaced)),
             tokenizer.join_tokens(tokens, {}, {}, false));
    if (tokenizer.join_tokens(tokens, {}, {}, true) != rstripped(concatenated(tokens)))
        fail("join_tokens: skip_formatting joins as given", rstripped(concatenated(tokens)),
             tokenizer.join_tokens(tokens, {}, {}, true));
    if (bytes.empty()) return;

    std::vector<std::int32_t> widths;
    std::vector<char> justifications;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[(i * 7 + 3) % bytes.size()]);
        widths.push_back(width_from(byte));
        justifications.push_back(justification_from(byte));
    }
    for (const bool skip : {false, true}) {
        const TokenList& cells = skip ? tokens : spaced;
        std::string expected;
        for (std::size_t i = 0; i < cells.size(); ++i)
            expected += padded(cells[i], widths[i], justifications[i]);
        expected = rstripped(expected);
        const std::string actual = tokenizer.join_tokens(tokens, widths, justifications, skip);
        if (actual != expected) fail("join_tokens: cells padded to their widths", expected, actual);
    }
    // A width or justification list of another length switches padding off.
    if (!widths.empty()) {
        std::vector<std::int32_t> fewer(widths.begin(), widths.end() - 1);
        if (tokenizer.join_tokens(tokens, fewer, justifications, true) != rstripped(concatenated(tokens)))
            fail("join_tokens: no padding without a width per token", rstripped(concatenated(tokens)),
                 tokenizer.join_tokens(tokens, fewer, justifications, true));
    }
}

void check_token_lists(const PythonLineTokenizer& tokenizer, const TokenList& first,
                       const TokenList& second) {
    check(tokenizer.tokens_match(first, first), "tokens_match: reflexive");
    const bool forward = tokenizer.tokens_match(first, second);
    check(forward == tokenizer.tokens_match(second, first), "tokens_match: symmetric");
    if (first.size() != second.size()) check(!forward, "tokens_match: lengths differ");
    if (tokenizer.is_oneline_statement(first)) {
        bool keyword = false;
        for (std::string_view k : BLOCK_KEYWORDS) keyword |= first[0] == k;
        check(keyword, "is_oneline_statement: starts with a block keyword");
    }
}

bool is_fence(std::string_view line) {
    const std::string_view body = trim_left(line);
    return body == vornik::FMT_OFF_TAG || body == vornik::FMT_ON_TAG;
}

// Reformatting changes only whitespace and adds fence lines: every output
// line is either a fence added or the next input line up to whitespace, and
// every input line is written. A fence added right before an input line that
// reads the same could be either, so the walk keeps every input position
// that the output so far can have reached.
void check_only_whitespace_changed(const std::vector<std::string>& input,
                                   const std::vector<std::string>& output) {
    std::vector<std::size_t> reached{0}, next;  // input positions, ascending
    for (const std::string& line : output) {
        next.clear();
        const bool fence = is_fence(line);
        for (const std::size_t at : reached) {
            if (fence && (next.empty() || next.back() != at)) next.push_back(at);
            if (at < input.size() && without_spaces(line) == without_spaces(input[at])) next.push_back(at + 1);
        }
        if (next.empty()) {
            const std::size_t at = reached.back();
            fail("reformat: output line is an input line or a fence",
                 at < input.size() ? input[at] : "(no more input)", line);
        }
        reached.swap(next);
    }
    check(reached.back() == input.size(), "reformat: every input line is written");
}

bool is_blank(std::string_view line) { return without_spaces(line).empty(); }

// With the command's options the fences are laid anew and blank lines may
// be added or dropped around them; every other line is an input line, in
// order, up to whitespace.
void check_code_lines_kept(const std::vector<std::string>& input, const std::vector<std::string>& output) {
    const auto code = [](const std::vector<std::string>& lines) {
        std::vector<std::string> kept;
        for (const std::string& line : lines)
            if (!is_fence(rstripped(line)) && !is_blank(line)) kept.push_back(without_spaces(line));
        return kept;
    };
    const std::vector<std::string> before = code(input), after = code(output);
    for (std::size_t k = 0; k < before.size() && k < after.size(); ++k)
        if (before[k] != after[k]) fail("reformat: the code lines are the input's", before[k], after[k]);
    check(before.size() == after.size(), "reformat: every code line is written");
}

void check_reformat(const PythonLineTokenizer& tokenizer, std::string_view bytes,
                    const std::vector<std::string>& lines) {
    const unsigned choice = bytes.empty() ? 0u : static_cast<unsigned char>(bytes[0]);
    vornik::ReformatOptions options;
    options.style = choice & 1u ? vornik::SpacingStyle::classic : vornik::SpacingStyle::pep8;
    options.fence = choice & 2u ? vornik::FencePlacement::block : vornik::FencePlacement::statement;
    options.pyi = (choice & 4u) != 0;
    for (const bool add_fmt_tag : {false, true}) {
        options.add_fmt_tag = add_fmt_tag;
        check_code_lines_kept(lines, split_lines(tokenizer.reformat(bytes, options)));
    }
}

// A backslash followed by blanks at the end of a line (the carriage return
// of a CRLF aside). The line is written right-trimmed, so on a second run
// its backslash continues it and the lines after it are read differently:
// "'\\ \nif x: y\n" comes out fenced as "'\\\n<off>\nif x: y\n<on>\n", and a
// second run, which reads the fence as part of the literal, fences it again.
// Python rejects such a line (a stray backslash, or an unterminated
// literal), so a second run need not leave the output of such input alone.
bool has_backslash_before_trailing_blanks(const std::vector<std::string>& lines) {
    for (std::string_view line : lines) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::size_t end = line.size();
        while (end > 0 && is_space(line[end - 1])) --end;
        if (end > 0 && end < line.size() && line[end - 1] == '\\') return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The debug trace goes to stdout; libFuzzer reports on stderr.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const PythonLineTokenizer tokenizer;
    const std::vector<std::string> lines = split_lines(bytes);

    TokenList first_tokens, last_tokens;
    for (const std::string& line : lines) {
        const TokenList tokens = tokenizer.tokenize(line);
        check_tokens_cover_line(line, tokens);
        if (&line == &lines.front()) first_tokens = tokens;
        last_tokens = tokens;
    }
    check_tokens_cover_line(bytes, tokenizer.tokenize(bytes));

    for (const TokenList* tokens : {&std::as_const(first_tokens), &lines}) {
        check_format_tokens(*tokens, tokenizer.format_tokens(*tokens));
        check_join_tokens(tokenizer, *tokens, bytes);
    }
    check_token_lists(tokenizer, first_tokens, last_tokens);
    check_token_lists(tokenizer, lines, first_tokens);
    check_reformat(tokenizer, bytes, lines);

    for (const bool add_fmt_tag : {false, true}) {
        const std::string buffer = tokenizer.reformat_buffer(bytes, add_fmt_tag, false);
        const std::vector<std::string> reformatted = tokenizer.reformat_lines(lines, add_fmt_tag, false);
        if (buffer != join_lines(reformatted))
            fail("reformat_buffer equals the joined reformat_lines", join_lines(reformatted), buffer);
        check_only_whitespace_changed(lines, reformatted);
        const std::string again = tokenizer.reformat_buffer(buffer, add_fmt_tag, false);
        if (again != buffer && !has_backslash_before_trailing_blanks(lines))
            fail("reformat_buffer: a second run changes nothing", buffer, again);
        if (add_fmt_tag && tokenizer.reformat_buffer(bytes, add_fmt_tag, true) != buffer)
            fail("reformat_buffer: debug only traces", buffer,
                 tokenizer.reformat_buffer(bytes, add_fmt_tag, true));
    }
    return 0;
}
