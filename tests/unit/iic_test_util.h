// Shared by the I2C tests: the controller window mapped as start-up maps it.
#pragma once
#include <fcntl.h>
#include <sys/mman.h>

#include "board_fixture.h"
#include "hw/iic_regs.h"
#include "plat/memdev.h"
#include "plat/regio.h"
#include "vboard/iic_model.h"

// Opens a board with the faults and maps the controller window; 0 when the mapping fails.
inline UINTPTR open_iic(const std::vector<std::string>& faults = {})
{
    open_board(faults);
    return map_device_window(IIC_PHYS_BASE);
}

inline void close_iic(UINTPTR base)
{
    if (base)
        mem_dev_munmap(reinterpret_cast<void*>(base), 4096);
}

inline u32 iic_reg(UINTPTR base, u32 offset)
{
    return reg_read32(base + offset);
}

inline void iic_set(UINTPTR base, u32 offset, u32 value)
{
    reg_write32(base + offset, value);
}

inline const vb_i2c_transfer& last_transfer()
{
    return vb_i2c_bus().log.back();
}
