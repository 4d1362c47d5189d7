#!/usr/bin/env python3
"""Turns config/app.json into C++ constants (a header) for the program's
application context. Every value is checked here, so a configuration that does
not parse fails the build instead of the program's start.

usage: generate_config.py <config/app.json> <output header>
"""

import json
import os
import re
import sys
import urllib.parse

# Keys of a window definition, in the order the framework's reader declares
# them, with the member they set and their kind.
WINDOW_KEYS = [
    ("label", "label", "text"),
    ("create", "create", "flag"),
    ("url", "url", "text"),
    ("userAgent", "user_agent", "optional_text"),
    ("dragDropEnabled", "drag_drop_enabled", "flag"),
    ("center", "center", "flag"),
    ("x", None, "position"),
    ("y", None, "position"),
    ("width", None, "size"),
    ("height", None, "size"),
    ("minWidth", None, "min_size"),
    ("minHeight", None, "min_size"),
    ("maxWidth", None, "max_size"),
    ("maxHeight", None, "max_size"),
    ("preventOverflow", None, "unsupported"),
    ("resizable", "resizable", "flag"),
    ("maximizable", "maximizable", "flag"),
    ("minimizable", "minimizable", "flag"),
    ("closable", "closable", "flag"),
    ("title", "title", "text"),
    ("fullscreen", "fullscreen", "flag"),
    ("focus", "focus", "flag"),
    ("focusable", "focusable", "flag"),
    ("transparent", "transparent", "flag"),
    ("maximized", "maximized", "flag"),
    ("visible", "visible", "flag"),
    ("decorations", "decorations", "flag"),
    ("alwaysOnBottom", "always_on_bottom", "flag"),
    ("alwaysOnTop", "always_on_top", "flag"),
    ("visibleOnAllWorkspaces", "visible_on_all_workspaces", "flag"),
    ("contentProtected", "content_protected", "flag"),
    ("skipTaskbar", "skip_taskbar", "flag"),
    ("windowClassname", "window_classname", "optional_text"),
    ("theme", "theme", ("fw::Theme", {"light": "Light", "dark": "Dark"})),
    ("titleBarStyle", "title_bar_style",
     ("fw::TitleBarStyle", {"visible": "Visible", "transparent": "Transparent", "overlay": "Overlay"})),
    ("trafficLightPosition", None, "unsupported"),
    ("hiddenTitle", "hidden_title", "flag"),
    ("acceptFirstMouse", "accept_first_mouse", "flag"),
    ("tabbingIdentifier", "tabbing_identifier", "optional_text"),
    ("additionalBrowserArgs", "additional_browser_args", "optional_text"),
    ("shadow", "shadow", "flag"),
    ("windowEffects", None, "unsupported"),
    ("incognito", "incognito", "flag"),
    ("parent", "parent", "optional_text"),
    ("proxyUrl", "proxy_url", "optional_text"),
    ("zoomHotkeysEnabled", "zoom_hotkeys_enabled", "flag"),
    ("browserExtensionsEnabled", "browser_extensions_enabled", "flag"),
    ("useHttpsScheme", "use_https_scheme", "flag"),
    ("devtools", "devtools", "optional_flag"),
    ("backgroundColor", "background", "colour"),
    ("backgroundThrottling", "background_throttling",
     ("fw::BackgroundThrottling", {"disabled": "Disabled", "throttle": "Throttle", "suspend": "Suspend"})),
    ("javascriptDisabled", "javascript_disabled", "flag"),
    ("allowLinkPreview", "allow_link_preview", "flag"),
    ("disableInputAccessoryView", "disable_input_accessory_view", "flag"),
    ("dataDirectory", "data_directory", "optional_text"),
    ("dataStoreIdentifier", "data_store_identifier", "identifier16"),
    ("scrollBarStyle", "scroll_bar_style",
     ("fw::ScrollBarStyle", {"default": "Default", "fluentOverlay": "FluentOverlay"})),
]

