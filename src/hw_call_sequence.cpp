// The common sequence of the call entries.
#include "hw_call_sequence.h"

void hw_call_start(const cf_port_t* ports, const hw_arg* args, size_t nargs,
                   cf_request_handle_t* requests)
{
    int start = 0;
    cf_request_handle_t command;
    // The start command, a zero int on port 0, is waited for at once, so the accelerator has been
    // started before any of its argument transfers is queued.
    cf_send_i(&ports[0], &start, sizeof start, &command);
    cf_wait(command);
    // Argument i belongs to port i + 1, since port 0 carries only the command.
    for (size_t i = 0; i < nargs; ++i) {
        const cf_port_t* port = &ports[i + 1];
        if (args[i].op == HW_SEND)
            cf_send_i(port, args[i].buf, args[i].bytes, &requests[i]);
        else if (args[i].op == HW_SEND_REF)
            cf_send_ref_i(port, args[i].buf, args[i].bytes, &requests[i]);
    }
    for (size_t i = 0; i < nargs; ++i)
        if (args[i].op == HW_RECEIVE)
            cf_receive_i(&ports[i + 1], args[i].buf, args[i].bytes, &requests[i]);
}
