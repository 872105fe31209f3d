/*
 * Fills the templates of UserTexts.h and turns byte counts and seconds into short readable texts.
 * Format fills %s or %d placeholders in order, and FormatArgs fills numbered %1 to %9 from a list.
 * Bytes and Duration print numbers into fixed buffers with snprintf, and nothing keeps state
 * between calls.
 */
#include "UserTexts.h"

#include <cstdio>

namespace fanout::texts {

namespace {
// Replaces the first occurrence of a placeholder; texts are fixed, so no other escaping.
std::string ReplaceFirst(std::string text, const std::string& placeholder, const std::string& value)
{
    // A template without the placeholder comes back unchanged, and any later occurrence is left as
    // it is.
    auto at = text.find(placeholder);
    if (at != std::string::npos)
        text.replace(at, placeholder.size(), value);
    return text;
}
} // namespace

std::string Format(const char* tmpl, const std::string& a) { return ReplaceFirst(tmpl, "%s", a); }
std::string Format(const char* tmpl, const std::string& a, const std::string& b)
{
    // Fill the first placeholder before searching for the second, so a value holding "%s" stays as it is.
    std::string text = tmpl;
    auto first = text.find("%s");
    if (first == std::string::npos)
        return text;
    text.replace(first, 2, a);
    // With only one placeholder in the template, b is dropped.
    auto second = text.find("%s", first + a.size());
    if (second != std::string::npos)
        text.replace(second, 2, b);
    return text;
}
std::string Format(const char* tmpl, int n) { return ReplaceFirst(tmpl, "%d", std::to_string(n)); }

std::string FormatArgs(const char* tmpl, std::initializer_list<std::string> args)
{
    std::string out;
    for (const char* p = tmpl; *p; ++p) {
        // Only one digit is read, so "%10" becomes the first value followed by "0". A digit past
        // the end of the list, or a "%" before anything else (as in "%1%"), is copied as it
        // stands.
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '9' && static_cast<std::size_t>(p[1] - '1') < args.size()) {
            out += *(args.begin() + (p[1] - '1'));
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

std::string Bytes(std::uint64_t bytes)
{
    static const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    // The loop stops at PiB, so larger counts show more than 1024 PiB. For example, 1536 bytes
    // gives 1.5 KiB, which is below 10 and prints as "1.50 KiB".
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, value < 10 ? "%.2f %s" : value < 100 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return buf;
}

std::string Duration(double seconds)
{
    char buf[32];
    if (seconds < 10) {
        std::snprintf(buf, sizeof buf, "%.1f 秒", seconds);
        return buf;
    }
    // From 10 seconds on, the value is rounded to whole seconds: 59.6 becomes 60 and prints
    // "1:00", and 3725 prints "1:02:05".
    long s = static_cast<long>(seconds + 0.5);
    if (s < 60)
        std::snprintf(buf, sizeof buf, "%ld 秒", s);
    else if (s < 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

} // namespace fanout::texts