HOST = re.compile(r"^(?=.{1,253}$)([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,63}$")
SEMVER = re.compile(r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)"
                    r"(?:-([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?(?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?$")
IDENTIFIER = re.compile(r"^[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+$")


class ConfigError(Exception):
    pass


def require(condition, message):
    if not condition:
        raise ConfigError(message)


def text(value, what):
    require(isinstance(value, str), f"{what} must be text")
    return value


def flag(value, what):
    require(isinstance(value, bool), f"{what} must be true or false")
    return value


def whole(value, what, low=0, high=2**32 - 1):
    require(isinstance(value, int) and not isinstance(value, bool) and low <= value <= high,
            f"{what} must be a whole number from {low} to {high}")
    return value


def cpp_text(value):
    """A C++ string literal (UTF-8, escapes for quotes, backslashes and controls)."""
    out = []
    for ch in value:
        if ch in '"\\':
            out.append("\\" + ch)
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append("\\x%02x\"\"" % ord(ch))
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def cpp_optional_text(value):
    return "std::nullopt" if value is None else f"std::string({cpp_text(value)})"


def colour(value, what):
    text(value, what)
    match = re.fullmatch(r"#([0-9A-Fa-f]{6})([0-9A-Fa-f]{2})?", value)
    require(match, f"{what} must be #RRGGBB or #RRGGBBAA")
    rgb = bytes.fromhex(match.group(1))
    alpha = int(match.group(2), 16) if match.group(2) else 0xFF
    return f"fw::Rgba{{{rgb[0]}, {rgb[1]}, {rgb[2]}, {alpha}}}"


def window_statements(window, index):
    require(isinstance(window, dict), "a window must be an object")
    known = {key for key, _, _ in WINDOW_KEYS}
    for key in window:
        require(key in known, f"window {index}: unknown key {key!r}")
    lines = []
    pairs = {"position": ("x", "y", "fw::Position", "position"),
             "size": ("width", "height", "fw::Size", "size"),
             "min_size": ("minWidth", "minHeight", "fw::Size", "min_size"),
             "max_size": ("maxWidth", "maxHeight", "fw::Size", "max_size")}
    done_pairs = set()
    for key, member, kind in WINDOW_KEYS:
        if key not in window:
            continue
        value = window[key]
        what = f"window {index} {key}"
        if isinstance(kind, tuple):
            type_name, names = kind
            if value is not None:
                require(value in names, f"{what} must be one of {', '.join(names)}")
                lines.append(f"w.{member} = {type_name}::{names[value]};")
        elif kind in pairs:
            if kind in done_pairs:
                continue
            first, second, type_name, target = pairs[kind]
            if window.get(first) is None and window.get(second) is None:
                continue
            require(window.get(first) is not None and window.get(second) is not None,
                    f"window {index}: {first} and {second} go together")
            low = -(2**31) if kind == "position" else 0
            high = 2**31 - 1 if kind == "position" else 2**32 - 1
            a = whole(window[first], f"window {index} {first}", low, high)
            b = whole(window[second], f"window {index} {second}", low, high)
            lines.append(f"w.{target} = {type_name}{{{a}, {b}}};")
            done_pairs.add(kind)
        elif kind == "unsupported":
            require(value is None, f"{what} is not supported")
        elif kind == "text":
            lines.append(f"w.{member} = {cpp_text(text(value, what))};")
        elif kind == "flag":
            lines.append(f"w.{member} = {'true' if flag(value, what) else 'false'};")
        elif kind == "optional_text":
            if value is not None:
                text(value, what)
            lines.append(f"w.{member} = {cpp_optional_text(value)};")
        elif kind == "optional_flag":
            if value is not None:
                lines.append(f"w.{member} = {'true' if flag(value, what) else 'false'};")
        elif kind == "colour":
            if value is not None:
                lines.append(f"w.{member} = {colour(value, what)};")
        elif kind == "identifier16":
            if value is not None:
                raw = bytes.fromhex(text(value, what).replace("-", ""))
                require(len(raw) == 16, f"{what} must be 16 bytes")
                lines.append(f"w.{member} = std::array<std::uint8_t, 16>{{{', '.join(str(b) for b in raw)}}};")
        else:
            raise ConfigError(f"{what}: no reader for {kind}")
    return lines


