// Opens the hardware-function runtime before main, as the platform does for every program built
// for it. Linked only into the executable; tests open the runtime themselves.
#include "runtime/hw_runtime.h"

namespace {

__attribute__((constructor)) void open_runtime_before_main()
{
    sds_runtime_open();
}

} // namespace
