// The board's pins in the VCD file, read back as a logic analyser reads them: sigrok-cli's
// uart decoder gives the console text from TXD0 and the terminal's from RXD0, its i2s
// decoder the samples the interface sent; the groups are switchable; buttons bounce on the
// wire; the file is well formed (its times rise, every change is of a declared wire).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio_support.h"
#include "devices/iis.h"
#include "front/recorders/vcd_recorder.h"
#include "test_support.h"

namespace {

using sim::front::VcdDetail;
using sim::front::VcdRecorder;
using sim::front::VcdSettings;

int run_shell(const std::string& command) {
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

struct Vcd {
    std::vector<std::string> scopes;              // as declared, nested under "board"
    std::map<std::string, std::string> id_of;     // wire name -> identifier
    std::map<std::string, std::string> scope_of;  // wire name -> its scope
    std::map<std::string, int> initial;           // the values dumped at the start, by name
    std::map<std::string, std::vector<std::pair<unsigned long long, int>>> changes;  // by name
    std::string error;  // what is malformed, "" when nothing
};

// Reads a VCD file as a waveform viewer would, noting what breaks the format.
Vcd read_vcd(const std::string& path) {
    Vcd v;
    std::ifstream in(path);
    std::map<std::string, std::string> name_of;
    std::vector<std::string> nesting;
    std::string line;
    bool definitions = true;
    unsigned long long time = 0;
    bool timed = false, dump = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (definitions) {
            if (first == "$scope") {
                std::string kind, name;
                words >> kind >> name;
                nesting.push_back(name);
                if (nesting.size() == 2) v.scopes.push_back(name);
            } else if (first == "$upscope") {
                nesting.pop_back();
            } else if (first == "$var") {
                std::string type, id, name;
                unsigned width = 0;
                words >> type >> width >> id >> name;
                if (width != 1) v.error = "a wire of width " + std::to_string(width);
                v.id_of[name] = id;
                v.scope_of[name] = nesting.empty() ? "" : nesting.back();
                name_of[id] = name;
            } else if (first == "$enddefinitions") {
                definitions = false;
            }
            continue;
        }
        if (first == "$dumpvars") dump = true;
        if (first == "$end") dump = false;
        if (first.empty() || first[0] == '$') continue;
        if (first[0] == '#') {
            const unsigned long long t = std::stoull(first.substr(1));
            if (timed && t <= time && v.error.empty())
                v.error = "time " + std::to_string(t) + " after " + std::to_string(time);
            time = t;
            timed = true;
            continue;
        }
        const auto found = name_of.find(first.substr(1));
        if ((first[0] != '0' && first[0] != '1') || found == name_of.end()) {
            if (v.error.empty()) v.error = "a change of no wire: " + line;
            continue;
        }
        if (dump)
            v.initial[found->second] = first[0] - '0';
        else
            v.changes[found->second].emplace_back(time, first[0] - '0');
    }
    return v;
}

// The annotations of a sigrok decoder over a VCD file, one per line without its prefix.
std::vector<std::string> decode(const sim::test::TempDir& dir, const std::string& vcd,
                                const std::string& decoder, const std::string& annotation) {
    const std::string out = (dir / "decoded.txt").string();
    const int status = run_shell("sigrok-cli -i " + vcd + " -I vcd:downsample=100 -P " + decoder +
                                 " -A " + annotation + " > " + out + " 2>&1");
    EXPECT_EQ(status, 0) << sim::test::read_file(out);
    std::vector<std::string> lines;
    std::istringstream in(sim::test::read_file(out));
    for (std::string line; std::getline(in, line);) {
        const std::size_t colon = line.find(": ");
        lines.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
    }
    return lines;
}

// Characters as the uart decoder prints them in ascii format: printable ones as they are,
// the others as [XX] in hexadecimal.
std::string uart_text(const std::vector<std::string>& chars) {
    std::string text;
    for (const std::string& c : chars) {
        if (c.size() == 4 && c[0] == '[')
            text += static_cast<char>(std::stoi(c.substr(1, 2), nullptr, 16));
        else
            text += c;
    }
    return text;
}

// From power-on: the whole start-up report, as the console got it, read back from TXD0; the
// characters the terminal sends, read back from RXD0.
TEST(Vcd, SigrokReadsTheConsoleFromTxd0AndTheTerminalFromRxd0) {
    SKIP_WITHOUT_FIRMWARE();
    sim::test::TempDir dir("vcd_uart");
    const std::string vcd = (dir / "pins.vcd").string();
    const std::string console = (dir / "console.txt").string();
    std::ofstream(dir / "run.sim") << "wait-uart \""
                                   << "Consola\" 1s\nwait 100ms\n"
                                   << "send \"hola, placa\\r\"\nwait 20ms\n";
    ASSERT_EQ(
        run_shell(sim::test::sim_binary() + " --uart " + console + " --vcd " + vcd + " --script " +
                  (dir / "run.sim").string() + " " + sim::test::firmware_elf() + " 2> /dev/null"),
        0);
    const Vcd v = read_vcd(vcd);
    EXPECT_EQ(v.error, "");
    const std::string sent = sim::test::read_file(console);
    ASSERT_GT(sent.size(), 500u) << "the start-up report";
    EXPECT_EQ(
        uart_text(decode(dir, vcd, "uart:rx=txd0:baudrate=115200:format=ascii", "uart=rx-data")),
        sent);
    EXPECT_EQ(
        uart_text(decode(dir, vcd, "uart:rx=rxd0:baudrate=115200:format=ascii", "uart=rx-data")),
        "hola, placa\r");
}

class VcdOnTheBoard : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!sim::test::file_exists(sim::test::firmware_elf()))
            GTEST_SKIP() << "no firmware image at " << sim::test::firmware_elf();
        board_ = audio_test::parked_board();
    }
    void call(const std::string& fn, std::vector<sim::CallArg> args = {}) {
        ASSERT_EQ(board_->call(fn, args, sim::seconds(30)).reason, sim::StopReason::Returned) << fn;
    }
    std::unique_ptr<sim::Board> board_;
    sim::test::TempDir dir_{"vcd_board"};
};

