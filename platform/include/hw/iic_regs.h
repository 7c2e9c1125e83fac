// Register layout of the I2C controller (byte offsets into its 4 KiB window, 32-bit registers).
// Shared by the I2C drivers, the vendor-driver stand-in and the virtual board's model.
#pragma once
#include "plat/types.h"

constexpr u32 IIC_PHYS_BASE = 0x80000000u;

constexpr u32 IIC_ISR = 0x020;   // interrupt status; a 1 written clears that bit
constexpr u32 IIC_RESETR = 0x040; // soft reset: write IIC_RESET_KEY
constexpr u32 IIC_CR = 0x100;    // control
constexpr u32 IIC_SR = 0x104;    // status
constexpr u32 IIC_TX_FIFO = 0x108;
constexpr u32 IIC_RX_FIFO = 0x10C;
constexpr u32 IIC_RX_FIFO_PIRQ = 0x120; // receive-FIFO depth
constexpr u32 IIC_GPO = 0x124;   // general-purpose output

constexpr u32 IIC_RESET_KEY = 0x0A;

constexpr u32 IIC_CR_ENABLE = 0x01;
constexpr u32 IIC_CR_TX_FIFO_RESET = 0x02;
// Clearing IIC_CR_ENABLE aborts the transfer in progress: the controller lets go of the bus (a
// stop condition when it held it), the transmit FIFO is emptied; the receive FIFO keeps its bytes.

constexpr u32 IIC_SR_BUS_BUSY = 0x04;
constexpr u32 IIC_SR_TX_FIFO_FULL = 0x10;
constexpr u32 IIC_SR_RX_FIFO_FULL = 0x20;
constexpr u32 IIC_SR_RX_FIFO_EMPTY = 0x40;
constexpr u32 IIC_SR_TX_FIFO_EMPTY = 0x80;
// Both FIFOs empty and the bus free.
constexpr u32 IIC_SR_IDLE_MASK = 0xC4;
constexpr u32 IIC_SR_IDLE = 0xC0;

constexpr u32 IIC_ISR_ARB_LOST = 0x01;
constexpr u32 IIC_ISR_TX_ERROR = 0x02; // the addressed device or a byte was not acknowledged
constexpr u32 IIC_ISR_TX_EMPTY = 0x04;
constexpr u32 IIC_ISR_RX_FULL = 0x08;  // the receive FIFO holds more bytes than IIC_RX_FIFO_PIRQ
constexpr u32 IIC_ISR_BUS_NOT_BUSY = 0x10;

// Dynamic mode: control bits of a transmit-FIFO word.
constexpr u32 IIC_TX_START = 0x100;
constexpr u32 IIC_TX_STOP = 0x200;
// First word of a transfer: (address << 1) | IIC_TX_READ for a read.
constexpr u32 IIC_TX_READ = 0x01;
constexpr u32 IIC_TX_DATA_MASK = 0xFF; // data byte, address byte or receive count of a word
// Both FIFOs hold 16 entries.
constexpr u32 IIC_FIFO_DEPTH = 16;
// A dynamic receive is started by START|address|READ, followed by STOP|count.

constexpr u32 IIC_GPO_CARD_RESET = 0x01;

// Devices on the bus behind the controller (7-bit addresses) and their multiplexer channels.
constexpr u8 I2C_ADDR_MUX = 0x70;
constexpr u8 I2C_ADDR_HDMI_TX = 0x39;
constexpr u8 I2C_ADDR_HDMI_RX_IO = 0x4C;
constexpr u8 I2C_ADDR_EXPANDER = 0x20;
constexpr u8 I2C_CHANNEL_HDMI_TX = 0x02;
constexpr u8 I2C_CHANNEL_HDMI_RX = 0x04;
constexpr u8 I2C_CHANNEL_EXPANDER = 0x08;

// IO expander registers and output lines.
constexpr u8 EXPANDER_REG_INPUT = 0;
constexpr u8 EXPANDER_REG_OUTPUT = 1;
constexpr u8 EXPANDER_REG_POLARITY = 2;
constexpr u8 EXPANDER_REG_DIRECTION = 3;
constexpr u8 EXPANDER_LINE_RX_RESET_N = 0x01;  // 0 holds the receiver in reset
constexpr u8 EXPANDER_LINE_HOT_PLUG = 0x04;    // 1 asserts hot plug towards the source
constexpr u8 EXPANDER_LINE_TX_POWER_DOWN = 0x10; // 1 powers the transmitter down

// Lines 0, 2 and 4 outputs, all others inputs (a 1 makes a line an input).
constexpr u8 EXPANDER_DIRECTIONS = 0xEA;
// Receiver out of reset, hot plug deasserted, transmitter powered.
constexpr u8 EXPANDER_OUTPUTS_AT_START = EXPANDER_LINE_RX_RESET_N;
