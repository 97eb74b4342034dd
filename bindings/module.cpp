// The Python module `_vornik`: the class and its methods, in order. pybind11
// does every conversion; the core receives plain strings and vectors.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "python_line_tokenizer.hpp"

namespace py = pybind11;
using vornik::PythonLineTokenizer;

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
        .def("reformat_buffer", &PythonLineTokenizer::reformat_buffer, py::arg("code"),
             py::arg("add_fmt_tag") = false, py::arg("debug") = false,
             "Reformat a code buffer, grouping lines with matching token patterns and "
             "indentation into blocks and aligning them into qor columns.")
        .def("reformat_lines", &PythonLineTokenizer::reformat_lines, py::arg("lines"),
             py::arg("add_fmt_tag") = false, py::arg("debug") = false,
             "Reformat a code buffer (given as a vector of lines) by grouping lines with "
             "matching token patterns and indentation into blocks and aligning them into "
             "qor columns.");
}
