// The Python module `_vornik`: the class and its methods, in order. pybind11
// does most conversions; the two reformatters, which see whole files, read
// their text in place and build their results as Python objects directly,
// through the helpers and the two type casters ahead of the table.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "python_line_tokenizer.hpp"

namespace py = pybind11;
using vornik::PythonLineTokenizer;

namespace {

// The UTF-8 bytes of a str, bytes or bytearray argument. An ASCII str, bytes
// and bytearray are read in place; any other str is encoded into `encoded`,
// which the call drops as soon as the core is done with it, where a UTF-8
// copy cached on the caller's str would stay as long as the str.
struct Utf8Text {
    std::string_view bytes;
    py::object encoded;
    bool ascii = false;  // read from an ASCII str
};

// The lines of a list[str] (or of any sequence of str, bytes or bytearray),
// read in place. A list or tuple holds its items for the whole call; any other
// sequence is first copied into `items`, which does. No Python code runs while
// the core reads the views: the output sink only creates str objects, which
// never start the garbage collector.
struct LineViews {
    std::vector<std::string_view> lines;
    py::object items;
};

// The view of a str, bytes or bytearray, as pybind11 reads it for a
// std::string_view; false for anything else, and for a str without UTF-8
// form (a lone surrogate).
bool text_view(py::handle item, std::string_view& view) {
    PyObject* const o = item.ptr();
    Py_ssize_t size = 0;
    const char* data = nullptr;
    if (PyUnicode_Check(o)) {
        data = PyUnicode_AsUTF8AndSize(o, &size);
        if (data == nullptr) PyErr_Clear();
    } else if (PyBytes_Check(o)) {
        data = PyBytes_AS_STRING(o);
        size = PyBytes_GET_SIZE(o);
    } else if (PyByteArray_Check(o)) {
        data = PyByteArray_AS_STRING(o);
        size = PyByteArray_GET_SIZE(o);
    }
    if (data == nullptr) return false;
    view = std::string_view(data, static_cast<std::size_t>(size));
    return true;
}

py::str decode_utf8(std::string_view text) {
    PyObject* const str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    if (str == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(str);
}

// Appends every output line to a Python list as a str.
class ListSink final : public vornik::LineSink {
public:
    explicit ListSink(py::list& lines) : lines_(lines) {}
    void append(std::string_view line) override {
        if (PyList_Append(lines_.ptr(), decode_utf8(line).ptr()) != 0) throw py::error_already_set();
    }

private:
    py::list& lines_;
};

// A result written end to end into memory that a subclass owns and grows;
// the core writes each line in place through begin_line/end_line.
class GrowingSink : public vornik::LineSink {
public:
    void append(std::string_view line) override {
        char* const out = room(line.size() + 1);
        if (!line.empty()) std::memcpy(out, line.data(), line.size());  // an empty view may hold no pointer
        out[line.size()] = '\n';
        used_ += line.size() + 1;
    }
    void append_lines(std::string_view lines) override {
        if (lines.empty()) return;
        std::memcpy(room(lines.size()), lines.data(), lines.size());
        used_ += lines.size();
    }
    bool can_rewind() const override { return true; }
    std::string_view written_lines() override { return written(); }
    void rewind(std::size_t keep) override { used_ = keep; }
    char* begin_line(std::size_t size) override { return room(size + 1); }  // and the line feed
    void end_line(std::size_t used) override {
        data_[used_ + used] = '\n';  // within the room begin_line gave
        used_ += used + 1;
    }

protected:
    // The first room: half as much again as the input, which few results
    // outgrow; pages that nothing reaches are never touched.
    static std::size_t first_capacity(std::size_t input_size) { return input_size + input_size / 2 + 64; }
    // Moves the text to memory of `capacity` bytes, keeping what was
    // written, and returns it.
    virtual char* grow(std::size_t capacity) = 0;
    std::string_view written() const { return std::string_view(data_, used_); }
    char* room(std::size_t size) {
        if (size > capacity_ - used_) {
            const std::size_t capacity = std::max(used_ + size, 2 * capacity_);
            data_ = grow(capacity);
            capacity_ = capacity;
        }
        return data_ + used_;
    }

private:
    char* data_ = nullptr;      // the text
    std::size_t capacity_ = 0;  // bytes it has room for
    std::size_t used_ = 0;      // bytes written
};

// The result of reformatting an ASCII str, written straight into a str.
// Every byte of it is ASCII too: the core writes the input's bytes, blanks,
// line feeds and its directive lines. This spares the UTF-8 copy of the
// result and decoding it, and the pages both would touch.
class AsciiStrSink final : public GrowingSink {
public:
    explicit AsciiStrSink(std::size_t input_size) { room(first_capacity(input_size)); }
    // The str, cut to what was written.
    py::str finish() {
        // Not ASCII would mean a fault of the core; the text is then decoded,
        // which keeps the str valid and reports bytes that are not UTF-8.
        if (!vornik::is_ascii(written())) return decode_utf8(written());
        resize(written().size());
        return py::reinterpret_steal<py::str>(str_.release());
    }

private:
    char* grow(std::size_t capacity) override {
        if (!str_) {
            str_ = py::reinterpret_steal<py::object>(PyUnicode_New(static_cast<Py_ssize_t>(capacity), 127));
            if (!str_) throw py::error_already_set();
        } else {
            resize(capacity);
        }
        return static_cast<char*>(PyUnicode_DATA(str_.ptr()));
    }
    void resize(std::size_t length) {
        PyObject* str = str_.release().ptr();
        const int failed = PyUnicode_Resize(&str, static_cast<Py_ssize_t>(length));  // keeps str on failure
        str_ = py::reinterpret_steal<py::object>(str);
        if (failed != 0) throw py::error_already_set();
    }

    py::object str_;  // the str being written, one byte a character
};

// The result of reformatting any other text: its UTF-8 bytes, decoded into
// a str at the end. The buffer is written once; a std::string would be
// zeroed first as it grew.
class Utf8Sink final : public GrowingSink {
public:
    explicit Utf8Sink(std::size_t input_size) { room(first_capacity(input_size)); }
    ~Utf8Sink() override { std::free(buffer_); }
    Utf8Sink(const Utf8Sink&) = delete;
    Utf8Sink& operator=(const Utf8Sink&) = delete;
    py::str finish() const { return decode_utf8(written()); }

private:
    char* grow(std::size_t capacity) override {
        void* const moved = std::realloc(buffer_, capacity);  // keeps buffer_ on failure
        if (moved == nullptr) throw std::bad_alloc();
        buffer_ = static_cast<char*>(moved);
        return buffer_;
    }

    char* buffer_ = nullptr;
};

py::str reformat_buffer(const PythonLineTokenizer& tok, Utf8Text code, bool add_fmt_tag, bool debug) {
    if (code.ascii) {
        AsciiStrSink sink(code.bytes.size());
        tok.reformat_buffer(code.bytes, add_fmt_tag, debug, sink);
        return sink.finish();
    }
    Utf8Sink sink(code.bytes.size());
    tok.reformat_buffer(code.bytes, add_fmt_tag, debug, sink);
    code.encoded = py::object();  // not needed any more while the result is decoded
    return sink.finish();
}

py::typing::List<py::str> reformat_lines(const PythonLineTokenizer& tok, const LineViews& lines,
                                         bool add_fmt_tag, bool debug) {
    py::typing::List<py::str> output;
    ListSink sink(output);
    tok.reformat_lines(lines.lines, add_fmt_tag, debug, sink);
    return output;
}

// The options of `reformat`, from its keyword arguments; a name that is not
// one of the choices is a ValueError that lists them.
template <class Choice>
Choice choice(std::string_view what, std::string_view value,
              std::initializer_list<std::pair<std::string_view, Choice>> choices) {
    std::string names;
    for (const auto& [name, option] : choices) {
        if (name == value) return option;
        names += names.empty() ? "" : " or ";
        names += "'" + std::string(name) + "'";
    }
    throw py::value_error(std::string(what) + " must be " + names + ", not '" + std::string(value) + "'");
}

vornik::ReformatOptions reformat_options(bool add_fmt_tag, std::string_view fence, std::string_view style,
                                         const std::vector<std::pair<std::int64_t, std::int64_t>>& line_ranges,
                                         bool align_columns, bool pyi) {
    vornik::ReformatOptions options;
    options.add_fmt_tag = add_fmt_tag;
    options.fence = choice<vornik::FencePlacement>(
        "fence", fence, {{"block", vornik::FencePlacement::block}, {"statement", vornik::FencePlacement::statement}});
    options.style = choice<vornik::SpacingStyle>(
        "style", style, {{"classic", vornik::SpacingStyle::classic}, {"pep8", vornik::SpacingStyle::pep8}});
    for (const auto& [first, last] : line_ranges) {
        if (first < 1 || last < first)
            throw py::value_error("a line range is two line numbers from 1, the first not after the last, not (" +
                                  std::to_string(first) + ", " + std::to_string(last) + ")");
        options.line_ranges.push_back({first, last});
    }
    options.align_columns = align_columns;
    options.pyi = pyi;
    return options;
}

py::str reformat(const PythonLineTokenizer& tok, Utf8Text code, bool add_fmt_tag, std::string_view fence,
                 std::string_view style, const std::vector<std::pair<std::int64_t, std::int64_t>>& line_ranges,
                 bool align_columns, bool pyi) {
    const vornik::ReformatOptions options =
        reformat_options(add_fmt_tag, fence, style, line_ranges, align_columns, pyi);
    if (code.ascii) {
        AsciiStrSink sink(code.bytes.size());
        tok.reformat(code.bytes, options, sink);
        return sink.finish();
    }
    Utf8Sink sink(code.bytes.size());
    tok.reformat(code.bytes, options, sink);
    code.encoded = py::object();
    return sink.finish();
}

}  // namespace

namespace pybind11::detail {

template <>
struct type_caster<Utf8Text> {
    PYBIND11_TYPE_CASTER(Utf8Text, const_name("str"));

