// The board's memory map (memory_map.h) on the Unicorn engine, and the Bus that devices and
// the front use:
//   ROM          read and execute only (erased flash: 0xFF bytes)
//   registers    the chip's register window: each access goes to the device mapped there,
//                or to a "plain registers" fallback for blocks nobody models
//   device pages the board's devices outside the chip (MMIO, a device each)
//   SDRAM, SRAM  memory in buffers of the bus
// Everything else is unmapped: the CPU takes an abort there (see Cpu).
//
// With a trace file, every device register access, the CPU's and the bus's own, is logged as
// one line:  <time in ps> <pc or --------> <R|W><size> <address> <value> <device> [<register>]
// and, for a write, the fields it sets: [<REGISTER.FIELD=value> ...] (registers.h).
//
// A device with a register table has the CPU's accesses checked against it, as board reports:
//  - an access narrower than its register, or at an address inside it: the chip's registers
//    take the whole data bus, on which the ARM7TDMI repeats a byte (half-word) in every lane,
//    so such a write stores the repeated value into the whole register; a read sees its lane;
//  - an offset the table does not have: an unmodelled register, read as 0, writes dropped.
// Clock gating, with the clock bits the board maps each device with: a device whose own clock
// is off ignores writes (its registers read as they are); a device behind a bus bridge also
// depends on the bridge's clock: without it its writes are lost and its reads give 0.  The
// first access of each such episode is a board report.  (The fallback is not gated.)
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bus.h"
#include "device.h"
#include "memory_map.h"
#include "native_loops.h"

namespace sim {

class Cpu;
class Timeline;

// Watches the CPU's register accesses (the idle-poll detector): `addr` on the bus, `offset`
// within the device's block.
class AccessWatcher {
  public:
    virtual ~AccessWatcher() = default;
    // Returns the value the CPU reads: a skip may have moved the read to a later instant and
    // read `dev` again at `offset` with `size` (0: it may not).
    virtual std::uint32_t cpu_read(Device& dev, std::uint32_t addr, std::uint32_t offset,
                                   std::uint32_t value, unsigned size) = 0;
    virtual void cpu_write(Device& dev, std::uint32_t addr) = 0;
};

class MemoryBus : public Bus, public NativeBus {
  public:
    MemoryBus(Cpu& cpu, Timeline& time, const MemoryMap& map);
    ~MemoryBus() override;

    void map_device(std::uint32_t base, std::uint32_t size, Device* dev, int clock_bit = -1,
                    int bridge_bit = -1) override;
    std::uint32_t read(std::uint32_t addr, unsigned size, bool* ok = nullptr) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size, bool* ok = nullptr) override;
    bool writable(std::uint32_t addr) override;
    bool clock_running(const Device& dev) override;
    bool read_ram(std::uint32_t addr, void* dst, std::size_t n) override;
    bool write_ram(std::uint32_t addr, const void* src, std::size_t n) override;

    void set_fallback(Device* dev) override { fallback_ = dev; }
    void set_clock_gate(std::function<bool(unsigned)> enabled) override {
        clock_enabled_ = std::move(enabled);
        clock_known_ = 0;
    }
    // The clocks changed other than through a register write (the chip's reset).
    void clocks_changed() { clock_known_ = 0; }
    void set_after_cpu_write(std::function<void()> fn) override {
        after_cpu_write_ = std::move(fn);
    }
    void set_watcher(AccessWatcher* w) { watcher_ = w; }
    void set_device_watches(
        std::vector<DeviceWatch> watches,
        std::function<void(std::size_t index, std::uint32_t addr, bool write)> hit) override {
        device_watches_ = std::move(watches);
        watch_hit_ = std::move(hit);
    }
    // The MMIO trace goes to `f`; with `only` not empty, of those devices alone (by name).
    void set_trace(std::FILE* f, std::vector<std::string> only = {}) {
        trace_ = f;
        trace_only_ = std::move(only);
    }
    // The names of the devices on the bus, in address order, and of its fallback.
    std::vector<std::string> device_names() const;
    // Where the checks above report (Board::report).
    void set_reporter(std::function<void(std::string source, std::string what)> fn) {
        reporter_ = std::move(fn);
    }

    // The device at `addr`, or nullptr (for the window's gaps: the fallback).
    Device* device_at(std::uint32_t addr);
    const MemoryMap& memory_map() const { return map_; }
    // Whether [addr, addr + n) is memory (ROM, SDRAM, SRAM), not registers or a gap.
    bool is_memory(std::uint32_t addr, std::size_t n) const;

