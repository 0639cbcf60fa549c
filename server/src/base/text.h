#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace kestrune::server {

// The text without spaces, tabs and line breaks at either end.
inline std::string trim(const std::string& s)
{
    const auto begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    return s.substr(begin, s.find_last_not_of(" \t\r\n") - begin + 1);
}

// Length in characters (code points) of UTF-8 text.
inline size_t characters(const std::string& s)
{
    size_t count = 0;
    for (unsigned char c : s)
        count += (c & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

// Whether the bytes are well-formed UTF-8: no stray or missing continuation bytes, no
// overlong forms, no surrogates, nothing past U+10FFFF.
inline bool validUtf8(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = s[i];
        size_t more = 0;
        unsigned int point = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            point = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            point = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            point = c & 0x07;
        } else {
            return false;
        }
        if (i + more >= s.size())
            return false;
        for (size_t k = 1; k <= more; ++k) {
            const unsigned char next = s[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            point = point << 6 | (next & 0x3F);
        }
        if ((more == 2 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) || (more == 3 && (point < 0x10000 || point > 0x10FFFF)))
            return false;
        i += more + 1;
    }
    return true;
}

// Whether well-formed UTF-8 text holds a character a reader cannot see or that changes how the
// text around it is shown: control characters (NUL included), zero-width and invisible ones,
// and text-direction marks and overrides.
inline bool hasHiddenCharacters(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = s[i];
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        unsigned int point = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; k < length && i + k < s.size(); ++k)
            point = point << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += length;
        if (point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0xAD || point == 0x061C || point == 0x180E ||
            (point >= 0x200B && point <= 0x200F) || (point >= 0x202A && point <= 0x202E) || (point >= 0x2060 && point <= 0x2069) ||
            point == 0xFEFF || (point >= 0xFFF9 && point <= 0xFFFB))
            return true;
    }
    return false;
}

// Whether JSON text nests arrays and objects at most `deepest` levels (strings skipped, the rest
// not checked): told before parsing, since a parsed value that nests deeper is copied and
// destroyed by recursion.
inline bool jsonNestedWithin(const std::string& text, size_t deepest)
{
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// The pieces of the text between white space.
inline std::vector<std::string> splitWords(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

} // namespace kestrune::server
