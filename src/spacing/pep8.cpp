// Spacing as black writes it. The rules, in the order space_before tries
// them: nothing before a closing bracket or comma, nor after an opening
// bracket or a unary operator; colons hug what they follow, slices hug both
// sides unless their subscript element is complex ("x[1:2]", "x[a + 1 :]");
// attribute dots, calls and subscripts hug ("f(x)[0].attr"); "=" hugs in
// arguments and unannotated parameters ("f(a=1)", "def f(a, b: int = 2)");
// "**" hugs simple operands ("x**2", but "f(x) ** 2"); two blanks before an
// inline comment; one blank everywhere else.
#include "spacing/pep8.hpp"

#include "lexer/char_class.hpp"
#include "python_line_tokenizer.hpp"

namespace vornik {
namespace {

using Kind = Pep8Spacer::Kind;

// `token_class` is lex_class(t), which the lexer knows already.
Kind kind_of(std::string_view t, LexClass token_class) {
    if (t.empty()) return Kind::op;
    const char c = t[0];
    if (t.size() == 1) {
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
    }
    if (c == '#') return Kind::comment;
    if (t == "...") return Kind::ellipsis;
    switch (token_class) {
    case LexClass::word:
        if (!is_keyword(t)) return Kind::name;
        break;
    case LexClass::string: return Kind::string;
    case LexClass::numeric: return Kind::number;
    default: break;
    }
    if (t == "None" || t == "True" || t == "False") return Kind::name;
    if (chars::is_name_start(c)) return is_keyword(t) ? Kind::keyword : Kind::name;
    if (chars::is_digit(c) || (c == '.' && t.size() > 1)) return Kind::number;
    return Kind::op;
}

Kind kind_of(std::string_view t) { return kind_of(t, lex_class(t)); }

bool ends_operand(Kind kind) {
    return kind == Kind::name || kind == Kind::number || kind == Kind::string ||
           kind == Kind::ellipsis || kind == Kind::closer;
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

// Names for black's simple power operands: any name-like token but "for".
bool is_name_like(Kind kind, std::string_view t) {
    return (kind == Kind::name || kind == Kind::keyword) && t != "for";
}

// A ":" outside brackets, as a "match" or "case" header has.
bool has_header_colon(std::span<const std::string_view> tokens) {
    std::size_t depth = 0;
    for (std::string_view t : tokens) {
        const Kind kind = kind_of(t);
        if (kind == Kind::opener) ++depth;
        else if (kind == Kind::closer && depth > 0) --depth;
        else if (kind == Kind::colon && depth == 0) return true;
    }
    return false;
}

}  // namespace

void Pep8Spacer::start_statement(std::span<const std::string_view> tokens) {
    open_.clear();
    top_lambdas_ = 0;
    previous_ = Previous{};
    const std::string_view head = tokens.empty() ? std::string_view() : tokens[0];
    def_statement_ = head == "def" || (head == "async" && tokens.size() > 1 && tokens[1] == "def");
    import_dots_ = head == "from";
    // "match" and "case" open a statement when a header colon ends the line:
    // "case [a, b]:" keeps its blank, "match = {...}" is an assignment.
    soft_keyword_ = (head == "match" || head == "case") && tokens.size() > 1 &&
                    kind_of(tokens[1]) != Kind::equals && kind_of(tokens[1]) != Kind::dot &&
                    has_header_colon(tokens);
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
bool Pep8Spacer::element_is_complex(std::span<const std::string_view> tokens) {
    Bracket& b = open_.back();
    if (b.complexity != Complexity::unknown) return b.complexity == Complexity::complex;
    bool complex = false;
    bool operand_end = false;
    std::size_t depth = 0;
    for (std::size_t k = b.element; k < tokens.size() && !complex; ++k) {
        const std::string_view t = tokens[k];
        const Kind kind = kind_of(t);
        if (depth == 0 && (kind == Kind::comma || kind == Kind::closer)) break;
        switch (kind) {
        case Kind::opener:
            complex = operand_end;  // a call or a subscript
            ++depth;
            break;
        case Kind::closer: --depth; break;
        case Kind::dot: complex = operand_end; break;
        case Kind::op: complex = operand_end || t == "*" || t == "**" || t == ":="; break;
        case Kind::keyword: complex = is_expression_keyword(t); break;
        default: break;
        }
        operand_end = ends_operand(kind);
    }
    b.complexity = complex ? Complexity::complex : Complexity::simple;
    return complex;
}

// Black hugs "**" when both operands are simple: a name or number, the
// left one not right after the "." of an attribute of a call or subscript,
// the right one maybe after a unary operator and not followed by a call or
// subscript before its run of names and dots ends.
bool Pep8Spacer::power_hugs(std::span<const std::string_view> tokens, std::size_t i) const {
    if (i == 0 || i + 1 >= tokens.size()) return false;
    const std::string_view left = tokens[i - 1];
    const Kind left_kind = kind_of(left);
    if (left_kind != Kind::number && !is_name_like(left_kind, left)) return false;
    if (left == "lambda") return false;
    if (i >= 3 && tokens[i - 2] == "." && (tokens[i - 3] == ")" || tokens[i - 3] == "]"))
        return false;
    std::size_t k = i + 1;
    if ((tokens[k] == "-" || tokens[k] == "+" || tokens[k] == "~") && k + 1 < tokens.size()) ++k;
    const Kind right_kind = kind_of(tokens[k]);
    if (right_kind != Kind::number && !is_name_like(right_kind, tokens[k])) return false;
    for (; k < tokens.size(); ++k) {
        if (tokens[k] == "(" || tokens[k] == "[") return false;
        const Kind kind = kind_of(tokens[k]);
        if (kind != Kind::dot && !is_name_like(kind, tokens[k])) return true;
    }
    return true;
}

std::uint8_t Pep8Spacer::space_before(std::span<const std::string_view> tokens, std::size_t i,
                                      Kind kind) const {
    const Previous& p = previous_;
    const std::string_view t = tokens[i];
    if (kind == Kind::comment) return 2;
    if (kind == Kind::closer || kind == Kind::comma || t == ";") return 0;
    if (p.kind == Kind::opener || p.unary || p.hugging) return 0;
    if (kind == Kind::colon) {
        if (!is_slice_colon()) return 0;
        if (p.kind == Kind::colon) return 0;
        if (p.kind == Kind::comma) return 1;
        return open_.back().complexity == Complexity::complex ? 1 : 0;
    }
    if (p.slice_colon) return p.complex_slice ? 1 : 0;
    if (p.kind == Kind::colon) return 1;
    if (import_dots_ && (kind == Kind::dot || kind == Kind::ellipsis)) return p.text == "from" ? 1 : 0;
    if (import_dots_ && (p.kind == Kind::dot || p.kind == Kind::ellipsis))
        return t == "import" ? 1 : 0;
    if (kind == Kind::dot) {
        if (p.kind == Kind::number && is_decimal_integer(p.text)) return 1;
        return p.operand_end ? 0 : 1;
    }
    if (p.kind == Kind::dot) return 0;
    if (kind == Kind::opener && t != "{") {
        const bool soft_keyword_head = soft_keyword_ && i == 1 && p.text == tokens[0];
        return p.operand_end && !soft_keyword_head ? 0 : 1;
    }
    if (kind == Kind::equals) return equals_hugs() ? 0 : 1;
    if (t == "**" && p.operand_end) return power_hugs(tokens, i) ? 0 : 1;
    if (t == "*" && p.text == "except") return 0;
    return 1;
}

void Pep8Spacer::take(std::span<const std::string_view> tokens, std::size_t i, Kind kind) {
    const std::string_view t = tokens[i];
    const Previous p = previous_;
    Previous next;
    next.kind = kind;
    next.text = t;
    next.operand_end = ends_operand(kind);
    switch (kind) {
    case Kind::opener: {
        Role role = Role::other;
        if (t == "(" && def_statement_ && open_.empty()) role = Role::parameters;
        else if (t == "(" && p.operand_end) role = Role::arguments;
        else if (t == "[" && p.operand_end && !(soft_keyword_ && i == 1)) role = Role::subscript;
        open_.push_back(Bracket{t[0], role});
        open_.back().element = i + 1;
        break;
    }
    case Kind::closer:
        if (!open_.empty()) open_.pop_back();
        break;
    case Kind::colon:
        if (is_slice_colon()) {
            next.slice_colon = true;
            next.complex_slice = open_.back().complexity == Complexity::complex;
        } else if (lambdas() > 0) {
            --lambdas();
        } else if (Bracket* b = innermost(); b != nullptr && b->role == Role::parameters) {
            b->annotated = true;
        }
        break;
    case Kind::comma:
        if (Bracket* b = innermost()) {
            b->annotated = false;
            b->element = i + 1;
            b->complexity = Complexity::unknown;
        }
        break;
    case Kind::keyword:
        if (t == "lambda") ++lambdas();
        else if (t == "import") import_dots_ = false;
        break;
    case Kind::equals:
        next.hugging = equals_hugs();
        break;
    case Kind::op:
        if (t == "@" && p.kind == Kind::none) next.unary = true;  // a decorator
        else if (t == "*" && p.text == "except") next.unary = false;  // "except* E"
        else if (may_be_unary(t) && !p.operand_end) next.unary = true;
        else if (t == "**") next.hugging = power_hugs(tokens, i);
        break;
    default:
        break;
    }
    previous_ = next;
}

void Pep8Spacer::space_line(std::span<const std::string_view> tokens, std::span<const LexClass> classes,
                            bool starts_statement, bool starts_in_literal, std::uint8_t* spaces) {
    if (tokens.empty()) return;
    if (starts_statement) start_statement(tokens);
    for (Bracket& b : open_) b.element = 0;  // elements read from an earlier line go on here
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Kind kind = i == 0 && starts_in_literal ? Kind::string : kind_of(tokens[i], classes[i]);
        if (kind == Kind::colon && is_slice_colon()) element_is_complex(tokens);
        spaces[i] = i == 0 ? 0 : space_before(tokens, i, kind);
        // Comments and continuation backslashes leave the statement as it was.
        if (kind != Kind::comment && kind != Kind::backslash) take(tokens, i, kind);
    }
}

}  // namespace vornik
