// Writing the values of --json output.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace dio {

// A JSON string. A board name is bytes, not UTF-8: bytes beyond ASCII are taken as Latin-1.
inline std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace dio
