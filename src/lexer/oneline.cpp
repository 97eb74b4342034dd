// One-line compound statements: "if x: y", "class A: pass".
#include "lexer/oneline.hpp"
#include "python_line_tokenizer.hpp"

namespace vornik {

bool PythonLineTokenizer::is_oneline_statement(const TokenList& tokens) const {
    return is_oneline_tokens(tokens);
}

}  // namespace vornik
