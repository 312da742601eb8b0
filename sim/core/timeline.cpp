#include "timeline.h"

#include <algorithm>

namespace sim {

Timeline::Timeline(const std::uint64_t* cycle_counter) : cycles_(cycle_counter) {
    anchor_cycles_ = *cycles_;
}

Picos Timeline::time_of_cycles_wide(std::uint64_t n) const {
    return static_cast<Picos>(static_cast<unsigned __int128>(n) * cycle_fs_ / 1000);
}

void Timeline::reanchor() {
    anchor_time_ = now();
    anchor_cycles_ = *cycles_;
}

void Timeline::set_speed_per_mille(unsigned per_mille) {
    reanchor();
    per_mille_ = per_mille == 0 ? 1 : per_mille;
    cycle_fs_ = cycle_ * per_mille_;
    narrow_limit_ = UINT64_MAX / 2 / cycle_fs_;
}

void Timeline::set_cpu_hz(std::uint64_t hz) {
    if (hz == 0) hz = 1;
    reanchor();
    cpu_hz_ = hz;
    cycle_ = period_of(hz);
    cycle_fs_ = cycle_ * per_mille_;
    narrow_limit_ = UINT64_MAX / 2 / cycle_fs_;
}

std::uint64_t Timeline::cycles_until(Picos t) const {
    const Picos n = now();
    if (t == kNever) return UINT64_MAX / 2;
    if (t <= n) return 0;
    // 64 bits while the distance is under about five hours; 128 beyond (the same result).
    const std::uint64_t d = static_cast<std::uint64_t>(t - n);
    if (d < (UINT64_MAX / 4) / 1000 && cycle_fs_ < UINT64_MAX / 4)
        return std::min<std::uint64_t>((d * 1000 + cycle_fs_ - 1) / cycle_fs_, UINT64_MAX / 2);
    const unsigned __int128 fs = static_cast<unsigned __int128>(t - n) * 1000;
    const unsigned __int128 c = (fs + cycle_fs_ - 1) / cycle_fs_;
    return c > UINT64_MAX / 2 ? UINT64_MAX / 2 : static_cast<std::uint64_t>(c);
}

void Timeline::skip_to(Picos t) {
    const Picos n = now();
    if (t <= n || t == kNever) return;
    skipped_ += t - n;
    skipped_cycles_ +=
        static_cast<std::uint64_t>(static_cast<unsigned __int128>(t - n) * 1000 / cycle_fs_);
    anchor_time_ = t;
    anchor_cycles_ = *cycles_;
}

Timeline::EventId Timeline::schedule_at(Picos when, Callback cb) {
    const EventId id = next_id_++;
    const bool first = events_.empty() || when < events_.begin()->first.first;
    events_.emplace(std::make_pair(when, id), std::move(cb));
    when_of_.emplace(id, when);
    if (first && on_first_) on_first_(when);
    return id;
}

void Timeline::cancel(EventId id) {
    auto it = when_of_.find(id);
    if (it == when_of_.end()) return;
    events_.erase(std::make_pair(it->second, id));
    when_of_.erase(it);
}

Picos Timeline::next_event() const {
    return events_.empty() ? kNever : events_.begin()->first.first;
}

void Timeline::run_due() {
    while (!events_.empty()) {
        auto it = events_.begin();
        if (it->first.first > now()) break;
        Callback cb = std::move(it->second);
        when_of_.erase(it->first.second);
        events_.erase(it);
        ++events_run_;
        cb();
    }
}

}  // namespace sim
