// What zentor keeps of its own in its state folder, on every platform: the
// lock that makes one change of the screen a unit, the way back (the ramp
// in force before zentor first changed a screen's ramp, for `zentor gamma
// reset`) and what a preview shows, each of these two per screen.
#pragma once

#include "kept_files/state_files.h"
#include "tools/zentor/ramp.h"

#include <filesystem>
#include <optional>
#include <string>

namespace zentor::cli {

struct KeptFiles {
    std::filesystem::path lock;     // zentor.lock
    std::filesystem::path wayBack;  // original-ramp.json
    std::filesystem::path preview;  // preview.json, while a preview shows its ramp

    // In the state folder. Throws StateError when nothing says where that
    // folder is: a change then keeps nothing and does nothing.
    static KeptFiles find();
};

// A screen as zentor keeps things for it: the display its calls reach (the
// X server DISPLAY names; empty for a machine's one screen) and the primary
// monitor's device name there. What is kept of one screen is never offered
// to another.
struct Screen {
    std::string display, output;
    bool operator==(const Screen &) const = default;
};

// The screen in words, for messages.
std::string screenText(const Screen &screen);

// The lock of a change, held while it lives. Once it holds it, it removes
// what runs killed before left of their saves. Throws StateError.
class ChangeLock {
public:
    explicit ChangeLock(const KeptFiles &kept);

private:
    common::StateLock lock_;
};

// Keeps `ramp` as the screen's way back in `file` unless one is kept for it
// already. A damaged file is set aside and `ramp` kept in its place; said on
// stderr, and the name it was set aside under returned. Throws StateError.
std::optional<std::filesystem::path> keepWayBack(const std::filesystem::path &file,
                                                 const Screen &screen, const Ramp &ramp);

// The ramp kept in `file` for the screen, none when nothing is kept for it.
// Throws StateError for a file that can't be read or holds no way back a
// display takes.
std::optional<Ramp> keptWayBack(const std::filesystem::path &file, const Screen &screen);

// A preview showing its ramp on a screen: the run's own mark, the ramp it
// shows (as the display keeps it) and the one underneath. A preview is no
// change: a change made during it builds on the ramp underneath, and a
// preview puts back its ramp only while the screen still shows the one it
// applied. The record is kept before the ramp reaches the screen: until
// the screen's answer is kept too, `shown` is none, and a record found so
// by a holder of the lock belongs to a run that ended on the way.
struct ShownPreview {
    std::string owner;
    std::optional<Ramp> shown;
    Ramp underneath;
};

// A mark no other run has.
std::string previewOwner();
// The preview kept in `file` for the screen; none when there is none, or
// the file is damaged (a preview's record is worth nothing once it can't
// be read).
std::optional<ShownPreview> shownPreview(const std::filesystem::path &file, const Screen &screen);
// Keep the screen's record, or forget it (the other screens' stay). Throw
// StateError.
void keepShownPreview(const std::filesystem::path &file, const Screen &screen,
                      const ShownPreview &preview);
void forgetShownPreview(const std::filesystem::path &file, const Screen &screen);

}  // namespace zentor::cli
