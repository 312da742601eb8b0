/*
 * Gives the GDB stub its view of the board: registers by GDB's number, memory by address,
 * breakpoints, watchpoints and the two XML descriptions of them. The one table kRegisters fixes
 * both the numbers and the description, so the two cannot drift apart. Watchpoints on RAM are
 * Unicorn memory hooks, those on device registers a list held by the bus; either kind records its
 * first hit in watch_hit_ and asks the board to stop. arm() clears that record and must come
 * before each run. clear_all(), which the destructor calls, takes everything back off the CPU and
 * the bus.
 */
#include "front/gdb/gdb_target.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/arm.h"
#include "core/chip.h"
#include "core/cpu.h"
#include "core/memory_map.h"

namespace sim::front::gdb {

namespace {

using namespace arm;

// Zero is not an ARM mode number, so it cannot be confused with a real bank.
constexpr std::uint32_t kCurrentMode = 0;  // the register of the mode the CPU is in

struct RegisterSlot {
    const char* name;
    std::uint32_t mode;  // kCurrentMode, or the mode whose bank holds it
    int id;              // Unicorn register id in that mode
    const char* type;
};

// The index here is GDB's register number, since the description lists the registers in this order
// without explicit numbers. The stub relies on 15 being the PC and 16 the CPSR. A new register
// belongs at the end, and the array's size must follow.
constexpr std::array<RegisterSlot, 44> kRegisters = {{
    {"r0", kCurrentMode, UC_ARM_REG_R0, "uint32"},
    {"r1", kCurrentMode, UC_ARM_REG_R1, "uint32"},
    {"r2", kCurrentMode, UC_ARM_REG_R2, "uint32"},
    {"r3", kCurrentMode, UC_ARM_REG_R3, "uint32"},
    {"r4", kCurrentMode, UC_ARM_REG_R4, "uint32"},
    {"r5", kCurrentMode, UC_ARM_REG_R5, "uint32"},
    {"r6", kCurrentMode, UC_ARM_REG_R6, "uint32"},
    {"r7", kCurrentMode, UC_ARM_REG_R7, "uint32"},
    {"r8", kCurrentMode, UC_ARM_REG_R8, "uint32"},
    {"r9", kCurrentMode, UC_ARM_REG_R9, "uint32"},
    {"r10", kCurrentMode, UC_ARM_REG_R10, "uint32"},
    {"r11", kCurrentMode, UC_ARM_REG_R11, "uint32"},
    {"r12", kCurrentMode, UC_ARM_REG_R12, "uint32"},
    {"sp", kCurrentMode, UC_ARM_REG_SP, "data_ptr"},
    {"lr", kCurrentMode, UC_ARM_REG_LR, "uint32"},
    {"pc", kCurrentMode, UC_ARM_REG_PC, "code_ptr"},
    {"cpsr", kCurrentMode, UC_ARM_REG_CPSR, "uint32"},
    // User and system mode share one bank.
    {"r8_usr", kModeSys, UC_ARM_REG_R8, "uint32"},
    {"r9_usr", kModeSys, UC_ARM_REG_R9, "uint32"},
    {"r10_usr", kModeSys, UC_ARM_REG_R10, "uint32"},
    {"r11_usr", kModeSys, UC_ARM_REG_R11, "uint32"},
    {"r12_usr", kModeSys, UC_ARM_REG_R12, "uint32"},
    {"r13_usr", kModeSys, UC_ARM_REG_SP, "data_ptr"},
    {"r14_usr", kModeSys, UC_ARM_REG_LR, "uint32"},
    {"r8_fiq", kModeFiq, UC_ARM_REG_R8, "uint32"},
    {"r9_fiq", kModeFiq, UC_ARM_REG_R9, "uint32"},
    {"r10_fiq", kModeFiq, UC_ARM_REG_R10, "uint32"},
    {"r11_fiq", kModeFiq, UC_ARM_REG_R11, "uint32"},
    {"r12_fiq", kModeFiq, UC_ARM_REG_R12, "uint32"},
    {"r13_fiq", kModeFiq, UC_ARM_REG_SP, "data_ptr"},
    {"r14_fiq", kModeFiq, UC_ARM_REG_LR, "uint32"},
    {"spsr_fiq", kModeFiq, UC_ARM_REG_SPSR, "uint32"},
    {"sp_irq", kModeIrq, UC_ARM_REG_SP, "data_ptr"},
    {"lr_irq", kModeIrq, UC_ARM_REG_LR, "uint32"},
    {"spsr_irq", kModeIrq, UC_ARM_REG_SPSR, "uint32"},
    {"sp_svc", kModeSvc, UC_ARM_REG_SP, "data_ptr"},
    {"lr_svc", kModeSvc, UC_ARM_REG_LR, "uint32"},
    {"spsr_svc", kModeSvc, UC_ARM_REG_SPSR, "uint32"},
    {"sp_abt", kModeAbt, UC_ARM_REG_SP, "data_ptr"},
    {"lr_abt", kModeAbt, UC_ARM_REG_LR, "uint32"},
    {"spsr_abt", kModeAbt, UC_ARM_REG_SPSR, "uint32"},
    {"sp_und", kModeUnd, UC_ARM_REG_SP, "data_ptr"},
    {"lr_und", kModeUnd, UC_ARM_REG_LR, "uint32"},
    {"spsr_und", kModeUnd, UC_ARM_REG_SPSR, "uint32"},
}};
constexpr unsigned kFirstBanked = 17;
// Catches an edit of the table that shifts the CPSR or the start of the banked registers, which
// the numbers 16 and 17 used elsewhere would not notice.
static_assert(kRegisters[kFirstBanked].mode != kCurrentMode &&
              kRegisters[16].id == UC_ARM_REG_CPSR);

bool is_mode(std::uint32_t mode) {
    switch (mode) {
        case kModeUsr:
        case kModeFiq:
        case kModeIrq:
        case kModeSvc:
        case kModeAbt:
        case kModeUnd:
        case kModeSys:
            return true;
        default:
            return false;
    }
}

// The bank a mode uses (user and system mode share theirs).
std::uint32_t bank_of(std::uint32_t mode) {
    // Without this, reading r13_usr in user mode would switch to system mode and back for the same
    // registers.
    return mode == kModeUsr ? kModeSys : mode;
}

// Runs `access` with the CPU's register bank switched to `mode`'s, then switches back.
// Writing the CPSR's mode field is what switches Unicorn's banks.
template <class F>
void in_bank(Cpu& cpu, std::uint32_t mode, F access) {
    // In supervisor mode, reading sp_irq sets the mode field to IRQ, reads SP and restores the
    // saved CPSR. When the bank is already the right one the CPSR is not touched. `access` must
    // not write the CPSR itself, as the restore would undo it.
    const std::uint32_t cpsr = cpu.cpsr();
    const bool switch_bank = bank_of(cpsr & kModeMask) != bank_of(mode);
    if (switch_bank) cpu.set_cpsr((cpsr & ~kModeMask) | mode);
    access();
    if (switch_bank) cpu.set_cpsr(cpsr);
}

// Bytes from `address` to the end of the memory (ROM, SDRAM, SRAM) that holds it; 0 when
// the address is not memory.
std::uint32_t memory_left(const MemoryMap& map, std::uint32_t address, bool* rom = nullptr) {
    // A region at 0x1000 of size 0x100 leaves 0x10 bytes at 0x10f0. `rom` is written only when a
    // region is found, so callers set it to false beforehand.
    for (const Region* r : {&map.rom, &map.sdram, &map.sram}) {
        if (r->contains(address)) {
            if (rom != nullptr) *rom = r == &map.rom;
            return r->size - (address - r->base);
        }
    }
    return 0;
}

// The widest access a register block takes at `address` for `wanted` more bytes.
unsigned access_size(std::uint32_t address, std::uint32_t wanted) {
    // Keeps accesses aligned and within the request: six bytes from an address ending in 2 go as a
    // halfword, then a word.
    if (address % 4 == 0 && wanted >= 4) return 4;
    if (address % 2 == 0 && wanted >= 2) return 2;
    return 1;
}

std::string build_description() {
    std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
        "<target version=\"1.0\">\n"
        "  <architecture>armv4t</architecture>\n"
        "  <feature name=\"org.gnu.gdb.arm.core\">\n";
    for (unsigned i = 0; i < kRegisters.size(); ++i) {
        // Closes the core feature after the CPSR. GDB knows the registers of org.gnu.gdb.arm.core
        // by name; the banked ones are extras in a feature of their own, shown under the group
        // "banked".
        if (i == kFirstBanked) xml += "  </feature>\n  <feature name=\"org.s3cev40.banked\">\n";
        xml += std::string("    <reg name=\"") + kRegisters[i].name + "\" bitsize=\"32\" type=\"" +
               kRegisters[i].type + "\"" + (i >= kFirstBanked ? " group=\"banked\"" : "") + "/>\n";
    }
    xml += "  </feature>\n</target>\n";
    return xml;
}

}  // namespace

Target::Target(Board& board) : board_(board) {}

Target::~Target() {
    clear_all();
}

// ---- Registers ----

const std::string& Target::description_xml() {
    // Built once and kept for the program's life, so the stub may hold a pointer to it and every
    // piece of a transfer comes from the same text.
    static const std::string xml = build_description();
    return xml;
}

const std::string& Target::memory_map_xml() {
    // By default GDB refuses addresses outside the map it is given, so the device blocks must be
    // listed as well; "ram" makes them readable and writable. For "rom" GDB chooses hardware
    // breakpoints by itself.
    static const std::string xml = [] {
        struct Entry {
            const char* type;
            Region region;
            const char* what;
        };
        const MemoryMap& map = board_memory_map();
        std::vector<Entry> regions = {{"rom", map.rom, "ROM (the board's monitor)"},
                                      {"ram", map.registers, "the chip's registers (devices)"}};
        for (const Region& page : map.device_pages)
            regions.push_back({"ram", page, "a device of the board outside the chip"});
        regions.push_back({"ram", map.sdram, "SDRAM"});
        regions.push_back({"ram", map.sram, "on-chip SRAM"});
        std::string out =
            "<?xml version=\"1.0\"?>\n"
            "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
            "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
            "<memory-map>\n";
        // snprintf cuts a longer entry short, which would break the XML: the description of a
        // region has to fit with the rest in 159 characters.
        char line[160];
        for (const Entry& r : regions) {
            std::snprintf(line, sizeof line,
                          "  <!-- %s -->\n  <memory type=\"%s\" start=\"0x%x\" length=\"0x%x\"/>\n",
                          r.what, r.type, r.region.base, r.region.size);
            out += line;
        }
        return out + "</memory-map>\n";
    }();
    return xml;
}

unsigned Target::register_count() {
    return kRegisters.size();
}

std::optional<std::uint32_t> Target::read_register(unsigned n) {
    if (n >= kRegisters.size()) return std::nullopt;
    const RegisterSlot& r = kRegisters[n];
    Cpu& cpu = board_.cpu();
    if (r.mode == kCurrentMode) return cpu.reg(r.id);
    std::uint32_t value = 0;
    // The value is carried out through the capture because the bank is switched back before
    // in_bank returns.
    in_bank(cpu, r.mode, [&] { value = cpu.reg(r.id); });
    return value;
}

// Fails only for a number outside the table or a CPSR with an invalid mode. A successful CPSR
// write may change the bank, and with it which registers the plain r8 to r14 stand for in later
// calls.
bool Target::write_register(unsigned n, std::uint32_t value) {
    if (n >= kRegisters.size()) return false;
    const RegisterSlot& r = kRegisters[n];
    Cpu& cpu = board_.cpu();
    // Unicorn keeps the old mode when a CPSR write names none: refuse rather than write a
    // value other than the debugger's.
    if (r.id == UC_ARM_REG_CPSR && !is_mode(value & kModeMask)) return false;
    if (r.id == UC_ARM_REG_PC) {
        cpu.set_pc(value);
    } else if (r.mode == kCurrentMode) {
        cpu.set_reg(r.id, value);
    } else {
        in_bank(cpu, r.mode, [&] { cpu.set_reg(r.id, value); });
    }
    return true;
}

// ---- Memory ----

std::vector<std::uint8_t> Target::read_memory(std::uint32_t address, std::uint32_t length) {
    // A range that would wrap past the top of the address space ends there.
    length = std::min<std::uint64_t>(length, 0x100000000ull - address);
    std::vector<std::uint8_t> out;
    out.reserve(length);
    Bus& bus = board_.bus();
    // Each turn works from the address reached so far, so a range may cross from memory into
    // devices. The loop ends at the first address that cannot be read and returns what it has; an
    // empty result means not even the first byte was readable.
    while (out.size() < length) {
        const auto at = static_cast<std::uint32_t>(address + out.size());
        const auto wanted = static_cast<std::uint32_t>(length - out.size());
        if (const std::uint32_t span = memory_left(board_.memory_map(), at); span != 0) {
            const std::uint32_t n = std::min(span, wanted);
            // Grows the buffer first, then fills the new tail, which now starts n bytes before the
            // end. `n` stops at the region's end, and the next turn looks up what follows.
            out.resize(out.size() + n);
            bus.read_ram(at, out.data() + out.size() - n, n);
            continue;
        }
        // Outside memory the bus is read in the widest aligned units, so a register read as a word
        // is accessed once and not four times.
        const unsigned size = access_size(at, wanted);
        bool ok = false;
        const std::uint32_t value = bus.read(at, size, &ok);
        if (!ok) break;
        for (unsigned i = 0; i < size; ++i)
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return out;
}

bool Target::write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    // The subtraction is in 64 bits, so address 0 allows the full 4 GB. A range past the top is
    // refused here, where a read is shortened.
    if (bytes.size() > 0x100000000ull - address) return false;
    Bus& bus = board_.bus();
    // All or nothing: a range that runs into the ROM or off the map writes no byte.
    for (std::size_t i = 0; i < bytes.size();) {
        const auto at = static_cast<std::uint32_t>(address + i);
        bool rom = false;
        const std::uint32_t span = memory_left(board_.memory_map(), at, &rom);
        if (rom || !bus.writable(at)) return false;
        // One writable byte answers for the rest of its RAM region, so a long download is checked
        // in a few turns. Outside memory the check goes byte by byte. Overshooting the end of the
        // range only ends the loop.
        i += span != 0 ? span : 1;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto at = static_cast<std::uint32_t>(address + done);
        const std::size_t wanted = bytes.size() - done;
        bool rom = false;
        if (const std::uint32_t span = memory_left(board_.memory_map(), at, &rom); span != 0) {
            if (rom) return false;
            const std::size_t n = std::min<std::size_t>(span, wanted);
            bus.write_ram(at, bytes.data() + done, n);
            done += n;
            continue;
        }
        // No access is wider than 4 bytes, so capping the count there loses nothing and keeps the
        // cast to 32 bits exact.
        const unsigned size =
            access_size(at, static_cast<std::uint32_t>(std::min<std::size_t>(wanted, 4)));
        std::uint32_t value = 0;
        // The lowest address gives the lowest byte, the reverse of what read_memory does: 78 56 34
        // 12 is written as the word 0x12345678.
        for (unsigned i = 0; i < size; ++i) value |= std::uint32_t(bytes[done + i]) << (8 * i);
        bool ok = false;
        bus.write(at, value, size, &ok);
        if (!ok) return false;
        done += size;
    }
    return true;
}

// ---- Breakpoints and watchpoints ----

void Target::insert_breakpoint(std::uint32_t address) {
    // Kept here as well as in the CPU, so that clear_all() knows which ones to take back.
    breakpoints_.insert(address);
    board_.cpu().add_breakpoint(address);
}

void Target::remove_breakpoint(std::uint32_t address) {
    breakpoints_.erase(address);
    board_.cpu().remove_breakpoint(address);
}

// Unicorn calls this in the middle of an instruction, with the Watch given to uc_hook_add. The
// hook's range is wider than the watched one, so the overlap is tested again: for two bytes
// watched at 0x1002, a byte at 0x1001 is passed over, while a word at 0x1000 counts. The sums are
// in 64 bits so that a range at the top of the address space does not wrap.
void Target::on_watch(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                      void* watch) {
    auto* w = static_cast<Watch*>(watch);
    const std::uint64_t end = address + static_cast<std::uint64_t>(size);
    if (end <= w->address || address >= std::uint64_t(w->address) + w->length) return;
    const bool write = type == UC_MEM_WRITE;
    if ((w->kind == WatchKind::Write && !write) || (w->kind == WatchKind::Read && write)) return;
    Target& t = *w->target;
    // One instruction can make several watched accesses (LDM, STM); the first is the one reported,
    // until arm() clears it.
    if (t.watch_hit_) return;
    // Reports an address inside the watched range, as GDB looks its watchpoint up by it: the word
    // access at 0x1000 above is reported as 0x1002.
    const auto hit = static_cast<std::uint32_t>(std::max<std::uint64_t>(address, w->address));
    t.watch_hit_ = StopEvent{StopEvent::Kind::Watchpoint, w->kind, hit};
    t.board_.cpu().note_watch_hit();
    // Not uc_emu_stop: the CPU stops at the next instruction boundary.
    t.board_.request_stop();
}

// Unicorn keeps the address of `w` as the callback's argument, so the Watch must stay where it is
// until its hook is deleted. The range's end is inclusive, hence the -1.
void Target::hook_watch(Watch& w) {
    int type = UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
    if (w.kind == WatchKind::Write) type = UC_HOOK_MEM_WRITE;
    if (w.kind == WatchKind::Read) type = UC_HOOK_MEM_READ;
    // Unicorn matches an access by its first address: start the hook at the word holding the
    // watched range's start, so that a word or halfword access covering it is seen too.
    uc_hook_add(board_.cpu().engine(), &w.hook, type, reinterpret_cast<void*>(&Target::on_watch),
                &w, w.address & ~3u, std::uint64_t(w.address) + w.length - 1);
    // Matched by a -1 wherever a hook is deleted; the two must stay in balance.
    board_.cpu().memory_hooks_changed(+1);
}

namespace {

// Whether [address, address + length) is all in one block of device registers.
bool in_devices(const MemoryMap& map, std::uint32_t address, std::uint32_t length) {
    if (map.registers.contains(address, length)) return true;
    for (const Region& page : map.device_pages)
        if (page.contains(address, length)) return true;
    return false;
}

}  // namespace

bool Target::insert_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) {
    // An empty range would put the hook's inclusive end below its start.
    if (length == 0) return false;
    if (in_devices(board_.memory_map(), address, length)) {
        watches_.push_back(Watch{this, kind, address, length, true});
        watch_devices();
        return true;
    }
    bool rom = false;
    // The range must lie within one RAM region: eight bytes starting four before its end are
    // refused. An address outside memory has 0 bytes left and fails the same test.
    if (memory_left(board_.memory_map(), address, &rom) < length || rom) return false;
    watches_.push_back(Watch{this, kind, address, length, false});
    // Hooks the stored element, not a temporary, since Unicorn holds on to its address.
    hook_watch(watches_.back());
    return true;
}