    bool load(handle src, bool) {
        PyObject* const o = src.ptr();
        if (!PyUnicode_Check(o) || PyUnicode_IS_ASCII(o)) {
            value.ascii = PyUnicode_Check(o);
            return text_view(src, value.bytes);
        }
        PyObject* const encoded = PyUnicode_AsUTF8String(o);
        if (encoded == nullptr) {
            PyErr_Clear();
            return false;
        }
        value.encoded = reinterpret_steal<object>(encoded);
        value.bytes = std::string_view(PyBytes_AS_STRING(encoded),
                                       static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
        return true;
    }
};

// Accepts what pybind11 accepts for a std::vector<std::string>.
template <>
struct type_caster<LineViews> {
    PYBIND11_TYPE_CASTER(LineViews, io_name("collections.abc.Sequence[str]", "list[str]"));

    bool load(handle src, bool convert) {
        if (!object_is_convertible_to_std_vector(src)) return false;
        if (!PyList_Check(src.ptr()) && !PyTuple_Check(src.ptr())) {
            if (!isinstance<sequence>(src) && !convert) return false;
            value.items = tuple(reinterpret_borrow<object>(src));
            src = value.items;
        }
        const Py_ssize_t count = PySequence_Fast_GET_SIZE(src.ptr());
        PyObject** const items = PySequence_Fast_ITEMS(src.ptr());
        value.lines.resize(static_cast<std::size_t>(count));
        for (Py_ssize_t k = 0; k < count; ++k) {
            if (!text_view(items[k], value.lines[static_cast<std::size_t>(k)])) return false;
        }
        return true;
    }
};

}  // namespace pybind11::detail

PYBIND11_MODULE(_vornik, m) {
    m.doc() = "A module that wraps PythonLineTokenizer using pybind11";

    py::class_<PythonLineTokenizer>(m, "PythonLineTokenizer")
        .def(py::init<>())
        .def("tokenize", &PythonLineTokenizer::tokenize,
             "Tokenize a single line of Python code")
        .def("format_tokens", &PythonLineTokenizer::format_tokens,
             "Format tokens by prepending delimiters based on Black-like spacing heuristics")
        .def("join_tokens", &PythonLineTokenizer::join_tokens, py::arg("tokens"),
             py::arg("widths") = std::vector<std::int32_t>{},
             py::arg("justifications") = std::vector<char>{},
             py::arg("skip_formatting") = false,
             "Join tokens into a valid Python code line using Black-like heuristics. "
             "If skip_formatting is true, assume tokens are already formatted.")
        .def("tokens_match", &PythonLineTokenizer::tokens_match,
             "Compare two token vectors using wildcards for identifiers, strings, and numerics")
        .def("is_oneline_statement", &PythonLineTokenizer::is_oneline_statement,
             py::arg("tokens"), "Check if a line is an oneline statement")
        .def("reformat_buffer", &reformat_buffer, py::arg("code"),
             py::arg("add_fmt_tag") = false, py::arg("debug") = false,
             "Reformat a code buffer, grouping lines with matching token patterns and "
             "indentation into blocks and aligning them into qor columns.")
        .def("reformat_lines", &reformat_lines, py::arg("lines"),
             py::arg("add_fmt_tag") = false, py::arg("debug") = false,
             "Reformat a code buffer (given as a vector of lines) by grouping lines with "
             "matching token patterns and indentation into blocks and aligning them into "
             "qor columns.")
        .def("reformat", &reformat, py::arg("code"), py::kw_only(), py::arg("add_fmt_tag") = false,
             py::arg("fence") = "block", py::arg("style") = "classic",
             py::arg("line_ranges") = std::vector<std::pair<std::int64_t, std::int64_t>>{},
             py::arg("align_columns") = true, py::arg("pyi") = false,
             "Reformat a code buffer as the options say. fence: 'block' (around each aligned "
             "block) or 'statement' (between statements, where formatters honour it); style: "
             "'classic' or 'pep8' (spacing as black writes it, columns of cells); line_ranges: "
             "(first, last) line numbers from 1, both included, outside which every line comes "
             "back unchanged; align_columns: False re-spaces blocks without padding them; pyi: the "
             "code is a stub file, where a fence after a top-level definition gets a blank line "
             "before it.");
}
