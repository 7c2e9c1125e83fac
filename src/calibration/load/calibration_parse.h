// The parse of a calibration text by the library's parser, run in the calibration_parse program
// (calibration_parse_wire.h) under bounds, since the parser spins for ever on some texts; what
// the program answers crosses a process boundary and is judged before anything of it is used.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "bounded_program.h"
#include "calibration_parse_wire.h"

// CPU seconds one parse may take. Measured with the program's start (9 ms of CPU alone): a text
// at the size bound (64 KiB) of the hardest forms the parser takes, nested a level a byte in
// brackets, 136 ms (in braces 42 ms, block sequences 36 ms, keys 29 ms; 7000 keys, a sequence of
// 13000 numbers or 350 indented levels 11 to 13 ms); 1 s is seven times the slowest, and the
// least bound the kernel keeps.
constexpr unsigned CALIBRATION_PARSE_CPU_SECONDS = 1;
// Real time one parse may take, for a program that makes no progress: four times its CPU bound,
// so that a busy machine does not cut a parse short.
constexpr unsigned CALIBRATION_PARSE_REAL_SECONDS = 4 * CALIBRATION_PARSE_CPU_SECONDS;
// The address space one parse may take. Measured (the least with which the program still answers):
// 44 MB for a small text, 45 to 46 MB for the nested texts above at the size bound, 72 MB for
// 7000 keys (most of it the parser's stack and the allocator's arena reserved); 384 MiB is over
// five times the largest.
constexpr size_t CALIBRATION_PARSE_ADDRESS_SPACE_BYTES = size_t{384} << 20;

// What a named node of a parsed text is (calibration_parse_wire.h).
struct parsed_node_t {
    parsed_kind_t kind = parsed_kind_t::missing;
    std::string text;            // of a text
    int rows = 0, cols = 0;      // of a matrix, as declared
    bool doubles = false;        // of a matrix: its dt is "d"
    bool values = false;         // of a matrix: its data is exactly rows x cols numbers, in `data`
    std::vector<double> data;    // row-major
};

// The system's own calibration_parse program with the bounds set for it.
bounded_program_t system_calibration_parse();

// One calibration text to parse and the names of the nodes to read in it.
struct calibration_text_t {
    const std::string* text;
    std::vector<std::string> names;
};

// What a parse gives for one text: its named nodes, in their order, or nothing when the parser
// refused the text.
typedef std::optional<std::vector<parsed_node_t>> parsed_text_t;

// TEXTS as the library's parser reads them, all in one run of the program; nothing when the
// program ended by a bound or a signal, or answered what no parse gives, which leaves open which
// text is at fault. A shortage of a resource, and a program that cannot be started at all, are
// thrown (bounded_program.h). On the main thread, the spare program kept for PROGRAM
// (keep_spare_parse) runs the parse when it is there.
std::optional<std::vector<parsed_text_t>>
parse_calibration_texts(const std::vector<calibration_text_t>& texts,
                        const bounded_program_t& program = system_calibration_parse());

// Keeps a spare of PROGRAM, started ahead and waiting, for the parses from now on: most of a
// parse's cost is its program's start, which a user would otherwise wait for at every load. One
// is started now; a parse takes it, and start_next_spare_parse starts the next. The spare is
// started the way every program is, under the same bounds (start_ahead), and one that cannot be
// started, or that has died before a parse came, leaves that parse to start its own as it would
// without. Called on the main thread, which alone keeps and takes the spare; elsewhere it does
// nothing.
void keep_spare_parse(const bounded_program_t& program = system_calibration_parse());

// Starts the next spare once a parse has taken the one kept (nothing when none is kept, one is
// waiting, or off the main thread). Called by the work the parse was for once it is done, rather
// than by the parse itself, so that the next spare's start, some milliseconds of CPU time, does
// not compete with that work: started during a load's building of its maps, on all cores, it cost
// the load 1 to 2 ms more, 3 to 5 ms on a busy machine.
void start_next_spare_parse();

// Ends the spare and reaps it, and keeps none from now on (on the main thread).
void end_spare_parse();
