/*
 * Gives QRegularExpression replacements ECMAScript behaviour for white space and unpaired
 * surrogates. ecmaReplace runs each text through a SurrogateShield: the constructor maps lone
 * surrogates into a block of code points the text does not use, the pattern runs on the shielded
 * copy, and restore maps them back. The shield must therefore be the same object on both sides of
 * the replacement.
 */
#include "core/util/ecma_text.h"

#include <QSet>

namespace kestrune {

// Comes without brackets, so a caller can negate it or add characters. It lists the same set as
// isEcmaWhiteSpace; change both together.
QString ecmaWhiteSpaceClass()
{
    return QStringLiteral("\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
                          "\\x{3000}\\x{FEFF}");
}

bool isEcmaWhiteSpace(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) || u == 0x2028
        || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

QString trimEcmaWhiteSpace(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isEcmaWhiteSpace(text[begin]))
        ++begin;
    while (end > begin && isEcmaWhiteSpace(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

namespace {
constexpr char32_t windowSize = 0x800; // one slot per surrogate code unit

// In high, high, low the first unit is lone and the other two form a pair.
bool isLoneAt(const QString& text, qsizetype i)
{
    const QChar c = text[i];
    if (c.isHighSurrogate())
        return i + 1 >= text.size() || !text[i + 1].isLowSurrogate();
    if (c.isLowSurrogate())
        return i == 0 || !text[i - 1].isHighSurrogate();
    return false;
}
} // namespace

// The first pass looks for lone units and records which 0x800-wide windows the text's own
// characters occupy. The first free window becomes the base, so restore cannot mistake a real
// character for a shielded one.
SurrogateShield::SurrogateShield(const QString& text)
{
    bool lone = false;
    QSet<char32_t> usedWindows;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLoneAt(text, i)) {
            lone = true;
        } else if (text[i].isHighSurrogate()) {
            const char32_t cp = QChar::surrogateToUcs4(text[i], text[i + 1]);
            if (cp >= 0xF0000)
                usedWindows.insert((cp - 0xF0000) / windowSize);
        }
    }
    if (!lone) {
        _text = text;
        return;
    }
    // Planes 15 and 16 hold 64 windows; a text would need characters in all of them.
    for (char32_t w = 0; w < 64; ++w) {
        if (!usedWindows.contains(w)) {
            _base = 0xF0000 + w * windowSize;
            break;
        }
    }
    // With no free window the text stays unshielded and restore returns its input unchanged.
    if (!_base) {
        _text = text;
        return;
    }
    _text.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLoneAt(text, i)) {
            // The offset from 0xD800 selects the slot: with base 0xF0000, a lone 0xD83D becomes
            // 0xF003D, and restore reverses the sum.
            const char32_t cp = _base + (text[i].unicode() - 0xD800);
            _text += QChar(QChar::highSurrogate(cp));
            _text += QChar(QChar::lowSurrogate(cp));
        } else {
            _text += text[i];
        }
    }
}

QString SurrogateShield::restore(const QString& shielded) const
{
    if (!_base)
        return shielded;
    QString out;
    out.reserve(shielded.size());
    for (qsizetype i = 0; i < shielded.size(); ++i) {
        if (shielded[i].isHighSurrogate() && i + 1 < shielded.size() && shielded[i + 1].isLowSurrogate()) {
            const char32_t cp = QChar::surrogateToUcs4(shielded[i], shielded[i + 1]);
            if (cp >= _base && cp < _base + windowSize) {
                out += QChar(char16_t(0xD800 + (cp - _base)));
                ++i;
                continue;
            }
        }
        out += shielded[i];
    }
    return out;
}

// The replacement follows QString::replace, where \1 stands for the first captured group.
QString ecmaReplace(const QString& text, const QRegularExpression& pattern, const QString& replacement)
{
    const SurrogateShield shield(text);
    QString shielded = shield.text();
    shielded.replace(pattern, replacement);
    return shield.restore(shielded);
}

} // namespace kestrune
