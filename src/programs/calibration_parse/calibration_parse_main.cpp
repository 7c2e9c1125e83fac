// calibration_parse: parses calibration texts with the library's parser and answers what their
// named nodes are (calibration_parse_wire.h on standard input and output). It takes no arguments:
// everything comes in the request, so that the system can start it ahead of need, and it waits on
// its empty input until then. The parser is known to
// spin for ever on some small texts and to recurse without a depth limit, so the system runs it
// here, under bounds of CPU time, real time and address space, and judges what it answers.
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "calibration_parse_wire.h"
#include "resources/resource_names.h"
#include "resources/thread_start.h"

namespace {

// The parser recurses once for each nesting level, and no text within the size bound may
// overflow the stack it parses on, whatever form its nesting takes: a text that overflows it
// would end the program and be refused as unparsable rather than for what it holds. Every level
// takes at least one byte of text, so a text of at most CALIBRATION_FILE_MAX_BYTES nests at most
// that many levels. Measured on a painted stack, a level takes 256 bytes on every form the parser
// recurses on (brackets, braces, block sequences, keys, indentation, runs of each character the
// parser treats specially wherever a value can start, and mixes of these); reading a text around
// the parse takes under 32 KB, and a text of the bound nested a level a byte 16.8 MB in all, more
// than a main thread's usual 8 MiB. So the parse runs on a thread of its own with twice 256 bytes
// for each byte of the bound and 1 MiB besides: 33 MiB reserved, of which a text touches only as
// much as it nests.
constexpr size_t PARSER_STACK_BYTES_PER_LEVEL = 2 * 256;
constexpr size_t PARSER_STACK_BASE_BYTES = 1 << 20;
constexpr size_t PARSER_STACK_BYTES =
    CALIBRATION_FILE_MAX_BYTES * PARSER_STACK_BYTES_PER_LEVEL + PARSER_STACK_BASE_BYTES;

template <typename T>
void put(std::string& body, T value)
{
    body.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Whether DATA is a sequence of exactly COUNT numbers, no more than travel.
bool values_travel(const cv::FileNode& data, int64_t count)
{
    if (count < 1 || count > PARSED_MATRIX_MOST_VALUES || data.size() != static_cast<size_t>(count))
        return false;
    for (const cv::FileNode& x : data)
        if (!x.isInt() && !x.isReal())
            return false;
    return true;
}

// What the node NAME of FS is, onto BODY. The library's refusal to look it up or read it makes it
// "other"; its failure to allocate passes.
void describe(const cv::FileStorage& fs, const std::string& name, std::string& body)
{
    const size_t start = body.size();
    try {
        const cv::FileNode node = fs[name];
        if (node.empty()) {
            put(body, parsed_kind_t::missing);
            return;
        }
        if (node.isString()) {
            const std::string text = static_cast<std::string>(node);
            put(body, parsed_kind_t::text);
            put(body, static_cast<uint32_t>(text.size()));
            body += text;
            return;
        }
        if (node.isMap()) {
            const cv::FileNode rows = node["rows"], cols = node["cols"], dt = node["dt"];
            const cv::FileNode data = node["data"];
            if (rows.isInt() && cols.isInt() && dt.isString() && data.isSeq()) {
                const int32_t r = static_cast<int>(rows), c = static_cast<int>(cols);
                const bool values = values_travel(data, int64_t{r} * c);
                put(body, parsed_kind_t::matrix);
                put(body, r);
                put(body, c);
                put(body, static_cast<uint8_t>(static_cast<std::string>(dt) == "d"));
                put(body, static_cast<uint8_t>(values));
                if (values)
                    for (const cv::FileNode& x : data)
                        put(body, static_cast<double>(x));
                return;
            }
        }
        put(body, parsed_kind_t::other);
    } catch (const cv::Exception& e) {
        if (e.code == cv::Error::StsNoMem)
            throw;
        body.resize(start);
        put(body, parsed_kind_t::other);
    }
}

// One text to parse and the names of its nodes to describe.
struct document_t {
    std::string text;
    std::vector<std::string> names;
};

struct parse_t {
    std::vector<document_t> documents;
    std::string body;
};

void parse(const document_t& d, std::string& body)
{
    cv::FileStorage fs;
    bool parsed = false;
    try {
        parsed = fs.open(d.text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    } catch (const cv::Exception& e) {
        if (e.code == cv::Error::StsNoMem)
            throw;
    }
    put(body, static_cast<uint8_t>(parsed));
    if (parsed)
        for (const std::string& name : d.names)
            describe(fs, name, body);
}

// Parses and answers, then ends the program from here: handing the parser's large stack back on
// the thread's end costs more than the parse of a small text.
[[noreturn]] void run_parse(parse_t& p)
{
    try {
        for (const document_t& d : p.documents)
            parse(d, p.body);
    } catch (const std::bad_alloc&) {
        _exit(PROGRAM_EXIT_NO_MEMORY);
    } catch (const cv::Exception&) { // only a failure to allocate passes parse()
        _exit(PROGRAM_EXIT_NO_MEMORY);
    }
    _exit(send_answer(p.body) ? EXIT_SUCCESS : EXIT_FAILURE);
}

// A number of the request, from standard input.
bool read_number(uint32_t& number)
{
    return read_all(STDIN_FILENO, &number, sizeof number);
}

// A text of the request (a node's name or a calibration text), its length first, or false when it
// is longer than a calibration file may be or comes short.
bool read_piece(std::string& piece)
{
    uint32_t length = 0;
    if (!read_number(length) || length > CALIBRATION_FILE_MAX_BYTES)
        return false;
    piece.resize(length);
    return read_all(STDIN_FILENO, &piece[0], length);
}

// One document of the request: the names of its nodes, then its text.
bool read_document(document_t& d)
{
    uint32_t count = 0;
    if (!read_number(count))
        return false;
    for (uint32_t k = 0; k < count; ++k) {
        d.names.emplace_back();
        if (!read_piece(d.names.back()))
            return false;
    }
    return read_piece(d.text);
}

// The whole request, into DOCUMENTS; false when it is none the program takes.
bool read_request(std::vector<document_t>& documents)
{
    uint32_t count = 0;
    if (!read_number(count))
        return false;
    for (uint32_t k = 0; k < count; ++k) {
        documents.emplace_back();
        if (!read_document(documents.back()))
            return false;
    }
    return true;
}

} // namespace

int main()
{
    parse_t p;
    try {
        if (!read_request(p.documents))
            return PROGRAM_EXIT_REFUSED;
    } catch (const std::bad_alloc&) {
        return PROGRAM_EXIT_NO_MEMORY;
    }
    started_thread_t thread;
    if (const char* short_of = start_thread(thread, [&p] { run_parse(p); }, PARSER_STACK_BYTES))
        return short_of == PROCESSES ? PROGRAM_EXIT_NO_PROCESSES : PROGRAM_EXIT_NO_MEMORY;
    join_thread(thread); // the thread ends the program
    return EXIT_FAILURE;
}