    // SDRAM and SRAM live in buffers of the bus that Unicorn uses as the memory itself: the
    // host address of `n` bytes at `addr`, or nullptr when they are not all RAM.  Writing
    // there bypasses Unicorn's write protection (the memory guard's pages) at no cost.
    std::uint8_t* ram_at(std::uint32_t addr, std::size_t n) override;
    // The CPU's access of a device register, as Unicorn's callbacks make it (the native
    // loops make theirs here).
    std::uint32_t cpu_device_read(std::uint32_t addr, unsigned size) override;
    void cpu_device_write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    // CPU accesses of device registers so far (reads and writes): a loop pass that made
    // none touched no device.
    std::uint64_t cpu_device_accesses() const { return cpu_device_accesses_; }
    // Which clock-off episodes have been reported, and the access count, for a snapshot.
    void state(StateIo& io) {
        io(cpu_device_accesses_, fallback_map_.gate_reported);
        for (Mapping& m : maps_) io(m.gate_reported);
        if (io.loading()) clock_known_ = 0;
    }

  private:
    struct Mapping {
        std::uint32_t base, end;  // [base, end)
        Device* dev;
        int clock_bit;
        int bridge_bit;                     // the clock of the bridge it sits behind, -1 for none
        std::vector<const Register*> rows;  // by word offset; nullptr: no register there
        bool gate_reported = false;         // the current clock-off episode was reported
    };
    // What the checks make of an access: the register it reaches, or why it does not.
    struct Checked {
        const Register* reg = nullptr;
        bool reaches = true;  // false: dropped (gated) or unmodelled
        bool reads_zero = false;
    };
    struct MmioRegion {
        MemoryBus* bus;
        std::uint32_t base;
    };

    Mapping* find(std::uint32_t addr);
    bool gated(const Mapping* m) const {
        return m->clock_bit >= 0 && !clock_on(static_cast<unsigned>(m->clock_bit));
    }
    bool bridge_off(const Mapping* m) const {
        return m->bridge_bit >= 0 && !clock_on(static_cast<unsigned>(m->bridge_bit));
    }
    // The clocks change only through register writes: each bit is asked once after a write
    // that may have switched it.
    bool clock_on(unsigned bit) const {
        if ((clock_known_ & (1u << bit)) == 0) ask_clock(bit);
        return (clock_on_ & (1u << bit)) != 0;
    }
    void ask_clock(unsigned bit) const;
    Checked check_access(Mapping* m, std::uint32_t addr, unsigned size, bool write, bool from_cpu);
    [[gnu::cold, gnu::noinline]] Checked gated_access(Mapping* m, std::uint32_t addr, bool write,
                                                      bool from_cpu, Checked c);
    [[gnu::cold, gnu::noinline]] Checked unmodelled_access(Mapping* m, std::uint32_t addr,
                                                           bool write);
    [[gnu::cold, gnu::noinline]] Checked unregistered_access(const char* block, std::uint32_t addr,
                                                             bool write);
    [[gnu::cold, gnu::noinline]] void wrong_width(Mapping* m, std::uint32_t addr, unsigned size,
                                                  bool write, const Register& reg);
    void report(const Mapping* m, const std::string& what);
    void map_memory();
    void map_mmio(std::uint32_t base, std::uint32_t size);
    std::uint32_t device_read(std::uint32_t addr, unsigned size, bool from_cpu, bool* ok);
    void device_write(std::uint32_t addr, std::uint32_t value, unsigned size, bool from_cpu,
                      bool* ok);
    bool traced(const char* dev) const;
    void log(bool write, std::uint32_t addr, unsigned size, std::uint32_t value, const char* dev,
             const Register* reg, bool from_cpu, const std::string& fields = {});
    std::string written_fields(Device& dev, const Register& reg, std::uint32_t value,
                               unsigned size);

    static std::uint64_t on_mmio_read(uc_engine* uc, std::uint64_t offset, unsigned size,
                                      void* region);
    static void on_mmio_write(uc_engine* uc, std::uint64_t offset, unsigned size,
                              std::uint64_t value, void* region);

    Cpu& cpu_;
    Timeline& time_;
    const MemoryMap map_;        // a copy: its regions are read on every RAM and register access
    std::vector<Mapping> maps_;  // sorted by base, no overlaps
    std::vector<MmioRegion*> regions_;
    Mapping* last_hit_ = nullptr;
    Mapping fallback_map_{};
    Device* fallback_ = nullptr;
    std::function<bool(unsigned)> clock_enabled_;
    mutable std::uint32_t clock_known_ = 0,
                          clock_on_ = 0;  // CLKCON bits asked since the last write
    AccessWatcher* watcher_ = nullptr;
    std::function<void()> after_cpu_write_;
    std::FILE* trace_ = nullptr;
    std::vector<std::string> trace_only_;
    std::function<void(std::string, std::string)> reporter_;
    std::vector<std::uint8_t> sdram_, sram_;
    std::uint64_t cpu_device_accesses_ = 0;
    std::vector<DeviceWatch> device_watches_;
    std::function<void(std::size_t, std::uint32_t, bool)> watch_hit_;
    void check_device_watches(std::uint32_t addr, unsigned size, bool write);
};

}  // namespace sim
