// zentor: the library's command-line host. It checks every argument
// before the library is even loaded, so bad input never reaches it.
#include "tools/zentor/commands.h"
#include "tools/zentor/console.h"
#include "tools/zentor/library.h"
#include "tools/zentor/machine_state.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace {

using namespace zentor::cli;

constexpr int usageStatus = 2;

// An argument the parser accepts but the command can't use.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The whole text as a finite number, or nothing.
std::optional<double> finiteNumber(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    errno = 0;
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The parser names the argument in front of each message.
CLI::Validator positiveNumber()
{
    return CLI::Validator(
        [](std::string &text) -> std::string {
            const auto value = finiteNumber(text);
            if (value && *value > 0 && *value <= std::numeric_limits<float>::max())
                return {};
            return "must be a positive finite number, not '" + text + "'";
        },
        "POSITIVE");
}

CLI::Validator unitNumber()
{
    return CLI::Validator(
        [](std::string &text) -> std::string {
            const auto value = finiteNumber(text);
            if (value && *value >= 0 && *value <= 1)
                return {};
            return "must be a number from 0 to 1, not '" + text + "'";
        },
        "0 TO 1");
}

template <typename Integer>
CLI::Validator positiveInteger()
{
    return CLI::Validator(
        [](std::string &text) -> std::string {
            bool digits = !text.empty() && text.size() <= 20;
            for (char c : text)
                digits = digits && c >= '0' && c <= '9';
            if (digits) {
                const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
                if (value > 0 && value <= static_cast<unsigned long long>(
                                              std::numeric_limits<Integer>::max()))
                    return {};
            }
            return "must be a positive integer, not '" + text + "'";
        },
        "POSITIVE INTEGER");
}

// The gamma options that set, preview and plot share: RED GREEN BLUE
// [BRIGHTNESS], or --all GAMMA [--brightness B].
struct SettingOptions {
    std::optional<double> red, green, blue, brightness, all, brightnessOption;

    void addTo(CLI::App &command)
    {
        auto *redOption = command.add_option("RED", red, "gamma of the red channel")
                              ->check(positiveNumber());
        command.add_option("GREEN", green, "gamma of the green channel")->check(positiveNumber());
        command.add_option("BLUE", blue, "gamma of the blue channel")->check(positiveNumber());
        auto *brightnessPositional =
            command.add_option("BRIGHTNESS", brightness, "brightness, 0 to 1 (default 1)")
                ->check(unitNumber());
        auto *allOption = command.add_option("--all", all, "one gamma for all three channels")
                              ->check(positiveNumber());
        auto *brightnessNamed =
            command.add_option("--brightness", brightnessOption, "brightness, 0 to 1 (default 1)")
                ->check(unitNumber());
        allOption->excludes(redOption)->excludes(brightnessPositional);
        brightnessNamed->excludes(brightnessPositional);
    }

    bool given() const { return red || all; }

    GammaSetting resolve() const
    {
        GammaSetting setting;
        if (all) {
            setting.red = setting.green = setting.blue = static_cast<float>(*all);
        } else if (red && green && blue) {
            setting.red = static_cast<float>(*red);
            setting.green = static_cast<float>(*green);
            setting.blue = static_cast<float>(*blue);
        } else {
            throw UsageError("give RED GREEN BLUE, or --all GAMMA");
        }
        setting.brightness = static_cast<float>(brightness.value_or(brightnessOption.value_or(1.0)));
        return setting;
    }
};

int usage(const std::string &message)
{
    std::fprintf(stderr, "zentor: %s\nRun 'zentor --help' for the commands and their options.\n",
                 message.c_str());
    return usageStatus;
}

}  // namespace

