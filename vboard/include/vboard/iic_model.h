// The virtual board's I2C controller (AXI IIC, dynamic mode) and the I2C bus behind it.
//
// Controller (vboard/models/iic.cpp), register layout in hw/iic_regs.h. Choices where the layout
// is silent, relied on by the vendor-driver stand-in (platform/vendor/iic_driver.cpp):
// - Registers: soft reset 0x040 (write IIC_RESET_KEY; other values are ignored; reads 0),
//   interrupt status 0x020 (bits 0 arbitration lost, 1 transmit error = no acknowledge, 2 transmit
//   FIFO empty, 3 receive FIFO above IIC_RX_FIFO_PIRQ, 4 bus not busy; latched, a 1 written clears
//   the bit; power-on value 0x14), control 0x100 (bit 0 enable, bit 1 transmit FIFO reset, other
//   bits stored without effect), status 0x104 (computed: bit 7 transmit FIFO empty, bit 6 receive
//   FIFO empty, bit 5 receive FIFO full, bit 4 transmit FIFO full, bit 2 bus busy; writes ignored),
//   transmit FIFO 0x108 (write only, reads 0), receive FIFO 0x10C (a read pops a byte; 0 when
//   empty), receive-FIFO depth 0x120 (4 bits) and general-purpose output 0x124 (8 bits) are plain
//   registers. Other offsets read 0 and ignore writes. Power-on and soft reset: every register 0
//   but the interrupt status (0x14) and the general-purpose output (0x01, this design's default),
//   both FIFOs empty, any transfer aborted.
// - General-purpose output bit 0 is the card's reset line, active low: while it is 0 the
//   multiplexer and the IO expander are held in reset. They answer no address, and they come out
//   of it in their power-on state (no channel selected; every expander line an input, so the
//   lines float high: receiver out of reset, input hot plug asserted, transmitter powered down).
//   A soft reset touches the devices only through this line.
// - Both FIFOs hold IIC_FIFO_DEPTH (16) entries; a word written into a full transmit FIFO, or
//   while the transmit FIFO reset bit is set, is lost.
// - Dynamic mode: each transmit-FIFO word is carried out completely, acknowledge included, at the
//   moment it is written (no bus time passes), so the transmit FIFO reads empty again at once,
//   unless the controller is stalled: disabled, a device holding the clock, a read waiting for
//   room in the receive FIFO, or (fault i2c-busy) a start that waits for a bus held by someone
//   else. Thus "transmit FIFO empty and no error bit" after a word means that word was
//   acknowledged.
//   A word with IIC_TX_START addresses a device ((address << 1) | IIC_TX_READ) and holds the bus;
//   a start while the bus is held is a repeated start. In a write transfer each following word is
//   one data byte; IIC_TX_STOP on a word ends the transfer after it and releases the bus. In a read
//   transfer the next word is the byte count (IIC_TX_DATA_MASK bits), with IIC_TX_STOP to end the
//   transfer after the last byte (without it the bus stays held for a repeated start). The bytes
//   then come into the receive FIFO as room allows; the bus stays busy until the last one is in.
//   A word without a start while no transfer is open is dropped.
// - A device that does not acknowledge (its address or a data byte) sets IIC_ISR_TX_ERROR; lost
//   arbitration sets IIC_ISR_ARB_LOST. Either way the transfer ends there, the bus is released and
//   the rest of that transfer's words are dropped.
// - Clearing the enable bit aborts the transfer in progress: the bus is released (a stop; a
//   device holding the clock lets go), the transmit FIFO is emptied, a read in progress ends; the
//   receive FIFO keeps the bytes it holds. The vendor-driver stand-in uses this to end a transfer
//   whose wait runs out.
//
// Bus (vboard/models/i2c_bus.cpp): a table of devices (vboard/i2c_device.h), each with its own
// handlers and file. The devices and their power-on states:
// - multiplexer 0x70, always reachable (unless held in reset): each byte written becomes the
//   channel mask (the last one selects), a read returns the mask; power-on mask 0 (no channel).
// - IO expander 0x20 on channel 0x08 (io_expander.cpp): registers 0 input, 1 output, 2 polarity,
//   3 direction (the two low bits of the pointer byte select one). The first byte written is the
//   register pointer, the following bytes all go to that register; reads return the pointed
//   register again and again. Lines set as outputs (direction bit 0) are driven by the output
//   register, input lines float high (pull-ups); the input register reads the lines, inverted where
//   the polarity bit is set; writing it has no effect. Power-on: output 0xFF, polarity 0x00,
//   direction 0xFF, so every line is high. The devices see the line levels (polarity aside):
//   line 0 low holds the receiver in reset, line 2 is the input's hot-plug line (seen by the
//   source, vboard/source.h), line 4 high powers the transmitter down.
// - HDMI transmitter 0x39 on channel 0x02 (hdmi_tx.cpp): a 256-byte register file, power-on all
//   0. The first byte written is the register pointer, data bytes are written from there; reads
//   start at the pointer; the pointer moves on after every data byte and wraps from 0xFF to 0x00.
//   Register 0x96 reads bits 7 and 6 set (a sink is always connected); its bits 5:0 are interrupt
//   flags, a 1 written clears the flag. Entering power-down (line 4 rising) clears the file; the
//   file still takes writes while powered down.
// - HDMI receiver on channel 0x04 (hdmi_rx.cpp): register files addressed as the transmitter's.
//   The IO map answers at 0x4C; each other map answers only once its IO register holds an
//   address (value >> 1; 0 none): 0xF4, 0xF5, 0xF8, 0xF9, 0xFA (EDID RAM), 0xFB (HDMI map: status
//   and timing), 0xFD, in vb_rx_map order. While its reset line is low the receiver answers at no
//   address; entering reset clears every map (so the maps lose their addresses). Power-on: all 0,
//   out of reset.
//   Status registers (hw/adv7611_regs.h): IO 0x6F bit 0 cable
//   (the source's cable is in); IO 0x6A bit 0 and HDMI-map 0x07 bits 7 and 5 lock. While locked
//   the HDMI map holds the source's mode: 0x05 bit 7 HDMI, 6 HDCP, 5 hsp, 4 vsp; 0x07/0x08 hav and
//   0x09/0x0A vav (13 bits); 0x0B bits 7:6 colour depth (8, 10, 12, 16 bits), bit 5 interlaced;
//   0x20..0x25 hfp, hsw, hbp (13 bits); 0x2A/0x2B, 0x2E/0x2F, 0x32/0x33 vfp, vsw, vbp in half lines
//   (14 bits); 0x51/0x52 the TMDS clock (pixel clock x depth / 8) in 1/128 MHz. Unlocked, they
//   read 0. When the receiver locks, and what its set-up must hold for lock and picture, is in
//   vboard/hdmi_rx_model.h (in short: the set-up table's primary mode and power registers, a valid
//   EDID offered when hot plug rose, a source whose signal can be locked, not
//   VBOARD_SIGNAL=nolock, then VB_RX_LOCK_DELAY_NS, 300 ms). The status registers are encoded
//   afresh only when the cable or the lock state changes (seen at an address phase), so values
//   written into them (over the bus or by a test) stay until then.
// A device answers only when its channel bit is in the multiplexer's mask.
//
// Faults (VBOARD_FAULTS; DEV is mux | expander | hdmi-tx | hdmi-rx), read when the board opens:
// - i2c-nak:DEV    DEV never acknowledges its address (hdmi-rx: any of its maps).
// - i2c-arb:DEV    arbitration is lost while DEV is addressed.
// - i2c-stall:DEV  DEV acknowledges its address, then holds the clock: the following words stay
//                  in the transmit FIFO, the bus stays busy and no byte is received, until the
//                  driver aborts the transfer (enable bit cleared) or soft-resets the controller.
// - i2c-busy       the bus reads busy for ever (held by someone else); a start waits for it.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "plat/types.h"

