// zentor: the library's command-line host. It checks every argument
// before the library is even loaded, so bad input never reaches it.
#include "kept_files/state_files.h"
#include "tools/zentor/commands.h"
#include "tools/zentor/console.h"
#include "tools/zentor/descriptors.h"
#include "tools/zentor/library.h"
#include "tools/zentor/numbers.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace {

using namespace zentor::cli;

// Turns the command line into one call on Commands. The parser fills the locals of main() through
// callbacks that check each number; chosen() then finds the table row of the deepest subcommand,
// and the row's check makes the tests the parser can't. Only after that come the kept files, the
// library and the row's run, which reads the same locals. Bad input ends with status 2 before
// anything is loaded, while later failures, including output that can't be written, end with 1.
constexpr int usageStatus = 2;

// The longest --interval and --seconds: a day. Longer waits are no use and
// would overflow the clock's count.
constexpr double longestWait = 86400;

// An argument the parser accepts but the command can't use.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- the numbers each option takes, checked in the type that is used ----

std::optional<float> gammaValue(const std::string &text)
{
    const auto value = decimalFloat(text);
    return value && std::isfinite(*value) && *value > 0 ? value : std::nullopt;
}

std::optional<float> brightnessValue(const std::string &text)
{
    const auto value = decimalFloat(text);
    return value && *value >= 0 && *value <= 1 ? value : std::nullopt;
}

std::optional<double> secondsValue(const std::string &text)
{
    const auto value = decimalNumber(text);
    return value && *value > 0 && *value <= longestWait ? value : std::nullopt;
}

// Reads an integer from lowest up to the largest value of its type. lowest must not be negative:
// it is compared as an unsigned 64-bit number, where -1 would become the largest one and refuse
// every input.
template <typename Integer, Integer lowest>
std::optional<Integer> integerValue(const std::string &text)
{
    const auto value =
        decimalInteger(text, static_cast<std::uint64_t>(std::numeric_limits<Integer>::max()));
    if (!value || *value < static_cast<std::uint64_t>(lowest))
        return std::nullopt;
    return static_cast<Integer>(*value);
}

// An option whose text `read` turns into its value, or refuses: the parser
// then names the option in front of what it takes.
template <typename T>
CLI::Option *addValue(CLI::App &command, const std::string &name, std::optional<T> &target,
                      std::optional<T> (*read)(const std::string &), const std::string &takes,
                      const std::string &description)
{
    return command
        .add_option_function<std::string>(
            name,
            [&target, read, name, takes](const std::string &text) {
                // The target is held by reference and written during the parse, so it must outlive
                // the parser's use of it. An empty result becomes a parse error, which main()
                // turns into the usage status.
                target = read(text);
                if (!target)
                    throw CLI::ValidationError(name, "must be " + takes + ", not '" + text + "'");
            },
            description)
        ->type_name(std::is_integral_v<T> ? "INTEGER" : "NUMBER");
}

const std::string gammaTakes = "a positive finite number";
const std::string brightnessTakes = "a number from 0 to 1";
const std::string secondsTakes = "a number of seconds above 0 and at most 86400 (one day)";

// The gamma options that set, preview and plot share: RED GREEN BLUE
// [BRIGHTNESS], or --all GAMMA [--brightness B]. The positional values are
// checked once all are known: one given with --all is most likely a
// brightness, and is told so.
struct SettingOptions {
    std::optional<std::string> red, green, blue, brightness;
    std::optional<float> all, brightnessOption;

    void addTo(CLI::App &command)
    {
        const auto positional = [&](const char *name, std::optional<std::string> &text,
                                    const char *description) {
            return command.add_option(name, text, description)->type_name("NUMBER");
        };
        positional("RED", red, "gamma of the red channel");
        positional("GREEN", green, "gamma of the green channel");
        positional("BLUE", blue, "gamma of the blue channel");
        auto *brightnessPositional =
            positional("BRIGHTNESS", brightness, "brightness, 0 to 1 (default 1)");
        addValue(command, "--all", all, gammaValue, gammaTakes,
                 "one gamma for all three channels");
        addValue(command, "--brightness", brightnessOption, brightnessValue, brightnessTakes,
                 "brightness, 0 to 1 (default 1)")
            ->excludes(brightnessPositional);
    }