int main(int argc, char **argv)
{
    CLI::App app("Reads and tunes the display side of the machine through "
                 ZENTOR_LIBRARY_FILE ": NVIDIA GPUs, the primary monitor's gamma ramp and "
                 "the built-in display's scaling.",
                 "zentor");
    app.set_version_flag("--version", "zentor " ZENTOR_VERSION);
    std::string libraryPath;
    bool jsonOutput = false;
    app.add_option("--library", libraryPath,
                   "the library to load (default: the one beside zentor)");
    app.add_flag("--json", jsonOutput, "print one JSON document on stdout, for scripts");
    // Options of zentor itself may also follow the command.
    app.fallthrough();
    app.require_subcommand(0, 1);

    app.add_subcommand("status", "every family on one screen (the default)");

    auto *gpuCommand = app.add_subcommand("gpu", "the NVIDIA GPUs");
    std::optional<std::int64_t> gpuIndex, watchCount;
    double watchInterval = 1;
    bool watch = false;
    gpuCommand->add_option("--index", gpuIndex, "only this GPU (0 is the first)")
        ->check(CLI::Range(std::int64_t{0}, std::int64_t{std::numeric_limits<std::int32_t>::max()}));
    auto *watchFlag = gpuCommand->add_flag(
        "--watch", watch, "follow utilisation and available memory, one line per sample");
    gpuCommand->add_option("--interval", watchInterval, "seconds between samples (default 1)")
        ->check(positiveNumber())
        ->needs(watchFlag);
    gpuCommand->add_option("--count", watchCount, "stop after this many samples")
        ->check(positiveInteger<std::int64_t>())
        ->needs(watchFlag);

    auto *gammaCommand = app.add_subcommand("gamma", "the primary monitor's gamma ramp");
    gammaCommand->require_subcommand(0, 1);
    bool fullRamp = false;
    gammaCommand->add_flag("--full", fullRamp, "all 256 entries of each channel");
    SettingOptions setOptions, previewOptions, plotOptions;
    auto *gammaSet = gammaCommand->add_subcommand(
        "set", "build a ramp from the one in force now and apply it");
    setOptions.addTo(*gammaSet);
    auto *gammaPreview = gammaCommand->add_subcommand(
        "preview", "apply a ramp for a while, then put the ramp in force before back");
    previewOptions.addTo(*gammaPreview);
    double previewSeconds = 10;
    gammaPreview->add_option("--seconds", previewSeconds, "how long (default 10; Ctrl+C ends it)")
        ->check(positiveNumber());
    auto *gammaPlot = gammaCommand->add_subcommand(
        "plot", "draw the ramp in force, and the one a setting would give, as SVG");
    std::string plotFile;
    gammaPlot->add_option("FILE", plotFile, "the SVG file to write")->required();
    plotOptions.addTo(*gammaPlot);

    auto *scalingCommand = app.add_subcommand("scaling", "the built-in display's scaling");
    scalingCommand->require_subcommand(0, 1);
    auto *scalingSet = scalingCommand->add_subcommand("set", "set the scaling and read it back");
    std::uint32_t percent = 0;
    scalingSet->add_option("PERCENT", percent, "the scaling in percent, e.g. 150")
        ->required()
        ->check(positiveInteger<std::uint32_t>());

    std::optional<GammaSetting> setting;
    try {
        app.parse(argc, argv);
        if (gammaSet->parsed())
            setting = setOptions.resolve();
        else if (gammaPreview->parsed())
            setting = previewOptions.resolve();
        else if (gammaPlot->parsed() && plotOptions.given())
            setting = plotOptions.resolve();
        if (gpuCommand->parsed() && watch && !gpuIndex)
            gpuIndex = 0;
    } catch (const CLI::ParseError &error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
            return app.exit(error);
        return usage(error.what());
    } catch (const UsageError &error) {
        return usage(error.what());
    }

    // Everything the user asked for is known to be sound: only now the
    // machine and the library come in.
    restoreMachine();
    std::unique_ptr<DocumentChannel> channel;
    if (jsonOutput)
        channel = std::make_unique<DocumentChannel>();

    int result = 1;
    Library library;
    std::string error;
    if (!library.open(libraryPath.empty() ? Library::besideProgram() : libraryPath, error)) {
        std::fprintf(stderr, "zentor: %s\n", error.c_str());
        if (channel)
            channel->write({{"error", error}});
    } else {
        Commands commands(library, channel.get());
        if (gpuCommand->parsed() && watch)
            result = commands.gpuWatch(static_cast<std::int32_t>(*gpuIndex),
                                       {watchInterval, watchCount});
        else if (gpuCommand->parsed())
            result = commands.gpu(gpuIndex ? std::optional<std::int32_t>(
                                                 static_cast<std::int32_t>(*gpuIndex))
                                           : std::nullopt);
        else if (gammaSet->parsed())
            result = commands.gammaSet(*setting);
        else if (gammaPreview->parsed())
            result = commands.gammaPreview(*setting, previewSeconds);
        else if (gammaPlot->parsed())
            result = commands.gammaPlot(plotFile, setting);
        else if (gammaCommand->parsed())
            result = commands.gamma(fullRamp);
        else if (scalingSet->parsed())
            result = commands.scalingSet(percent);
        else if (scalingCommand->parsed())
            result = commands.scaling();
        else
            result = commands.status();
    }
    channel.reset();
    std::fflush(stdout);
    keepMachine();
    return result;
}