// How a transfer on the bus ended.
enum class vb_i2c_outcome {
    stop,      // a stop condition after the last word
    restart,   // a repeated start followed
    nak,       // the address or a data byte was not acknowledged
    arb_lost,  // arbitration was lost while addressing
    aborted,   // the controller was disabled or reset in the middle
};

// One transfer seen on the bus: the 7-bit address, the direction, the data bytes acknowledged
// (write) or delivered (read), and how it ended. Transfers to nobody are recorded too (ended nak).
struct vb_i2c_transfer {
    u8 address;
    bool read;
    std::vector<u8> bytes;
    vb_i2c_outcome outcome;
};

// The receiver's maps other than the IO map, in the order of the IO registers that assign their
// addresses (0xF4, 0xF5, 0xF8, 0xF9, 0xFA, 0xFB, 0xFD).
enum vb_rx_map {
    VB_RX_MAP_CEC,
    VB_RX_MAP_INFOFRAME,
    VB_RX_MAP_DPLL,
    VB_RX_MAP_REPEATER,
    VB_RX_MAP_EDID,
    VB_RX_MAP_HDMI,
    VB_RX_MAP_CP,
    VB_RX_MAP_COUNT
};

// The devices on the bus; tests may read and change it.
struct vb_i2c_bus_state {
    u8 mux_mask;
    u8 expander[4];    // EXPANDER_REG_INPUT .. EXPANDER_REG_DIRECTION
    u8 hdmi_tx[256];   // transmitter register file
    u8 hdmi_rx_io[256]; // receiver IO map register file
    u8 hdmi_rx_map[VB_RX_MAP_COUNT][256]; // the receiver's other maps
    // Test hook: when >= 0, every device refuses (does not acknowledge) the data byte with this
    // index (0-based, the register pointer byte included) of each write transfer. Power-on -1.
    int nak_data_byte;
    // Test hook: while true, every device refuses the address phase of read transfers (writes
    // still pass), so the receive phase of a register read fails alone. Power-on false.
    bool nak_read_address;
    // Transfers in the order they ended; the oldest half is dropped past 8192 entries.
    std::vector<vb_i2c_transfer> log;
};
vb_i2c_bus_state& vb_i2c_bus();

