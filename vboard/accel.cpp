// The registry of hardware-function models.
#include "vboard/accel.h"

#include <string>
#include <vector>

#include "vboard/board.h"

namespace {

struct accel_model {
    std::string name;
    vb_accel_handler handler;
    vb_accel_reset reset;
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

} // namespace

void vb_accel_register(const char* name, vb_accel_handler handler, vb_accel_reset reset)
{
    for (accel_model& m : accels().models)
        if (m.name == name) {
            m.handler = handler;
            m.reset = reset;
            return;
        }
    accels().models.push_back(accel_model{name, handler, reset});
}

bool vb_accel_deliver(const char* name, const vb_accel_port& port)
{
    accel_state& s = accels();
    const uint64_t generation = vb_board_generation();
    if (generation != s.models_generation) {
        s.models_generation = generation;
        for (const accel_model& m : s.models)
            if (m.reset)
                m.reset();
    }
    for (const accel_model& m : s.models)
        if (m.name == name)
            return m.handler(port);
    return false;
}
