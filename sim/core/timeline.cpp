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
    fractional_ = cycle_fs_ % 1000 != 0;
}

void Timeline::set_cpu_hz(std::uint64_t hz) {
    if (hz == 0) hz = 1;
    reanchor();
    cpu_hz_ = hz;
    cycle_ = period_of(hz);
    cycle_fs_ = cycle_ * per_mille_;
    narrow_limit_ = UINT64_MAX / 2 / cycle_fs_;
    fractional_ = cycle_fs_ % 1000 != 0;
}

std::uint64_t Timeline::cycles_until(Picos t) const {
    const Picos n = now();
    if (t == kNever) return UINT64_MAX / 2;
    if (t <= n) return 0;
    // 64 bits while the distance is under about five hours; 128 beyond (the same result).
    const std::uint64_t d = static_cast<std::uint64_t>(t - n);
    std::uint64_t c = 0;
    if (d < (UINT64_MAX / 4) / 1000 && cycle_fs_ < UINT64_MAX / 4) {
        c = (d * 1000 + cycle_fs_ - 1) / cycle_fs_;
    } else {
        const unsigned __int128 fs = static_cast<unsigned __int128>(t - n) * 1000;
        const unsigned __int128 wide = (fs + cycle_fs_ - 1) / cycle_fs_;
        c = wide > UINT64_MAX / 2 ? UINT64_MAX / 2 : static_cast<std::uint64_t>(wide);
    }
    // now() drops the fraction of a picosecond that a cycle of a fractional period leaves
    // (7812.5 ps at 64 MHz and speed 0.5): counted from it, the distance can come out one
    // cycle long.  The count is the least that reaches `t`, as now() will tell it then.
    const std::uint64_t elapsed = *cycles_ - anchor_cycles_;
    if (fractional_ && c > 1 && c < UINT64_MAX / 2 &&
        anchor_time_ + time_of_cycles(elapsed + c - 1) >= t)
        --c;
    return c;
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

Timeline::Owner Timeline::add_owner(const std::string& name, Handler handler) {
    for (std::size_t i = 0; i < owners_.size(); ++i) {
        if (owners_[i].first == name) {
            owners_[i].second = std::move(handler);
            return static_cast<Owner>(i);
        }
    }
    owners_.emplace_back(name, std::move(handler));
    return static_cast<Owner>(owners_.size() - 1);
}

Timeline::EventId Timeline::insert(Picos when, Event e) {
    const EventId id = next_id_++;
    const bool first = events_.empty() || when < events_.begin()->first.first;
    events_.emplace(std::make_pair(when, id), std::move(e));
    when_of_.emplace(id, when);
    if (first && on_first_) on_first_(when);
    return id;
}

Timeline::EventId Timeline::schedule_at(Picos when, Owner owner, std::uint32_t kind,
                                        std::uint64_t arg) {
    return insert(when, Event{owner, kind, arg, {}});
}

Timeline::EventId Timeline::schedule_at(Picos when, Callback cb) {
    return insert(when, Event{kUnnamed, 0, 0, std::move(cb)});
}

std::size_t Timeline::unnamed_events() const {
    std::size_t n = 0;
    for (const auto& [key, e] : events_) n += e.owner == kUnnamed ? 1 : 0;
    return n;
}

void Timeline::state(StateIo& io) {
    io(anchor_cycles_, anchor_time_, skipped_, skipped_cycles_, per_mille_, cpu_hz_, cycle_,
       cycle_fs_, next_id_, events_run_);
    if (io.loading()) {
        narrow_limit_ = UINT64_MAX / 2 / cycle_fs_;
        fractional_ = cycle_fs_ % 1000 != 0;
    }
    std::uint64_t n = events_.size();
    if (!io.loading()) {
        if (unnamed_events() != 0)
            throw StateError("an event of a test or a running command is pending");
        io(n);
        for (auto& [key, e] : events_) {
            Picos when = key.first;
            EventId id = key.second;
            std::string owner = owners_[e.owner].first;
            io(when, id, owner, e.kind, e.arg);
        }
        return;
    }
    io(n);
    events_.clear();
    when_of_.clear();
    for (std::uint64_t i = 0; i < n; ++i) {
        Picos when = 0;
        EventId id = 0;
        std::string owner;
        Event e{kUnnamed, 0, 0, {}};
        io(when, id, owner, e.kind, e.arg);
        for (std::size_t k = 0; k < owners_.size(); ++k)
            if (owners_[k].first == owner) e.owner = static_cast<Owner>(k);
        if (e.owner == kUnnamed) continue;
        events_.emplace(std::make_pair(when, id), std::move(e));
        when_of_.emplace(id, when);
    }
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
        const Picos when = it->first.first;
        Event e = std::move(it->second);
        when_of_.erase(it->first.second);
        events_.erase(it);
        ++events_run_;
        if (e.owner == kUnnamed) {
            e.cb();
        } else {
            owners_[e.owner].second(e.kind, e.arg, when);
        }
    }
}

}  // namespace sim
