"""A python3-dbusmock template standing in for GNOME's display configuration
(org.gnome.Mutter.DisplayConfig): GetCurrentState from a state the test
gives, ApplyMonitorsConfig taken as the service takes it.

The state is a JSON document (-p), as display_config_test.py writes it:

    {"serial": 1,
     "monitors": [{"connector": "eDP-1", "vendor": "BOE", "product": "0x0a1b",
                   "serial": "0x00000000", "builtin": true, "name": "Built-in display",
                   "modes": [{"id": "2560x1600@60.002", "width": 2560, "height": 1600,
                              "refresh": 60.002, "preferred_scale": 1.0,
                              "scales": [1.0, 2.0], "current": true}]}],
     "logical": [{"x": 0, "y": 0, "scale": 1.0, "transform": 0, "primary": true,
                  "monitors": ["eDP-1"]}],
     "properties": {"layout-mode": 2, "global-scale-required": true},
     "later": {"after": 1, "monitors": [...], "logical": [...]},
     "apply_error": ["org.freedesktop.DBus.Error.InvalidArgs", "Logical monitors not adjacent"],
     "stale": 0, "gone_after_apply": false,
     "delay": 0.0,
     "reply": {"signature": "u", "value": [7]},
     "shell": false,
     "gamma": {"night_light": true, "crtcs": [{"size": 1024, "exponent": 1.0}],
               "outputs": {"eDP-1": 0}, "stale": 0, "gone_on": "SetCrtcGamma",
               "dummy": false}}

"later" replaces the monitors and logical monitors once GetCurrentState has
answered "after" times (the monitors changing under a host); "apply_error"
makes every apply fail so; "stale" is how many applies are refused as based
on stale information (-1: all), each moving the serial on as the service
does when it reads the hardware again; "gone_after_apply" makes every
GetCurrentState after an apply fail, as a service that died. An apply that succeeds takes the
logical monitors given (positions, scales, primary) and the layout mode.
"shell" has the stand-in own org.gnome.Shell too, as GNOME Shell, the
compositor itself, does.

"gamma" serves GetResources (a CRTC per entry of "crtcs", an output per
monitor, driven by the CRTC "outputs" names, or none), GetCrtcGamma and
SetCrtcGamma: each CRTC's ramp starts as x^exponent at its size, and a set
must come at that size. "night_light" is NightLightSupported; "dummy" makes
GetCrtcGamma end the service, as it ends mutter's nested backend; "gone_on"
names the gamma call during which the service goes away; "stale" is how many
gamma calls are refused as based on stale information, as for applies.

A hostile service: "delay" is how many seconds each answer comes late;
"reply" makes GetCurrentState answer the values given under a signature of
the test's (a reply that isn't what the interface promises).
"""
import os
import time

import dbus
import dbus.service

SYSTEM_BUS = False
BUS_NAME = "org.gnome.Mutter.DisplayConfig"
MAIN_OBJ = "/org/gnome/Mutter/DisplayConfig"
MAIN_IFACE = "org.gnome.Mutter.DisplayConfig"

STATE_SIGNATURE = "ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv}"
APPLY_SIGNATURE = "uua(iiduba(ssa{sv}))a{sv}"

# The properties' types as the service sends them.
PROPERTY_TYPES = {
    "layout-mode": dbus.UInt32,
    "supports-changing-layout-mode": dbus.Boolean,
    "global-scale-required": dbus.Boolean,
    "legacy-ui-scaling-factor": dbus.Int32,
}


def _spec(monitor):
    return dbus.Struct((monitor["connector"], monitor["vendor"], monitor["product"],
                        monitor["serial"]), signature="ssss")


def _mode(mode):
    properties = {}
    if mode.get("current"):
        properties["is-current"] = dbus.Boolean(True)
    if mode.get("preferred"):
        properties["is-preferred"] = dbus.Boolean(True)
    return dbus.Struct((mode["id"], dbus.Int32(mode["width"]), dbus.Int32(mode["height"]),
                        dbus.Double(mode["refresh"]), dbus.Double(mode["preferred_scale"]),
                        dbus.Array([dbus.Double(s) for s in mode["scales"]], signature="d"),
                        dbus.Dictionary(properties, signature="sv")),
                       signature="siiddada{sv}")


