/*
 * Builds the script that, on a page of the given origin, defines one frozen object on window
 * holding the version and platform; each argument passes through the literal escaper, so quotes in
 * it cannot end the string.
 */
#include <uvo/core/bridge.h>

#include <array>
#include <cstdio>

#ifndef UVO_PLATFORM_NAME
#    error "UVO_PLATFORM_NAME must be set by the build"
#endif

namespace uvo::core {

namespace {

// A JavaScript string literal in double quotes; '"', '\\' and the C0 controls
// (and DEL) escaped, everything else as it is.
void append_string_literal(std::string& out, std::string_view value)
{
    out += '"';
    for (char const c : value) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative, pass the test below
        // 0x20 and be escaped as controls.
        auto const byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                std::array<char, 7> buffer {};
                std::snprintf(buffer.data(), buffer.size(), "\\u%04x", byte);
                out += buffer.data();
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

}  // namespace

std::string_view platform_name()
{
    return UVO_PLATFORM_NAME;
}

std::string desktop_bridge_script(std::string_view origin, std::string_view version, std::string_view platform)
{
    std::string script;
    script.reserve(160 + origin.size() + version.size() + platform.size());
    script += "(function(){if(location.origin!==";
    append_string_literal(script, origin);
    script += ")return;Object.defineProperty(window,";
    script += "\"__UVO_DESKTOP__\"";
    // With neither writable nor configurable given, both are false: page scripts can't reassign or
    // delete the property, and freeze holds its fields.
    script += ",{value:Object.freeze({version:";
    append_string_literal(script, version);
    script += ",platform:";
    append_string_literal(script, platform);
    script += "})});})();";
    return script;
}

}  // namespace uvo::core
