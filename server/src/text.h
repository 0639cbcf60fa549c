#pragma once

#include <string>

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

} // namespace kestrune::server