def _monitor(monitor):
    properties = {"is-builtin": dbus.Boolean(monitor["builtin"]),
                  "display-name": dbus.String(monitor["name"])}
    return dbus.Struct((_spec(monitor),
                        dbus.Array([_mode(m) for m in monitor["modes"]],
                                   signature="(siiddada{sv})"),
                        dbus.Dictionary(properties, signature="sv")),
                       signature="(ssss)a(siiddada{sv})a{sv}")


def load(mock, parameters):
    state = parameters
    mock.dc_state = state
    mock.dc_state_calls = 0
    mock.dc_stale_left = state.get("stale", 0)

    def logical_monitors(state):
        # One pass over the monitors: a state may hold a great many.
        monitors = {}
        for m in state["monitors"]:
            monitors.setdefault(m["connector"], m)
        return dbus.Array([
            dbus.Struct((dbus.Int32(l["x"]), dbus.Int32(l["y"]), dbus.Double(l["scale"]),
                         dbus.UInt32(l.get("transform", 0)), dbus.Boolean(l["primary"]),
                         dbus.Array([_spec(monitors[c]) for c in l["monitors"]],
                                    signature="(ssss)"),
                         dbus.Dictionary({}, signature="sv")),
                        signature="iiduba(ssss)a{sv}")
            for l in state["logical"]], signature="(iiduba(ssss)a{sv})")

    def get_current_state(self):
        self.dc_state_calls += 1
        time.sleep(self.dc_state.get("delay", 0))
        if self.dc_state.get("gone_after_apply") and self.dc_state.get("applied"):
            raise dbus.exceptions.DBusException("The service is gone",
                                                name="org.freedesktop.DBus.Error.NoReply")
        later = self.dc_state.get("later")
        if later is not None and self.dc_state_calls > later["after"]:
            self.dc_state["monitors"] = later["monitors"]
            self.dc_state["logical"] = later["logical"]
            self.dc_state["serial"] += 1
            del self.dc_state["later"]
        logical = logical_monitors(self.dc_state)
        properties = dbus.Dictionary(
            {key: PROPERTY_TYPES[key](value)
             for key, value in self.dc_state.get("properties", {}).items()}, signature="sv")
        return (dbus.UInt32(self.dc_state["serial"]),
                dbus.Array([_monitor(m) for m in self.dc_state["monitors"]],
                           signature="((ssss)a(siiddada{sv})a{sv})"),
                logical, properties)

    def apply_monitors_config(self, serial, method, logical_monitors, properties):
        time.sleep(self.dc_state.get("delay", 0))
        _refuse_stale(self, "dc_stale_left", serial)
        error = self.dc_state.get("apply_error")
        if error is not None:
            raise dbus.exceptions.DBusException(error[1], name=error[0])
        if method == 0:
            return
        self.dc_state["logical"] = [
            {"x": int(x), "y": int(y), "scale": float(scale), "transform": int(transform),
             "primary": bool(primary), "monitors": [str(m[0]) for m in monitors]}
            for (x, y, scale, transform, primary, monitors) in logical_monitors]
        if "layout-mode" in properties:
            self.dc_state.setdefault("properties", {})["layout-mode"] = \
                int(properties["layout-mode"])
        self.dc_state["applied"] = True
        self.EmitSignal(MAIN_IFACE, "MonitorsChanged", "", [])

    def hostile_state(self):
        self.dc_state_calls += 1
        return tuple(self.dc_state["reply"]["value"])

    reply = state.get("reply")
    mock.AddMethods(MAIN_IFACE, [
        ("GetCurrentState", "", STATE_SIGNATURE, get_current_state) if reply is None else
        ("GetCurrentState", "", reply["signature"], hostile_state),
        ("ApplyMonitorsConfig", APPLY_SIGNATURE, "", apply_monitors_config),
    ])
    gamma = state.get("gamma")
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({
        "PowerSaveMode": dbus.Int32(0),
        "PanelOrientationManaged": dbus.Boolean(False),
        "ApplyMonitorsConfigAllowed": dbus.Boolean(True),
        "NightLightSupported": dbus.Boolean(bool(gamma and gamma.get("night_light"))),
    }, signature="sv"))
    if state.get("shell"):
        mock.shell_name = dbus.service.BusName("org.gnome.Shell", mock.connection)
    if gamma is not None:
        _add_gamma(mock, gamma)


