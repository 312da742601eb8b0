// Saving and loading the state of the board's parts, one function for both directions.
//
// A part describes its state once, field by field, in a function that takes a StateIo:
//
//     void Timers::state(StateIo& io) {
//         io(tcfg0_, tcfg1_, tcon_);
//         for (Channel& ch : ch_) io(ch.cntb, ch.cmpb, ch.count, ch.anchor, ch.event);
//     }
//
// Saving, the StateIo appends each field to its bytes; loading, it reads them back into the
// same fields in the same order.  The two directions cannot drift apart.  A read past the
// end of the bytes, or a length that does not fit, throws StateError: a snapshot that does
// not hold what its parts expect is refused, never half loaded into a field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace sim {

class StateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class StateIo {
  public:
    // A StateIo that saves into its own bytes.
    StateIo() = default;
    // A StateIo that loads from `data` (which must outlive it).
    StateIo(const std::uint8_t* data, std::size_t size) : loading_(true), in_(data), size_(size) {}

    bool loading() const { return loading_; }
    // Saved bytes so far.
    const std::vector<std::uint8_t>& bytes() const { return out_; }
    std::vector<std::uint8_t> take() { return std::move(out_); }
    // Loading: bytes not read yet.
    std::size_t left() const { return size_ - pos_; }

    // Raw bytes of a fixed length.
    void raw(void* p, std::size_t n) {
        if (!loading_) {
            const auto* b = static_cast<const std::uint8_t*>(p);
            out_.insert(out_.end(), b, b + n);
            return;
        }
        if (n > left()) throw StateError("the snapshot ends early");
        std::memcpy(p, in_ + pos_, n);
        pos_ += n;
    }

    // Numbers, enums, bools: little-endian, at their size.
    template <class T>
    requires std::is_arithmetic_v<T> || std::is_enum_v<T>
    void field(T& v) { raw(&v, sizeof v); }
    void field(std::string& s) {
        std::uint64_t n = s.size();
        field(n);
        check_length(n, 1);
        if (loading_) s.resize(n);
        if (n != 0) raw(s.data(), n);
    }
    template <class T>
    void field(std::vector<T>& v) {
        sequence(v);
    }
    template <class T>
    void field(std::deque<T>& v) {
        sequence(v);
    }
    template <class T, std::size_t N>
    void field(std::array<T, N>& a) {
        for (T& x : a) field(x);
    }
    template <class T, std::size_t N>
    void field(T (&a)[N]) {
        for (T& x : a) field(x);
    }
    template <class A, class B>
    void field(std::pair<A, B>& p) {
        field(p.first);
        field(p.second);
    }
    template <class T>
    void field(std::optional<T>& o) {
        bool has = o.has_value();
        field(has);
        if (loading_) {
            if (has) {
                o.emplace();
            } else {
                o.reset();
            }
        }
        if (has) field(*o);
    }
    // A struct with a `void state(StateIo&)` member.
    template <class T>
    requires requires(T& t, StateIo& io) { t.state(io); }
    void field(T& t) { t.state(*this); }

    // A sequence whose elements are described by `each(element)`.
    template <class C, class F>
    void each(C& c, F each) {
        length(c);
        for (auto& x : c) each(x);
    }

    template <class... T>
    void operator()(T&... fields) {
        (field(fields), ...);
    }

  private:
    template <class C>
    void sequence(C& c) {
        const std::uint64_t n = length(c);
        if constexpr (std::is_arithmetic_v<typename C::value_type> &&
                      std::is_same_v<C, std::vector<typename C::value_type>>) {
            if (n != 0) raw(c.data(), n * sizeof(typename C::value_type));
        } else {
            for (auto& x : c) field(x);
        }
    }
    // A sequence's length, saved or loaded; loading sizes `c` to it.
    template <class C>
    std::uint64_t length(C& c) {
        std::uint64_t n = c.size();
        field(n);
        check_length(n, 1);
        if (loading_) {
            c.clear();
            c.resize(n);
        }
        return n;
    }
    // A length no snapshot of this size can hold is damage, not a reason to allocate.
    void check_length(std::uint64_t n, std::size_t each) const {
        if (loading_ && n > left() / each) throw StateError("the snapshot holds a bad length");
    }

    bool loading_ = false;
    std::vector<std::uint8_t> out_;
    const std::uint8_t* in_ = nullptr;
    std::size_t size_ = 0;
    std::size_t pos_ = 0;
};

// A named piece of a snapshot: what it saves and loads, and what it does when a snapshot
// being loaded has no piece of its name (a front end the saving run did not have): start
// afresh at the loaded instant.
struct StatePart {
    std::string name;
    std::function<void(StateIo&)> io;
    std::function<void()> absent;
    // A recording's or a script's part (where the outputs stand), not the board's: the
    // debugger's history leaves it out, as going back on the board rewrites no output.
    bool output = false;
};

// 64-bit FNV-1a, continued from `h` (the image's identity and the snapshot's checksum).
constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ull;
std::uint64_t fnv1a(const void* data, std::size_t n, std::uint64_t h = kFnvBasis);

}  // namespace sim
