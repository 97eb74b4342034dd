// Token joining: spaced tokens padded to column widths, then right-trimmed.
#include <vector>

#include "python_line_tokenizer.hpp"

namespace vornik {
namespace {

// Pads `token` to `width` bytes: L appends the blanks, R puts them in front,
// C splits them with the odd blank on the right; any other letter pads
// nothing. A token longer than its width is never cut.
void append_padded(std::string& out, std::string_view token, std::int32_t width,
                   char justification) {
    const std::int64_t pad = static_cast<std::int64_t>(width) -
                             static_cast<std::int64_t>(token.size());
    if (width <= 0 || pad <= 0) {
        out += token;
        return;
    }
    const auto blanks = static_cast<std::size_t>(pad);
    switch (justification) {
    case 'L': case 'l':
        out += token;
        out.append(blanks, ' ');
        break;
    case 'R': case 'r':
        out.append(blanks, ' ');
        out += token;
        break;
    case 'C': case 'c':
        out.append(blanks / 2, ' ');
        out += token;
        out.append(blanks - blanks / 2, ' ');
        break;
    default:
        out += token;
        break;
    }
}

}  // namespace

std::string PythonLineTokenizer::join_tokens(const TokenList& tokens,
                                             const std::vector<std::int32_t>& widths,
                                             const std::vector<char>& justifications,
                                             bool skip_formatting) const {
    const TokenList spaced = skip_formatting ? tokens : format_tokens(tokens);
    // Padding applies only when there is exactly one width and one
    // justification per token; anything else switches it off for the line.
    const bool pad = !widths.empty() && widths.size() == spaced.size() &&
                     !justifications.empty() && justifications.size() == spaced.size();
    std::string line;
    for (std::size_t i = 0; i < spaced.size(); ++i) {
        if (pad) append_padded(line, spaced[i], widths[i], justifications[i]);
        else line += spaced[i];
    }
    return rstrip(line);
}

}  // namespace vornik
