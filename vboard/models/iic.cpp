// The I2C controller (AXI IIC in dynamic mode) in front of the bus of i2c_bus.cpp. Registers,
// dynamic-mode words, aborts and faults are described in vboard/iic_model.h.
#include "hw/iic_regs.h"
#include "vboard/board.h"
#include "vboard/device.h"
#include "vboard/iic_model.h"

namespace {

constexpr u32 ISR_POWER_ON = IIC_ISR_TX_EMPTY | IIC_ISR_BUS_NOT_BUSY;
constexpr u32 IIC_GPO_MASK = 0xFF; // eight outputs
// The design's power-on output: the card's reset line released.
constexpr u32 IIC_GPO_DEFAULT = IIC_GPO_CARD_RESET;
constexpr u32 CR_BITS = 0x7F;

// What the open transfer waits for next.
enum class phase {
    none,       // no transfer (or it ended); words without a start are dropped
    write,      // data bytes
    read_count, // the byte count of a read
    reading,    // bytes coming into the receive FIFO
    read_done,  // all bytes in, the bus kept for a repeated start
};

struct controller {
    vb_iic_state s{};
    phase ph = phase::none;
    unsigned rx_remaining = 0;
    bool rx_stop = false;
    bool busy_fault = false; // i2c-busy
};

controller& ctl()
{
    static controller* c = new controller;
    return *c;
}

void release_bus()
{
    controller& c = ctl();
    c.s.holding_bus = false;
    c.s.stalled = false;
    c.ph = phase::none;
    c.rx_remaining = 0;
    c.s.isr |= IIC_ISR_BUS_NOT_BUSY;
}

// The transfer in progress, if any, is broken off: stop condition, the device lets go.
void abort_transfer()
{
    controller& c = ctl();
    if (!c.s.holding_bus)
        return;
    vb_i2c_finish(vb_i2c_outcome::aborted);
    release_bus();
    ++c.s.aborts;
}

void check_rx_level()
{
    controller& c = ctl();
    if (c.s.rx_fifo.size() > c.s.rx_pirq)
        c.s.isr |= IIC_ISR_RX_FULL;
}

// Brings received bytes into the receive FIFO as room allows; ends the read after the last.
void fill_rx()
{
    controller& c = ctl();
    if (c.ph != phase::reading)
        return;
    while (c.rx_remaining > 0 && c.s.rx_fifo.size() < IIC_FIFO_DEPTH) {
        c.s.rx_fifo.push_back(vb_i2c_read());
        --c.rx_remaining;
    }
    check_rx_level();
    if (c.rx_remaining > 0)
        return;
    if (c.rx_stop) {
        vb_i2c_finish(vb_i2c_outcome::stop);
        release_bus();
    } else {
        c.ph = phase::read_done;
    }
}

void end_with_error(u32 isr_bit)
{
    ctl().s.isr |= isr_bit;
    release_bus();
}

// Carries out one transmit-FIFO word.
void take(u32 word)
{
    controller& c = ctl();
    const u8 data = static_cast<u8>(word & IIC_TX_DATA_MASK);
    if (word & IIC_TX_START) {
        const bool read = (data & IIC_TX_READ) != 0;
        c.s.holding_bus = true;
        switch (vb_i2c_start(static_cast<u8>(data >> 1), read)) {
        case vb_i2c_answer::nak:
            end_with_error(IIC_ISR_TX_ERROR);
            return;
        case vb_i2c_answer::arb_lost:
            end_with_error(IIC_ISR_ARB_LOST);
            return;
        case vb_i2c_answer::stall:
            c.s.stalled = true;
            [[fallthrough]];
        case vb_i2c_answer::ack:
            c.ph = read ? phase::read_count : phase::write;
            break;
        }
        if ((word & IIC_TX_STOP) && !c.s.stalled) {
            vb_i2c_finish(vb_i2c_outcome::stop);
            release_bus();
        }
        return;
    }
    switch (c.ph) {
    case phase::none:
    case phase::reading: // not reached: the FIFO is not served while reading
        return;
    case phase::write:
        if (!vb_i2c_write(data)) {
            end_with_error(IIC_ISR_TX_ERROR);
            return;
        }
        break;
    case phase::read_count:
        c.ph = phase::reading;
        c.rx_remaining = data;
        c.rx_stop = (word & IIC_TX_STOP) != 0;
        fill_rx();
        return;
    case phase::read_done:
        break;
    }
    if (word & IIC_TX_STOP) {
        vb_i2c_finish(vb_i2c_outcome::stop);
        release_bus();
    }
}

// Serves the transmit FIFO until it is empty or the controller has to wait.
void serve_tx()
{
    controller& c = ctl();
    while (!c.s.tx_fifo.empty()) {
        if (!(c.s.cr & IIC_CR_ENABLE) || c.s.stalled || c.ph == phase::reading)
            return;
        const u32 word = c.s.tx_fifo.front();
        if ((word & IIC_TX_START) && !c.s.holding_bus && c.busy_fault)
            return; // someone else holds the bus: the start waits
        c.s.tx_fifo.pop_front();
        take(word);
        if (c.s.tx_fifo.empty())
            c.s.isr |= IIC_ISR_TX_EMPTY;
    }
}

void empty_tx()
{
    controller& c = ctl();
    c.s.tx_fifo.clear();
    c.s.isr |= IIC_ISR_TX_EMPTY;
}

// Bit 0 drives the card's reset line, active low.
void set_gpo(u32 value)
{
    ctl().s.gpo = value & IIC_GPO_MASK;
    vb_i2c_card_reset((ctl().s.gpo & IIC_GPO_CARD_RESET) == 0);
}

// Power-on registers (also the soft reset); the bus devices see only the reset line.
void controller_reset()
{
    controller& c = ctl();
    abort_transfer();
    c.s.cr = 0;
    c.s.isr = ISR_POWER_ON;
    c.s.rx_pirq = 0;
    set_gpo(IIC_GPO_DEFAULT);
    c.s.tx_fifo.clear();
    c.s.rx_fifo.clear();
    c.ph = phase::none;
    c.rx_remaining = 0;
    c.rx_stop = false;
}

u32 status()
{
    const controller& c = ctl();
    u32 sr = 0;
    if (c.s.tx_fifo.empty())
        sr |= IIC_SR_TX_FIFO_EMPTY;
    if (c.s.rx_fifo.empty())
        sr |= IIC_SR_RX_FIFO_EMPTY;
    if (c.s.rx_fifo.size() >= IIC_FIFO_DEPTH)
        sr |= IIC_SR_RX_FIFO_FULL;
    if (c.s.tx_fifo.size() >= IIC_FIFO_DEPTH)
        sr |= IIC_SR_TX_FIFO_FULL;
    if (c.s.holding_bus || c.busy_fault)
        sr |= IIC_SR_BUS_BUSY;
    return sr;
}

u32 rd(uint32_t off)
{
    controller& c = ctl();
    switch (off) {
    case IIC_ISR:
        return c.s.isr;
    case IIC_CR:
        return c.s.cr;
    case IIC_SR:
        return status();
    case IIC_RX_FIFO: {
        if (c.s.rx_fifo.empty())
            return 0;
        const u8 byte = c.s.rx_fifo.front();
        c.s.rx_fifo.pop_front();
        fill_rx();
        serve_tx();
        return byte;
    }
    case IIC_RX_FIFO_PIRQ:
        return c.s.rx_pirq;
    case IIC_GPO:
        return c.s.gpo;
    default:
        return 0;
    }
}

void wr(uint32_t off, uint32_t v)
{
    controller& c = ctl();
    switch (off) {
    case IIC_RESETR:
        if (v == IIC_RESET_KEY)
            controller_reset();
        return;
    case IIC_ISR:
        c.s.isr &= ~v;
        return;
    case IIC_CR: {
        const bool was_enabled = (c.s.cr & IIC_CR_ENABLE) != 0;
        c.s.cr = v & CR_BITS;
        if (was_enabled && !(v & IIC_CR_ENABLE)) {
            abort_transfer();
            empty_tx();
        }
        if (v & IIC_CR_TX_FIFO_RESET) {
            ++c.s.tx_fifo_resets;
            empty_tx();
        }
        serve_tx();
        return;
    }
    case IIC_TX_FIFO:
        if ((c.s.cr & IIC_CR_TX_FIFO_RESET) || c.s.tx_fifo.size() >= IIC_FIFO_DEPTH)
            return;
        c.s.tx_fifo.push_back(v & (IIC_TX_START | IIC_TX_STOP | IIC_TX_DATA_MASK));
        serve_tx();
        return;
    case IIC_RX_FIFO_PIRQ:
        c.s.rx_pirq = v & 0x0F;
        check_rx_level();
        return;
    case IIC_GPO:
        set_gpo(v);
        return;
    default:
        return;
    }
}

void power_on()
{
    controller& c = ctl();
    c.s.holding_bus = false; // the bus is reset below: nothing to end
    c.s.stalled = false;
    controller_reset();
    c.s.tx_fifo_resets = 0;
    c.s.aborts = 0;
    c.busy_fault = vb_fault("i2c-busy");
    vb_i2c_bus_reset();
}

} // namespace

const vb_iic_state& vb_iic()
{
    return ctl().s;
}

const vb_device vb_iic_device = {"iic", IIC_PHYS_BASE, 4096, rd, wr, power_on};
