// Opening the runtime: what the system relies on before main.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/hw_runtime.h"
#include "runtime_internal.h"
#include "vboard/board.h"
#include "vboard/settings.h"

namespace {

constexpr int OPEN_FAILED_STATUS = 255; // status -1

[[noreturn]] void unable_to_open(const std::string& reason)
{
    std::fprintf(stderr, "%s\nERROR: unable to open xlnk\n", reason.c_str());
    std::exit(OPEN_FAILED_STATUS);
}

} // namespace

void sds_runtime_open()
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    rt_install_signal_handlers();
    vb_settings settings;
    std::string error;
    if (!vb_settings_from_env(&settings, &error) || !vboard_open(settings, &error))
        unable_to_open(error);
    if (vb_fault("xlnk"))
        unable_to_open("injected fault xlnk: the runtime's driver does not open");
}
