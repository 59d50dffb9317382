/*
 * Keeps two JSON files of per-screen records, the ways back and the previews, and the lock that
 * guards a change of them. Both go through readScreenRecords, which takes a check for the fields
 * peculiar to each file, and writeScreenRecords, which writes the whole list anew. The writers
 * read, alter and write without taking the lock themselves, so a caller needs a ChangeLock around
 * them, or an entry saved by another run in between would be lost. Damage is treated differently:
 * a way back is set aside or reported, a preview counts as none.
 */
#include "tools/zentor/way_back.h"

#include "kept_files/state_files.h"
#include "tools/zentor/console.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace zentor::cli {

namespace fs = std::filesystem;
using common::StateError;
using nlohmann::json;

KeptFiles KeptFiles::find()
{
    const auto folder = common::stateFolder();
    if (!folder)
        throw StateError(std::string(common::noStateFolder) +
                         ": nowhere to keep the lock of a change and the way back; nothing was "
                         "changed");
    return {*folder / "zentor.lock", *folder / "original-ramp.json", *folder / "preview.json"};
}

std::string screenText(const Screen &screen)
{
    return screen.display.empty() ? "the monitor " + screen.output
                                  : "the monitor " + screen.output + " of display " + screen.display;
}

// The lock is taken in the initializer, before the body runs: without it, the cleanup could delete
// the unfinished save of another run. A leftover that can't be removed is only warned of, and the
// lock is still held.
ChangeLock::ChangeLock(const KeptFiles &kept) : lock_(kept.lock)
{
    for (const fs::path *file : {&kept.wayBack, &kept.preview})
        for (const std::string &problem : common::removeLeftovers(*file))
            warn(problem);
}

namespace {

// Both files hold {"screens": [{"display": ..., "output": ..., ...}]}, one
// entry per screen.
struct ScreenRecords {
    // Three states: not found means no file; found without entries means damaged, with the reason
    // in `damage`; found with entries means readable, even if the list is empty.
    bool found = false;
    std::optional<std::vector<json>> entries;  // none in a file found: damaged, for `damage`
    std::string damage;
};

bool isScreen(const json &entry, const Screen &screen)
{
    // A missing key yields a JSON null, which equals no string, not even an empty display name.
    // The entry must be an object, as value() throws on anything else.
    return entry.value("display", json()) == screen.display &&
           entry.value("output", json()) == screen.output;
}

json screenEntry(const Screen &screen)
{
    return {{"display", screen.display}, {"output", screen.output}};
}

// One bad entry makes the whole file damaged, so callers never see a partial list. `check` runs
// after the display and output are known to be strings, and returns the damage or none.
ScreenRecords readScreenRecords(const fs::path &file,
                                const std::function<std::optional<std::string>(const json &)> &check)
{
    const common::StateFileText kept = common::readStateFile(file);
    if (kept.found == common::StateFileText::Found::missing)
        return {};
    const char *const notRecords = "not a record of screens, each with its display and output";
    if (kept.found != common::StateFileText::Found::text)
        return {true, std::nullopt, notRecords};
    // With exceptions off, text that isn't JSON gives a discarded value; it is no object, so it
    // ends as notRecords below.
    const json document = json::parse(kept.text, nullptr, false);
    // What zentor kept before it kept one way back per screen: whose screen
    // it was is unknown, so it is offered to none.
    if (document.is_object() && document.contains("red") && !document.contains("screens"))
        return {true, std::nullopt, "a ramp kept for no named screen"};
    if (!document.is_object() || !document.contains("screens") || !document["screens"].is_array())
        return {true, std::nullopt, notRecords};
    std::vector<json> entries;
    for (const json &entry : document["screens"]) {
        if (!entry.is_object() || !entry.contains("display") || !entry["display"].is_string() ||
            !entry.contains("output") || !entry["output"].is_string())
            return {true, std::nullopt, notRecords};
        if (auto damage = check(entry))
            return {true, std::nullopt, *damage};
        entries.push_back(entry);
    }
    return {true, std::move(entries), {}};
}

void writeScreenRecords(const fs::path &file, const std::vector<json> &entries)
{
    common::writeStateFile(file, json{{"screens", entries}}.dump() + "\n");
}

std::optional<std::string> wayBackDamage(const json &entry)
{
    const std::optional<Ramp> ramp = rampFromJson(entry.value("ramp", json()));
    if (!ramp)
        return "not three channels of 256 entries from 0 to 65535";
    // No display takes it: a reset to it would be refused for good.
    for (const Channel &channel : *ramp)
        if (channel == Channel{})
            return "a channel all zero, which no display takes";
    return std::nullopt;
}

// The pointer leads into `entries` and holds only while that vector lives unchanged.
const json *entryOf(const std::vector<json> &entries, const Screen &screen)
{
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const json &entry) { return isScreen(entry, screen); });
    return found == entries.end() ? nullptr : &*found;
}

}  // namespace