    // RED is filled before GREEN and BLUE, so it stands for the positional form. An incomplete
    // one, such as RED alone, counts as given too and is then refused by resolve().
    bool given() const { return red || all; }

    GammaSetting resolve() const
    {
        if (all && red)
            throw UsageError("--all takes one gamma, for all three channels; give the "
                             "brightness with --brightness B");
        const auto read = [](const char *name, const std::optional<std::string> &text,
                             std::optional<float> (*reader)(const std::string &),
                             const std::string &takes) {
            return text ? std::optional<float>(checked(name, *text, reader, takes)) : std::nullopt;
        };
        const auto r = read("RED", red, gammaValue, gammaTakes);
        const auto g = read("GREEN", green, gammaValue, gammaTakes);
        const auto b = read("BLUE", blue, gammaValue, gammaTakes);
        const auto level = read("BRIGHTNESS", brightness, brightnessValue, brightnessTakes);
        if (!all && !(r && g && b))
            throw UsageError("give RED GREEN BLUE, or --all GAMMA");
        GammaSetting setting;
        setting.red = all ? *all : *r;
        setting.green = all ? *all : *g;
        setting.blue = all ? *all : *b;
        setting.brightness = level.value_or(brightnessOption.value_or(1.0f));
        return setting;
    }

private:
    // In the words the parser uses for the options it checks itself.
    static float checked(const char *name, const std::string &text,
                         std::optional<float> (*read)(const std::string &),
                         const std::string &takes)
    {
        const auto value = read(text);
        if (!value)
            throw UsageError(std::string(name) + ": must be " + takes + ", not '" + text + "'");
        return *value;
    }
};

int usage(const std::string &message)
{
    // The message can quote what the user typed, so it goes through printable() before it reaches
    // the terminal.
    std::fprintf(stderr, "zentor: %s\nRun 'zentor --help' for the commands and their options.\n",
                 printable(message).c_str());
    return usageStatus;
}

// A command of zentor's: its parser; whether it changes the screen (it then
// takes the lock of a change, and a gamma change keeps the way back); the
// checks of its arguments that the parser can't make (they throw
// UsageError); what runs it.
struct Command {
    // Points into the parser tree that main() owns. chosen() compares this address to find the
    // row, so each parser needs a row of its own.
    CLI::App *parser;
    bool changesScreen;
    std::function<void()> check;
    std::function<int(Commands &)> run;
};

// The usage line of a command whose arguments come in groups the parser
// can't show (RED GREEN BLUE together).
class Usages : public CLI::Formatter {
public:
    std::map<const CLI::App *, std::string> lines;

    // Commands without an entry in lines keep the parser's usual usage line. A text in lines may
    // hold several lines, since it is printed as it stands.
    std::string make_usage(const CLI::App *command, std::string name) const override
    {
        const auto found = lines.find(command);
        return found == lines.end() ? CLI::Formatter::make_usage(command, std::move(name))
                                    : "Usage: " + found->second + "\n";
    }
};

// What every help ends with.
std::string helpFooter()
{
    return std::string("Options of zentor itself, before or after the command: --json (one "
                       "JSON document on stdout, for scripts) and --library PATH (the library "
                       "to load).\n\n"
                       "Exit status: 0 done, 1 refused (by the platform or the library, or a "
                       "file zentor keeps can't be read or saved), 2 bad input (nothing was "
                       "done).\n\n"
                       "zentor keeps the lock of a change and the way back (the gamma ramp from "
                       "before its first change) in ") +
           zentor::common::stateFolderWords +
           "; over the simulated library, ZENTOR_SIM_STATE names the file that keeps the "
           "simulated machine.";
}

