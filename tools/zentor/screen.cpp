/*
 * Offers a gamma ramp to the screen and identifies the primary monitor, both through the calls
 * that library.screen() hands out. Where rampLastsWhileLoaded holds, offerRamp touches no device
 * context: the linear ramp lands by reopening the library and any other is refused. primaryScreen
 * passes the display through displayName, so that two spellings of one display give equal Screen
 * values.
 */
#include "tools/zentor/screen.h"

#include "platform/utf8.h"
#include "tools/zentor/session.h"

#include <string>

namespace zentor::cli {

Offer offerRamp(Library &library, const Ramp &ramp)
{
    if (rampLastsWhileLoaded()) {
        // A control of zentor's own would be refused beside the library's:
        // the library lets go of its own instead.
        if (ramp != platform::linearGammaRamp())
            return Offer::refused;
        std::string error;
        return library.reopen(error) ? Offer::taken : Offer::unreachable;
    }
    const Family<ScreenCalls> calls = library.screen();
    if (!calls.exports)
        return Offer::unreachable;
    // A null window asks for the context of the whole screen; it is released below whether or not
    // the ramp was taken.
    const HDC screen = calls.exports->getDC(nullptr);
    if (screen == nullptr)
        return Offer::unreachable;
    // The platform's layout is the same: three channels of 256 WORDs.
    static_assert(sizeof(Ramp) == 3 * 256 * sizeof(WORD));
    // setRamp is handed a writable pointer, so it gets a copy and the caller's const ramp stays
    // out of reach.
    Ramp offered = ramp;
    const bool taken = calls.exports->setRamp(screen, offered.data()) != FALSE;
    calls.exports->releaseDC(nullptr, screen);
    return taken ? Offer::taken : Offer::refused;
}

std::optional<Screen> primaryScreen(const Library &library)
{
    const Family<ScreenCalls> calls = library.screen();
    if (!calls.exports)
        return std::nullopt;
    const HMONITOR monitor = calls.exports->monitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY);
    if (monitor == nullptr)
        return std::nullopt;
    MONITORINFOEXW info{};
    // The call reads cbSize to tell which structure it was given: only the larger MONITORINFOEXW
    // has room for szDevice.
    info.cbSize = sizeof info;
    if (calls.exports->getMonitorInfo(monitor, &info) == FALSE)
        return std::nullopt;
    std::u16string device;
    for (const WCHAR *c = info.szDevice; c != info.szDevice + CCHDEVICENAME && *c != 0; ++c)
        device.push_back(static_cast<char16_t>(*c));
    std::string output;
    // nextCodePoint moves i on, so the loop has no step of its own.
    for (std::size_t i = 0; i < device.size();)
        platform::appendUtf8(output, platform::nextCodePoint(device, i));
    return Screen{calls.exports->display.empty() ? "" : displayName(calls.exports->display),
                  output};
}

const char *offerFailure(Offer offer)
{
    switch (offer) {
    case Offer::taken:
        break;
    case Offer::refused:
        return "the display refused it";
    case Offer::unreachable:
        return "the display could not be reached";
    }
    return "the display took it";
}

}  // namespace zentor::cli