// The device watchpoints, handed to the bus as one list.
void Target::watch_devices() {
    std::vector<Bus::DeviceWatch> list;
    std::vector<const Watch*> of;
    for (const Watch& w : watches_) {
        if (!w.device) continue;
        // The end is exclusive here, unlike the Unicorn hook's. The two flags select reads and
        // writes: a Read watch gives true and false, an Access watch true and true.
        list.push_back({w.address, w.address + w.length, w.kind != WatchKind::Write,
                        w.kind != WatchKind::Read});
        // Filled in step with `list`, so the index the bus calls back with finds the watch. These
        // pointers go into watches_, so the list has to be rebuilt whenever a device watchpoint is
        // added or removed.
        of.push_back(&w);
    }
    if (list.empty()) {
        board_.bus().set_device_watches({}, nullptr);
        return;
    }
    board_.bus().set_device_watches(
        std::move(list), [this, of = std::move(of)](std::size_t i, std::uint32_t addr, bool write) {
            device_hit(*of[i], addr, write);
        });
}

// The kind needs no test here, because the bus was told which accesses to report. As in on_watch,
// the first hit stands and its address is moved up into the watched range.
void Target::device_hit(const Watch& w, std::uint32_t addr, bool) {
    if (watch_hit_) return;
    watch_hit_ = StopEvent{StopEvent::Kind::Watchpoint, w.kind, std::max(addr, w.address)};
    // Not uc_emu_stop: the CPU stops at the next instruction boundary.
    board_.request_stop();
}