// The controller's state, for tests (read only).
struct vb_iic_state {
    u32 cr;
    u32 isr;
    u32 rx_pirq;
    u32 gpo;
    std::deque<u32> tx_fifo;
    std::deque<u8> rx_fifo;
    bool holding_bus;        // a transfer in progress or the bus kept for a repeated start
    bool stalled;            // the addressed device holds the clock
    unsigned tx_fifo_resets; // writes of the control register with IIC_CR_TX_FIFO_RESET
    unsigned aborts;         // transfers ended by clearing the enable bit or a soft reset
};
const vb_iic_state& vb_iic();

// ---- The bus as the controller drives it (implemented in i2c_bus.cpp) ----

enum class vb_i2c_answer { ack, nak, arb_lost, stall };

// Power-on state of every device and an empty log; the faults are read again.
void vb_i2c_bus_reset();
// Address phase of a transfer (a start or repeated start). A transfer still open is ended as
// restart first. nak and arb_lost end the new transfer at once; ack and stall leave it open.
vb_i2c_answer vb_i2c_start(u8 address, bool read);
// One data byte to the open write transfer; false (not acknowledged) ends the transfer.
bool vb_i2c_write(u8 byte);
// The next byte of the open read transfer (0xFF without one: the idle bus reads high).
u8 vb_i2c_read();
// Ends the open transfer, if any, with the given outcome.
void vb_i2c_finish(vb_i2c_outcome outcome);
// The card's reset line (the controller's general-purpose output bit 0 low) changed (or not).
void vb_i2c_card_reset(bool asserted);
