// Spacing as black writes it. The rules, in the order space_before tries
// them: nothing before a closing bracket or comma, nor after an opening
// bracket or a unary operator; colons hug what they follow, slices hug both
// sides unless their subscript element is complex ("x[1:2]", "x[a + 1 :]");
// attribute dots, calls and subscripts hug ("f(x)[0].attr"); "=" hugs in
// arguments and unannotated parameters ("f(a=1)", "def f(a, b: int = 2)");
// "**" hugs simple operands ("x**2", but "f(x) ** 2"); two blanks before an
// inline comment; one blank everywhere else.
#include "spacing/pep8.hpp"

#include <array>

#include "lexer/char_class.hpp"
#include "python_line_tokenizer.hpp"

namespace vornik {
namespace {

using Kind = Pep8Spacer::Kind;

// The kinds of tokens by their lexer class; a token of class `other` is
// told by its first byte, in a row for tokens of that byte alone and one for
// longer tokens, where "." (entry `none`) starts "..." or a number (".5").
struct KindTable {
    std::array<Kind, 4> by_class{};       // other: none
    std::array<Kind, 256> single{};
    std::array<Kind, 256> longer{};
};

constexpr Kind other_kind(char c, bool one_byte) {
    if (one_byte) {
        switch (c) {
        case '(': case '[': case '{': return Kind::opener;
        case ')': case ']': case '}': return Kind::closer;
        case ',': return Kind::comma;
        case ':': return Kind::colon;
        case '.': return Kind::dot;
        case '=': return Kind::equals;
        case '\\': return Kind::backslash;
        default: break;
        }
    } else if (c == '.') {
        return Kind::none;
    }
    if (chars::is_name_start(c)) return Kind::word;
    if (chars::is_digit(c)) return Kind::number;
    if (c == '#') return Kind::comment;
    return Kind::op;
}

constexpr KindTable make_kind_table() {
    KindTable table;
    static_assert(static_cast<std::size_t>(LexClass::other) + 1 == std::tuple_size_v<decltype(table.by_class)>);
    table.by_class[static_cast<std::size_t>(LexClass::word)] = Kind::word;
    table.by_class[static_cast<std::size_t>(LexClass::string)] = Kind::string;
    table.by_class[static_cast<std::size_t>(LexClass::numeric)] = Kind::number;
    table.by_class[static_cast<std::size_t>(LexClass::other)] = Kind::none;
    for (std::size_t b = 0; b < 256; ++b) {
        table.single[b] = other_kind(static_cast<char>(b), true);
        table.longer[b] = other_kind(static_cast<char>(b), false);
    }
    return table;
}

constexpr KindTable KINDS = make_kind_table();

// None, True and False are the keywords that are operands, and the only
// ones that start with a capital.
bool word_ends_operand(std::string_view word) { return !is_keyword(word) || word[0] < 'a'; }

bool ends_operand(Kind kind, std::string_view t) {
    switch (kind) {
    case Kind::word: return word_ends_operand(t);
    case Kind::number: case Kind::string: case Kind::ellipsis: case Kind::closer: return true;
    default: return false;
    }
}

// Unary where no operand ends before it: "-1", "*args", "**kw", "~x".
bool may_be_unary(std::string_view op) {
    return op == "-" || op == "+" || op == "~" || op == "*" || op == "**";
}

// A decimal integer: a "." after it would make it a float ("1 .real").
bool is_decimal_integer(std::string_view t) {
    for (char c : t) {
        if (!chars::is_digit(c) && c != '_') return false;
    }
    return true;
}

// Keywords that make a subscript element complex: black spaces the slice
// colons of anything more than names, numbers and unary operators.
bool is_expression_keyword(std::string_view t) {
    return t == "and" || t == "or" || t == "not" || t == "if" || t == "else" || t == "in" ||
           t == "is" || t == "lambda" || t == "await";
}

// Names for black's simple power operands: any word but "for".
bool is_name_like(Kind kind, std::string_view t) { return kind == Kind::word && t != "for"; }

// Whether the "[" at tokens[i], outside brackets, opens the type parameters
// of a generic function, class or type alias: it follows the name that
// "def", "class" or a leading "type" introduces.
bool opens_type_parameters(std::span<const std::string_view> tokens, std::size_t i) {
    if (i < 2) return false;
    const std::string_view keyword = tokens[i - 2];
    return keyword == "def" || keyword == "class" || (i == 2 && keyword == "type");
}

}  // namespace

// The kind of tokens[k]: by its lexer class, or by its first byte and length.
inline Pep8Spacer::Kind Pep8Spacer::Line::kind(std::size_t k) const {
    const LexClass token_class = classes[k];
    if (token_class != LexClass::other) return KINDS.by_class[static_cast<std::size_t>(token_class)];
    const std::string_view t = tokens[k];
    if (t.size() == 1) return KINDS.single[static_cast<unsigned char>(t[0])];
    if (t.empty()) return Kind::op;
    const Kind kind = KINDS.longer[static_cast<unsigned char>(t[0])];
    if (kind != Kind::none) return kind;
    return t == "..." ? Kind::ellipsis : Kind::number;
}

// A ":" outside brackets, as a "match" or "case" header has; for "match",
// one that only a comment follows, as its suite, the case clauses, never
// follows on the header's line ("match[0]: int = 1" annotates a subscript).
bool Pep8Spacer::has_header_colon(const Line& line, bool ends_line) {
    std::size_t depth = 0;
    for (std::size_t k = 0; k < line.tokens.size(); ++k) {
        const Kind kind = line.kind(k);
        if (kind == Kind::opener) ++depth;
        else if (kind == Kind::closer && depth > 0) --depth;
        else if (kind == Kind::colon && depth == 0)
            return !ends_line || k + 1 == line.tokens.size() ||
                   (k + 2 == line.tokens.size() && line.tokens[k + 1].starts_with('#'));
    }
    return false;
}

void Pep8Spacer::start_statement(const Line& line) {
    open_.clear();
    top_lambdas_ = 0;
    previous_ = Previous{};
    const auto tokens = line.tokens;
    const std::string_view head = tokens[0];
    def_statement_ = head == "def" || (head == "async" && tokens.size() > 1 && tokens[1] == "def");
    import_dots_ = head == "from";
    // "match" and "case" open a statement when a header colon ends the line:
    // "case [a, b]:" keeps its blank, "match = {...}" is an assignment, and
    // "case: str" annotates a name.
    soft_keyword_ = (head == "match" || head == "case") && tokens.size() > 1 &&
                    line.kind(1) != Kind::equals && line.kind(1) != Kind::dot && line.kind(1) != Kind::colon &&
                    has_header_colon(line, head == "match");
}

bool Pep8Spacer::previous_ends_operand() {
    Previous& p = previous_;
    if (p.operand_end < 0) p.operand_end = word_ends_operand(p.text) ? 1 : 0;
    return p.operand_end > 0;
}

bool Pep8Spacer::is_slice_colon() const {
    const Bracket* b = innermost();
    return b != nullptr && b->role == Role::subscript && b->lambdas == 0;
}

bool Pep8Spacer::equals_hugs() const {
    const Bracket* b = innermost();
    if (b == nullptr) return top_lambdas_ > 0;
    if (b->lambdas > 0 || b->role == Role::arguments) return true;
    return b->role == Role::parameters && !b->annotated;
}

// Reads the subscript element that holds the colon at tokens[i], as far as
// this line has it, once per element: anything but names, numbers, literals,
// displays and unary operators makes it complex.
bool Pep8Spacer::element_is_complex(const Line& line) {
    Bracket& b = open_.back();
    if (b.complexity != Complexity::unknown) return b.complexity == Complexity::complex;
    bool complex = false;
    bool operand_end = false;
    std::size_t depth = 0;
    for (std::size_t k = b.element; k < line.tokens.size() && !complex; ++k) {
        const std::string_view t = line.tokens[k];
        const Kind kind = line.kind(k);
        if (depth == 0 && (kind == Kind::comma || kind == Kind::closer)) break;
        switch (kind) {
        case Kind::opener:
            complex = operand_end;  // a call or a subscript
            ++depth;
            break;
        case Kind::closer: --depth; break;
        case Kind::dot: complex = operand_end; break;
        case Kind::op: complex = operand_end || t == "*" || t == "**" || t == ":="; break;
        case Kind::word: complex = is_expression_keyword(t); break;
        default: break;
        }
        operand_end = ends_operand(kind, t);
    }
    b.complexity = complex ? Complexity::complex : Complexity::simple;
    return complex;
}

// Black hugs "**" when both operands are simple: a name or number, the
// left one not right after the "." of an attribute of a call or subscript,
// the right one maybe after a unary operator and not followed by a call or
// subscript before its run of names and dots ends.
bool Pep8Spacer::power_hugs(const Line& line, std::size_t i) const {
    const auto tokens = line.tokens;
    if (i == 0 || i + 1 >= tokens.size()) return false;
    const std::string_view left = tokens[i - 1];
    const Kind left_kind = line.kind(i - 1);
    if (left_kind != Kind::number && !is_name_like(left_kind, left)) return false;
    if (left == "lambda") return false;
    if (i >= 3 && tokens[i - 2] == "." && (tokens[i - 3] == ")" || tokens[i - 3] == "]"))
        return false;
    std::size_t k = i + 1;
    if ((tokens[k] == "-" || tokens[k] == "+" || tokens[k] == "~") && k + 1 < tokens.size()) ++k;
    const Kind right_kind = line.kind(k);
    if (right_kind != Kind::number && !is_name_like(right_kind, tokens[k])) return false;
    for (; k < tokens.size(); ++k) {
        if (tokens[k] == "(" || tokens[k] == "[") return false;
        const Kind kind = line.kind(k);
        if (kind != Kind::dot && !is_name_like(kind, tokens[k])) return true;
    }
    return true;
}

// A colon in a subscript is a slice's; any other hugs what it follows.
std::uint8_t Pep8Spacer::colon_space(const Line& line) {
    if (!is_slice_colon()) return 0;
    const bool complex = element_is_complex(line);
    if (previous_.kind == Kind::colon) return 0;
    if (previous_.kind == Kind::comma) return 1;
    return complex ? 1 : 0;
}

// The rules after the first ones of space_before, in their order.
std::uint8_t Pep8Spacer::space_after_rules(const Line& line, std::size_t i, Kind kind) {
    const Previous& p = previous_;
    const std::string_view t = line.tokens[i];
    if (import_dots_) {
        if (kind == Kind::dot || kind == Kind::ellipsis) return p.text == "from" ? 1 : 0;
        if (p.kind == Kind::dot || p.kind == Kind::ellipsis) return t == "import" ? 1 : 0;
    }
    if (kind == Kind::dot) {
        if (p.kind == Kind::number && is_decimal_integer(p.text)) return 1;
        return previous_ends_operand() ? 0 : 1;
    }
    if (p.kind == Kind::dot) return 0;
    switch (kind) {
    case Kind::opener: {
        if (t[0] == '{') return 1;
        const bool soft_keyword_head = soft_keyword_ && i == 1 && p.text == line.tokens[0];
        return previous_ends_operand() && !soft_keyword_head ? 0 : 1;
    }
    case Kind::equals: return equals_hugs() ? 0 : 1;
    case Kind::op:
        if (t == "**" && previous_ends_operand()) return power_hugs(line, i) ? 0 : 1;
        if (t == "*" && p.text == "except") return 0;
        return 1;
    default: return 1;
    }
}

// Most tokens are names, numbers and strings, whose blanks the token before
// them decides (Previous::before_operand) but between "from" and "import".
inline std::uint8_t Pep8Spacer::space_before(const Line& line, std::size_t i, Kind kind) {
    const bool operand = kind == Kind::word || kind == Kind::number || kind == Kind::string;
    if (operand && !import_dots_) return previous_.before_operand;
    switch (kind) {
    case Kind::comment: return 2;
    case Kind::closer: case Kind::comma: return 0;
    case Kind::op: if (line.tokens[i] == ";") return 0; break;
    default: break;
    }
    if (previous_.glued) return 0;
    if (kind == Kind::colon) return colon_space(line);
    if (previous_.kind == Kind::colon) return previous_.after_colon;
    return space_after_rules(line, i, kind);
}

// Opens a bracket: what it is follows from the token before it.
void Pep8Spacer::open_bracket(const Line& line, std::size_t i) {
    const char opener = line.tokens[i][0];
    Role role = Role::other;
    if (opener == '[' && open_.empty() && opens_type_parameters(line.tokens, i) &&
        line.kind(i - 1) == Kind::word)
        role = Role::type_parameters;
    else if (opener == '(' && def_statement_ && open_.empty()) role = Role::parameters;
    else if (opener == '(' && previous_ends_operand()) role = Role::arguments;
    else if (opener == '[' && !(soft_keyword_ && i == 1) && previous_ends_operand())
        role = Role::subscript;
    open_.push_back(Bracket{opener, role, false, 0, i + 1, Complexity::unknown});
}

// Takes a ":" and returns the blanks after it.
std::uint8_t Pep8Spacer::take_colon(const Line& line) {
    if (is_slice_colon()) return element_is_complex(line) ? 1 : 0;
    if (lambdas() > 0) {
        --lambdas();
    } else if (Bracket* b = innermost(); b != nullptr && b->role == Role::parameters) {
        b->annotated = true;
    }
    return 1;
}

// Whether no blank follows the operator at tokens[i].
bool Pep8Spacer::operator_glues(const Line& line, std::size_t i) {
    const std::string_view t = line.tokens[i];
    if (t == "@" && previous_.kind == Kind::none) return true;  // a decorator
    if (t == "*" && previous_.text == "except") return false;  // "except* E"
    if (may_be_unary(t) && !previous_ends_operand()) return true;
    return t == "**" && power_hugs(line, i);
}

// Makes tokens[i] the previous token. The blanks before an operand after it
// are what the rules of space_before give a name after it.
inline void Pep8Spacer::follow(std::string_view t, Kind kind, bool glued, std::int8_t operand_end,
                               std::uint8_t after_colon) {
    std::uint8_t before_operand = 1;
    if (glued || kind == Kind::dot) before_operand = 0;
    else if (kind == Kind::colon) before_operand = after_colon;
    previous_ = Previous{kind, glued, after_colon, operand_end, before_operand, t};
}

// Comments and continuation backslashes leave the statement as it was.
inline void Pep8Spacer::take(const Line& line, std::size_t i, Kind kind) {
    const std::string_view t = line.tokens[i];
    switch (kind) {
    case Kind::word:
        if (t == "lambda") ++lambdas();
        else if (t == "import") import_dots_ = false;
        follow(t, kind, false, -1);
        break;
    case Kind::number: case Kind::string: case Kind::ellipsis:
        follow(t, kind, false, 1);
        break;
    case Kind::comma:
        if (Bracket* b = innermost()) {
            b->annotated = false;
            b->element = i + 1;
            b->complexity = Complexity::unknown;
        }
        follow(t, kind, false, 0);
        break;
    case Kind::closer:
        if (!open_.empty()) open_.pop_back();
        follow(t, kind, false, 1);
        break;
    case Kind::opener:
        open_bracket(line, i);
        follow(t, kind, true, 0);
        break;
    case Kind::colon: follow(t, kind, false, 0, take_colon(line)); break;
    case Kind::equals: follow(t, kind, equals_hugs(), 0); break;
    case Kind::op: follow(t, kind, operator_glues(line, i), 0); break;
    case Kind::comment: case Kind::backslash: break;
    default: follow(t, kind, false, 0); break;
    }
}

void Pep8Spacer::space_line(std::span<const std::string_view> tokens, std::span<const LexClass> classes,
                            bool starts_statement, bool starts_in_literal, std::uint8_t* spaces) {
    if (tokens.empty()) return;
    const Line line{tokens, classes};
    if (starts_statement) start_statement(line);
    for (Bracket& b : open_) b.element = 0;  // elements read from an earlier line go on here
    spaces[0] = 0;
    take(line, 0, starts_in_literal ? Kind::string : line.kind(0));
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const Kind kind = line.kind(i);
        spaces[i] = space_before(line, i, kind);
        take(line, i, kind);
    }
}

}  // namespace vornik
