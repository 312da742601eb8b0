#include "timeline.h"

namespace sim {

Timeline::Timeline(const std::uint64_t* instruction_counter) : icount_(instruction_counter) {
    anchor_icount_ = *icount_;
}

Picos Timeline::now() const {
    return anchor_time_ + (*icount_ - anchor_icount_) * cycle_ * cpi_;
}

void Timeline::reanchor() {
    anchor_time_ = now();
    cycles_at_anchor_ = cycles();
    anchor_icount_ = *icount_;
}

void Timeline::set_cpi(unsigned cpi) {
    reanchor();
    cpi_ = cpi == 0 ? 1 : cpi;
}

void Timeline::set_cpu_hz(std::uint64_t hz) {
    if (hz == 0) hz = 1;
    reanchor();
    cpu_hz_ = hz;
    cycle_ = period_of(hz);
}

std::uint64_t Timeline::instructions_until(Picos t) const {
    const Picos n = now();
    if (t == kNever) return UINT64_MAX / 2;
    if (t <= n) return 0;
    const Picos per = cycle_ * cpi_;
    return (t - n + per - 1) / per;
}

void Timeline::skip_to(Picos t) {
    const Picos n = now();
    if (t <= n || t == kNever) return;
    skipped_ += t - n;
    cycles_at_anchor_ = cycles() + (t - n) / cycle_;
    anchor_time_ = t;
    anchor_icount_ = *icount_;
}

Timeline::EventId Timeline::schedule_at(Picos when, Callback cb) {
    const EventId id = next_id_++;
    events_.emplace(std::make_pair(when, id), std::move(cb));
    when_of_.emplace(id, when);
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
