// What zentor keeps of its own in its state folder, on every platform: the
// lock that makes one change of the screen a unit, and the way back (the
// ramp in force before zentor first changed the display's ramp, for
// `zentor gamma reset`).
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

// The lock of a change, held while it lives. Once it holds it, it removes
// what runs killed before left of their saves. Throws StateError.
class ChangeLock {
public:
    explicit ChangeLock(const KeptFiles &kept);

private:
    common::StateLock lock_;
};

// Keeps `ramp` in `file` unless a ramp is kept there already. A damaged
// file is set aside and `ramp` kept in its place; said on stderr, and the
// name it was set aside under returned. Throws StateError.
std::optional<std::filesystem::path> keepWayBack(const std::filesystem::path &file,
                                                 const Ramp &ramp);

// The ramp kept in `file`, none when nothing is kept. Throws StateError for
// a file that can't be read or holds no ramp a display takes.
std::optional<Ramp> keptWayBack(const std::filesystem::path &file);

// A preview showing its ramp: the run's own mark, the ramp it shows (as the
// display keeps it) and the one underneath. A preview is no change: a
// change made during it builds on the ramp underneath, and a preview puts
// back its ramp only while the screen still shows the one it applied.
struct ShownPreview {
    std::string owner;
    Ramp shown, underneath;
};

// A mark no other run has.
std::string previewOwner();
// The preview kept in `file`; none when there is none, or it is damaged (a
// preview's record is worth nothing once it can't be read).
std::optional<ShownPreview> shownPreview(const std::filesystem::path &file);
// Throw StateError.
void keepShownPreview(const std::filesystem::path &file, const ShownPreview &preview);
void forgetShownPreview(const std::filesystem::path &file);

}  // namespace zentor::cli
