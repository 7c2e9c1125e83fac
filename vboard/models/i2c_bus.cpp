// The I2C bus behind the controller: a table of devices, each with its own small handlers for the
// address phase, a written byte, a read byte and the end of a transfer (vboard/i2c_device.h). The
// behaviour of each device is described in vboard/iic_model.h.
#include <string>

#include "hw/iic_regs.h"
#include "vboard/board.h"
#include "vboard/i2c_device.h"
#include "vboard/iic_model.h"
#include "vboard/source.h"

namespace {

// ---- multiplexer ----

bool mux_claims(u8 address) { return address == I2C_ADDR_MUX; }
bool mux_ack(u8, bool) { return true; }
// Each byte written becomes the whole channel mask; the mux has no register pointer.
bool mux_write(u8 byte)
{
    vb_i2c_bus().mux_mask = byte;
    return true;
}
u8 mux_read() { return vb_i2c_bus().mux_mask; }
void mux_stop() {}
void mux_reset() { vb_i2c_bus().mux_mask = 0; }

const vb_i2c_device mux_device = {"mux", 0, true, mux_claims, mux_ack, mux_write, mux_read, mux_stop,
                                  mux_reset};

// ---- the table ----

const vb_i2c_device* const devices[] = {&mux_device, &vb_i2c_expander_device,
                                        &vb_i2c_hdmi_tx_device, &vb_i2c_hdmi_rx_device};
// The table's order decides which device wins when more than one claims an address.
constexpr size_t DEVICE_COUNT = sizeof(devices) / sizeof(devices[0]);
// When the log reaches this size, its older half is dropped before the next entry, so it never
// holds more than LOG_LIMIT transfers.
constexpr size_t LOG_LIMIT = 8192;

struct device_faults {
    bool nak = false, arb = false, stall = false;
};

struct bus_state {
    device_faults faults[DEVICE_COUNT];
    const vb_i2c_device* current = nullptr; // the device of the open transfer
    vb_i2c_transfer transfer{};          // the open transfer
    bool open = false;
    int data_bytes = 0; // data bytes offered in the open write transfer
    bool card_reset = false; // the card's reset line is asserted
};

// Allocated on first use and never deleted.
bus_state& bus()
{
    static bus_state* state = new bus_state;
    return *state;
}

void log_transfer(const vb_i2c_transfer& t)
{
    std::vector<vb_i2c_transfer>& log = vb_i2c_bus().log;
    if (log.size() >= LOG_LIMIT)
        log.erase(log.begin(), log.begin() + LOG_LIMIT / 2);
    log.push_back(t);
}

// The first device that claims the address is returned; *index is written only on a match.
const vb_i2c_device* device_at(u8 address, size_t* index)
{
    for (size_t k = 0; k < DEVICE_COUNT; ++k)
        if (devices[k]->claims(address)) {
            *index = k;
            return devices[k];
        }
    return nullptr;
}

} // namespace

vb_i2c_bus_state& vb_i2c_bus()
{
    static vb_i2c_bus_state* state = new vb_i2c_bus_state;
    return *state;
}

void vb_i2c_bus_reset()
{
    vb_i2c_bus_state& s = vb_i2c_bus();
    // -1 matches no byte count, so no data byte is refused until a test sets one.
    s.nak_data_byte = -1;
    s.nak_read_address = false;
    s.log.clear();
    vb_source_reset();

    bus_state& b = bus();
    for (size_t k = 0; k < DEVICE_COUNT; ++k) {
        devices[k]->reset();
        const std::string name = devices[k]->name;
        // Fault switches are read again at every bus reset, one set for each device by name.
        b.faults[k].nak = vb_fault("i2c-nak:" + name);
        b.faults[k].arb = vb_fault("i2c-arb:" + name);
        b.faults[k].stall = vb_fault("i2c-stall:" + name);
    }
    b.current = nullptr;
    b.open = false;
    b.card_reset = false;
}

void vb_i2c_card_reset(bool asserted)
{
    bus_state& b = bus();
    // Only a change of the line acts; releasing it does nothing more, while asserting it resets
    // each device that follows the card's reset.
    if (asserted == b.card_reset)
        return;
    b.card_reset = asserted;
    if (!asserted)
        return;
    // The open transfer is ended first, so its device's stop handler runs and the transfer is
    // logged as aborted before the device is reset.
    if (b.open && b.current->on_card_reset)
        vb_i2c_finish(vb_i2c_outcome::aborted);
    for (const vb_i2c_device* d : devices)
        if (d->on_card_reset)
            d->reset();
}

vb_i2c_answer vb_i2c_start(u8 address, bool read)
{
    // A start while a transfer is open ends it as a repeated start; with none open this does
    // nothing.
    vb_i2c_finish(vb_i2c_outcome::restart);
    bus_state& b = bus();
    const vb_i2c_transfer t{address, read, {}, vb_i2c_outcome::stop};
    size_t k = 0;
    const vb_i2c_device* d = device_at(address, &k);
    // Lost arbitration is reported before the address is looked at further, and no transfer is
    // opened.
    if (d && b.faults[k].arb) {
        log_transfer({address, read, {}, vb_i2c_outcome::arb_lost});
        return vb_i2c_answer::arb_lost;
    }
    // A device on channel 0 is always reachable; any other needs its bit in the mux mask, e.g.
    // mask 0x04 for a device on channel 0x04.
    const bool reachable = d && (d->channel == 0 || (vb_i2c_bus().mux_mask & d->channel) != 0);
    const bool held = b.card_reset && d && d->on_card_reset;
    const bool refused = (read && vb_i2c_bus().nak_read_address) || held;
    if (!reachable || refused || b.faults[k].nak || !d->ack(address, read)) {
        log_transfer({address, read, {}, vb_i2c_outcome::nak});
        return vb_i2c_answer::nak;
    }
    b.current = d;
    b.transfer = t;
    b.open = true;
    b.data_bytes = 0;
    // A stall answer still opens the transfer.
    return b.faults[k].stall ? vb_i2c_answer::stall : vb_i2c_answer::ack;
}

bool vb_i2c_write(u8 byte)
{
    bus_state& b = bus();
    if (!b.open || b.transfer.read)
        return false;
    // The counter is zero-based and counts refused bytes too: with nak_data_byte 2 the third data
    // byte is refused and the transfer ends as nak.
    const bool refused = vb_i2c_bus().nak_data_byte == b.data_bytes++;
    if (refused || !b.current->write(byte)) {
        vb_i2c_finish(vb_i2c_outcome::nak);
        return false;
    }
    b.transfer.bytes.push_back(byte);
    return true;
}

u8 vb_i2c_read()
{
    bus_state& b = bus();
    if (!b.open || !b.transfer.read)
        return 0xFF;
    const u8 byte = b.current->read();
    b.transfer.bytes.push_back(byte);
    return byte;
}

// Does nothing without an open transfer, so starts and aborts may call it freely.
void vb_i2c_finish(vb_i2c_outcome outcome)
{
    bus_state& b = bus();
    if (!b.open)
        return;
    b.open = false;
    b.current->stop();
    b.current = nullptr;
    b.transfer.outcome = outcome;
    log_transfer(b.transfer);
}
