// zentor's pure logic: how it reads numbers, escapes names, passes the
// library's text on, reads kept ramps and judges what a display took.
#include "kept_files/printable.h"
#include "tools/zentor/library_text.h"
#include "tools/zentor/numbers.h"
#include "tools/zentor/ramp.h"
#include "tools/zentor/session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zentor::cli {
namespace {

// The table pins the accepted grammar: a sign, a point at either end and an exponent are read,
// while hexadecimal, words, blanks and leftover characters give nullopt. "010" is ten, not octal
// eight.
TEST(DecimalNumber, ReadsDecimalTextOnly)
{
    const struct {
        const char *text;
        std::optional<double> value;
    } cases[] = {
        {"1", 1.0},        {"+1.5", 1.5},    {"-0.25", -0.25}, {".5", 0.5},
        {"5.", 5.0},       {"1e3", 1000.0},  {"1E-2", 0.01},   {"010", 10.0},
        {"", std::nullopt},     {".", std::nullopt},      {"+", std::nullopt},
        {"1e", std::nullopt},   {"1e+", std::nullopt},    {"0x10", std::nullopt},
        {"inf", std::nullopt},  {"nan", std::nullopt},    {" 1", std::nullopt},
        {"1 ", std::nullopt},   {"1.2.3", std::nullopt},  {"--1", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decimalNumber(c.text), c.value);
    }
    // Beyond the double's range: infinite or zero, for the caller to refuse.
    EXPECT_TRUE(std::isinf(*decimalNumber("1e999")));
    // Out of range still gives a value, so a caller can tell it from malformed text, which gives
    // nullopt.
    EXPECT_EQ(*decimalNumber("1e-999"), 0.0);
}

TEST(DecimalFloat, ReadsTheFloatNearestTheText)
{
    // About 3.40282347e38. Rounding turns to infinity halfway from here to 2^128, at about
    // 3.40282357e38: so 3.40282356e38 still reads as this float and 3.4028236e38 as infinity.
    const float largest = std::numeric_limits<float>::max();
    const struct {
        const char *text;
        std::optional<float> value;
    } cases[] = {
        {"1.3", 1.3f},
        // The largest float's shortest text, and the last text that rounds to it.
        {"3.4028235e38", largest},
        {"3.40282356e38", largest},
        {"3.4028236e38", std::numeric_limits<float>::infinity()},
        {"-3.4028235e38", -largest},
        {"1e-46", 0.0f},
        {"0x1p1", std::nullopt},
        {"inf", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decimalFloat(c.text), c.value);
    }
}

// The limit itself is accepted: with limit 10, "10" is read and "11" is not. No sign is taken, not
// even the plus that decimalNumber reads. 18446744073709551616 is 2^64, which would wrap to 0 in
// 64 bits and pass a comparison made afterwards, so the overflow has to be noticed while the
// digits are added up.
TEST(DecimalInteger, DigitsUpToTheLimit)
{
    const struct {
        const char *text;
        std::uint64_t limit;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"0", 10, 0},
        {"0150", 1000, 150},
        {"10", 10, 10},
        {"11", 10, std::nullopt},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max(),
         std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", std::numeric_limits<std::uint64_t>::max(), std::nullopt},
        {"", 10, std::nullopt},
        {"+1", 10, std::nullopt},
        {"-1", 10, std::nullopt},
        {"1.0", 10, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decimalInteger(c.text, c.limit), c.value);
    }
}

TEST(Printable, EscapesWhatCouldSteerATerminal)
{
    // Strings rather than char pointers: the "nul" case holds a zero byte, at which a C string
    // would end.
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain é", "plain é"},
        {"a\x1b[2Jb", "a\\x1b[2Jb"},
        {"tab\tline\n", "tab\\x09line\\x0a"},
        {"del\x7f", "del\\x7f"},
        {"next\xc2\x85line", "next\\u0085line"},
        {"csi\xc2\x9b", "csi\\u009b"},
        // U+00A0 is no control.
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},
        {"line\r\n", "line\\x0d\\x0a"},
        {"lone\r", "lone\\x0d"},
        {std::string("nul\0", 4), "nul\\x00"},
        // The bidirectional controls: a name shown backwards, or reordered.
        {"evil\u202egpj.svg", "evil\\u202egpj.svg"},
        {"\u200e\u200f\u202a\u2066\u2069", "\\u200e\\u200f\\u202a\\u2066\\u2069"},
        {"arabic mark \u061c", "arabic mark \\u061c"},
        // Their neighbours are text.
        {"dash \u2014 \u2065 \u2070", "dash \u2014 \u2065 \u2070"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(common::printable(c.text), c.shown);
    }
}

