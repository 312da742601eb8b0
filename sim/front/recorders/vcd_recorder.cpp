#include "front/recorders/vcd_recorder.h"

#include <cerrno>
#include <cstring>

#include "devices/ports.h"

namespace sim::front {

namespace {

struct Signal {
    const char* name;
    Port port;
    unsigned pin;
    char id;  // the VCD identifier code
};

constexpr std::array<Signal, 5> kSignals{{
    {"l3mode", Port::B, 4, '!'},
    {"l3clock", Port::B, 5, '"'},
    {"l3data", Port::A, 9, '#'},
    {"led_left", Port::B, 9, '$'},
    {"led_right", Port::B, 10, '%'},
}};

}  // namespace

VcdRecorder::VcdRecorder(Board& board, const std::string& path) : board_(board), path_(path) {
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr)
        throw BoardError("--vcd " + path + ": cannot create (" + std::strerror(errno) + ")");
    std::fprintf(file_,
                 "$version s3cev40-sim $end\n$timescale 1ps $end\n$scope module board $end\n");
    for (const Signal& s : kSignals) std::fprintf(file_, "$var wire 1 %c %s $end\n", s.id, s.name);
    std::fprintf(file_, "$upscope $end\n$enddefinitions $end\n");
    stamp();
    std::fprintf(file_, "$dumpvars\n");
    last_ = levels();
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        std::fprintf(file_, "%d%c\n", last_[i] ? 1 : 0, kSignals[i].id);
    std::fprintf(file_, "$end\n");
    board_.part<Ports>().on_output([this](Port, std::uint32_t, std::uint32_t) { sample(); });
}

VcdRecorder::~VcdRecorder() {
    if (file_ != nullptr) std::fclose(file_);
}

std::array<bool, VcdRecorder::kSignalCount> VcdRecorder::levels() const {
    static_assert(kSignals.size() == kSignalCount);
    std::array<bool, kSignalCount> v{};
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        v[i] = board_.part<Ports>().pin_level(kSignals[i].port, kSignals[i].pin);
    return v;
}

void VcdRecorder::sample() {
    if (finished_) return;
    const std::array<bool, kSignalCount> now = levels();
    if (now == last_) return;
    stamp();
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        if (now[i] != last_[i]) std::fprintf(file_, "%d%c\n", now[i] ? 1 : 0, kSignals[i].id);
    last_ = now;
}

// A time stamp for the changes that follow, unless the last one was for the same instant.
void VcdRecorder::stamp() {
    const Picos now = board_.time().now();
    if (stamped_ && now == last_stamp_) return;
    std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(now));
    stamped_ = true;
    last_stamp_ = now;
}

bool VcdRecorder::finish(std::string* error) {
    if (finished_) return true;
    finished_ = true;
    stamp();  // the end of the recording
    const bool ok = std::ferror(file_) == 0 && std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok && error != nullptr) *error = "--vcd " + path_ + ": cannot write";
    return ok;
}

}  // namespace sim::front
