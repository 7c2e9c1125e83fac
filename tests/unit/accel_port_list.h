// The ports of one call of a hardware-function model in the order the call entries send them:
// the command, every port in ascending order, the receive of the block given back last.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "vboard/accel.h"
#include "vboard/memory.h"

struct port_list {
    std::vector<vb_accel_port> ports; // in delivery order
    std::deque<int32_t> integers;     // what the integer ports point to

    port_list() = default;
    port_list(const port_list&) = delete; // the ports point into `integers`; a move keeps them
    port_list(port_list&&) = default;

    void value(int port, uint32_t reg, int32_t v)
    {
        integers.push_back(v);
        ports.push_back({port, VB_ACCEL_VALUE, 0, &integers.back(), sizeof(int32_t), reg, nullptr});
    }
    void send(int port, const char* channel, const void* block, size_t bytes)
    {
        ports.push_back({port, VB_ACCEL_SEND, 0, const_cast<void*>(block), bytes, 0, channel});
    }
    void receive(int port, const char* channel, void* block, size_t bytes)
    {
        ports.push_back({port, VB_ACCEL_RECEIVE, 0, block, bytes, 0, channel});
    }
    // A table in a runtime buffer, handed over by its physical address.
    void table(int port, uint32_t reg, const void* buffer, size_t bytes)
    {
        uint64_t phys = 0;
        vb_host_to_phys(buffer, &phys);
        ports.push_back({port, VB_ACCEL_TABLE, phys, const_cast<void*>(buffer), bytes, reg,
                         nullptr});
    }
    // The integer sent on PORT.
    int32_t& integer(int port)
    {
        for (vb_accel_port& p : ports)
            if (p.port == port && p.kind == VB_ACCEL_VALUE)
                return *static_cast<int32_t*>(p.host);
        return integers.front();
    }
};

// A call of the depth chain "w4_xFDepthChain_1": ROWS x COLS grey pictures, the eleven
// block-matching parameters in port order, the six tables in runtime buffers.
struct depth_call {
    int rows = 30, cols = 160;
    int params[11] = {0, 23, 31, 23, 0, 128, 20, 15, 64, 2, 0};
    int cm_size = 9, dc_size = 5;
    uint8_t* left = nullptr;
    uint8_t* right = nullptr;
    uint16_t* disp = nullptr;
    int32_t* tables[6] = {}; // camera L, R, distortion L, R, inverse L, R

    port_list ports() const
    {
        port_list l;
        const int size = rows * cols;
        l.value(0, 0x08, 0);
        l.value(1, 0x0C, rows);
        l.value(2, 0x10, cols);
        l.value(3, 0x14, size);
        l.send(4, "dm_3", left, size);
        l.value(5, 0x18, rows);
        l.value(6, 0x1C, cols);
        l.value(7, 0x20, size);
        l.send(8, "dm_4", right, size);
        l.value(9, 0x24, rows);
        l.value(10, 0x28, cols);
        l.value(11, 0x2C, size);
        for (int i = 0; i < 11; ++i)
            l.value(13 + i, 0x30 + 4 * i, params[i]);
        const size_t table_bytes[6] = {36, 36, 20, 20, 36, 36};
        for (int i = 0; i < 6; ++i)
            l.table(24 + i, 0x5C + 4 * i, tables[i], table_bytes[i]);
        l.value(30, 0x74, cm_size);
        l.value(31, 0x78, dc_size);
        l.receive(12, "dm_5", disp, size * 2);
        return l;
    }
};

// Delivers the ports to accelerator NAME; the index of the first refused port, or -1.
inline int deliver_all(const char* name, const std::vector<vb_accel_port>& ports)
{
    for (size_t i = 0; i < ports.size(); ++i)
        if (!vb_accel_deliver(name, ports[i]))
            return static_cast<int>(i);
    return -1;
}