def policy_text(directives, hosts):
    require(isinstance(directives, list) and directives, "security csp must be a list of directives")
    parts = []
    for directive in directives:
        require(isinstance(directive, list) and directive and all(isinstance(s, str) for s in directive),
                "a policy directive is a list of texts: its name, then its sources")
        words = [word.format(**hosts) for word in directive]
        require(all(word and not re.search(r"[\s;]", word) for word in words),
                "a policy word holds no blank or ';'")
        parts.append(" ".join(words) + ";")
    return " ".join(parts)


def generate(config, config_dir):
    product = text(config["productName"], "productName")
    version = text(config["version"], "version")
    semver = SEMVER.match(version)
    require(semver, f"version {version!r} is not a semantic version")
    identifier = text(config["identifier"], "identifier")
    require(IDENTIFIER.match(identifier), f"identifier {identifier!r} is not reverse-DNS")

    hosts = config["backendHosts"]
    require(set(hosts) == {"api", "test"}, "backendHosts holds api and test")
    for name, host in hosts.items():
        require(HOST.match(text(host, f"backendHosts {name}")), f"backend host {host!r} is not a host name")

    app = config["app"]
    switches = app["switches"]
    windows = app["windows"]
    require(isinstance(windows, list), "app windows must be a list")
    security = app["security"]
    csp = None if security["csp"] is None else policy_text(security["csp"], hosts)
    dev_csp = None if security["devCsp"] is None else policy_text(security["devCsp"], hosts)
    require(security["headers"] is None, "extra response headers are not supported")

    build = config["build"]
    dev_url = urllib.parse.urlsplit(text(build["devUrl"], "build devUrl"))
    require(dev_url.scheme in ("http", "https") and dev_url.hostname, "build devUrl must be an http(s) URL")
    dev_url.port  # raises on a port that does not parse

    bundle = config["bundle"]
    icon_path = os.path.join(config_dir, text(bundle["windowIcon"], "bundle windowIcon"))
    with open(icon_path, "rb") as f:
        icon = f.read()
    require(len(icon) == 32 * 32 * 4, "the window icon must be 32 x 32 RGBA pixels (4096 bytes)")
    dmg = bundle["diskImage"]

    package = config["package"]
    services = config["services"]
    require(isinstance(services, dict), "services must be an object")

    def b(value, what):
        return "true" if flag(value, what) else "false"

    def pair(value, what, type_name):
        require(isinstance(value, list) and len(value) == 2, f"{what} must be two numbers")
        return f"{type_name}{{{whole(value[0], what)}, {whole(value[1], what)}}}"

    window_functions = []
    for index, window in enumerate(windows):
        body = "\n".join("  " + line for line in window_statements(window, index))
        window_functions.append(f"  {{\n    fw::WindowConfig w;\n  {body.replace(chr(10), chr(10) + '  ')}\n"
                                f"    windows.push_back(std::move(w));\n  }}")

    icon_rows = ",\n".join("    " + ", ".join(str(x) for x in icon[i:i + 32]) for i in range(0, len(icon), 32))
    capabilities = ", ".join(cpp_text(text(c, "capability")) for c in security["capabilities"])
    icons = ", ".join(cpp_text(text(i, "bundle icon")) for i in bundle["icon"])

    return f"""// Generated by tools/generate_config.py from config/app.json. Do not edit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/package.hpp"

namespace app_config {{

inline constexpr std::string_view kProductName = {cpp_text(product)};
inline constexpr std::string_view kVersion = {cpp_text(version)};
inline constexpr std::string_view kIdentifier = {cpp_text(identifier)};

// The product back end's API host and its pre-release test host.
inline constexpr std::string_view kApiHost = {cpp_text(hosts["api"])};
inline constexpr std::string_view kTestHost = {cpp_text(hosts["test"])};

inline constexpr std::string_view kServiceSettingsJson = {cpp_text(json.dumps(services, sort_keys=True))};

inline constexpr std::array<std::uint8_t, {len(icon)}> kDefaultWindowIcon{{
{icon_rows}}};

inline fw::Version version() {{
  return fw::Version{{{semver.group(1)}, {semver.group(2)}, {semver.group(3)}, {cpp_text(semver.group(4) or "")}, {cpp_text(semver.group(5) or "")}}};
}}

inline std::vector<fw::WindowConfig> windows() {{
  std::vector<fw::WindowConfig> windows;
{chr(10).join(window_functions)}
  return windows;
}}

inline fw::AppSwitches app_switches() {{
  return fw::AppSwitches{{{b(switches["privateApi"], "privateApi")}, {b(switches["globalApi"], "globalApi")}, {b(switches["desktopAppId"], "desktopAppId")}}};
}}

inline fw::SecuritySettings security() {{
  fw::SecuritySettings s;
  s.content_security_policy = {cpp_optional_text(csp)};
  s.development_policy = {cpp_optional_text(dev_csp)};
  s.freeze_prototype = {b(security["freezePrototype"], "freezePrototype")};
  s.capabilities = {{{capabilities}}};
  s.pattern = {cpp_text(text(security["pattern"], "pattern"))};
  return s;
}}

inline fw::BuildSettings build() {{
  return fw::BuildSettings{{{cpp_text(text(build["frontendDist"], "frontendDist"))}, {cpp_text(build["devUrl"])}}};
}}

inline fw::BundleSettings bundle() {{
  fw::BundleSettings s;
  s.active = {b(bundle["active"], "bundle active")};
  s.icon_files = {{{icons}}};
  s.minimum_system_version = {cpp_text(text(bundle["minimumSystemVersion"], "minimumSystemVersion"))};
  s.disk_image = fw::DiskImageLayout{{{pair(dmg["windowSize"], "diskImage windowSize", "fw::Size")}, {pair(dmg["appPosition"], "diskImage appPosition", "fw::Position")}, {pair(dmg["applicationFolderPosition"], "diskImage applicationFolderPosition", "fw::Position")}}};
  s.mobile_minimum_system_version = {cpp_text(text(bundle["mobileMinimumSystemVersion"], "mobileMinimumSystemVersion"))};
  s.mobile_minimum_platform_level = {whole(bundle["mobileMinimumPlatformLevel"], "mobileMinimumPlatformLevel")};
  s.bundle_version = {cpp_text(text(bundle["bundleVersion"], "bundleVersion"))};
  s.hardened_runtime = {b(bundle["hardenedRuntime"], "hardenedRuntime")};
  s.allow_downgrades = {b(bundle["allowDowngrades"], "allowDowngrades")};
  return s;
}}

inline fw::PackageDetails package_details() {{
  return fw::PackageDetails{{{cpp_text(product)}, version(), {cpp_text(text(package["authors"], "authors"))},
                            {cpp_text(text(package["description"], "description"))}, {cpp_text(text(package["packageName"], "packageName"))}}};
}}

}}  // namespace app_config
"""


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    try:
        with open(argv[1], encoding="utf-8") as f:
            config = json.load(f)
        header = generate(config, os.path.dirname(os.path.abspath(argv[1])))
    except (ConfigError, KeyError, ValueError, OSError) as error:
        sys.stderr.write(f"generate_config.py: {argv[1]}: {error}\n")
        return 1
    os.makedirs(os.path.dirname(os.path.abspath(argv[2])), exist_ok=True)
    temporary = argv[2] + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(header)
    os.replace(temporary, argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