// The samples the firmware's driver puts into the FIFO, read back from LRCK, SCLK and SDO:
// every value, extreme ones included, in order and in its channel.
TEST_F(VcdOnTheBoard, SigrokReadsTheSamplesFromTheIisLines) {
    call("uda1341ts_init");
    call("iis_init", {sim::CallArg::integer(2)});
    const std::string vcd = (dir_ / "iis.vcd").string();
    auto recorder =
        std::make_unique<VcdRecorder>(*board_, vcd, VcdSettings{{"iis"}, VcdDetail::Bits});
    std::vector<std::pair<unsigned, std::uint16_t>> sent;
    board_->part<sim::Iis>().on_sample([&](const sim::Iis::Sample& s) {
        sent.emplace_back(s.channel, static_cast<std::uint16_t>(s.value));
    });
    const std::uint16_t values[] = {0x0000, 0xFFFF, 0x8000, 0x7FFF, 0x0001, 0xA55A,
                                    0x1234, 0xFEDC, 0x00FF, 0xFF00, 0x4000, 0x0002};
    for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i + 1 < std::size(values); i += 2)
            call("iis_putSample",
                 {sim::CallArg::integer(values[i]), sim::CallArg::integer(values[i + 1])});
    board_->run_for(sim::millis(30));
    std::string error;
    ASSERT_TRUE(recorder->finish(&error)) << error;
    ASSERT_EQ(sent.size(), 3 * std::size(values));

    std::vector<std::pair<unsigned, std::uint16_t>> decoded;
    for (const std::string& a :
         decode(dir_, vcd, "i2s:sck=sclk:ws=lrck:sd=sdo", "i2s=left:right")) {
        const bool left = a.rfind("Left channel: ", 0) == 0;
        const bool right = a.rfind("Right channel: ", 0) == 0;
        ASSERT_TRUE(left || right) << a;
        decoded.emplace_back(left ? 0u : 1u, static_cast<std::uint16_t>(std::stoul(
                                                 a.substr(a.find(": ") + 2), nullptr, 16)));
    }
    EXPECT_EQ(decoded, sent);
}

// Speech through the firmware's own path (the syllables from the bank, at the interface's
// rate) reads back sample for sample.
TEST_F(VcdOnTheBoard, SigrokReadsTheSpeechSampleForSample) {
    if (!sim::test::file_exists(sim::test::sound_bank())) GTEST_SKIP() << "no sound bank";
    call("uda1341ts_init");
    call("iis_init", {sim::CallArg::integer(2)});
    const std::string vcd = (dir_ / "speech.vcd").string();
    auto recorder =
        std::make_unique<VcdRecorder>(*board_, vcd, VcdSettings{{"iis"}, VcdDetail::Bits});
    std::vector<std::uint16_t> sent;
    board_->part<sim::Iis>().on_sample(
        [&](const sim::Iis::Sample& s) { sent.push_back(static_cast<std::uint16_t>(s.value)); });
    call("iis_textToSpeech", {sim::CallArg::string("a")});
    board_->run_until([&] { return !board_->part<sim::Iis>().playing(); }, sim::seconds(1));
    std::string error;
    ASSERT_TRUE(recorder->finish(&error)) << error;
    ASSERT_GT(sent.size(), 2000u);
    std::vector<std::uint16_t> decoded;
    for (const std::string& a : decode(dir_, vcd, "i2s:sck=sclk:ws=lrck:sd=sdo", "i2s=left:right"))
        decoded.push_back(
            static_cast<std::uint16_t>(std::stoul(a.substr(a.find(": ") + 2), nullptr, 16)));
    EXPECT_TRUE(decoded == sent) << decoded.size() << " decoded, " << sent.size() << " sent";
}