// A write that ends in the line end closes the line; one that doesn't is continued by the next
// write, or closed when the writes run out. Only the last line end of a write counts: "Pa\r\n\r\n"
// loses its final pair, and the pair before it is shown escaped.
TEST(LibraryLines, EachTextEndsItsLineOrGoesOnInTheNext)
{
    using Writes = std::vector<std::string>;
    using Lines = std::vector<std::string>;
    // The line end is a parameter, so the forms of both platforms are tested on either one.
    const struct {
        const char *what;
        Writes writes;
        std::string_view lineEnd;
        Lines lines;
    } cases[] = {
        {"one line in two parts", {"setting dpi scale to 150: ", "GPU=0.1,Monitor=Panel\r\n"},
         "\r\n", {"setting dpi scale to 150: GPU=0.1,Monitor=Panel"}},
        {"a text without a line end, at the call's end", {"DpiHelper::GetPathsAndModes() failed"},
         "\r\n", {"DpiHelper::GetPathsAndModes() failed"}},
        {"two lines",
         {"setting dpi scale to 175: ", "DpiHelper::GetPathsAndModes() failed\r\n",
          "GPU=0.0,Monitor=N/A\r\n"},
         "\r\n",
         {"setting dpi scale to 175: DpiHelper::GetPathsAndModes() failed", "GPU=0.0,Monitor=N/A"}},
        {"a line end inside a name", {"Monitor=Pa\r\nnel\x1b[2J(internal display)\r\n"}, "\r\n",
         {"Monitor=Pa\\x0d\\x0anel\\x1b[2J(internal display)"}},
        {"a name that ends in a line end", {"Monitor=Pa\r\n\r\n"}, "\r\n",
         {"Monitor=Pa\\x0d\\x0a"}},
        // The text-mode form: only the whole of it ends a line.
        {"Windows", {"failed\r\r\n", "GPU=\r\n"}, "\r\r\n", {"failed", "GPU=\\x0d\\x0a"}},
        {"nothing written", {}, "\r\n", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(libraryLines(c.writes, c.lineEnd), c.lines);
    }
}

// Entry i is i * step, the same in the three channels. Steps up to 257 fit 16 bits (255 * 257 =
// 65535); a larger one would wrap in the cast and the ramp would no longer rise.
Ramp rampOf(std::uint16_t step)
{
    Ramp ramp{};
    for (Channel &channel : ramp)
        for (std::size_t i = 0; i < channel.size(); ++i)
            channel[i] = static_cast<std::uint16_t>(i * step);
    return ramp;
}

TEST(Judge, TellsExactApproximateAndRefused)
{
    // These differ in every entry but the first, which is 0 in both.
    const Ramp before = rampOf(100), offered = rampOf(200);
    // Stands for a display that keeps only the high byte of each entry: the last one, 51000
    // (0xC738), becomes 50944 (0xC700), 56 less than offered but far from the 25500 before.
    Ramp highBytes = offered;
    for (Channel &channel : highBytes)
        for (std::uint16_t &entry : channel)
            entry = static_cast<std::uint16_t>(entry & 0xFF00);
    const struct {
        const char *name;
        Ramp after;
        Taken taken;
    } cases[] = {
        {"as offered", offered, Taken::exactly},
        {"in the display's precision", highBytes, Taken::approximately},
        {"unchanged", before, Taken::refused},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judge(before, c.after, offered), c.taken);
    }
    // Offering the ramp in force is taken exactly, not refused.
    EXPECT_EQ(judge(before, before, before), Taken::exactly);
}

