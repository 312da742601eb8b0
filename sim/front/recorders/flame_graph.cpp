/*
 * Merges call stacks into a tree and draws it as one SVG string. Stacks that share a prefix share
 * nodes, and a node sums the cycles of the stacks passing through it. The depth of the tree fixes
 * the height of the drawing, and a recursive walk then appends one group per box. The groups also
 * carry their start and width in cycles, from which the embedded script works out new pixel
 * positions on a click; drawing and script therefore have to use the same width, margin and
 * character width.
 */
#include "front/recorders/flame_graph.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

namespace sim::front {

namespace {

constexpr double kWidth = 1200;      // of the drawing, in pixels
constexpr double kFrameHeight = 16;  // one stack level
constexpr double kTop = 36;          // room for the title and the hint
constexpr double kMargin = 10;       // left and right
constexpr double kMinWidth = 0.1;    // narrower boxes are left out (invisible anyway)
constexpr double kCharWidth = 7;     // of the 12 px font, for fitting a name into its box

// A call path, not a function: the same function under two callers is two nodes. The map keeps
// siblings in name order. A node's cycles are at least the sum of its children's, because a stack
// adds its cycles to every node on its path.
struct Node {
    std::string name;
    std::uint64_t cycles = 0;  // here and in what it called
    std::map<std::string, std::unique_ptr<Node>> children;
};

std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Warm colours, the same for a name in every graph (a hash of it picks the shade).
std::string colour(const std::string& name) {
    // FNV-1a in 32 bits, relying on unsigned wrap-around. The shade keeps red in 205..254, green
    // in 80..229 and blue in 0..59.
    std::uint32_t h = 2166136261u;
    for (const char c : name) h = (h ^ static_cast<std::uint8_t>(c)) * 16777619u;
    char buf[24];
    std::snprintf(buf, sizeof buf, "rgb(%u,%u,%u)", 205 + h % 50, 80 + (h >> 8) % 150,
                  (h >> 16) % 60);
    return buf;
}

// The name cut to what fits in `width` pixels ("" when not even two letters do).
std::string fitted(const std::string& name, double width) {
    // A width of 60 gives (60 - 6) / 7 = 7 characters, so a longer name keeps 5 and gets "..". The
    // max matters: converting a negative double to an unsigned type is undefined.
    const auto fit = static_cast<std::size_t>(std::max(0.0, (width - 6) / kCharWidth));
    if (fit < 3) return "";
    return name.size() <= fit ? name : name.substr(0, fit - 2) + "..";
}

struct Writer {
    std::string out;
    // A divisor in frame(), so it must not be 0.
    std::uint64_t total = 1;
    double bottom = 0;  // y of the root box

    // `left` is in cycles and becomes pixels only here, so rounding does not add up from sibling
    // to sibling. y falls as depth grows, which stacks callees above their caller.
    void frame(const Node& node, std::uint64_t left, unsigned depth) {
        const double scale = (kWidth - 2 * kMargin) / static_cast<double>(total);
        const double w = static_cast<double>(node.cycles) * scale;
        // This drops the whole subtree, since no callee is wider than its caller. Zooming cannot
        // bring such boxes back.
        if (w < kMinWidth) return;
        const double x = kMargin + static_cast<double>(left) * scale;
        const double y = bottom - depth * kFrameHeight;
        char pct[32];
        std::snprintf(pct, sizeof pct, "%.2f",
                      100.0 * static_cast<double>(node.cycles) / static_cast<double>(total));
        const std::string name = escaped(node.name);
        char box[256];
        std::snprintf(box, sizeof box,
                      "<g class=\"f\" data-l=\"%llu\" data-w=\"%llu\" data-d=\"%u\">"
                      "<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" fill=\"",
                      static_cast<unsigned long long>(left),
                      static_cast<unsigned long long>(node.cycles), depth, x, y, w,
                      kFrameHeight - 1);
        out += box;
        out += (depth == 0 ? std::string("rgb(190,190,200)") : colour(node.name)) + "\"/>";
        out += "<title>" + name + " (" + std::to_string(node.cycles) + " cycles, " + pct +
               "%)</title>";
        char text[64];
        std::snprintf(text, sizeof text, "<text x=\"%.2f\" y=\"%.1f\">", x + 3,
                      y + kFrameHeight - 4);
        // Cut first, escaped afterwards: the other way round a cut could split an entity. The desc
        // keeps the whole name, from which the script cuts again after a zoom.
        out += text + escaped(fitted(node.name, w)) + "</text><desc>" + name + "</desc></g>\n";
        // Children are packed from the caller's left edge, and what stays uncovered on the right
        // is the caller's own time. With a caller of 100 cycles and children of 30 and 50, they
        // start at 0 and 30 and the last 20 are bare. A child too narrow to draw still takes its
        // place.
        std::uint64_t child_left = left;
        for (const auto& [child_name, child] : node.children) {
            frame(*child, child_left, depth + 1);
            child_left += child->cycles;
        }
    }
};

// Levels above this node, 0 for a leaf. Boxes too narrow to be drawn count as well.
unsigned depth_of(const Node& node) {
    unsigned d = 0;
    for (const auto& [name, child] : node.children) d = std::max(d, 1 + depth_of(*child));
    return d;
}

// Zoom: a click on a box makes it the whole width; its callers span the width too, what
// lies beside it is hidden.  Names are cut again to their new widths.
constexpr const char* kScript = R"(<script><![CDATA[
(function () {
  var boxes = document.querySelectorAll("g.f");
  var width = %WIDTH%, margin = %MARGIN%, charWidth = %CHAR%;
  function fit(name, w) {
    var n = Math.floor((w - 6) / charWidth);
    if (n < 3) return "";
    return name.length <= n ? name : name.substring(0, n - 2) + "..";
  }
  function zoom(l, w, d) {
    var scale = (width - 2 * margin) / w;
    boxes.forEach(function (g) {
      var gl = +g.dataset.l, gw = +g.dataset.w, gd = +g.dataset.d;
      var inside = gd >= d ? gl >= l && gl + gw <= l + w : gl <= l && gl + gw >= l + w;
      g.style.display = inside ? "" : "none";
      if (!inside) return;
      var x = gd >= d ? margin + (gl - l) * scale : margin;
      var bw = gd >= d ? gw * scale : width - 2 * margin;
      var rect = g.querySelector("rect"), text = g.querySelector("text");
      rect.setAttribute("x", x.toFixed(2));
      rect.setAttribute("width", bw.toFixed(2));
      text.setAttribute("x", (x + 3).toFixed(2));
      text.textContent = fit(g.querySelector("desc").textContent, bw);
    });
  }
  boxes.forEach(function (g) {
    g.addEventListener("click", function () {
      zoom(+g.dataset.l, +g.dataset.w, +g.dataset.d);
    });
  });
})();
]]></script>
)";

