// Placeholder register file, replaced by the full model.
#include "vboard/device.h"
#include "hw/iic_regs.h"

namespace {
uint32_t regs[1024];
uint32_t rd(uint32_t off) { return regs[off / 4]; }
void wr(uint32_t off, uint32_t v) { regs[off / 4] = v; }
void rst() { for (auto& r : regs) r = 0; }
} // namespace

const vb_device vb_iic_device = {"iic", IIC_PHYS_BASE, 4096, rd, wr, rst};
