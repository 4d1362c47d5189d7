#!/usr/bin/env python3
"""Turns config/app.json into C++ constants (a header) for the program's
application context, and the permission catalogue and grants it names into
the constant permission tables (a second header). Every value is checked
here, so a configuration that does not parse fails the build instead of the
program's start.

usage: generate_config.py <config/app.json> <output header> <permissions output header>
"""

import json
import os
import re
import sys
import urllib.parse

# Keys of a window definition, in the order the framework's reader declares
# them, with the member they set and their kind. A key without a member is
# accepted and its value checked, but no backend acts on it, so nothing of it
# is kept (the README lists these keys).
WINDOW_KEYS = [
    ("label", "label", "text"),
    ("create", "create", "flag"),
    ("url", "url", "text"),
    ("userAgent", None, "optional_text"),
    ("dragDropEnabled", None, "flag"),
    ("center", "center", "flag"),
    ("x", "position", "position"),
    ("y", "position", "position"),
    ("width", "size", "size"),
    ("height", "size", "size"),
    ("minWidth", "min_size", "min_size"),
    ("minHeight", "min_size", "min_size"),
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
    ("focusable", None, "flag"),
    ("transparent", None, "flag"),
    ("maximized", "maximized", "flag"),
    ("visible", "visible", "flag"),
    ("decorations", "decorations", "flag"),
    ("alwaysOnBottom", None, "flag"),
    ("alwaysOnTop", "always_on_top", "flag"),
    ("visibleOnAllWorkspaces", None, "flag"),
    ("contentProtected", None, "flag"),
    ("skipTaskbar", None, "flag"),
    ("windowClassname", None, "optional_text"),
    ("theme", "theme", ("fw::Theme", {"light": "Light", "dark": "Dark"})),
    ("titleBarStyle", None, (None, ("visible", "transparent", "overlay"))),
    ("trafficLightPosition", None, "unsupported"),
    ("hiddenTitle", None, "flag"),
    ("acceptFirstMouse", None, "flag"),
    ("tabbingIdentifier", None, "optional_text"),
    ("additionalBrowserArgs", None, "optional_text"),
    ("shadow", None, "flag"),
    ("windowEffects", None, "unsupported"),
    ("incognito", None, "flag"),
    ("parent", None, "optional_text"),
    ("proxyUrl", None, "optional_text"),
    ("zoomHotkeysEnabled", None, "flag"),
    ("browserExtensionsEnabled", None, "flag"),
    ("useHttpsScheme", None, "flag"),
    ("devtools", None, "optional_flag"),
    ("backgroundColor", "background", "colour"),
    ("backgroundThrottling", None, (None, ("disabled", "throttle", "suspend"))),
    ("javascriptDisabled", None, "flag"),
    ("allowLinkPreview", None, "flag"),
    ("disableInputAccessoryView", None, "flag"),
    ("dataDirectory", None, "optional_text"),
    ("dataStoreIdentifier", None, "identifier16"),
    ("scrollBarStyle", None, (None, ("default", "fluentOverlay"))),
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
    pairs = {"position": ("x", "y", "fw::Position"),
             "size": ("width", "height", "fw::Size"),
             "min_size": ("minWidth", "minHeight", "fw::Size"),
             "max_size": ("maxWidth", "maxHeight", "fw::Size")}
    done_pairs = set()
    for key, member, kind in WINDOW_KEYS:
        if key not in window:
            continue
        value = window[key]
        what = f"window {index} {key}"
        # The member's C++ value; None leaves the member at its default.
        cpp = None
        if isinstance(kind, tuple):
            type_name, names = kind
            if value is not None:
                require(value in names, f"{what} must be one of {', '.join(names)}")
                if type_name is not None:
                    cpp = f"{type_name}::{names[value]}"
        elif kind in pairs:
            if kind in done_pairs:
                continue
            done_pairs.add(kind)
            first, second, type_name = pairs[kind]
            if window.get(first) is None and window.get(second) is None:
                continue
            require(window.get(first) is not None and window.get(second) is not None,
                    f"window {index}: {first} and {second} go together")
            low = -(2**31) if kind == "position" else 0
            high = 2**31 - 1 if kind == "position" else 2**32 - 1
            a = whole(window[first], f"window {index} {first}", low, high)
            b = whole(window[second], f"window {index} {second}", low, high)
            cpp = f"{type_name}{{{a}, {b}}}"
        elif kind == "unsupported":
            require(value is None, f"{what} is not supported")
        elif kind == "text":
            cpp = cpp_text(text(value, what))
        elif kind == "flag":
            cpp = "true" if flag(value, what) else "false"
        elif kind == "colour":
            if value is not None:
                cpp = colour(value, what)
        # Only ignored keys have the kinds below: their values are checked, not kept.
        elif kind == "optional_text":
            if value is not None:
                text(value, what)
        elif kind == "optional_flag":
            if value is not None:
                flag(value, what)
        elif kind == "identifier16":
            if value is not None:
                require(len(bytes.fromhex(text(value, what).replace("-", ""))) == 16, f"{what} must be 16 bytes")
        else:
            raise ConfigError(f"{what}: no reader for {kind}")
        if member is not None and cpp is not None:
            lines.append(f"w.{member} = {cpp};")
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


# ---------------------------------------------------------------------------
# Permission tables. The catalogue file gives, per manifest, the rules its
# permissions follow (command pairs, exceptions, groupings, the file-system
# scope permissions and sets); the grants file gives which windows get which
# permissions. Both are expanded here into the tables the program carries.

APP_MANIFEST = "__app-acl__"
MANIFEST_RULES = {"commands", "defaultCommands", "default", "aliases", "alsoAllows", "groups", "empty",
                  "scopeVariables", "scopeGroups", "scopeSets", "sets"}
IDENTIFIER_WORDS = re.compile(r"^[a-z0-9]+(-[a-z0-9]+)*$")
COMMAND_NAME = re.compile(r"^[a-z0-9]+([_-][a-z0-9]+)*$")
SCOPE_VARIABLE = re.compile(r"^\$[A-Z]+$")
URL_PATTERN = re.compile(r"^(\*|[a-z][a-z0-9+.-]*)://[^/@\s]+(/[^?#(){}:+\\\s]*)?$")


def glob_error(pattern):
    """Why a window pattern does not compile as a glob, or None; the rules of
    fw::GlobPattern: "*", "?", and "[...]" classes that must be closed and
    whose ranges run upwards."""
    i = 0
    while i < len(pattern):
        c = pattern[i]
        i += 1
        if c != "[":
            continue
        start = i - 1
        if i < len(pattern) and pattern[i] == "!":
            i += 1
        first, closed = True, False
        while i < len(pattern):
            if pattern[i] == "]" and not first:
                i += 1
                closed = True
                break
            first = False
            low = pattern[i]
            i += 1
            if i + 1 < len(pattern) and pattern[i] == "-" and pattern[i + 1] != "]":
                high = pattern[i + 1]
                i += 2
                if high < low:
                    return f"the range of the class at {start} is reversed"
        if not closed:
            return f"the class at {start} is not closed"
    return None


def byte_order(keys):
    return sorted(keys, key=lambda k: k.encode())


def text_list(value, what, pattern=None):
    require(isinstance(value, list) and all(isinstance(v, str) for v in value), f"{what} must be a list of texts")
    if pattern:
        for v in value:
            require(pattern.match(v), f"{what}: {v!r} is not a valid name")
    return value


def expand_manifest(key, rule):
    """The manifest's permissions (identifier -> allowed, denied, scope) and
    sets (identifier -> members), and its default set's members or None."""
    require(isinstance(rule, dict), f"manifest {key} must be an object")
    for name in rule:
        require(name in MANIFEST_RULES, f"manifest {key}: unknown rule {name!r}")
    permissions, sets = {}, {}

    def add(identifier, allowed=(), denied=(), scope=None):
        require(IDENTIFIER_WORDS.match(identifier), f"manifest {key}: {identifier!r} is not a permission identifier")
        require(identifier not in permissions, f"manifest {key}: {identifier} is defined twice")
        permissions[identifier] = {"allowed": list(allowed), "denied": list(denied), "scope": scope}

    commands = text_list(rule.get("commands", []), f"manifest {key} commands", COMMAND_NAME)
    require(len(set(commands)) == len(commands), f"manifest {key} lists a command twice")
    also = rule.get("alsoAllows", {})
    require(isinstance(also, dict) and set(also) <= set(commands),
            f"manifest {key} alsoAllows must name its own commands")
    for command in commands:
        name = command.replace("_", "-")
        extra = text_list(also.get(command, []), f"manifest {key} alsoAllows {command}", COMMAND_NAME)
        add("allow-" + name, allowed=[command] + extra)
        add("deny-" + name, denied=[command])
    for name, command in rule.get("aliases", {}).items():
        require(command in commands, f"manifest {key}: the alias {name} names {command!r}, not one of its commands")
        add("allow-" + name, allowed=[command])
        add("deny-" + name, denied=[command])
    for identifier, allowed in rule.get("groups", {}).items():
        add(identifier, allowed=text_list(allowed, f"manifest {key} group {identifier}", COMMAND_NAME))
    for identifier in text_list(rule.get("empty", []), f"manifest {key} empty"):
        add(identifier)

    variables = text_list(rule.get("scopeVariables", []), f"manifest {key} scopeVariables", SCOPE_VARIABLE)
    scope_groups = {variable[1:].lower(): [variable] for variable in variables}
    for group, folders in rule.get("scopeGroups", {}).items():
        require(group not in scope_groups, f"manifest {key}: the scope group {group} is defined twice")
        scope_groups[group] = text_list(folders, f"manifest {key} scope group {group}", SCOPE_VARIABLE)

    def paths(folders, tail):
        return [{"path": p} for folder in folders for p in ([folder, folder + tail] if tail else [folder])]

    for group, folders in scope_groups.items():
        add(f"scope-{group}", scope=paths(folders, "/*"))
        add(f"scope-{group}-index", scope=paths(folders, None))
        add(f"scope-{group}-recursive", scope=paths(folders, "/**"))
    scope_sets = rule.get("scopeSets", {})
    require(isinstance(scope_sets, dict), f"manifest {key} scopeSets must be an object")
    for group in scope_groups:
        for suffix, kind in scope_sets.items():
            require(isinstance(kind, list) and len(kind) == 2 and kind[1] in ("", "index", "recursive"),
                    f"manifest {key} scopeSets {suffix}: a grouping permission and \"\", \"index\" or \"recursive\"")
            sets[f"allow-{group}-{suffix}"] = [kind[0], f"scope-{group}" + (f"-{kind[1]}" if kind[1] else "")]
    for identifier, members in rule.get("sets", {}).items():
        require(identifier not in sets, f"manifest {key}: the set {identifier} is defined twice")
        sets[identifier] = text_list(members, f"manifest {key} set {identifier}")

    for identifier, members in sets.items():
        require(IDENTIFIER_WORDS.match(identifier) and identifier != "default",
                f"manifest {key}: {identifier!r} is not a set identifier")
        require(identifier not in permissions, f"manifest {key}: {identifier} is both a permission and a set")
        for member in members:
            require(member in permissions or member in sets,
                    f"manifest {key}: the set {identifier} names {member!r}, which the manifest lacks")
    require(not ("default" in rule and "defaultCommands" in rule), f"manifest {key}: two default sets")
    default = None
    if "default" in rule:
        default = text_list(rule["default"], f"manifest {key} default")
    elif "defaultCommands" in rule:
        default = ["allow-" + c.replace("_", "-")
                   for c in text_list(rule["defaultCommands"], f"manifest {key} defaultCommands", COMMAND_NAME)]
    return {"permissions": permissions, "sets": sets, "default": default}


def expand_catalogue(rules):
    require(isinstance(rules, dict), "the catalogue must be an object of manifests")
    catalogue = {key: expand_manifest(key, rule) for key, rule in rules.items()}
    for key, manifest in catalogue.items():
        for member in manifest["default"] or []:
            if member.endswith(":default"):
                other = catalogue.get(member[:-len(":default")])
                require(other is not None and other["default"] is not None,
                        f"manifest {key}: the default set names {member}, which the catalogue lacks")
            else:
                require(member in manifest["permissions"] or member in manifest["sets"],
                        f"manifest {key}: the default set names {member!r}, which the manifest lacks")
    return catalogue


def resolve_grant(catalogue, reference, trail=()):
    """The (manifest, permission) pairs a granted name stands for."""
    manifest_key, identifier = reference.rsplit(":", 1) if ":" in reference else (APP_MANIFEST, reference)
    manifest = catalogue.get(manifest_key)
    known = manifest is not None and (identifier in manifest["permissions"] or identifier in manifest["sets"] or
                                      (identifier == "default" and manifest["default"] is not None))
    require(known, f"the grant names {reference}, a permission the catalogue lacks")
    require(reference not in trail, f"the sets of {reference} name themselves")
    if identifier in manifest["permissions"]:
        return [(manifest_key, identifier)]
    members = manifest["default"] if identifier == "default" else manifest["sets"][identifier]
    pairs = []
    for member in members:
        name = member[:-len(":default")] + ":default" if member.endswith(":default") else f"{manifest_key}:{member}"
        if manifest_key == APP_MANIFEST and not member.endswith(":default"):
            name = member
        pairs += resolve_grant(catalogue, name, trail + (reference,))
    return pairs


def command_key(manifest_key, command):
    if manifest_key == APP_MANIFEST:
        return command
    service = manifest_key[len("core:"):] if manifest_key.startswith("core:") else manifest_key
    return f"plugin:{service}|{command}"


def expand_grants(catalogue, grants, hosts):
    """allowed: key -> [(windows, scope id)] in grant order; command scopes:
    id -> allowed entries; global scopes: service -> allowed entries."""
    require(isinstance(grants, dict) and set(grants) == {"grants", "checksAppCommands"},
            "the grants file holds grants and checksAppCommands")
    allowed, command_scopes, global_scopes = {}, {}, {}
    for grant in grants["grants"]:
        require(isinstance(grant, dict) and set(grant) == {"windows", "permissions"},
                "a grant holds windows and permissions")
        windows = text_list(grant["windows"], "grant windows")
        require(windows, "a grant names at least one window")
        for window in windows:
            error = glob_error(window)
            require(error is None, f"the window pattern {window!r} is not valid: {error}")
        for reference in grant["permissions"]:
            scope_id = None
            if isinstance(reference, dict):
                require(set(reference) == {"identifier", "allow"} and isinstance(reference["allow"], list),
                        "a granted permission with a scope holds identifier and allow")
                entries = []
                for entry in reference["allow"]:
                    require(isinstance(entry, dict) and set(entry) == {"url"} and isinstance(entry["url"], str),
                            "a scope entry of a grant is {\"url\": pattern}")
                    url = entry["url"].format(**hosts)
                    require(URL_PATTERN.match(url), f"the URL pattern {url!r} is not valid")
                    entries.append({"url": url})
                scope_id = len(command_scopes) + 1
                command_scopes[scope_id] = entries
                reference = reference["identifier"]
            require(isinstance(reference, str), "a granted permission is named by a text")
            keys = []
            for manifest_key, identifier in resolve_grant(catalogue, reference):
                permission = catalogue[manifest_key]["permissions"][identifier]
                require(not permission["denied"], f"the grant {reference} would deny commands; none is denied")
                if permission["scope"] is not None:
                    require(not permission["allowed"], f"{manifest_key}:{identifier} has commands and a scope")
                    service = manifest_key[len("core:"):] if manifest_key.startswith("core:") else manifest_key
                    global_scopes.setdefault(service, []).extend(permission["scope"])
                for command in permission["allowed"]:
                    key = command_key(manifest_key, command)
                    if key not in keys:
                        keys.append(key)
            for key in keys:
                allowed.setdefault(key, []).append((tuple(windows), scope_id))
    require(isinstance(grants["checksAppCommands"], bool), "checksAppCommands must be true or false")
    return allowed, command_scopes, global_scopes


class TextPool:
    """One pool of texts; a run of them is named by its first index and count."""

    def __init__(self):
        self.texts = []
        self.runs = {}

    def run(self, items):
        items = tuple(items)
        if not items:
            return "{0, 0}"
        if items not in self.runs:
            self.runs[items] = len(self.texts)
            self.texts.extend(items)
        return f"{{{self.runs[items]}, {len(items)}}}"


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def cpp_array(type_name, name, rows):
    if not rows:
        return f"inline constexpr std::span<const {type_name}> {name}{{}};"
    body = ",\n".join("    " + row for row in rows)
    return f"inline constexpr {type_name} {name}[] = {{\n{body}}};"


def generate_permissions(config, config_dir):
    files = config["permissions"]
    with open(os.path.join(config_dir, text(files["catalogue"], "permissions catalogue")), encoding="utf-8") as f:
        catalogue = expand_catalogue(json.load(f))
    with open(os.path.join(config_dir, text(files["grants"], "permissions grants")), encoding="utf-8") as f:
        grants = json.load(f)
    allowed, command_scopes, global_scopes = expand_grants(catalogue, grants, config["backendHosts"])

    pool = TextPool()
    permission_rows, set_rows, manifest_rows = [], [], []
    for key in byte_order(catalogue):
        manifest = catalogue[key]
        first_permission, first_set = len(permission_rows), len(set_rows)
        for identifier in byte_order(manifest["permissions"]):
            p = manifest["permissions"][identifier]
            scope = p["scope"] is not None
            permission_rows.append(
                f'{{{cpp_text(identifier)}, {pool.run(p["allowed"])}, {pool.run(p["denied"])}, '
                f'{"true" if scope else "false"}, {pool.run(compact(e) for e in p["scope"] or [])}}}')
        for identifier in byte_order(manifest["sets"]):
            set_rows.append(f'{{{cpp_text(identifier)}, {pool.run(manifest["sets"][identifier])}}}')
        default = manifest["default"]
        manifest_rows.append(
            f'{{{cpp_text(key)}, {"true" if default is not None else "false"}, {pool.run(default or [])}, '
            f'{{{first_permission}, {len(permission_rows) - first_permission}}}, '
            f'{{{first_set}, {len(set_rows) - first_set}}}}}')
    entry_rows = []
    for key in byte_order(allowed):
        for windows, scope_id in allowed[key]:
            scope = "std::nullopt" if scope_id is None else f"std::uint64_t{{{scope_id}}}"
            entry_rows.append(f"{{{cpp_text(key)}, {pool.run(windows)}, {scope}}}")
    scope_rows = [f"{{{scope_id}, {pool.run(compact(e) for e in entries)}}}"
                  for scope_id, entries in sorted(command_scopes.items())]
    global_rows = [f"{{{cpp_text(service)}, {pool.run(compact(e) for e in global_scopes[service])}}}"
                   for service in byte_order(global_scopes)]
    texts = ",\n".join("    " + cpp_text(t) for t in pool.texts)
    checks = "true" if grants["checksAppCommands"] else "false"

    return f"""// Generated by tools/generate_config.py from config/permissions. Do not edit.
// {len(catalogue)} manifests, {len(permission_rows)} permissions, {len(set_rows)} sets; {len(allowed)} command keys with {len(entry_rows)} entries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "framework/core/permission_data.hpp"

namespace app_permissions {{

namespace data = fw::permission_data;

inline constexpr std::string_view kTexts[] = {{
{texts}}};

{cpp_array("data::PermissionRow", "kPermissions", permission_rows)}

{cpp_array("data::SetRow", "kSets", set_rows)}

{cpp_array("data::ManifestRow", "kManifests", manifest_rows)}

{cpp_array("data::EntryRow", "kEntries", entry_rows)}

{cpp_array("data::CommandScopeRow", "kCommandScopes", scope_rows)}

{cpp_array("data::GlobalScopeRow", "kGlobalScopes", global_rows)}

inline constexpr data::Tables kTables{{kTexts, kPermissions, kSets, kManifests, kEntries, kCommandScopes,
                                      kGlobalScopes, {checks}}};

}}  // namespace app_permissions
"""


def write_file(path, text):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(temporary, path)


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    try:
        with open(argv[1], encoding="utf-8") as f:
            config = json.load(f)
        config_dir = os.path.dirname(os.path.abspath(argv[1]))
        header = generate(config, config_dir)
        permissions = generate_permissions(config, config_dir)
    except (ConfigError, KeyError, ValueError, OSError) as error:
        sys.stderr.write(f"generate_config.py: {argv[1]}: {error}\n")
        return 1
    write_file(argv[2], header)
    write_file(argv[3], permissions)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
