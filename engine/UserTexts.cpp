#include "UserTexts.h"

namespace fanout::texts {

namespace {
// Replaces the first occurrence of a placeholder; texts are fixed, so no other escaping.
std::string ReplaceFirst(std::string text, const std::string& placeholder, const std::string& value)
{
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
    auto second = text.find("%s", first + a.size());
    if (second != std::string::npos)
        text.replace(second, 2, b);
    return text;
}
std::string Format(const char* tmpl, int n) { return ReplaceFirst(tmpl, "%d", std::to_string(n)); }

} // namespace fanout::texts