// Returns a path only if a file was set aside; none covers both a way back already kept and one
// newly written.
std::optional<fs::path> keepWayBack(const fs::path &file, const Screen &screen, const Ramp &ramp)
{
    // Kept once per screen: later changes build on zentor's own, and the
    // way back leads past all of them. A file that can't be read at all (a
    // folder, a FIFO, a link that leads nowhere, no permission) is set
    // aside as a damaged one is.
    ScreenRecords kept;
    std::string damage;
    try {
        kept = readScreenRecords(file, wayBackDamage);
        damage = "the ramp kept in " + common::pathText(file) + " is damaged (" + kept.damage + ")";
    } catch (const StateError &error) {
        // Recorded as found without entries, so an unreadable file takes the same path below as a
        // damaged one.
        kept = {true, std::nullopt, error.what()};
        damage = error.what();
    }
    if (kept.entries && entryOf(*kept.entries, screen) != nullptr)
        return std::nullopt;
    std::optional<fs::path> aside;
    if (kept.found && !kept.entries) {
        try {
            // The old file is moved away before anything is written, so its content isn't
            // overwritten. If that fails, the throw comes before the new record is saved.
            aside = common::setAside(file);
        } catch (const StateError &error) {
            throw StateError(damage + "; " + error.what() + "; nothing was changed");
        }
        warn(damage + "; it is kept as " + common::pathText(*aside) +
             ", and the ramp in force before this change is the way back now");
    }
    // Other screens' entries are carried over: with A in the file and a call for B, both A and B
    // are written. A missing or damaged file starts from an empty list.
    std::vector<json> entries = kept.entries.value_or(std::vector<json>{});
    json entry = screenEntry(screen);
    entry["ramp"] = rampJson(ramp);
    entries.push_back(std::move(entry));
    writeScreenRecords(file, entries);
    return aside;
}

std::optional<Ramp> keptWayBack(const fs::path &file, const Screen &screen)
{
    const ScreenRecords kept = readScreenRecords(file, wayBackDamage);
    // Damage is an error here, not a missing way back: returning none would hide from the caller
    // that a ramp had been kept.
    if (kept.found && !kept.entries)
        throw StateError("the ramp kept in " + common::pathText(file) + " is damaged (" +
                         kept.damage + "); delete it to reset to a linear ramp");
    if (!kept.entries)
        return std::nullopt;
    const json *entry = entryOf(*kept.entries, screen);
    if (entry == nullptr)
        return std::nullopt;
    // The "ramp" key is sure to be there, as wayBackDamage turned down any file with an entry
    // lacking a readable one.
    return rampFromJson((*entry)["ramp"]);
}

std::string previewOwner()
{
    std::random_device random;
    char owner[32];
    // Each draw is padded to eight hex digits, so draws of 0x1f and 0xabc give "0000001f00000abc":
    // 16 characters and the terminator, well within the 32.
    std::snprintf(owner, sizeof owner, "%08x%08x", random(), random());
    return owner;
}

namespace {

std::optional<std::string> previewDamage(const json &entry)
{
    const char *const damage = "not a preview's record";
    // "shown" has to be present but may be null, the state before the screen's answer is kept;
    // "underneath" must always be a readable ramp.
    if (!entry.contains("owner") || !entry["owner"].is_string() || !entry.contains("shown") ||
        !entry.contains("underneath") || !rampFromJson(entry["underneath"]))
        return damage;
    if (!entry["shown"].is_null() && !rampFromJson(entry["shown"]))
        return damage;
    return std::nullopt;
}

std::vector<json> previewRecords(const fs::path &file)
{
    // Damage and absence both become an empty list, so the next save replaces a damaged preview
    // file without setting it aside. A StateError from reading still reaches the caller.
    return readScreenRecords(file, previewDamage).entries.value_or(std::vector<json>{});
}

}  // namespace

std::optional<ShownPreview> shownPreview(const fs::path &file, const Screen &screen)
{
    const std::vector<json> entries = previewRecords(file);
    const json *entry = entryOf(entries, screen);
    if (entry == nullptr)
        return std::nullopt;
    // The ramp is dereferenced untested because previewDamage has already parsed it once for every
    // entry returned.
    ShownPreview preview{(*entry)["owner"], std::nullopt, *rampFromJson((*entry)["underneath"])};
    if (!(*entry)["shown"].is_null())
        preview.shown = rampFromJson((*entry)["shown"]);
    return preview;
}

void keepShownPreview(const fs::path &file, const Screen &screen, const ShownPreview &preview)
{
    std::vector<json> entries = previewRecords(file);
    // Erasing before appending leaves exactly one record for the screen, even if the file held
    // duplicates.
    std::erase_if(entries, [&](const json &entry) { return isScreen(entry, screen); });
    json entry = screenEntry(screen);
    entry["owner"] = preview.owner;
    entry["shown"] = preview.shown ? rampJson(*preview.shown) : json(nullptr);
    entry["underneath"] = rampJson(preview.underneath);
    entries.push_back(std::move(entry));
    writeScreenRecords(file, entries);
}

void forgetShownPreview(const fs::path &file, const Screen &screen)
{
    std::vector<json> entries = previewRecords(file);
    const auto kept = entries.size();
    std::erase_if(entries, [&](const json &entry) { return isScreen(entry, screen); });
    if (!entries.empty()) {
        // Written only if something was erased. With A and B kept, forgetting A writes B alone,
        // while forgetting C leaves the file untouched.
        if (entries.size() != kept)
            writeScreenRecords(file, entries);
        return;
    }
    // No preview is showing anywhere: the file goes.
    std::error_code code;
    // Also reached when the file was damaged or absent. Removing a file that isn't there sets no
    // error code, so forgetting twice is harmless.
    fs::remove(file, code);
    if (code)
        throw StateError("cannot remove " + common::pathText(file) + ": " + code.message());
}

}  // namespace zentor::cli
