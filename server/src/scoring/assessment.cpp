/*
 * Cuts a reference sentence into the words to be scored: typographic punctuation is first mapped
 * to plain ASCII, then each piece between white space is trimmed at both ends.
 */
#include "scoring/assessment.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace kestrune::server {

std::vector<std::string> referenceWords(const std::string& referenceText)
{
    // Typographic quotes, dashes and ellipses (U+2010 to U+2026) are punctuation; a curly
    // apostrophe is an apostrophe.
    std::string text;
    for (size_t i = 0; i < referenceText.size(); ++i) {
        const unsigned char c = referenceText[i];
        if (c == 0xE2 && i + 2 < referenceText.size() && std::uint8_t(referenceText[i + 1]) == 0x80 &&
            std::uint8_t(referenceText[i + 2]) >= 0x90 && std::uint8_t(referenceText[i + 2]) <= 0xA6) {
            // A dash becomes a space, so it separates two words even without spaces around it.
            text += std::uint8_t(referenceText[i + 2]) == 0x99 ? '\'' : ' ';
            i += 2;
        } else {
            text += char(c);
        }
    }
    std::vector<std::string> words;
    std::istringstream pieces(text);
    for (std::string piece; pieces >> piece;) {
        // Bytes from 0x80 up belong to multi-byte UTF-8 characters and count as letters, so an
        // accented letter at the edge of a word survives.
        auto inner = [](unsigned char c) { return std::isalnum(c) || c >= 0x80; };
        const auto first = std::find_if(piece.begin(), piece.end(), inner);
        const auto last = std::find_if(piece.rbegin(), piece.rend(), inner).base();
        if (first < last)
            words.emplace_back(first, last);
    }
    return words;
}

} // namespace kestrune::server
