// The board's bus as the devices and the front end see it.
//
// RAM and ROM are Unicorn memory; the chip's register window and the pages of the board's
// devices outside the chip (MemoryMap, memory_map.h) are dispatched to Devices.  Accesses made here
// (DMA, the LCD's frame fetch, peek/poke, remote calls) go through the same devices as the
// CPU's, so a register read here has its side effects.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

class Device;

class Bus {
  public:
    virtual ~Bus() = default;

    // Maps [base, base + size) to `dev` (the device sees offsets within the block).
    // `clock_bit` is the device's clock gate, or -1 for none: while its clock is off the bus
    // drops the device's writes, as the chip does.  `bridge_bit` is the clock of the bus
    // bridge the device sits behind, or -1: while it is off, writes are lost and reads give 0.
    virtual void map_device(std::uint32_t base, std::uint32_t size, Device* dev, int clock_bit = -1,
                            int bridge_bit = -1) = 0;
    // The rest of the board's wiring: the device for register-window addresses that no
    // mapped device covers; whether the clock of CLKCON bit n is on (a gated device's writes
    // are dropped); a call after every CPU register write (the board checks for idle mode).
    virtual void set_fallback(Device* dev) = 0;
    virtual void set_clock_gate(std::function<bool(unsigned)> enabled) = 0;
    virtual void set_after_cpu_write(std::function<void()> fn) = 0;
    // Whether the clocks `dev` is mapped with are running (true for a device that has none).
    virtual bool clock_running(const Device& dev) = 0;

    // Bus accesses of 1, 2 or 4 bytes.  Unmapped addresses read 0 and ignore writes here
    // (only the CPU takes aborts); `ok` tells whether the address was mapped (for a write:
    // and writable, which the ROM is not).
    virtual std::uint32_t read(std::uint32_t addr, unsigned size, bool* ok = nullptr) = 0;
    virtual void write(std::uint32_t addr, std::uint32_t value, unsigned size,
                       bool* ok = nullptr) = 0;
    // Whether a write of this byte would be taken (memory other than the ROM, or a device),
    // without making it.
    virtual bool writable(std::uint32_t addr) = 0;
    std::uint32_t read32(std::uint32_t addr) { return read(addr, 4); }
    void write32(std::uint32_t addr, std::uint32_t value) { write(addr, value, 4); }

    // Debugger watchpoints on device registers, checked where the access happens: a CPU
    // access of a watched kind that overlaps [begin, end) of one of `watches` calls
    // `hit(index, addr)` from the access (which may only note it and ask the CPU to stop),
    // before the access has its effect on the fast-forwards.  Accesses by DMA, the LCD's
    // fetch or the debugger itself are not watched.  An empty list watches nothing.
    struct DeviceWatch {
        std::uint32_t begin, end;
        bool reads, writes;
    };
    virtual void set_device_watches(
        std::vector<DeviceWatch> watches,
        std::function<void(std::size_t index, std::uint32_t addr, bool write)> hit) = 0;
    // Block copies of RAM or ROM only (no device registers): false if any byte is unmapped.
    virtual bool read_ram(std::uint32_t addr, void* dst, std::size_t n) = 0;
    virtual bool write_ram(std::uint32_t addr, const void* src, std::size_t n) = 0;
};

}  // namespace sim
