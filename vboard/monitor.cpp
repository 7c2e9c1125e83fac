// Placeholder until the monitor exists.
#include "vboard/monitor.h"

void vb_monitor_reset() {}