// The subcommand of `command` that `word` names, if one does.
CLI::App *subcommandNamed(CLI::App &command, const std::string &word)
{
    const auto named = command.get_subcommands(
        [&](const CLI::App *sub) { return sub->check_name(word); });
    return named.empty() ? nullptr : named.front();
}

// Whether `word` is an option of `command` or of a command above it (their
// options may follow it) that takes the next word as its value.
bool takesValue(CLI::App *command, const std::string &word)
{
    if (word.size() < 2 || word[0] != '-' || word.find('=') != std::string::npos)
        return false;
    for (; command != nullptr; command = command->get_parent())
        if (const CLI::Option *option = command->get_option_no_throw(word))
            return option->get_items_expected_max() > 0;
    return false;
}

// The words of the command line, for the parser (which takes them last
// first). "--" ends the options: every word after it is an operand. The
// parser takes operands as a command's arguments only once the words that
// name the command are behind it, so those words move in front of it.
std::vector<std::string> commandLine(int argc, char **argv, CLI::App &app)
{
    std::vector<std::string> words(argv + 1, argv + argc);
    CLI::App *command = &app;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--") {
            std::size_t next = i + 1;
            for (; next < words.size(); ++next) {
                CLI::App *named = subcommandNamed(*command, words[next]);
                if (named == nullptr)
                    break;
                command = named;
            }
            std::rotate(words.begin() + static_cast<std::ptrdiff_t>(i),
                        words.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        words.begin() + static_cast<std::ptrdiff_t>(next));
            break;
        }
        if (CLI::App *named = subcommandNamed(*command, words[i]))
            command = named;
        else if (takesValue(command, words[i]))
            ++i;  // its value, which may be "--" itself
    }
    std::reverse(words.begin(), words.end());
    return words;
}

// The command the user named: the deepest one parsed.
const Command &chosen(const std::vector<Command> &table, CLI::App &app)
{
    // Each level allows at most one subcommand, so front() is the only one. "zentor gamma set 2 2
    // 2" goes from the app to gamma to set; plain "zentor" stays at the app, whose row shows the
    // status. A new subcommand needs its row in the table as well.
    CLI::App *named = &app;
    while (!named->get_subcommands().empty())
        named = named->get_subcommands().front();
    for (const Command &command : table)
        if (command.parser == named)
            return command;
    throw std::logic_error("zentor: a command without a table entry");
}

}  // namespace

