/*
 * Writes a byte string as a quoted JSON string, one UTF-8 sequence at a time, so every byte of a
 * name can be recovered from the JSON rows.
 */
#include "JsonText.h"

#include "fanout/Files.h"

namespace fanout::cli {

std::string JsonString(const std::string& text)
{
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t len = Utf8Length(text, i);
        if (len == 0) {
            out += "\\udc";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            // A valid sequence of len bytes is copied whole and stepped over, so the single-byte
            // ++i below is skipped.
            out.append(text, i, len);
            i += len;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

} // namespace fanout::cli