// Each group is its own scope and can be left out; the frame detail has LRCK alone.
TEST(Vcd, GroupsAreScopesAndEachIsSwitchable) {
    SKIP_WITHOUT_FIRMWARE();
    struct Case {
        std::string pins, detail;
        std::vector<std::string> scopes;
        std::set<std::string> some_wires, absent_wires;
    };
    const Case cases[] = {
        {"",
         "",
         {"uart", "iis", "l3", "leds", "buttons", "pen", "segs", "irq"},
         {"txd0", "rxd0", "lrck", "l3mode", "l3clock", "l3data", "button_left", "button_right",
          "pen_detect", "led_left", "led_right", "seg_a", "seg_dp", "tick", "eint4567", "irq",
          "fiq"},
         {"sclk", "sdo"}},
        {"iis", "bits", {"iis"}, {"lrck", "sclk", "sdo"}, {"txd0", "tick"}},
        {"irq,uart", "", {"uart", "irq"}, {"txd0", "timer0", "adc"}, {"lrck", "seg_a"}},
        {"segs",
         "",
         {"segs"},
         {"seg_a", "seg_b", "seg_c", "seg_d", "seg_e", "seg_f", "seg_g", "seg_dp"},
         {"led_left"}},
    };
    sim::test::TempDir dir("vcd_groups");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pins + " " + c.detail);
        const std::string vcd = (dir / "pins.vcd").string();
        std::string args = " --vcd " + vcd;
        if (!c.pins.empty()) args += " --vcd-pins " + c.pins;
        if (!c.detail.empty()) args += " --vcd-detail " + c.detail;
        ASSERT_EQ(
            run_shell(sim::test::sim_binary() + " --headless --uart /dev/null --max-time 50ms" +
                      args + " " + sim::test::firmware_elf() + " 2> /dev/null"),
            0);
        const Vcd v = read_vcd(vcd);
        EXPECT_EQ(v.error, "");
        EXPECT_EQ(v.scopes, c.scopes);
        for (const std::string& w : c.some_wires) EXPECT_TRUE(v.id_of.count(w)) << w;
        for (const std::string& w : c.absent_wires) EXPECT_FALSE(v.id_of.count(w)) << w;
    }
}

// A press bounces on the button's wire (several falling edges within the bounce time), and
// not with ideal inputs; the press's interrupt request shows on its line; a touch pulls the
// pen line low until the pen lifts.
TEST(Vcd, ButtonsBounceOnTheWireAndTheirRequestsShow) {
    SKIP_WITHOUT_FIRMWARE();
    sim::test::TempDir dir("vcd_inputs");
    std::ofstream(dir / "run.sim")
        << "wait-spoken bi e n be ni Do punto espacio\npress left 100ms\n"
        << "wait 100ms\ntouch 160 120 100ms\nwait 100ms\n";
    for (const bool ideal : {false, true}) {
        SCOPED_TRACE(ideal ? "ideal inputs" : "real inputs");
        const std::string vcd = (dir / "pins.vcd").string();
        ASSERT_EQ(
            run_shell(sim::test::sim_binary() + " --bank " + sim::test::sound_bank() +
                      " --uart /dev/null --vcd " + vcd + " --vcd-pins buttons,pen,irq --script " +
                      (dir / "run.sim").string() + (ideal ? " --ideal-inputs " : " ") +
                      sim::test::firmware_elf() + " 2> /dev/null"),
            0);
        const Vcd v = read_vcd(vcd);
        ASSERT_EQ(v.error, "");
        auto falls = [&](const std::string& wire) {
            unsigned n = 0;
            for (const auto& [t, level] : v.changes.at(wire)) n += level == 0;
            return n;
        };
        EXPECT_EQ(v.initial.at("button_left"), 1) << "open";
        EXPECT_EQ(v.initial.at("pen_detect"), 1) << "no pen";
        const auto& left = v.changes.at("button_left");
        ASSERT_FALSE(left.empty());
        EXPECT_EQ(left.front().second, 0) << "the contact closes first";
        if (ideal) {
            EXPECT_EQ(falls("button_left"), 1u);
            EXPECT_EQ(left.size(), 2u) << "closed, then open";
        } else {
            EXPECT_GE(falls("button_left"), 3u) << "bounces on press and on release";
            EXPECT_LT(left[1].first - left[0].first, 3000000u) << "within 3 ms";
        }
        EXPECT_FALSE(v.changes.count("button_right")) << "never pressed";
        ASSERT_TRUE(v.changes.count("eint4567"));
        EXPECT_GE(v.changes.at("eint4567").front().first, left.front().first);
        EXPECT_EQ(v.changes.at("eint4567").front().second, 1) << "requested by the press";
        ASSERT_TRUE(v.changes.count("pen_detect"));
        // The calibration's touches come first; then the script's.
        std::vector<std::pair<unsigned long long, int>> pen;
        for (const auto& change : v.changes.at("pen_detect"))
            if (change.first > left.back().first) pen.push_back(change);
        ASSERT_FALSE(pen.empty()) << "the touch after the press";
        EXPECT_EQ(pen.front().second, 0) << "the pen goes down";
        EXPECT_EQ(pen.back().second, 1) << "and lifts";
    }
}

}  // namespace