bool Target::remove_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) {
    for (auto it = watches_.begin(); it != watches_.end(); ++it) {
        // Kind, address and length must all match. If the same watchpoint was inserted twice, one
        // call removes one of them.
        if (it->kind == kind && it->address == address && it->length == length) {
            // Read before the erase, after which `it` is no longer valid.
            const bool device = it->device;
            if (!device) {
                // The hook goes before its Watch, which Unicorn would otherwise still point to.
                uc_hook_del(board_.cpu().engine(), it->hook);
                board_.cpu().memory_hooks_changed(-1);
            }
            watches_.erase(it);
            // After the erase, so that the rebuilt list leaves this watch out and the bus drops
            // its old pointer to it.
            if (device) watch_devices();
            return true;
        }
    }
    return false;
}

// Device watches have no hook to delete; the empty list given to the bus at the end removes them
// together. Calling this again with nothing set does no harm.
void Target::clear_all() {
    for (std::uint32_t a : breakpoints_) board_.cpu().remove_breakpoint(a);
    breakpoints_.clear();
    for (Watch& w : watches_) {
        if (w.device) continue;
        uc_hook_del(board_.cpu().engine(), w.hook);
        board_.cpu().memory_hooks_changed(-1);
    }
    watches_.clear();
    board_.bus().set_device_watches({}, nullptr);
}

// ---- Running ----

void Target::arm(bool step) {
    Cpu& cpu = board_.cpu();
    watch_hit_.reset();
    cpu.clear_debug_stop();
    cpu.pass_breakpoint();
    // A step is a limit on the instruction count: with 1000 executed so far, the stop count
    // becomes 1001. A continue has to lift the limit, or one left from an earlier step would
    // remain in force.
    cpu.set_stop_count(step ? cpu.instructions() + 1 : Cpu::kNoStopCount);
}

}  // namespace sim::front::gdb
