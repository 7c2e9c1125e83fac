// The port protocol of the hardware-function models.
#include "vboard/accel_ports.h"

#include <algorithm>
#include <cstring>

#include "vboard/accel_timing.h"
#include "vboard/memory.h"

namespace {

// Index into RULES of the port expected as the N-th of a call (N >= 1): the sends in port order,
// the receive last.
int expected_rule(const vb_port_rule* rules, int count, int n)
{
    // The receive port defaults to the last rule; the last receive found among rules 1 and up
    // wins.
    int receive = count - 1;
    for (int i = 1; i < count; ++i)
        if (rules[i].kind == VB_ACCEL_RECEIVE)
            receive = i;
    // For example, with count 5 and the receive at index 2, calls 1, 2, 3 and 4 map to rules 1, 3,
    // 4 and 2.
    if (n == count - 1)
        return receive;
    return n < receive ? n : n + 1;
}

bool same_channel(const char* a, const char* b)
{
    // A null channel on either side never matches.
    return a && b && std::strcmp(a, b) == 0;
}

// A block agrees with its record: a picture within the hardware's limits, whole words, and the
// byte count of `size` words.
bool block_fits(const vb_record& r, const vb_record_shape& s, size_t bytes)
{
    // For example, with one pixel a word and 2-byte words, a block of 4 rows by 6 columns needs
    // size 24 and 48 bytes.
    if (r.rows < 1 || r.rows > s.max_rows || r.cols < 1 || r.cols > s.max_cols)
        return false;
    if (r.cols % s.pixels_per_word != 0)
        return false;
    return r.size == r.rows * r.cols / s.pixels_per_word &&
           bytes == static_cast<size_t>(r.size) * static_cast<size_t>(s.word_bytes);
}

bool take(const vb_port_rule& rule, vb_accel_call& call, const vb_accel_port& p)
{
    // The rule chosen by call order must name this port and kind, or the port is refused.
    if (p.port != rule.port || p.kind != rule.kind)
        return false;
    switch (p.kind) {
    case VB_ACCEL_VALUE:
        if (p.reg != rule.reg || p.bytes != sizeof(int32_t))
            return false;
        std::memcpy(&call.value[p.port], p.host, sizeof(int32_t));
        return true;
    case VB_ACCEL_TABLE: {
        const size_t bytes = static_cast<size_t>(rule.table_words) * sizeof(int32_t);
        if (p.reg != rule.reg || p.bytes != bytes)
            return false;
        // A table is resolved through its physical address; an address outside any live memory
        // yields null, and the port is refused.
        call.in[p.port] = vb_phys(p.phys, bytes); // the accelerator reads it from memory
        return call.in[p.port] != nullptr;
    }
    case VB_ACCEL_SEND:
    case VB_ACCEL_RECEIVE:
        // The three values just before a data port are its rows, cols and size; for port 4 these
        // are values 1, 2 and 3.
        if (!same_channel(p.channel, rule.channel) ||
            !block_fits(vb_accel_record(call, p.port - 3), rule.shape, p.bytes))
            return false;
        if (p.kind == VB_ACCEL_SEND)
            call.in[p.port] = p.host;
        else
            call.out = p.host;
        return true;
    }
    return false;
}

} // namespace

vb_port_outcome vb_accel_take(const vb_port_rule* rules, int count, vb_accel_call& call,
                              const vb_accel_port& p)
{
    // Port 0 always starts a new call, dropping any partial one, and is taken only when its value
    // is 0.
    if (p.port == 0) {
        call = vb_accel_call();
        const bool start = take(rules[0], call, p) && call.value[0] == 0;
        call.taken = start ? 1 : 0;
        return start ? VB_PORT_TAKEN : VB_PORT_REFUSED;
    }
    // taken counts the ports accepted so far; a refusal drops the whole call, so the sequence must
    // restart at port 0.
    if (call.taken == 0 || !take(rules[expected_rule(rules, count, call.taken)], call, p)) {
        call.taken = 0;
        return VB_PORT_REFUSED;
    }
    // After count accepted ports the call is complete and the counter is cleared for the next one.
    if (++call.taken < count)
        return VB_PORT_TAKEN;
    call.taken = 0;
    return VB_PORT_LAST;
}

vb_record vb_accel_record(const vb_accel_call& call, int first)
{
    return vb_record{call.value[first], call.value[first + 1], call.value[first + 2]};
}

uint64_t vb_record_pixels(const vb_record& r)
{
    return static_cast<uint64_t>(r.rows) * static_cast<uint64_t>(r.cols);
}

uint64_t vb_accel_stream_clocks(const vb_port_rule* rules, int count, const vb_accel_call& call,
                                uint64_t pipeline_clocks, uint64_t bytes_per_clock)
{
    // The call lasts as long as the slowest of the pipeline and every data mover.
    uint64_t slowest = pipeline_clocks;
    for (int i = 0; i < count; ++i)
        if (rules[i].kind == VB_ACCEL_SEND || rules[i].kind == VB_ACCEL_RECEIVE) {
            const vb_record r = vb_accel_record(call, rules[i].port - 3); // as the port took it
            const uint64_t clocks =
                vb_mover_clocks(static_cast<uint64_t>(r.size),
                                static_cast<uint64_t>(rules[i].shape.word_bytes), bytes_per_clock);
            slowest = std::max(slowest, clocks);
        }
    return slowest;
}

uint64_t vb_accel_table_words(const vb_port_rule* rules, int count)
{
    uint64_t words = 0;
    for (int i = 0; i < count; ++i)
        if (rules[i].kind == VB_ACCEL_TABLE)
            words += static_cast<uint64_t>(rules[i].table_words);
    return words;
}
