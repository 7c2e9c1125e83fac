// The timing controller's configuration table of this hardware design.
#include "hw/vtc_regs.h"
#include "vendor/vtc_driver.h"

XVtc_Config XVtc_ConfigTable[XVTC_CONFIG_ENTRIES] = {
    {0, VTC_PHYS_BASE},
};
