/*
 * Works out what the dictionary sheet shows from WordDictionaryState and WordDictionaryInputs
 * alone, without widgets or changes to either. wordDictionaryView is the entry point: it picks the
 * word, has contentOf turn the lookup's outcome into one kind of content, and decides which parts
 * are visible. The phonetic helpers prefer the dictionary's transcription over a made one, and
 * missesPhonetics uses the same helpers to tell whether a row would be left without one.
 */
#include "features/shadow/word_dictionary_state.h"

#include <QChar>
#include <QHash>

namespace kestrune {

const QString generatedPronunciationExplanation =
    QStringLiteral("Generated on this computer by espeak-ng, not from the dictionary");

namespace {
// Only the test trims: text with other characters in it is returned with its surrounding spaces
// intact.
std::optional<QString> nonBlank(const std::optional<QString>& text)
{
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    return text;
}

// The dictionary's transcription wins; a made one fills in, slashed like the dictionary's.
PhoneticLine phoneticLine(const QString& label, const std::optional<QString>& own, const std::optional<QString>& made,
                          const QString& language, const std::optional<QString>& audio, const QString& name)
{
    // With no own transcription and a made "kæt" the row shows "/kæt/" and is marked generated.
    // With neither, the text stays unset and the row is not marked.
    const bool useMade = !own && made && !made->isEmpty();
    return PhoneticLine{label, useMade ? std::optional<QString>(QStringLiteral("/%1/").arg(*made)) : own, useMade, language,
                        audio, name};
}

// Gives two rows, UK then US, whatever is known. Without an entry they have no recordings, so
// their listen buttons depend on the language code.
QList<PhoneticLine> phoneticLines(const std::optional<DictionaryEntry>& entry, const std::optional<GeneratedIpa>& generated)
{
    std::optional<QString> uk, us, ukAudio, usAudio;
    if (entry) {
        uk = ukPhoneticOf(*entry);
        us = usPhoneticOf(*entry);
        ukAudio = entry->ukAudio;
        usAudio = entry->usAudio;
    }
    std::optional<QString> madeUk, madeUs;
    if (generated) {
        madeUk = generated->uk;
        madeUs = generated->us;
    }
    return {phoneticLine(QStringLiteral("UK"), uk, madeUk, QStringLiteral("en-GB"), ukAudio, QStringLiteral("ukPhoneticRow")),
            phoneticLine(QStringLiteral("US"), us, madeUs, QStringLiteral("en-US"), usAudio, QStringLiteral("usPhoneticRow"))};
}

// The order of the tests matters. Loading comes first because entry and errorText are both unset
// then, which would otherwise read as not found; the error comes before the missing entry because
// a failed lookup leaves the entry unset too.
DictionaryContent contentOf(const WordDictionaryState& state, const QString& word)
{
    DictionaryContent content;
    if (state.loading)
        return content;
    if (state.errorText) {
        content.kind = DictionaryContent::Kind::Error;
        content.message = QStringLiteral("Dictionary lookup failed: ") + *state.errorText;
        // Without the dictionary the word can still be heard.
        content.phonetics = phoneticLines(std::nullopt, state.generated);
        return content;
    }
    if (!state.entry) {
        content.kind = DictionaryContent::Kind::NotFound;
        content.message = QStringLiteral("No dictionary entry found for \"%1\".").arg(word);
        return content;
    }
    const DictionaryEntry& entry = *state.entry;
    content.kind = DictionaryContent::Kind::Entry;
    content.phonetics = phoneticLines(entry, state.generated);
    content.gloss = entry.gloss;
    // mid copes with short lists: six meanings give the first four, two give both. The
    // two-argument arg fills both places in one pass, so a "%1" inside a definition stays as it
    // is.
    for (const DictionaryMeaning& meaning : entry.meanings.mid(0, maxMeanings)) {
        // The service's words are text, never markup.
        content.meanings << QStringLiteral("<b>%1 </b>%2")
                                .arg(partOfSpeechLabel(meaning.partOfSpeech).toHtmlEscaped(),
                                     meaning.definitions.join(QChar(0xFF1B)).toHtmlEscaped());
    }
    return content;
}
} // namespace

std::optional<QString> ukPhoneticOf(const DictionaryEntry& entry)
{
    if (auto uk = nonBlank(entry.ukPhonetic))
        return uk;
    return nonBlank(entry.phonetic);
}

std::optional<QString> usPhoneticOf(const DictionaryEntry& entry)
{
    if (auto us = nonBlank(entry.usPhonetic))
        return us;
    return nonBlank(entry.phonetic);
}

bool missesPhonetics(const std::optional<DictionaryEntry>& entry)
{
    // One missing side is enough: a UK transcription with neither a US nor a general one gives
    // true.
    return !entry || !ukPhoneticOf(*entry) || !usPhoneticOf(*entry);
}

QString partOfSpeechLabel(const QString& partOfSpeech)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("noun"), QStringLiteral("n.")},           {QStringLiteral("verb"), QStringLiteral("v.")},
        {QStringLiteral("adjective"), QStringLiteral("adj.")},    {QStringLiteral("adverb"), QStringLiteral("adv.")},
        {QStringLiteral("preposition"), QStringLiteral("prep.")}, {QStringLiteral("pronoun"), QStringLiteral("pron.")},
        {QStringLiteral("conjunction"), QStringLiteral("conj.")}, {QStringLiteral("interjection"), QStringLiteral("interj.")}};
    // "Noun" is found as "noun" and gives "n."; an unlisted "Determiner" comes back with its own
    // capitals.
    return labels.value(partOfSpeech.toLower(), partOfSpeech);
}

// The result refers into state or inputs, so it must not be kept across a change of currentWord.
const WordAssessment& shownDictionaryWord(const WordDictionaryState& state, const WordDictionaryInputs& inputs)
{
    return state.shadow.currentWord ? *state.shadow.currentWord : inputs.word;
}

WordDictionaryView wordDictionaryView(const WordDictionaryState& state, const WordDictionaryInputs& inputs)
{
    const WordAssessment& word = shownDictionaryWord(state, inputs);
    const ShadowPracticeState& shadow = state.shadow;
    WordDictionaryView view;
    view.word = word.word;
    view.accuracy = word.accuracy;
    view.content = contentOf(state, word.word);
    // While practising, the entry comes back above a scored take.
    view.dictionaryVisible = !shadow.active || (shadow.result && !shadow.recording);
    // Opened: entry and mic. Recording: practice alone. Scored: entry and practice. After leaving
    // the practice: entry and mic again.
    view.practiceVisible = shadow.active;
    view.micVisible = !shadow.active;
    return view;
}

} // namespace kestrune