std::string with_numbers(std::string text) {
    const std::pair<const char*, double> values[] = {
        {"%WIDTH%", kWidth}, {"%MARGIN%", kMargin}, {"%CHAR%", kCharWidth}};
    for (const auto& [key, value] : values) {
        // Only the first occurrence is replaced, so a key may stand once in the script. A key that
        // is absent makes replace() throw std::out_of_range.
        const std::size_t at = text.find(key);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%g", value);
        text.replace(at, std::char_traits<char>::length(key), buf);
    }
    return text;
}

}  // namespace

std::string flame_graph_svg(const std::vector<FoldedStack>& stacks, const std::string& title) {
    Node root;
    root.name = "all";
    for (const FoldedStack& stack : stacks) {
        Node* node = &root;
        root.cycles += stack.cycles;
        for (const std::string& frame : stack.frames) {
            // Creates an empty pointer the first time this path is seen. Stacks "a;b" with 30
            // cycles and "a" with 10 give a = 40 and b = 30.
            std::unique_ptr<Node>& child = node->children[frame];
            if (!child) {
                child = std::make_unique<Node>();
                child->name = frame;
            }
            child->cycles += stack.cycles;
            node = child.get();
        }
    }
    Writer w;
    // With no cycles at all, 1 avoids a division by zero; the root is then 0 wide and no box is
    // drawn.
    w.total = std::max<std::uint64_t>(root.cycles, 1);
    // For a depth of 3 this is 36 + 4 * 16 + 10 = 110, which puts the root at y = 84 and the top
    // level at 84 - 48 = 36, just below the header.
    const double height = kTop + (depth_of(root) + 1) * kFrameHeight + kMargin;
    w.bottom = height - kMargin - kFrameHeight;
    char head[512];
    std::snprintf(head, sizeof head,
                  "<?xml version=\"1.0\" standalone=\"no\"?>\n"
                  "<svg version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" "
                  "height=\"%g\" viewBox=\"0 0 %g %g\">\n"
                  "<style>text { font: 12px monospace; fill: black; pointer-events: none; } "
                  "g.f { cursor: pointer; } desc { display: none; }</style>\n"
                  "<rect x=\"0\" y=\"0\" width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
                  kWidth, height, kWidth, height);
    w.out = head;
    w.out += "<text x=\"" + std::to_string(static_cast<int>(kMargin)) + "\" y=\"16\">" +
             escaped(title) + " (" + std::to_string(root.cycles) + " cycles)</text>\n";
    w.out += "<text x=\"" + std::to_string(static_cast<int>(kMargin)) +
             "\" y=\"30\">a box is a function, as wide as its cycles with what it called; "
             "click one to zoom, click all to zoom out</text>\n";
    w.frame(root, 0, 0);
    // Has to follow the boxes: the script looks them up as soon as it runs.
    w.out += with_numbers(kScript);
    w.out += "</svg>\n";
    return w.out;
}

}  // namespace sim::front
