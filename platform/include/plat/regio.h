// Register access seam: every read or write of a device register goes through this pair.
// Board: one volatile 32-bit access. Host: dispatched to the virtual board's device model whose
// mapped window holds the address (the window itself is mapped without access rights, so a
// direct access crashes at once).
#pragma once
#include "plat/types.h"

u32 reg_read32(UINTPTR addr);
void reg_write32(UINTPTR addr, u32 value);
