#include "calibration_parse.h"

#include <cstring>
#include <new>

namespace {

// Reads the answer's values one after the other, never past its end.
struct answer_reader_t {
    const std::string& body;
    size_t at = 0;

    template <typename T>
    bool take(T& value)
    {
        if (body.size() - at < sizeof value)
            return false;
        std::memcpy(&value, body.data() + at, sizeof value);
        at += sizeof value;
        return true;
    }

    bool take_text(std::string& text)
    {
        uint32_t length = 0;
        if (!take(length) || body.size() - at < length)
            return false;
        text.assign(body, at, length);
        at += length;
        return true;
    }
};

// A flag of the answer: 0 or 1, nothing else.
bool take_flag(answer_reader_t& in, bool& flag)
{
    uint8_t byte = 2;
    if (!in.take(byte) || byte > 1)
        return false;
    flag = byte == 1;
    return true;
}

bool take_matrix(answer_reader_t& in, parsed_node_t& node)
{
    int32_t rows = 0, cols = 0;
    if (!in.take(rows) || !in.take(cols) || !take_flag(in, node.doubles) ||
        !take_flag(in, node.values))
        return false;
    node.rows = rows;
    node.cols = cols;
    if (!node.values)
        return true;
    const int64_t count = int64_t{rows} * cols;
    if (count < 1 || count > PARSED_MATRIX_MOST_VALUES)
        return false;
    node.data.resize(static_cast<size_t>(count));
    for (double& x : node.data)
        if (!in.take(x))
            return false;
    return true;
}

bool take_node(answer_reader_t& in, parsed_node_t& node)
{
    uint8_t kind = 0;
    if (!in.take(kind))
        return false;
    node.kind = static_cast<parsed_kind_t>(kind);
    switch (node.kind) {
    case parsed_kind_t::missing:
    case parsed_kind_t::other:
        return true;
    case parsed_kind_t::text:
        return in.take_text(node.text);
    case parsed_kind_t::matrix:
        return take_matrix(in, node);
    }
    return false;
}

// The spare parse program (keep_spare_parse), touched on the main thread only.
struct spare_parse_t {
    std::optional<bounded_program_t> program; // the program kept, or nothing while none is
    std::optional<waiting_program_t> waiting;
};
spare_parse_t spare;

// Whether a parse by PROGRAM on this thread takes the spare.
bool takes_spare(const bounded_program_t& program)
{
    return on_main_thread() && spare.program && *spare.program == program;
}

} // namespace

bounded_program_t system_calibration_parse()
{
    return {{program_path("calibration_parse")}, std::chrono::seconds(CALIBRATION_PARSE_REAL_SECONDS),
            CALIBRATION_PARSE_CPU_SECONDS, CALIBRATION_PARSE_ADDRESS_SPACE_BYTES};
}

std::optional<std::vector<parsed_text_t>>
parse_calibration_texts(const std::vector<calibration_text_t>& texts,
                        const bounded_program_t& program)
{
    // The request's numbers, which its pieces point into: room for all of them is made first, so
    // that none moves.
    std::vector<uint32_t> numbers;
    std::vector<std::pair<const void*, size_t>> request;
    size_t count = 1;
    for (const calibration_text_t& t : texts)
        count += 2 + t.names.size();
    numbers.reserve(count);
    const auto number = [&](size_t n) {
        numbers.push_back(static_cast<uint32_t>(n));
        request.emplace_back(&numbers.back(), sizeof(uint32_t));
    };
    // The answer holds no more than the texts it comes from, but for the heads and values of
    // the named nodes.
    size_t most = 0;
    number(texts.size());
    for (const calibration_text_t& t : texts) {
        number(t.names.size());
        for (const std::string& name : t.names) {
            number(name.size());
            request.emplace_back(name.data(), name.size());
        }
        number(t.text->size());
        request.emplace_back(t.text->data(), t.text->size());
        most += 1 + t.text->size() +
                t.names.size() * (1 + 2 * sizeof(int32_t) + 2 +
                                  PARSED_MATRIX_MOST_VALUES * sizeof(double) + sizeof(uint32_t));
    }
    std::optional<waiting_program_t> none;
    const program_answer_t answer =
        run_bounded(program, request, most, takes_spare(program) ? spare.waiting : none);
    if (answer.end != program_end_t::answered)
        return std::nullopt;
    answer_reader_t in{answer.body};
    std::vector<parsed_text_t> parsed(texts.size());
    for (size_t k = 0; k < texts.size(); ++k) {
        bool taken = false;
        if (!take_flag(in, taken))
            return std::nullopt;
        if (!taken)
            continue;
        parsed[k].emplace(texts[k].names.size());
        for (parsed_node_t& node : *parsed[k])
            if (!take_node(in, node))
                return std::nullopt;
    }
    if (in.at != answer.body.size())
        return std::nullopt;
    return parsed;
}

void keep_spare_parse(const bounded_program_t& program)
{
    if (!on_main_thread())
        return;
    end_spare_parse();
    try {
        spare.program = program;
    } catch (const std::bad_alloc&) { // no memory to keep it: the parses start their own
        return;
    }
    spare.waiting = start_ahead(program);
}

void start_next_spare_parse()
{
    if (on_main_thread() && spare.program && !spare.waiting)
        spare.waiting = start_ahead(*spare.program);
}

void end_spare_parse()
{
    if (!on_main_thread())
        return;
    if (spare.waiting)
        end_waiting(*spare.waiting);
    spare = {};
}
