// The I2C bus behind the controller: a table of devices, each with its own small handlers for the
// address phase, a written byte, a read byte and the end of a transfer. The behaviour of each
// device is described in vboard/iic_model.h.
#include <cstring>
#include <string>

#include "hw/iic_regs.h"
#include "vboard/board.h"
#include "vboard/iic_model.h"

namespace {

struct i2c_device {
    const char* name;  // as in the fault names: i2c-nak:NAME, i2c-arb:NAME, i2c-stall:NAME
    u8 address;        // 7-bit
    u8 channel;        // multiplexer channel bit that reaches it; 0: always reachable
    bool (*ack)(bool read);  // address phase; false: the device does not answer
    bool (*write)(u8 byte);  // a data byte of a write transfer; false: not acknowledged
    u8 (*read)();            // the next byte of a read transfer
    void (*stop)();          // the transfer ended (stop, repeated start, NAK or abort)
};

// ---- multiplexer ----

bool mux_ack(bool) { return true; }
bool mux_write(u8 byte)
{
    vb_i2c_bus().mux_mask = byte;
    return true;
}
u8 mux_read() { return vb_i2c_bus().mux_mask; }
void mux_stop() {}

// ---- IO expander ----

struct pointer_state {
    u8 ptr = 0;
    bool have_ptr = false; // the pointer byte of the current write transfer has come
};
pointer_state expander_ptr;

void expander_update_input()
{
    u8* r = vb_i2c_bus().expander;
    const u8 dir = r[EXPANDER_REG_DIRECTION];
    const u8 lines = static_cast<u8>((r[EXPANDER_REG_OUTPUT] & ~dir) | dir);
    r[EXPANDER_REG_INPUT] = static_cast<u8>(lines ^ (r[EXPANDER_REG_POLARITY] & dir));
}

bool expander_ack(bool)
{
    expander_ptr.have_ptr = false;
    return true;
}
bool expander_write(u8 byte)
{
    if (!expander_ptr.have_ptr) {
        expander_ptr.ptr = byte & 0x03;
        expander_ptr.have_ptr = true;
    } else if (expander_ptr.ptr != EXPANDER_REG_INPUT) {
        vb_i2c_bus().expander[expander_ptr.ptr] = byte;
        expander_update_input();
    }
    return true;
}
u8 expander_read()
{
    expander_update_input();
    return vb_i2c_bus().expander[expander_ptr.ptr];
}
void expander_stop() { expander_ptr.have_ptr = false; }

// ---- 256-byte register files (transmitter, receiver IO map) ----

pointer_state tx_ptr, rx_io_ptr;

bool file_ack(pointer_state& p)
{
    p.have_ptr = false;
    return true;
}
bool file_write(pointer_state& p, u8* file, u8 byte)
{
    if (!p.have_ptr) {
        p.ptr = byte;
        p.have_ptr = true;
    } else {
        file[p.ptr++] = byte;
    }
    return true;
}
u8 file_read(pointer_state& p, const u8* file) { return file[p.ptr++]; }

bool hdmi_tx_ack(bool) { return file_ack(tx_ptr); }
bool hdmi_tx_write(u8 byte) { return file_write(tx_ptr, vb_i2c_bus().hdmi_tx, byte); }
u8 hdmi_tx_read() { return file_read(tx_ptr, vb_i2c_bus().hdmi_tx); }
void hdmi_tx_stop() { tx_ptr.have_ptr = false; }

bool hdmi_rx_ack(bool) { return file_ack(rx_io_ptr); }
bool hdmi_rx_write(u8 byte) { return file_write(rx_io_ptr, vb_i2c_bus().hdmi_rx_io, byte); }
u8 hdmi_rx_read() { return file_read(rx_io_ptr, vb_i2c_bus().hdmi_rx_io); }
void hdmi_rx_stop() { rx_io_ptr.have_ptr = false; }

// ---- the table ----

const i2c_device devices[] = {
    {"mux", I2C_ADDR_MUX, 0, mux_ack, mux_write, mux_read, mux_stop},
    {"expander", I2C_ADDR_EXPANDER, I2C_CHANNEL_EXPANDER, expander_ack, expander_write,
     expander_read, expander_stop},
    {"hdmi-tx", I2C_ADDR_HDMI_TX, I2C_CHANNEL_HDMI_TX, hdmi_tx_ack, hdmi_tx_write, hdmi_tx_read,
     hdmi_tx_stop},
    {"hdmi-rx", I2C_ADDR_HDMI_RX_IO, I2C_CHANNEL_HDMI_RX, hdmi_rx_ack, hdmi_rx_write,
     hdmi_rx_read, hdmi_rx_stop},
};
constexpr size_t DEVICE_COUNT = sizeof(devices) / sizeof(devices[0]);
constexpr size_t LOG_LIMIT = 8192;

struct device_faults {
    bool nak = false, arb = false, stall = false;
};

struct bus_state {
    device_faults faults[DEVICE_COUNT];
    const i2c_device* current = nullptr; // the device of the open transfer
    vb_i2c_transfer transfer{};          // the open transfer
    bool open = false;
    int data_bytes = 0; // data bytes offered in the open write transfer
};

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

const i2c_device* device_at(u8 address, size_t* index)
{
    for (size_t k = 0; k < DEVICE_COUNT; ++k)
        if (devices[k].address == address) {
            *index = k;
            return &devices[k];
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
    s.mux_mask = 0;
    s.expander[EXPANDER_REG_OUTPUT] = 0xFF;
    s.expander[EXPANDER_REG_POLARITY] = 0x00;
    s.expander[EXPANDER_REG_DIRECTION] = 0xFF;
    expander_update_input();
    std::memset(s.hdmi_tx, 0, sizeof s.hdmi_tx);
    std::memset(s.hdmi_rx_io, 0, sizeof s.hdmi_rx_io);
    s.nak_data_byte = -1;
    s.log.clear();
    expander_ptr = tx_ptr = rx_io_ptr = pointer_state();

    bus_state& b = bus();
    for (size_t k = 0; k < DEVICE_COUNT; ++k) {
        const std::string name = devices[k].name;
        b.faults[k].nak = vb_fault("i2c-nak:" + name);
        b.faults[k].arb = vb_fault("i2c-arb:" + name);
        b.faults[k].stall = vb_fault("i2c-stall:" + name);
    }
    b.current = nullptr;
    b.open = false;
}

vb_i2c_answer vb_i2c_start(u8 address, bool read)
{
    vb_i2c_finish(vb_i2c_outcome::restart);
    bus_state& b = bus();
    const vb_i2c_transfer t{address, read, {}, vb_i2c_outcome::stop};
    size_t k = 0;
    const i2c_device* d = device_at(address, &k);
    if (d && b.faults[k].arb) {
        log_transfer({address, read, {}, vb_i2c_outcome::arb_lost});
        return vb_i2c_answer::arb_lost;
    }
    const bool reachable = d && (d->channel == 0 || (vb_i2c_bus().mux_mask & d->channel) != 0);
    if (!reachable || b.faults[k].nak || !d->ack(read)) {
        log_transfer({address, read, {}, vb_i2c_outcome::nak});
        return vb_i2c_answer::nak;
    }
    b.current = d;
    b.transfer = t;
    b.open = true;
    b.data_bytes = 0;
    return b.faults[k].stall ? vb_i2c_answer::stall : vb_i2c_answer::ack;
}

bool vb_i2c_write(u8 byte)
{
    bus_state& b = bus();
    if (!b.open || b.transfer.read)
        return false;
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
