#pragma once

#include <QRegularExpression>
#include <QString>

namespace kestrune {

// Text rules written as ECMAScript patterns, run on QRegularExpression (PCRE2).

// The ECMAScript white-space set (what its \s and trim() use), as the body of a character
// class: PCRE's own \s differs.
QString ecmaWhiteSpaceClass();
bool isEcmaWhiteSpace(QChar c);
QString trimEcmaWhiteSpace(const QString& text);

// QRegularExpression matches nothing in text with an unpaired surrogate, while ECMAScript
// treats one as a plain code unit. Shielding swaps each for a private-use character that
// no pattern here names, and restore swaps them back.
class SurrogateShield {
public:
    explicit SurrogateShield(const QString& text);
    const QString& text() const { return _text; }
    QString restore(const QString& shielded) const;

private:
    QString _text;
    char32_t _base = 0; // 0: nothing was shielded
};

// Replaces every match, as String.prototype.replace with a global pattern would.
QString ecmaReplace(const QString& text, const QRegularExpression& pattern, const QString& replacement);

} // namespace kestrune
