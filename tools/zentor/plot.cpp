/*
 * Draws gamma ramps as an SVG chart, built up as one string, and saves it. plotRamps appends
 * background, title, grid, axes, curves and legend in that order, because later SVG elements paint
 * over earlier ones. Grid and curves both take their positions from xOf and yOf, so they line up.
 * savePlot clears leftovers before it replaces the file.
 */
#include "tools/zentor/plot.h"

#include "kept_files/state_files.h"
#include "tools/zentor/console.h"

#include <cstdio>
#include <filesystem>

namespace zentor::cli {

namespace {

constexpr double width = 720, height = 540;
constexpr double left = 90, right = 170, top = 50, bottom = 70;  // margins
// The plot area comes to 460 by 420; the right margin is the widest because the legend stands in
// it.
constexpr double plotWidth = width - left - right, plotHeight = height - top - bottom;

const char *const channelNames[3] = {"red", "green", "blue"};
const char *const channelColours[3] = {"#d62728", "#2ca02c", "#1f77b4"};

std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Entry 0 falls on x = 90 and entry 255 on x = 550, the two edges of the plot area.
double xOf(int index)
{
    return left + plotWidth * index / 255.0;
}

// SVG's y grows downwards, so the value is flipped: 0 falls on y = 470, the bottom edge, and 65535
// on y = 50, the top.
double yOf(double value)
{
    return top + plotHeight * (1.0 - value / 65535.0);
}

// Works one character at a time, so the '&' of an entity just written isn't escaped again.
std::string escaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string curve(const Channel &entries, int channel, const char *ramp, bool dashed)
{
    std::string points;
    for (int i = 0; i < 256; ++i) {
        if (i > 0)
            points += ' ';
        points += number(xOf(i)) + ',' + number(yOf(entries[static_cast<std::size_t>(i)]));
    }
    // The dashed variant closes the stroke-width quote itself and leaves stroke-dasharray open,
    // for the next piece to close. The ramp name goes in unescaped, so it must be plain text.
    return std::string("  <polyline class=\"curve\" data-ramp=\"") + ramp + "\" data-channel=\"" +
           channelNames[channel] + "\" fill=\"none\" stroke=\"" + channelColours[channel] +
           "\" stroke-width=\"" + (dashed ? "1.5\" stroke-dasharray=\"6 4" : "2") +
           "\" points=\"" + points + "\"/>\n";
}

// Only `words` is escaped. `extra` goes into the tag as it stands, so it must be well-formed
// attributes with a leading space.
std::string text(double x, double y, const std::string &words, const char *extra = "")
{
    return "  <text x=\"" + number(x) + "\" y=\"" + number(y) + "\"" + extra + ">" +
           escaped(words) + "</text>\n";
}

std::string line(double x1, double y1, double x2, double y2, const char *stroke)
{
    return "  <line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) +
           "\" y2=\"" + number(y2) + "\" stroke=\"" + stroke + "\"/>\n";
}

}  // namespace

std::string plotRamps(const Ramp &captured, const std::optional<Ramp> &adjusted,
                      const std::string &settingText)
{
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      number(width) + "\" height=\"" + number(height) + "\" viewBox=\"0 0 " +
                      number(width) + ' ' + number(height) +
                      "\" font-family=\"sans-serif\" font-size=\"13\">\n"
                      "  <rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += text(left, 28, adjusted ? "Gamma ramp: captured and adjusted (" + settingText + ")"
                                   : "Gamma ramp: captured",
                " font-size=\"16\"");

    // Grid and ticks: the entry index along x, the 16-bit value along y.
    for (int tick = 0; tick <= 4; ++tick) {
        // Ticks stand at 0, 64, 128, 192 and 255; a fifth step of 64 would give 256, one past the
        // last entry.
        const int index = tick == 4 ? 255 : tick * 64;
        const double x = xOf(index);
        svg += line(x, top, x, top + plotHeight, "#e0e0e0");
        svg += text(x, top + plotHeight + 18, std::to_string(index), " text-anchor=\"middle\"");
        // The last tick is pulled in the same way, from 65536 to 65535.
        const int value = tick == 4 ? 65535 : tick * 16384;
        const double y = yOf(value);
        svg += line(left, y, left + plotWidth, y, "#e0e0e0");
        // The y of SVG text is its baseline, so 4 more brings the label's middle near the grid
        // line.
        svg += text(left - 8, y + 4, std::to_string(value), " text-anchor=\"end\"");
    }
    svg += line(left, top + plotHeight, left + plotWidth, top + plotHeight, "black");
    svg += line(left, top, left, top + plotHeight, "black");
    svg += text(left + plotWidth / 2, height - 20, "ramp entry (0 to 255)",
                " text-anchor=\"middle\"");
    // The rotation's centre, (22, 260), is also the text's anchor, so the label turns in place.
    svg += text(22, top + plotHeight / 2, "ramp value (0 to 65535)",
                (" text-anchor=\"middle\" transform=\"rotate(-90 22 " +
                 number(top + plotHeight / 2) + ")\"")
                    .c_str());

    // The captured curves are dashed only when adjusted ones join them, and come first so that the
    // adjusted ones lie on top.
    for (int channel = 0; channel < 3; ++channel)
        svg += curve(captured[static_cast<std::size_t>(channel)], channel, "captured",
                     adjusted.has_value());
    if (adjusted)
        for (int channel = 0; channel < 3; ++channel)
            svg += curve((*adjusted)[static_cast<std::size_t>(channel)], channel, "adjusted",
                         false);

    // Legend: one row per curve drawn.
    double y = top + 10;
    const double x = left + plotWidth + 20;
    // Rows are 20 apart with 10 more between the groups: captured rows at y = 60, 80 and 100,
    // adjusted ones at 130, 150 and 170.
    for (const char *ramp : {"captured", "adjusted"}) {
        // The first letter is enough to tell the two literals of this loop apart.
        const bool isCaptured = ramp[0] == 'c';
        if (!isCaptured && !adjusted)
            break;
        for (int channel = 0; channel < 3; ++channel, y += 20) {
            svg += std::string("  <line x1=\"") + number(x) + "\" y1=\"" + number(y) +
                   "\" x2=\"" + number(x + 28) + "\" y2=\"" + number(y) + "\" stroke=\"" +
                   channelColours[channel] + "\" stroke-width=\"2\"" +
                   (isCaptured && adjusted ? " stroke-dasharray=\"6 4\"" : "") + "/>\n";
            svg += text(x + 34, y + 4, std::string(channelNames[channel]) + ", " + ramp);
        }
        y += 10;
    }
    svg += "</svg>\n";
    return svg;
}

void savePlot(const std::string &file, const std::string &svg)
{
    // The name is taken as UTF-8 whatever the platform's own narrow encoding is.
    const std::filesystem::path path = std::filesystem::u8path(file);
    // A leftover that can't be removed leads to a warning, and the chart is still written.
    for (const std::string &problem : common::removeLeftovers(path))
        warn(problem);
    common::replaceFile(path, svg, "cannot write");
}

}  // namespace zentor::cli
