// The registry of hardware-function models, and the board time of their calls
// (vboard/accel_timing.h).
#include "vboard/accel.h"

#include <algorithm>
#include <string>
#include <vector>

#include "vboard/board.h"
#include "vboard/clock.h"

namespace {

// The call of a model under way: from its command to the port that completes it.
struct call_timing {
    std::shared_ptr<vb_accel_completion> completion; // null: no call under way
    uint64_t start_ns = 0;
};

struct accel_model {
    std::string name;
    vb_accel_handler handler;
    vb_accel_reset reset;
    call_timing call;
    uint64_t busy_until_ns = 0; // completion of the accelerator's last completed call
};

struct accel_state {
    std::vector<accel_model> models;
    uint64_t models_generation = 0; // board generation the models were last reset for
};

// Never destroyed: image records hand their buffers back through the runtime during exit.
accel_state& accels()
{
    static accel_state* state = new accel_state;
    return *state;
}

// What the handler being run has said of the call's duration (vb_accel_call_takes).
struct stated_duration {
    bool stated = false;
    uint64_t ns = 0;
};
thread_local stated_duration stated;

// The port's model has taken it: the call it belongs to starts, goes on or completes.
void follow_call(accel_model& m, const vb_accel_port& port, bool taken, vb_accel_call_ref* ref)
{
    if (!taken) {
        m.call = call_timing(); // the model dropped the call
        return;
    }
    if (port.port == 0) {
        m.call.completion = std::make_shared<vb_accel_completion>();
        m.call.start_ns = std::max(vb_now_ns(), m.busy_until_ns);
    }
    if (ref)
        *ref = m.call.completion;
    if (!stated.stated)
        return;
    if (!m.call.completion) { // completed without a command: it starts now
        m.call.completion = std::make_shared<vb_accel_completion>();
        m.call.start_ns = std::max(vb_now_ns(), m.busy_until_ns);
        if (ref)
            *ref = m.call.completion;
    }
    m.call.completion->done = true;
    m.call.completion->at_ns = m.call.start_ns + stated.ns;
    m.busy_until_ns = m.call.completion->at_ns;
    m.call = call_timing();
}

} // namespace

void vb_accel_register(const char* name, vb_accel_handler handler, vb_accel_reset reset)
{
    for (accel_model& m : accels().models)
        if (m.name == name) {
            m.handler = handler;
            m.reset = reset;
            m.call = call_timing();
            return;
        }
    accels().models.push_back(accel_model{name, handler, reset, call_timing(), 0});
}

void vb_accel_call_takes(uint64_t duration_ns)
{
    stated = stated_duration{true, duration_ns};
}

bool vb_accel_deliver(const char* name, const vb_accel_port& port, vb_accel_call_ref* call)
{
    accel_state& s = accels();
    if (call)
        call->reset();
    const uint64_t generation = vb_board_generation();
    if (generation != s.models_generation) {
        s.models_generation = generation;
        for (accel_model& m : s.models) {
            m.call = call_timing();
            m.busy_until_ns = 0; // the clock has restarted with the board
            if (m.reset)
                m.reset();
        }
    }
    for (accel_model& m : s.models)
        if (m.name == name) {
            stated = stated_duration();
            const bool taken = m.handler(port);
            follow_call(m, port, taken, call);
            stated = stated_duration();
            return taken;
        }
    return false;
}