TEST(RampFromJson, ThreeChannelsOf256SixteenBitEntries)
{
    const nlohmann::json linear = rampJson(platform::linearGammaRamp());
    // An ASSERT, as the damaged documents below are copies of this one: their refusal proves
    // nothing unless the undamaged document is read.
    ASSERT_EQ(rampFromJson(nlohmann::json::parse(linear.dump())), platform::linearGammaRamp());

    // Works on a copy, so each case has one fault and `linear` stays whole for the next.
    const auto with = [&](const char *channel, const nlohmann::json &value) {
        nlohmann::json document = linear;
        document[channel] = value;
        return document;
    };
    const auto entryAt = [&](std::size_t i, const nlohmann::json &value) {
        nlohmann::json document = linear;
        document["green"][i] = value;
        return document;
    };
    nlohmann::json noBlue = linear;
    noBlue.erase("blue");
    const struct {
        const char *name;
        nlohmann::json document;
    } damaged[] = {
        {"not a record", nlohmann::json::array()},
        {"a channel missing", noBlue},
        {"a channel too short", with("red", std::vector<int>(255, 1))},
        {"a channel too long", with("red", std::vector<int>(257, 1))},
        {"a channel not a list", with("red", "ramp")},
        {"an entry above 65535", entryAt(7, 65536)},
        {"a negative entry", entryAt(7, -1)},
        {"a fractional entry", entryAt(7, 1.5)},
        {"an entry as text", entryAt(7, "7")},
    };
    // Read back from its text, as a kept ramp is.
    const auto read = [](const nlohmann::json &document) {
        // An int put in from code is a signed number to nlohmann::json, while its parser makes an
        // unsigned one of digits without a minus. Going through text gives rampFromJson the number
        // types it meets in a file.
        return rampFromJson(nlohmann::json::parse(document.dump()));
    };
    for (const auto &c : damaged) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.document), std::nullopt);
    }
    Ramp highest = platform::linearGammaRamp();
    // Channel 1 is green, the one entryAt changes. This is the accepted side of the boundary whose
    // other side, 65536, is refused above.
    highest[1][7] = 65535;
    EXPECT_EQ(read(entryAt(7, 65535)), highest);
}

// A session and what a rule over sessions answers for it.
struct SessionCase {
    Session session;
    bool answer;
};

// The trace joins the three session fields with bars, so a failure names its case even where
// fields are empty.
void expectEachAnswer(bool (*rule)(const Session &), std::initializer_list<SessionCase> cases)
{
    for (const SessionCase &c : cases) {
        SCOPED_TRACE(c.session.type + "|" + c.session.waylandDisplay + "|" + c.session.desktop);
        EXPECT_EQ(rule(c.session), c.answer);
    }
}

// Either sign of Wayland is enough: the session type, or a Wayland display with the type empty.
// The desktop is a list split at colons and GNOME has to be a whole entry of it: "ubuntu:GNOME"
// counts, "GNOMEish" doesn't.
TEST(Session, ARampEndsWithItsSetterOnWaylandAwayFromGnome)
{
    expectEachAnswer(rampEndsWithItsSetter, {
        {{"wayland", "wayland-1", "sway"}, true},
        {{"", "wayland-1", ""}, true},
        {{"wayland", "", "KDE"}, true},
        {{"wayland", "wayland-0", "GNOME"}, false},
        {{"wayland", "wayland-0", "ubuntu:GNOME"}, false},
        {{"wayland", "wayland-0", "GNOME-Classic:GNOME"}, false},
        {{"wayland", "wayland-0", "GNOMEish"}, true},
        {{"x11", "", "sway"}, false},
        {{"", "", ""}, false},
    });
}

// Both conditions are needed, Wayland and a whole KDE entry in the desktop list, so KDE on x11
// answers false.
TEST(Session, KdePlasmaOnWaylandOffersNoRamp)
{
    expectEachAnswer(offersNoRamp, {
        {{"wayland", "wayland-0", "KDE"}, true},
        {{"", "wayland-0", "plasma:KDE"}, true},
        {{"x11", "", "KDE"}, false},
        {{"wayland", "wayland-1", "sway"}, false},
        {{"wayland", "wayland-0", "KDEish"}, false},
        {{"", "", ""}, false},
    });
}

// Spellings of one screen have to come out equal: a missing screen number becomes ".0" and the
// "unix" host is dropped, so ":0", ":0.0" and "unix:0" all give ":0.0". Other hosts are kept.
TEST(Session, OneNameForEachXScreen)
{
    const struct {
        const char *given, *name;
    } cases[] = {
        {":0", ":0.0"},           {":0.0", ":0.0"},       {"unix:0", ":0.0"},
        {"unix:0.1", ":0.1"},     {":12", ":12.0"},       {"host:3", "host:3.0"},
        {"host.example:1.2", "host.example:1.2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(displayName(c.given), c.name);
    }
}

}  // namespace
}  // namespace zentor::cli