def _refuse_stale(mock, refusals, serial):
    """Refuses a call as mutter refuses stale information, while the mock's
    count `refusals` has some left (each refusal takes one; -1, every call)
    or `serial` is not the state's; a refusal moves the serial on."""
    left = getattr(mock, refusals)
    if left != 0 or serial != mock.dc_state["serial"]:
        if left > 0:
            setattr(mock, refusals, left - 1)
        mock.dc_state["serial"] += 1
        raise dbus.exceptions.DBusException(
            "The requested configuration is based on stale information",
            name="org.freedesktop.DBus.Error.AccessDenied")


def _ramp(size, exponent):
    last = max(size - 1, 1)
    return [int(round(65535 * (i / last) ** exponent)) for i in range(size)]


def _add_gamma(mock, gamma):
    mock.dc_ramps = [[_ramp(c["size"], c.get("exponent", 1.0))] * 3 for c in gamma["crtcs"]]
    mock.dc_gamma_stale_left = gamma.get("stale", 0)

    def check(self, name, serial, crtc):
        if gamma.get("gone_on") == name:
            os._exit(1)
        _refuse_stale(self, "dc_gamma_stale_left", serial)
        if crtc >= len(self.dc_ramps):
            raise dbus.exceptions.DBusException(
                "Invalid crtc id", name="org.freedesktop.DBus.Error.InvalidArgs")

    def get_resources(self):
        outputs = gamma.get("outputs", {})
        crtcs = [dbus.Struct((dbus.UInt32(i), dbus.Int64(100 + i), 0, 0, 0, 0, -1, dbus.UInt32(0),
                              dbus.Array([dbus.UInt32(0)], signature="u"),
                              dbus.Dictionary({}, signature="sv")), signature="uxiiiiiuaua{sv}")
                 for i in range(len(self.dc_ramps))]
        listed = [dbus.Struct((dbus.UInt32(i), dbus.Int64(200 + i),
                               dbus.Int32(outputs.get(m["connector"], -1)),
                               dbus.Array([dbus.UInt32(c) for c in range(len(crtcs))], signature="u"),
                               m["connector"], dbus.Array([], signature="u"),
                               dbus.Array([], signature="u"),
                               dbus.Dictionary({"display-name": m["name"]}, signature="sv")),
                              signature="uxiausauaua{sv}")
                  for i, m in enumerate(self.dc_state["monitors"])]
        return (dbus.UInt32(self.dc_state["serial"]), dbus.Array(crtcs, signature="(uxiiiiiuaua{sv})"),
                dbus.Array(listed, signature="(uxiausauaua{sv})"),
                dbus.Array([], signature="(uxuudu)"), dbus.Int32(65535), dbus.Int32(65535))

    def get_crtc_gamma(self, serial, crtc):
        check(self, "GetCrtcGamma", serial, crtc)
        if gamma.get("dummy"):
            os._exit(139)
        return tuple(dbus.Array([dbus.UInt16(v) for v in channel], signature="q")
                     for channel in self.dc_ramps[crtc])

    def set_crtc_gamma(self, serial, crtc, red, green, blue):
        check(self, "SetCrtcGamma", serial, crtc)
        if gamma.get("dummy"):
            return
        size = len(self.dc_ramps[crtc][0])
        if not len(red) == len(green) == len(blue) == size:
            raise dbus.exceptions.DBusException(
                f"gamma ramps of {len(red)} entries for a CRTC of {size}",
                name="org.freedesktop.DBus.Error.InvalidArgs")
        self.dc_ramps[crtc] = [[int(v) for v in channel] for channel in (red, green, blue)]

    mock.AddMethods(MAIN_IFACE, [
        ("GetResources", "", "ua(uxiiiiiuaua{sv})a(uxiausauaua{sv})a(uxuudu)ii", get_resources),
        ("GetCrtcGamma", "uu", "aqaqaq", get_crtc_gamma),
        ("SetCrtcGamma", "uuaqaqaq", "", set_crtc_gamma),
    ])