int main(int argc, char **argv)
{
    descriptors::openStandardStreams();
#if !defined(_WIN32)
    // A closed pipe is output that failed, told by the exit status; as a
    // signal it could end a change between the set and its save.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    CLI::App app("Reads and tunes the display side of the machine through "
                 ZENTOR_LIBRARY_FILE ": NVIDIA GPUs, the primary monitor's gamma ramp and "
                 "the built-in display's scaling.",
                 "zentor");
    app.set_version_flag("--version", "zentor " ZENTOR_VERSION);
    std::string libraryPath;
    bool jsonOutput = false;
    auto *libraryOption = app.add_option("--library", libraryPath,
#if defined(_WIN32)
                                         "the library to load (default: the one beside zentor)"
#else
                                         "the library to load (default: the one beside zentor, "
                                         "or in an install tree the one in "
                                         ZENTOR_INSTALLED_LIBRARY_FOLDER " from zentor's folder)"
#endif
    );
    app.add_flag("--json", jsonOutput, "print one JSON document on stdout, for scripts");
    // Options of zentor itself may also follow the command.
    app.fallthrough();
    app.require_subcommand(0, 1);

    auto *statusCommand = app.add_subcommand("status", "every family on one screen (the default)");

    auto *gpuCommand = app.add_subcommand("gpu", "the NVIDIA GPUs");
    std::optional<std::int32_t> gpuIndex;
    std::optional<std::int64_t> watchCount;
    std::optional<double> watchInterval;
    bool watch = false;
    addValue(*gpuCommand, "--index", gpuIndex, integerValue<std::int32_t, 0>,
             "an integer from 0 to 2147483647", "only this GPU (0 is the first)");
    auto *watchFlag = gpuCommand->add_flag(
        "--watch", watch, "follow utilisation and available memory, one line per sample");
    addValue(*gpuCommand, "--interval", watchInterval, secondsValue, secondsTakes,
             "seconds between samples (default 1, at most 86400)")
        ->needs(watchFlag);
    addValue(*gpuCommand, "--count", watchCount, integerValue<std::int64_t, 1>,
             "a positive integer", "stop after this many samples")
        ->needs(watchFlag);

    auto *gammaCommand = app.add_subcommand("gamma", "the primary monitor's gamma ramp");
    gammaCommand->require_subcommand(0, 1);
    bool fullRamp = false;
    gammaCommand->add_flag("--full", fullRamp, "all 256 entries of each channel");
    SettingOptions setOptions, previewOptions, holdOptions, plotOptions;
    auto *gammaSet = gammaCommand->add_subcommand(
        "set", "build a ramp from the one in force now and apply it");
    setOptions.addTo(*gammaSet);
    auto *gammaReset = gammaCommand->add_subcommand(
        "reset", "put back the ramp in force before zentor first changed it (or a linear one)");
    // A command that shows a setting for a time: its setting's options, then
    // its seconds.
    const auto timedSetting = [&](const char *name, const char *about, SettingOptions &options,
                                  const char *option, std::optional<double> &seconds,
                                  const char *secondsAbout) {
        auto *command = gammaCommand->add_subcommand(name, about);
        options.addTo(*command);
        addValue(*command, option, seconds, secondsValue, secondsTakes, secondsAbout);
        return command;
    };
    std::optional<double> previewSeconds, holdInterval;
    auto *gammaPreview = timedSetting(
        "preview", "apply a ramp for a while, then put the ramp in force before back",
        previewOptions, "--seconds", previewSeconds,
        "how long (default 10, at most 86400; Ctrl+C ends it)");
    auto *gammaHold = timedSetting(
        "hold", "apply a ramp and keep it until Ctrl+C, then put the ramp in force before back",
        holdOptions, "--interval", holdInterval,
        "seconds between checks that the screen still shows it (default 5, at most 86400)");
    auto *gammaPlot = gammaCommand->add_subcommand(
        "plot", "draw the ramp in force, and the one a setting would give, as SVG");
    std::string plotFile;
    gammaPlot->add_option("FILE", plotFile, "the SVG file to write")->required();
    plotOptions.addTo(*gammaPlot);

    auto *scalingCommand = app.add_subcommand("scaling", "the built-in display's scaling");
    scalingCommand->require_subcommand(0, 1);
    auto *scalingSet = scalingCommand->add_subcommand("set", "set the scaling and read it back");
    std::optional<std::uint32_t> percent;
    addValue(*scalingSet, "PERCENT", percent, integerValue<std::uint32_t, 1>,
             "a positive integer", "the scaling in percent, e.g. 150")
        ->required();

    std::optional<GammaSetting> setting;
    const auto printsNoRamp = [&] {
        if (fullRamp)
            throw UsageError("--full: gamma preview, gamma hold and gamma plot print no ramp");
    };
    // The checks of a command that shows a setting for a while.
    const auto shownFor = [&](SettingOptions &options) {
        return [&, chosen = &options] {
            setting = chosen->resolve();
            printsNoRamp();
        };
    };
    const auto showStatus = [](Commands &commands) { return commands.status(); };
    const std::vector<Command> table = {
        {&app, false, {}, showStatus},
        {statusCommand, false, {}, showStatus},
        {gpuCommand, false, {},
         [&](Commands &commands) {
             return watch ? commands.gpuWatch(gpuIndex.value_or(0),
                                              {watchInterval.value_or(1), watchCount})
                          : commands.gpu(gpuIndex);
         }},
        {gammaCommand, false, {}, [&](Commands &commands) { return commands.gamma(fullRamp); }},
        {gammaSet, true, [&] { setting = setOptions.resolve(); },
         [&](Commands &commands) { return commands.gammaSet(*setting, fullRamp); }},
        {gammaReset, true, {},
         [&](Commands &commands) { return commands.gammaReset(fullRamp); }},
        {gammaPreview, true, shownFor(previewOptions),
         [&](Commands &commands) {
             return commands.gammaPreview(*setting, previewSeconds.value_or(10));
         }},
        {gammaHold, true, shownFor(holdOptions),
         [&](Commands &commands) {
             return commands.gammaHold(*setting, holdInterval.value_or(5));
         }},
        // With a setting, the plot's ramp is on the screen for a moment.
        {gammaPlot, true,
         [&] {
             if (plotFile.empty())
                 throw UsageError("FILE: an empty name names no file");
             if (plotOptions.given())
                 setting = plotOptions.resolve();
             printsNoRamp();
         },
         [&](Commands &commands) { return commands.gammaPlot(plotFile, setting); }},
        {scalingCommand, false, {}, [](Commands &commands) { return commands.scaling(); }},
        {scalingSet, true, {},
         [&](Commands &commands) { return commands.scalingSet(*percent); }},
    };

    auto usages = std::make_shared<Usages>();
    const std::string together = "RED GREEN BLUE [BRIGHTNESS]";
    const std::string allSetting = "--all GAMMA [--brightness B]";
    usages->lines = {
        {gammaSet, "zentor gamma set " + together + "\n       zentor gamma set " + allSetting},
        {gammaPreview, "zentor gamma preview " + together + " [--seconds S]\n"
                       "       zentor gamma preview " + allSetting + " [--seconds S]"},
        {gammaHold, "zentor gamma hold " + together + " [--interval S]\n"
                    "       zentor gamma hold " + allSetting + " [--interval S]"},
        {gammaPlot, "zentor gamma plot FILE [" + together + " | " + allSetting + "]"},
    };
    for (const Command &entry : table) {
        entry.parser->footer(helpFooter());
        entry.parser->formatter(usages);
    }

    const Command *command = nullptr;
    try {
        app.parse(commandLine(argc, argv, app));
        command = &chosen(table, app);
        if (libraryOption->count() > 0 && libraryPath.empty())
            throw UsageError("--library: an empty name names no library");
        if (command->check)
            command->check();
        if (fullRamp && jsonOutput)
            throw UsageError("--full: the JSON document holds all 256 entries of each channel "
                             "anyway; --full is for the text output");
    } catch (const CLI::ParseError &error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            const int status = app.exit(error);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? status : 1;
        }
        return usage(error.what());
    } catch (const UsageError &error) {
        return usage(error.what());
    }

    // Everything the user asked for is known to be sound: only now the
    // state folder and the library come in.
    std::unique_ptr<DocumentChannel> channel;
    if (jsonOutput)
        channel = std::make_unique<DocumentChannel>();
    int result = 1;
    try {
        std::optional<KeptFiles> kept;
        if (command->changesScreen)
            kept = KeptFiles::find();
        Library library;
        std::string error;
        if (!library.open(libraryPath.empty() ? Library::defaultPath() : libraryPath, error))
            throw std::runtime_error(error);
        Commands commands(library, channel.get(), std::move(kept));
        result = command->run(commands);
    } catch (const OutputFailed &) {
        return 1;
    } catch (const std::exception &error) {
        // What ended the run, in one line; in the document too.
        const bool outOfMemory = dynamic_cast<const std::bad_alloc *>(&error) != nullptr;
        try {
            result = reportError(channel.get(), nullptr, outOfMemory ? "out of memory" : error.what());
        } catch (const OutputFailed &) {
            result = 1;
        }
    }
    channel.reset();
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? result : 1;
}
