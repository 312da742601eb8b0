/*
 * Turns a date and a time in text into an RtcDateTime and sets the board's clock from it. Parsing
 * goes from shape to digits to calendar validity and then derives the day of the week, which the
 * command's optional third argument may replace. All of this happens while the script is parsed,
 * so a wrong date is reported with its line before anything runs; the Runner only stores the
 * finished value.
 */
#include "front/script/rtc_commands.h"

#include <string>

namespace sim::front {

namespace {

// The decimal number in text[pos, pos + n), which must be n digits.
unsigned digits(std::string_view text, std::size_t pos, std::size_t n) {
    // With "2024-02-29", position 5 and length 2, v goes 0, 0, 2. A character that is no digit
    // gives ~0u, far outside any field's range. The caller must have checked the length, as
    // text[i] is not.
    unsigned v = 0;
    for (std::size_t i = pos; i < pos + n; i++) {
        if (text[i] < '0' || text[i] > '9') return ~0u;
        v = v * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return v;
}

// Compares lengths first, so digits() can index the fields without a check. A 'd' in the pattern
// accepts any character here; only the separators are compared.
bool shaped(std::string_view text, std::string_view pattern) {
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); i++)
        if (pattern[i] != 'd' && text[i] != pattern[i]) return false;
    return true;
}

Prepared prepare_rtc(const Args& a) {
    RtcDateTime t = parse_rtc_date_time(a.word(0), a.word(1));
    if (a.has(2)) {
        const std::uint32_t wday = a.number(2);
        // number() is unsigned, so 0 is the only value below the range.
        if (wday < 1 || wday > 7)
            throw ArgError("WDAY must be 1 (Sunday) to 7 (Saturday), not " + std::to_string(wday));
        // Replaces the calendar's day, so a script can set a weekday that does not belong to the
        // date.
        t.wday = wday;
    }
    return Runner([t](Context& ctx) { ctx.board().part<Rtc>().set(t); });
}

}  // namespace

RtcDateTime parse_rtc_date_time(std::string_view date, std::string_view time) {
    const std::string shown = std::string(date) + " " + std::string(time);
    // Guarantees the fixed field positions used below: "2024-2-29" is refused here because it is
    // one character short.
    if (!shaped(date, "dddd-dd-dd") || !shaped(time, "dd:dd:dd"))
        throw ArgError("expected YYYY-MM-DD HH:MM:SS, not " + quote(shown));
    RtcDateTime t;
    t.year = digits(date, 0, 4);
    t.month = digits(date, 5, 2);
    t.day = digits(date, 8, 2);
    t.hour = digits(time, 0, 2);
    t.minute = digits(time, 3, 2);
    t.second = digits(time, 6, 2);
    // Must precede the weekday calculation. "2024-02-30" has the right shape and is turned down
    // here, as is a field that digits() gave as ~0u.
    if (!rtc_date_time_valid(t))
        throw ArgError(quote(shown) + " is not a date and time of the years 2000-2099");
    t.wday = rtc_day_of_week(t.year, t.month, t.day);
    return t;
}

void register_rtc_commands(CommandTable& table) {
    table.add({"rtc", "rtc YYYY-MM-DD HH:MM:SS [WDAY]", 2, 3, prepare_rtc});
}

}  // namespace sim::front
